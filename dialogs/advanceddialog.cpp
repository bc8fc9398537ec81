#include "dialogs/advanceddialog.h"

#include <algorithm>
#include <cstdio>

#include "components/dialoglook.h"

TAdvancedDialog* AdvancedDialog = nullptr;

namespace {

constexpr int MaxAliases = TQ5::MAX_BEACON_ALIASES;
constexpr int HelpContextAdvanced = 200;
// The tab lines the IDs up in a column, which is why the list box gets a tab width. ParseAliasItem
// looks for these two words, so a change of wording here must be made there too.
constexpr const char* ItemFormat = "Mode %u\tID %u";

// Arrow glyphs: two 16 x 14 images side by side, enabled then disabled.
constexpr int GlyphWidth = 16;
constexpr int GlyphHeight = 14;
// The bottom-left pixel's colour is the transparent one.
constexpr TColor GlyphBackground = clOlive;

// One horizontal bar of the arrow, in pixels from the top left of its image.
struct ArrowRow {
    int y, left, right;  // right inclusive
};
// An upward arrow: head, then shaft.
constexpr ArrowRow UpArrowRows[] = {
    {2, 7, 8}, {3, 6, 9}, {4, 5, 10}, {5, 4, 11}, {6, 3, 12}, {7, 6, 9}, {8, 6, 9}, {9, 6, 9}, {10, 6, 9}, {11, 6, 9},
};

// Paints both images from the same rows, black for enabled and grey for disabled. The rows leave
// the bottom-left pixel uncovered in either direction, so it keeps the background colour that
// marks transparency.
void DrawArrowGlyph(TBitmap& glyph, bool pointsDown) {
    glyph.SetSize(2 * GlyphWidth, GlyphHeight);
    TCanvas* canvas = glyph.Canvas();
    canvas->Brush()->SetStyle(bsSolid);
    canvas->Brush()->SetColor(GlyphBackground);
    canvas->FillRect(Rect(0, 0, 2 * GlyphWidth, GlyphHeight));
    const TColor colours[2] = {clBlack, clGray};
    for (int image = 0; image < 2; ++image) {
        canvas->Brush()->SetColor(colours[image]);
        const int x0 = image * GlyphWidth;
        for (const ArrowRow& row : UpArrowRows) {
            // Mirrors the row top to bottom: with a height of 14, row 2, the tip of the upward
            // arrow, lands on row 11.
            const int y = pointsDown ? GlyphHeight - 1 - row.y : row.y;
            canvas->FillRect(Rect(x0 + row.left, y, x0 + row.right + 1, y + 1));
        }
    }
}

struct ItemPair {
    unsigned mode = 0;
    unsigned id = 0;
};

// Reads an item text back the way it was written: the number after the first
// "Mode" and the number after the first "ID".
ItemPair ParseAliasItem(const std::string& text) {
    // Both numbers start at 0 and stay so if their word is missing or no number follows it. For
    // "Mode 3\tID 17" the first scan starts at " 3", just past the four letters of "Mode", and the
    // second at " 17", past the two of "ID"; %u skips the blank.
    ItemPair pair;
    if (const auto at = text.find("Mode"); at != std::string::npos)
        std::sscanf(text.c_str() + at + 4, "%u", &pair.mode);
    if (const auto at = text.find("ID"); at != std::string::npos) std::sscanf(text.c_str() + at + 2, "%u", &pair.id);
    return pair;
}

std::string AliasItemText(unsigned mode, unsigned id) { return Format(ItemFormat, mode, id); }

}  // namespace

