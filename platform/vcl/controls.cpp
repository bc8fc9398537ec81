/*
 * Couples each control to a Qt widget and gives it a parent tree, message routing, focus, tab
 * order and alignment. A control keeps its own bounds, visibility, font and colour and pushes them
 * to the widget once one is attached. Parent links are separate from ownership: SetParent moves
 * control and widget together, and a parent deletes its children before its own widget goes.
 * Messages enter at Dispatch, which calls the event methods; DefaultHandler passes them to the
 * widget through the bridge. Tab order and the active control are settled with the form at the top
 * of the tree.
 */
#include "platform/vcl/controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QPalette>
#include <QWidget>

#include <algorithm>

#include "platform/vcl/detail.h"

namespace vcl {

namespace {

const char* const kControlProperty = "vclControl";

}  // namespace

// ---------------------------------------------------------------------------
TControl::TControl(TComponent* owner) : TComponent(owner), font_(std::make_unique<TFont>()) {
    // A change that comes through this handler marks the font as the control's own, and from then
    // on it no longer follows the parent's font.
    font_->OnChange = [this] {
        fontSet_ = true;
        FontChanged();
    };
}

TControl::~TControl() {
    if (parent_) parent_->RemoveControl(this);
    // The derived parts of the control are already gone here, so nothing from the dying widget may
    // come back: the bridge lets go, signals are blocked and FromWidget can no longer find this
    // address.
    if (bridge_) bridge_->Detach();
    if (widget_) {
        // Signals of a widget in destruction must not reach the control.
        widget_->blockSignals(true);
        widget_->setProperty(kControlProperty, QVariant());
        delete widget_;
    }
}

// Takes over the widget, which the destructor deletes, and reads the control's bounds from it.
// Bounds set earlier are overwritten, so a constructor calls this before SetBounds.
void TControl::AttachWidget(QWidget* widget, detail::WidgetBridge* bridge) {
    widget_ = widget;
    bridge_ = bridge;
    widget_->setProperty(kControlProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    const QRect g = widget_->geometry();
    left_ = g.x();
    top_ = g.y();
    width_ = g.width();
    height_ = g.height();
}

// Climbs from the widget to the nearest one that carries a control's address, so an inner part
// such as a viewport leads to the control around it. Returns null when no widget on the way has
// one.
TControl* TControl::FromWidget(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kControlProperty);
        if (v.isValid()) return reinterpret_cast<TControl*>(v.value<quintptr>());
    }
    return nullptr;
}

// Climbs to the control without a parent, which may be this one, and returns null if that is not a
// form. Once a form's own destructor has run the cast fails as well, which keeps RemoveControl
// away from members that no longer exist.
TForm* TControl::ParentForm() const {
    const TControl* c = this;
    while (c->parent_) c = c->parent_;
    return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

QWidget* TControl::ChildHost() const { return widget_; }

void TControl::SetParent(TWinControl* parent) {
    if (parent == parent_) return;
    if (parent_) parent_->RemoveControl(this);
    parent_ = nullptr;
    if (parent) parent->InsertControl(this);
    if (widget_) {
        widget_->setParent(parent ? parent->ChildHost() : nullptr);
        // Qt hides a widget and moves it to (0, 0) when its parent changes, so bounds and
        // visibility are applied again.
        ApplyBounds();
        widget_->setVisible(visible_);
    }
    if (parent) {
        ParentFontChanged();
        if (align_ != alNone) parent->AlignControls();
        // Joining a parent that already has a handle gives this control and the windowed controls
        // below it their handles at once.
        if (auto* self = dynamic_cast<TWinControl*>(this); self && parent->HandleAllocated()) self->CreateHandleTree();
    }
}

int TControl::Left() const { return left_; }
int TControl::Top() const { return top_; }
int TControl::Width() const { return width_; }
int TControl::Height() const { return height_; }
void TControl::SetLeft(int left) { SetBounds(left, top_, width_, height_); }
void TControl::SetTop(int top) { SetBounds(left_, top, width_, height_); }
void TControl::SetWidth(int width) { SetBounds(left_, top_, width, height_); }
void TControl::SetHeight(int height) { SetBounds(left_, top_, width_, height); }

// Negative sizes become 0. Siblings are not realigned from here, because AlignControls places
// controls through this method and would call itself without end.
void TControl::SetBounds(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    ApplyBounds();
}

void TControl::ApplyBounds() {
    if (widget_) widget_->setGeometry(left_, top_, width_, height_);
}

TRect TControl::BoundsRect() const { return Bounds(left_, top_, width_, height_); }
int TControl::ClientWidth() const { return width_; }
int TControl::ClientHeight() const { return height_; }
void TControl::SetClientWidth(int width) { SetWidth(width); }
void TControl::SetClientHeight(int height) { SetHeight(height); }

void TControl::SetAlign(TAlign align) {
    align_ = align;
    if (parent_) parent_->AlignControls();
}

// Buttons of every kind show their caption as text, group boxes as title;
// other widgets keep it as their window title.
std::string TControl::Caption() const {
    // The caption is kept in the widget alone: before AttachWidget it reads as empty, and
    // SetCaption drops the text.
    if (!widget_) return {};
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget_)) return detail::FromQ(button->text());
    if (const auto* group = qobject_cast<const QGroupBox*>(widget_)) return detail::FromQ(group->title());
    return detail::FromQ(widget_->windowTitle());
}

