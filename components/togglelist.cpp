/*
 * Draws a tick box beside each list item and turns clicks and Space into toggles of a state the
 * owner holds. Both inputs only post UM_TOGGLEITEM, so the toggle runs after the input message has
 * been dealt with. Its handler fetches the state, offers the inverse for approval, hands it over
 * and has the item repainted. Painting and hit test take the box from get_box_size, so they stay
 * aligned.
 */
#include "components/togglelist.h"

#include <cstdlib>

TToggleListBox::TToggleListBox(TComponent* owner) : TListBox(owner), FTickColor(Font()->Color()) {
    SetStyle(lbOwnerDrawFixed);
    FTickBitmap = std::make_unique<TBitmap>();
    FTickBitmap->SetHandle(LoadBitmapA(nullptr, MAKEINTRESOURCE(OBM_CHECK)));
    // The check mark's rightmost column is blank; the box keeps the full width.
    FTickBitmap->SetWidth(FTickBitmap->Width() - 1);
    SetItemHeight((FTickBitmap->Height() * 3) / 2);
}

TToggleListBox::~TToggleListBox() = default;

void TToggleListBox::Dispatch(TMessage& message) {
    switch (message.Msg) {
    case WM_LBUTTONDOWN: WMLButtonDown(message); return;
    case UM_TOGGLEITEM: UMToggleItem(message); return;
    default: TListBox::Dispatch(message);
    }
}

// For a bitmap 13 high and 12 wide after trimming, the item height is 19 and the box is 13 by 13
// at x 3, y 3.
void TToggleListBox::get_box_size(int& x, int& y, int& w, int& h) const {
    h = FTickBitmap->Height();
    w = FTickBitmap->Width() + 1;
    y = (ItemHeight() - h) / 2;
    x = h / 4;
}

void TToggleListBox::DrawItem(int index, const TRect& rect, TOwnerDrawState) {
    int x, y, w, h;
    get_box_size(x, y, w, h);
    TCanvas* canvas = Canvas();
    const int textHeight = std::abs(canvas->TextHeight("Wy"));
    const int textTop = (ItemHeight() - textHeight) / 2;
    canvas->FillRect(rect);
    const std::string text = Items()->Strings(index);
    if (!FShowTicks) {
        canvas->TextOut(rect.Left + 2, rect.Top + textTop, text);
        return;
    }
    // Drawn before the box changes the brush, so the text keeps the colours the canvas came with.
    // With the numbers above it starts at 22, 6 past the box.
    canvas->TextOut(rect.Left + 3 * x + w, rect.Top + textTop, text);

    // Without a handler the item is painted unticked.
    bool state = false;
    if (OnGetState) OnGetState(this, index, state);
    const TRect box = Rect(rect.Left + x, rect.Top + y, rect.Left + x + w, rect.Top + y + h);
    if (state) {
        const TColor textColor = canvas->Font()->Color();
        canvas->Font()->SetColor(FTickColor);
        canvas->Brush()->SetColor(Color());
        canvas->SetCopyMode(cmSrcCopy);
        // Monochrome: the marks take the tick colour, the rest the background.
        canvas->Draw(box.Left + 1, box.Top, FTickBitmap.get());
        // The canvas font goes back to its former colour, so the tick colour doesn't leak into
        // later text.
        canvas->Font()->SetColor(textColor);
    } else {
        canvas->Brush()->SetColor(Color());
        canvas->FillRect(box);
    }
    canvas->Brush()->SetColor(Font()->Color());
    canvas->FrameRect(box);
}

void TToggleListBox::UMToggleItem(TMessage& message) {
    const int item = static_cast<int>(message.WParam);
    bool state = false;
    if (OnGetState) OnGetState(this, item, state);
    // With nobody to store the state there is no toggle, and the message result is left untouched.
    if (!OnSetState) return;
    bool allow = true;
    if (OnStateChanging) OnStateChanging(this, item, !state, allow);
    if (allow) {
        OnSetState(this, item, !state);
        const RECT r = ItemRect(item);
        // No background erase is needed, since DrawItem fills the whole item itself.
        InvalidateRect(Handle(), &r, FALSE);
    }
    message.Result = allow ? 1 : 0;
}

void TToggleListBox::WMLButtonDown(TMessage& message) {
    const int px = GET_X_LPARAM(message.LParam);
    const int py = GET_Y_LPARAM(message.LParam);
    const bool shift = (message.WParam & MK_SHIFT) != 0;
    const bool ctrl = (message.WParam & MK_CONTROL) != 0;
    const int index = ItemAtPos(Point(px, py), true);
    // Such a press skips the default handling and the tick test, so it doesn't toggle either.
    if (DragMode() == dmAutomatic && MultiSelect() && (!shift || ctrl) && index >= 0 && Selected(index)) {
        // Dragging a selection away must not change it.
        BeginDrag(false);
        return;
    }
    // The selection must be updated before a drag begins, so that the drag takes the item just
    // pressed.
    DefaultHandler(message);
    if (DragMode() == dmAutomatic && !(MultiSelect() && (ctrl || shift))) BeginDrag(false);
    int x, y, w, h;
    get_box_size(x, y, w, h);
    // Only the horizontal position counts, edges excluded: with x 3 and w 13, columns 4 to 15
    // toggle.
    if (px > x && px < x + w && index >= 0 && index < Items()->Count())
        PostMessageA(Handle(), UM_TOGGLEITEM, static_cast<WPARAM>(index), 0);
}

void TToggleListBox::KeyDown(WORD& key, TShiftState shift) {
    const int current = ItemIndex();
    if (key == VK_SPACE && current >= 0 && current < Items()->Count()) {
        PostMessageA(Handle(), UM_TOGGLEITEM, static_cast<WPARAM>(current), 0);
        // Space on a valid item is not passed on to the base class.
        return;
    }
    TListBox::KeyDown(key, shift);
}

void TToggleListBox::SetShowTicks(bool value) {
    FShowTicks = value;
    Invalidate();
}