TAdvancedDialog::TAdvancedDialog(TComponent* owner) : TForm(owner) {
    SetCaption("Advanced Settings");
    SetClientWidth(479);
    SetClientHeight(241);
    ApplyDialogLook(*this, {biSystemMenu}, poScreenCenter);
    OnShow = {this, &TAdvancedDialog::FormShow};

    OKBtn = new TStdButton(this);
    OKBtn->SetParent(this);
    OKBtn->SetBounds(396, 12, 75, 23);
    OKBtn->SetCaption("OK");
    OKBtn->SetDefault(true);
    OKBtn->SetTabOrder(0);
    OKBtn->OnClick = {this, &TAdvancedDialog::OKBtnClick};

    CancelBtn = new TStdButton(this);
    CancelBtn->SetParent(this);
    CancelBtn->SetBounds(396, 40, 75, 23);
    CancelBtn->SetCaption("Cancel");
    CancelBtn->SetCancel(true);
    CancelBtn->SetTabOrder(1);
    CancelBtn->OnClick = {this, &TAdvancedDialog::CancelBtnClick};

    HelpBtn = new TStdButton(this);
    HelpBtn->SetParent(this);
    HelpBtn->SetBounds(396, 68, 75, 23);
    HelpBtn->SetCaption("&Help");
    HelpBtn->SetTabOrder(2);
    HelpBtn->OnClick = {this, &TAdvancedDialog::HelpBtnClick};

    GroupBox1 = new TGroupBox(this);
    GroupBox1->SetParent(this);
    GroupBox1->SetBounds(8, 4, 144, 229);
    GroupBox1->SetCaption("");
    GroupBox1->SetTabOrder(3);

    Label4 = new TLabel(this);
    Label4->SetParent(GroupBox1);
    Label4->SetBounds(12, 20, 33, 13);
    Label4->SetCaption("&Mode :");

    ModeCombo = new TStdComboBox(this);
    ModeCombo->SetParent(GroupBox1);
    ModeCombo->SetBounds(52, 16, 80, 21);
    ModeCombo->SetStyle(csDropDownList);
    ModeCombo->SetItemHeight(13);
    for (int mode = 0; mode <= 13; ++mode) ModeCombo->Items()->Add(IntToStr(mode));
    ModeCombo->Items()->Add("14 (PI 2)");
    ModeCombo->Items()->Add("15 (PI 4)");
    ModeCombo->SetItemIndex(-1);
    ModeCombo->SetTabOrder(0);
    Label4->SetFocusControl(ModeCombo);

    Label5 = new TLabel(this);
    Label5->SetParent(GroupBox1);
    Label5->SetBounds(12, 48, 17, 13);
    Label5->SetCaption("&ID :");

    IdEdit = new TEdit(this);
    IdEdit->SetParent(GroupBox1);
    IdEdit->SetBounds(52, 44, 40, 21);
    IdEdit->SetMaxLength(4);
    IdEdit->SetText("");
    IdEdit->SetTabOrder(1);
    Label5->SetFocusControl(IdEdit);

    AddBtn = new TStdButton(this);
    AddBtn->SetParent(this);
    AddBtn->SetBounds(160, 64, 75, 23);
    AddBtn->SetCaption("&Add      >>");
    AddBtn->SetTabOrder(4);
    AddBtn->OnClick = {this, &TAdvancedDialog::AddBtnClick};

    DeleteBtn = new TStdButton(this);
    DeleteBtn->SetParent(this);
    DeleteBtn->SetBounds(160, 92, 75, 23);
    DeleteBtn->SetCaption("&Delete  <<");
    DeleteBtn->SetTabOrder(5);
    DeleteBtn->OnClick = {this, &TAdvancedDialog::DeleteBtnClick};

    TBitmap glyph;
    UpBtn = new TBitBtn(this);
    UpBtn->SetParent(this);
    UpBtn->SetBounds(188, 128, 23, 23);
    UpBtn->SetCaption("");
    DrawArrowGlyph(glyph, false);
    UpBtn->SetGlyph(&glyph);
    UpBtn->SetNumGlyphs(2);
    UpBtn->SetTabOrder(6);
    UpBtn->OnClick = {this, &TAdvancedDialog::UpBtnClick};

    DownBtn = new TBitBtn(this);
    DownBtn->SetParent(this);
    DownBtn->SetBounds(188, 156, 23, 23);
    DownBtn->SetCaption("");
    DrawArrowGlyph(glyph, true);
    DownBtn->SetGlyph(&glyph);
    DownBtn->SetNumGlyphs(2);
    DownBtn->SetTabOrder(7);
    DownBtn->OnClick = {this, &TAdvancedDialog::DownBtnClick};

    AliasList = new TListBox(this);
    AliasList->SetParent(this);
    AliasList->Font()->SetName("Courier");
    AliasList->Font()->SetHeight(-11);
    AliasList->SetItemHeight(13);
    AliasList->SetIntegralHeight(true);
    AliasList->SetMultiSelect(true);
    AliasList->SetTabWidth(40);
    AliasList->SetBounds(243, 8, 145, 225);
    AliasList->SetTabOrder(8);
    AliasList->OnMouseDown = {this, &TAdvancedDialog::AliasListMouseDown};

    // Only digits may be typed into the ID box.
    const HWND idWindow = IdEdit->Handle();
    SetWindowLongA(idWindow, GWL_STYLE, GetWindowLongA(idWindow, GWL_STYLE) | static_cast<LONG>(ES_NUMBER));

    SetHelpContext(HelpContextAdvanced);
}

TAdvancedDialog::~TAdvancedDialog() = default;

// ---------------------------------------------------------------------------
// The pair list