void TControl::SetCaption(const std::string& caption) {
    if (!widget_) return;
    if (auto* button = qobject_cast<QAbstractButton*>(widget_))
        button->setText(detail::ToQ(caption));
    else if (auto* group = qobject_cast<QGroupBox*>(widget_))
        group->setTitle(detail::ToQ(caption));
    else
        widget_->setWindowTitle(detail::ToQ(caption));
}

void TControl::SetHint(const std::string& hint) {
    hint_ = hint;
    if (widget_) widget_->setToolTip(showHint_ ? detail::ToQ(hint_) : QString());
}

void TControl::SetShowHint(bool show) {
    showHint_ = show;
    // Setting the same hint again fills or empties the tool tip to match the new flag.
    SetHint(hint_);
}

void TControl::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (widget_) widget_->setEnabled(enabled);
}

void TControl::SetVisible(bool visible) {
    visible_ = visible;
    if (widget_) widget_->setVisible(visible);
    // AlignControls skips hidden controls, so the siblings take up or give back the space.
    if (parent_ && align_ != alNone) parent_->AlignControls();
}

// visible_ only records what was asked for; the widget counts as visible only when its parents are
// shown too.
bool TControl::Showing() const { return widget_ && widget_->isVisible(); }

void TControl::SetColor(TColor color) {
    color_ = color;
    colorSet_ = true;
    ColorChanged();
}

void TControl::ColorChanged() {
    if (!widget_) return;
    QPalette palette = widget_->palette();
    const QColor c = detail::ToQColor(color_);
    palette.setColor(QPalette::Window, c);
    palette.setColor(QPalette::Button, c);
    widget_->setPalette(palette);
    // A child widget does not fill its background by default, so the Window colour would not show
    // without this.
    if (!widget_->isWindow()) widget_->setAutoFillBackground(true);
}

void TControl::FontChanged() {
    if (widget_) {
        widget_->setFont(font_->ToQFont());
        QPalette palette = widget_->palette();
        const QColor c = detail::ToQColor(font_->Color());
        // The disabled group keeps its grey, so a disabled control looks disabled.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::WindowText, c);
            palette.setColor(group, QPalette::Text, c);
            palette.setColor(group, QPalette::ButtonText, c);
        }
        widget_->setPalette(palette);
    }
    if (auto* self = dynamic_cast<TWinControl*>(this))
        for (TControl* child : self->controls_) child->ParentFontChanged();
}

// A control whose font was never set follows its parent's font.
void TControl::ParentFontChanged() {
    if (fontSet_ || !parent_) return;
    // The handler is taken off during the copy. If it ran, it would set fontSet_, and the control
    // would ignore later changes of its parent's font.
    auto handler = std::move(font_->OnChange);
    font_->Assign(*parent_->Font());
    font_->OnChange = std::move(handler);
    if (auto* self = dynamic_cast<TWinControl*>(this))
        for (TControl* child : self->controls_) child->ParentFontChanged();
}

void TControl::BeginDrag(bool, int) { dragging_ = true; }

void TControl::Invalidate() {
    if (!widget_) return;
    widget_->update();
    // A scroll area draws its content on the viewport, a widget of its own that needs its own
    // update.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget_)) area->viewport()->update();
}

void TControl::Update() {
    if (!widget_) return;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget_)) area->viewport()->repaint();
    widget_->repaint();
}

void TControl::Repaint() {
    if (!widget_) return;
    widget_->repaint();
}

void TControl::Click() {
    if (OnClick) OnClick(this);
}

// Runs Dispatch directly, without a queue, so the result is ready on return.
LRESULT TControl::Perform(UINT message, WPARAM wParam, LPARAM lParam) {
    TMessage m{message, wParam, lParam, 0};
    Dispatch(m);
    return m.Result;
}

namespace {

TMouseButton ButtonOf(UINT msg) {
    switch (msg) {
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: return mbRight;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: return mbMiddle;
    default: return mbLeft;
    }
}

TShiftState ShiftOf(WPARAM flags) {
    TShiftState s;
    if (flags & MK_SHIFT) s << ssShift;
    if (flags & MK_CONTROL) s << ssCtrl;
    if (flags & MK_LBUTTON) s << ssLeft;
    if (flags & MK_RBUTTON) s << ssRight;
    if (flags & MK_MBUTTON) s << ssMiddle;
    // The mouse flags in WPARAM have no bit for Alt, so the current keyboard state is asked
    // instead.
    if (QGuiApplication::keyboardModifiers() & Qt::AltModifier) s << ssAlt;
    return s;
}

}  // namespace

void TControl::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        // The widget acts on the press before MouseDown runs, so a handler finds the widget's
        // state already changed by it. Releases and double clicks keep the same order.
        DefaultHandler(m);
        MouseDown(ButtonOf(m.Msg), ShiftOf(m.WParam), GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam));
        return;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        DefaultHandler(m);
        if (dragging_) dragging_ = false;
        MouseUp(ButtonOf(m.Msg), ShiftOf(m.WParam), GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam));
        return;
    case WM_LBUTTONDBLCLK:
        DefaultHandler(m);
        if (OnDblClick) OnDblClick(this);
        return;
    // Ends in TObject::Dispatch, which calls the virtual DefaultHandler, so messages not handled
    // here still reach the widget.
    default: TComponent::Dispatch(m);
    }
}