void TAdvancedDialog::LoadAliases(const TQ5::CONFIG& config) {
    aliases_.clear();
    // The number of pairs to copy comes from UsableAliasCount; the copy below trusts it to stay
    // within config.aliases.
    const int count = TQ5::UsableAliasCount(config);
    aliases_.assign(config.aliases, config.aliases + count);
}

int TAdvancedDialog::AliasCount() const { return static_cast<int>(aliases_.size()); }

TQ5::BEACON TAdvancedDialog::GetAlias(int index) const { return aliases_[static_cast<std::size_t>(index)]; }

void TAdvancedDialog::ClearAliases() { aliases_.clear(); }

// ---------------------------------------------------------------------------
// Helpers

int TAdvancedDialog::FirstSelected() const {
    // Scans upwards and gives -1 when nothing is selected, a result that the callers use as their
    // test for an empty selection.
    const int count = AliasList->Items()->Count();
    for (int i = 0; i < count; ++i)
        if (AliasList->Selected(i)) return i;
    return -1;
}

int TAdvancedDialog::LastSelected() const {
    for (int i = AliasList->Items()->Count() - 1; i >= 0; --i)
        if (AliasList->Selected(i)) return i;
    return -1;
}

void TAdvancedDialog::ClearSelection() { AliasList->ClearSelection(); }

void TAdvancedDialog::ReadAliasList() {
    // Replaces the stored pairs with those in the list box, in the displayed order. It runs on OK
    // alone, so edits that are cancelled never reach aliases_.
    aliases_.clear();
    const int count = AliasList->Items()->Count();
    for (int i = 0; i < count; ++i) {
        const ItemPair pair = ParseAliasItem(AliasList->Items()->Strings(i));
        aliases_.push_back(
            TQ5::BEACON{static_cast<std::uint8_t>(pair.mode & 0xFF), static_cast<std::uint8_t>(pair.id & 0xFF)});
    }
}

// Depends on the item count, not on the selection, so it is needed after adding, deleting and
// refilling but not after a mere selection change.
void TAdvancedDialog::EnableAddBtn() { AddBtn->SetEnabled(AliasList->Items()->Count() < MaxAliases); }

void TAdvancedDialog::EnableDeleteBtn() { DeleteBtn->SetEnabled(FirstSelected() >= 0); }

void TAdvancedDialog::EnableMoveBtns() {
    // Up needs an item above the block, which rules out both 0 (already at the top) and -1 (no
    // selection). Down needs one below it: with four items and 1 to 3 selected, Up is enabled and
    // Down is not, as last is 3 and 3 < 3 fails.
    UpBtn->SetEnabled(FirstSelected() > 0);
    const int last = LastSelected();
    DownBtn->SetEnabled(last >= 0 && last < AliasList->Items()->Count() - 1);
}

void TAdvancedDialog::ShowMessage(const std::string& text, UINT icon) {
    Application->MessageBox(text, Caption(), MB_OK | icon);
}

// ---------------------------------------------------------------------------
// Event handlers

void TAdvancedDialog::FormShow(TObject*) {
    // The items survive from the last showing, including cancelled edits, so they are thrown away
    // and rebuilt from aliases_.
    AliasList->Items()->Clear();
    for (const TQ5::BEACON& alias : aliases_) AliasList->Items()->Add(AliasItemText(alias.mode, alias.id));
    EnableAddBtn();
    ClearSelection();
    DeleteBtn->SetEnabled(false);
    UpBtn->SetEnabled(false);
    DownBtn->SetEnabled(false);
}