void TControl::DefaultHandler(TMessage& m) {
    switch (m.Msg) {
    default:
        if (bridge_) bridge_->Native(m);
    }
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

// ---------------------------------------------------------------------------
TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() {
    // A parent deletes its children whoever owns them, and each child leaves its owner's list in
    // ~TComponent. This has to happen before ~TControl deletes this widget: Qt would delete the
    // child widgets along with it, and the child controls would be left with dangling pointers.
    while (!controls_.empty()) {
        TControl* child = controls_.back();
        RemoveControl(child);
        delete child;
    }
    // Ends the handle's registration, so that FromHandle does not lead to a destroyed control.
    if (handle_) detail::UnregisterHandle(handle_);
    handle_ = nullptr;
}

HWND TWinControl::Handle() {
    HandleNeeded();
    return handle_;
}

void TWinControl::HandleNeeded() {
    if (!handle_) CreateWnd();
}

void TWinControl::CreateWnd() {
    if (!handle_) handle_ = detail::RegisterHandle(this);
}

// Parents get their handles before their children. Controls that are not windowed have none and
// are passed over.
void TWinControl::CreateHandleTree() {
    HandleNeeded();
    for (TControl* child : controls_)
        if (auto* w = dynamic_cast<TWinControl*>(child)) w->CreateHandleTree();
}

TWinControl* TWinControl::FromHandle(HWND handle) { return detail::LookupHandle(handle); }

// Keeps the lists only; SetParent moves the widget. The order of controls_ decides who is placed
// first among controls of equal alignment, and tabList_ takes only windowed controls, at the end.
void TWinControl::InsertControl(TControl* control) {
    control->parent_ = this;
    controls_.push_back(control);
    if (auto* w = dynamic_cast<TWinControl*>(control)) tabList_.push_back(w);
}

// Only compares the pointer and clears parent_, since ~TControl passes a control whose derived
// parts are already destroyed. The widget stays where it is.
void TWinControl::RemoveControl(TControl* control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
    tabList_.erase(std::remove(tabList_.begin(), tabList_.end(), control), tabList_.end());
    control->parent_ = nullptr;
    if (TForm* form = ParentForm()) {
        // The form must not keep pointing at a control that has left it and may be about to be
        // deleted.
        if (form->activeControl_ == control) form->activeControl_ = nullptr;
    }
}

TTabOrder TWinControl::TabOrder() const {
    if (!Parent()) return -1;
    const auto& list = Parent()->tabList_;
    const auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(TTabOrder order) {
    if (!Parent()) return;
    auto& list = Parent()->tabList_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // The limit is taken after this control has left the list, so the order is its final index.
    // With A, B, C, giving A the order 2 leaves B, C and then yields B, C, A; 9 does the same, and
    // a negative order puts it first.
    order = std::clamp(order, 0, static_cast<int>(list.size()));
    list.insert(list.begin() + order, this);
    if (TForm* form = ParentForm()) form->UpdateTabChain();
}

void TWinControl::SetTabStop(bool tabStop) {
    tabStop_ = tabStop;
    if (TForm* form = ParentForm()) form->UpdateTabChain();
}

std::vector<TWinControl*> TWinControl::TabList() const { return tabList_; }

void TWinControl::SetFocus() {
    TForm* form = ParentForm();
    if (Widget() && Widget()->isVisible() && Widget()->isEnabled()) Widget()->setFocus(Qt::OtherFocusReason);
    // The form is told even when the widget is hidden or disabled and could not take the focus, so
    // a control can be chosen before the form is shown.
    if (form && form != this) form->SetActiveControl(this);
}

bool TWinControl::Focused() const { return Widget() && Widget()->hasFocus(); }

// Goes by the controls' own flags up the whole parent chain rather than by what is on the screen,
// so it also answers for a form not yet shown.
bool TWinControl::CanFocus() const {
    for (const TControl* c = this; c; c = c->Parent())
        if (!c->Visible() || !c->Enabled()) return false;
    return true;
}

void TWinControl::SetWindowStyle(DWORD style) {
    const DWORD old = style_;
    // Stored before the call, so a StyleChanged override that reads the style sees the new value.
    // Setting an equal style calls nothing.
    style_ = style;
    if (old != style) StyleChanged(old, style);
}

void TWinControl::StyleChanged(DWORD, DWORD) {}
void TWinControl::CommandNotify(WORD) {}

void TWinControl::KeyDown(WORD& key, TShiftState shift) {
    if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TWinControl::KeyUp(WORD& key, TShiftState shift) {
    if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TWinControl::KeyPress(char& key) {
    if (OnKeyPress) OnKeyPress(this, key);
}

void TWinControl::DoEnter() {
    if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
    if (OnExit) OnExit(this);
}

bool TWinControl::WantsDialogKey(WORD) const { return false; }

void TWinControl::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case WM_KEYDOWN:
    case WM_KEYUP: {
        // The Qt event being handled supplies the typed text and the modifiers that belong to it.
        // Without one, the live keyboard state gives the modifiers and no KeyPress follows.
        const auto* event = Bridge() ? dynamic_cast<QKeyEvent*>(Bridge()->Current()) : nullptr;
        const TShiftState shift =
            detail::ShiftFromQt(event ? event->modifiers() : QGuiApplication::keyboardModifiers());
        WORD key = static_cast<WORD>(m.WParam);
        if (m.Msg == WM_KEYDOWN)
            KeyDown(key, shift);
        else
            KeyUp(key, shift);
        // A handler that sets the key to 0 consumes it: neither KeyPress nor the widget gets to
        // see it.
        if (key == 0) return;
        // KeyPress takes a single char, so only one printable ASCII character qualifies. Shift+A
        // arrives as "A" (0x41) and is reported; Enter yields a control character and é is 0xE9,
        // so both go straight to DefaultHandler. Setting the char to 0 consumes the key as above.
        if (m.Msg == WM_KEYDOWN && event && event->text().size() == 1 && event->text()[0].unicode() < 0x80 &&
            event->text()[0].isPrint()) {
            char c = static_cast<char>(event->text()[0].unicode());
            KeyPress(c);
            if (c == 0) return;
        }
        DefaultHandler(m);
        return;
    }
    case WM_COMMAND:
        // Notifications go back to the control that sent them.
        if (m.LParam) {
            // LParam holds the sender's handle and the high word of WParam the notification code.
            // An unknown handle finds no control, and a control does not notify itself.
            if (TWinControl* child = FromHandle(reinterpret_cast<HWND>(m.LParam)); child && child != this)
                child->CommandNotify(HIWORD(m.WParam));
        }
        return;
    default: TControl::Dispatch(m);
    }
}

void TWinControl::DefaultHandler(TMessage& m) {
    if (m.Msg == WM_KEYDOWN && m.WParam == VK_F1) {
        const auto* event = Bridge() ? dynamic_cast<QKeyEvent*>(Bridge()->Current()) : nullptr;
        const Qt::KeyboardModifiers mods = event ? event->modifiers() : QGuiApplication::keyboardModifiers();
        // Only plain F1 asks for help; with Shift, Ctrl or Alt it goes on to the widget as an
        // ordinary key.
        if (!(mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
            // The help of the nearest control with a help context, as the Help buttons ask for it.
            for (const TControl* c = this; c; c = c->Parent()) {
                // A context of 0 means none, so the search moves outwards: a button and its panel
                // with 0 on a form with 30 open 30.
                if (c->HelpContext() != 0) {
                    Application->HelpContext(c->HelpContext());
                    break;
                }
            }
            // Plain F1 ends here even when no context was found, so the widget does not receive
            // it.
            return;
        }
    }
    TControl::DefaultHandler(m);
}

// Each pass takes its share from the rectangle that is still free, so top and bottom controls get
// the full width, left and right ones the height between them, and alClient the remainder. In a
// client area of 200 by 100, a top control 20 high, a bottom one 19 high and a left one 50 wide
// leave the alClient control at (50, 20) with a size of 150 by 61. Several alClient controls would
// all get that same rectangle.
void TWinControl::AlignControls() {
    int top = 0, bottom = ClientHeight(), left = 0, right = ClientWidth();
    for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (TControl* c : controls_) {
            if (c->align_ != pass || !c->visible_) continue;
            switch (pass) {
            case alTop:
                c->SetBounds(left, top, right - left, c->height_);
                top += c->height_;
                break;
            case alBottom:
                // The edge moves first because SetBounds wants the top of the control; the first
                // bottom control therefore lies lowest and later ones stack above it. alRight
                // works the same way from the right.
                bottom -= c->height_;
                c->SetBounds(left, bottom, right - left, c->height_);
                break;
            case alLeft:
                c->SetBounds(left, top, c->width_, bottom - top);
                left += c->width_;
                break;
            case alRight:
                right -= c->width_;
                c->SetBounds(right, top, c->width_, bottom - top);
                break;
            case alClient: c->SetBounds(left, top, right - left, bottom - top); break;
            default: break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
int TextWidth(const TControl* control, const std::string& text) {
    return QFontMetrics(control->Font()->ToQFont()).horizontalAdvance(detail::ToQ(text));
}

// The height of one line in the control's font; the text is not looked at, so line breaks in it
// add nothing.
int TextHeight(const TControl* control, const std::string&) {
    return QFontMetrics(control->Font()->ToQFont()).height();
}

}  // namespace vcl