// Checks run from the cheapest to the most specific, and each failure returns before the list is
// touched. The mode must be known before the ID is judged, because the highest ID depends on it.
void TAdvancedDialog::AddBtnClick(TObject*) {
    TStrings* items = AliasList->Items();
    if (items->Count() >= MaxAliases) {
        ShowMessage("No more Mode/ID pairs may be added", MB_ICONINFORMATION);
        return;
    }
    if (ModeCombo->ItemIndex() < 0) {
        ShowMessage("Select a mode and try again.", MB_ICONWARNING);
        ModeCombo->SetFocus();
        return;
    }
    if (IdEdit->Text().empty()) {
        ShowMessage("Enter an id and try again.", MB_ICONWARNING);
        IdEdit->SetFocus();
        return;
    }
    const auto mode = static_cast<unsigned>(ModeCombo->ItemIndex());
    // Compared unsigned, so that a pasted negative number is out of range too.
    const auto id = static_cast<unsigned>(StrToInt(IdEdit->Text()));
    const unsigned maximum = TQ5::BeaconIdLimit(mode);
    // A pasted -1 becomes 4294967295 as unsigned and fails this test like any other ID that is too
    // large.
    if (id > maximum) {
        ShowMessage(Format("The id must be in the range 0 to %d.", static_cast<int>(maximum)), MB_ICONWARNING);
        IdEdit->SetFocus();
        return;
    }
    for (int i = 0; i < items->Count(); ++i) {
        // Duplicates are found by comparing numbers read back from the items, so an ID entered as
        // "007" matches a listed 7.
        const ItemPair listed = ParseAliasItem(items->Strings(i));
        if (listed.mode == mode && listed.id == id) {
            ShowMessage("The Mode/ID pair is already in the list", MB_ICONINFORMATION);
            return;
        }
    }
    const std::string text = AliasItemText(mode, id);
    // The new pair goes in front of the selection, or at the end without one. The selected items
    // move down by one place, which can make Up available, so the move buttons are worked out
    // again below.
    if (const int first = FirstSelected(); first >= 0)
        items->Insert(first, text);
    else
        items->Add(text);
    EnableAddBtn();
    EnableDeleteBtn();
    EnableMoveBtns();
}

void TAdvancedDialog::DeleteBtnClick(TObject*) {
    TStrings* items = AliasList->Items();
    int i = 0;
    // The index advances only past items that stay: after a deletion the next item slides into
    // place i. With the first two of three selected, i remains 0 for both deletions and then steps
    // over the survivor.
    while (i < items->Count()) {
        if (AliasList->Selected(i))
            items->Delete(i);
        else
            ++i;
    }
    EnableAddBtn();
    EnableDeleteBtn();
    EnableMoveBtns();
}

// Both moves shift the block from the first to the last selected item by one
// place: the item just outside it goes round to its other end.
void TAdvancedDialog::UpBtnClick(TObject*) {
    const int first = FirstSelected();
    if (first < 1) return;
    TStrings* items = AliasList->Items();
    const std::string moved = items->Strings(first - 1);
    items->Delete(first - 1);
    // LastSelected() must be asked after the deletion, which moved the block up by one. With items
    // 2 and 3 selected, item 1 is taken out, the block becomes 1 and 2, and the item returns at 3,
    // just below it.
    items->Insert(LastSelected() + 1, moved);
    EnableMoveBtns();
}

void TAdvancedDialog::DownBtnClick(TObject*) {
    TStrings* items = AliasList->Items();
    const int last = LastSelected();
    if (last < 0 || last >= items->Count() - 1) return;
    const std::string moved = items->Strings(last + 1);
    items->Delete(last + 1);
    // The deleted item lay below the block, so the first index is still valid. With items 1 and 2
    // of four selected, item 3 is reinserted at 1 and the block moves to 2 and 3.
    items->Insert(FirstSelected(), moved);
    EnableMoveBtns();
}

void TAdvancedDialog::OKBtnClick(TObject*) {
    // The pairs are stored before the modal result ends the dialog, so the caller finds the new
    // list as soon as it sees mrOk.
    ReadAliasList();
    SetModalResult(mrOk);
}

void TAdvancedDialog::CancelBtnClick(TObject*) { SetModalResult(mrCancel); }

void TAdvancedDialog::HelpBtnClick(TObject*) { Application->HelpContext(HelpContext()); }

void TAdvancedDialog::AliasListMouseDown(TObject*, TMouseButton, TShiftState, int X, int Y) {
    // With true as its second argument ItemAtPos gives -1 below the last item, so a click on the
    // empty area drops the selection while a click on an item is left to the list box.
    if (AliasList->ItemAtPos(Point(X, Y), true) >= 0) return;
    ClearSelection();
    // Clearing from code sends no selection change: keep the buttons honest.
    EnableDeleteBtn();
    EnableMoveBtns();
}

// ---------------------------------------------------------------------------
// Message map

void TAdvancedDialog::Dispatch(TMessage& message) {
    // A list box reports to its parent window, with the notification code in the high word of
    // WParam and its own handle in LParam. Messages can arrive before AliasList exists, hence the
    // null test, and HandleAllocated() keeps the comparison from creating the window through
    // Handle().
    if (message.Msg == WM_COMMAND && HIWORD(message.WParam) == LBN_SELCHANGE && AliasList &&
        AliasList->HandleAllocated() && message.LParam == reinterpret_cast<LPARAM>(AliasList->Handle())) {
        EnableDeleteBtn();
        EnableMoveBtns();
    }
    // The message is passed on in either case; the buttons are an addition to the form's normal
    // handling.
    TForm::Dispatch(message);
}
