/*
 * Shows one receiver's history as an owner-drawn list, gives the text of the selected entry or of
 * two compared, and lets the user pick a configuration to restore. Item i of the list stands for
 * records_[i], and the drawing, the selection and the result all rest on that match. Prepare
 * clears the last run, SetRecords fills the list, and from then on a selection change reaches
 * ShowSelected through Dispatch. Restore asks its questions, stores the choice in chosen_ and
 * chosenBefore_ and ends the modal loop; the owner reads them through Chosen and ChosenBefore
 * before the records are replaced.
 */
#include "dialogs/historydialog.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "components/dialoglook.h"
#include "dialogs/historydetail.h"
#include "dialogs/restorechoice.h"
#include "history/blockdiff.h"
#include "history/localtime.h"

namespace {

const char* const kHistoryCaption = "History";

// The order here must match Cells, kWidestCells and the titles array in the constructor; columns_
// has room for these five.
const char* const kTitles[] = {"Time", "Operation", "Outcome", "Configuration", "Note"};
// The longest text of each column but the last, whatever the records hold.
const char* const kWidestCells[] = {"0000-00-00 00:00:00 +00:00", "calibrate", "not confirmed",
                                    "Switched output, mode 15, ID 31"};
const char* const kEllipsis = "\u2026";
constexpr int kColumnGap = 12;
constexpr int kListLeft = 8;
constexpr int kListTop = 24;
constexpr int kListWidth = 664;
constexpr int kItemHeight = 16;
constexpr int kListRows = 13;
// The buttons start at 8 + 664 + 8 = 680, which makes the client area 680 + 92 + 8 = 780 pixels
// wide.
constexpr int kHistoryButtonLeft = kListLeft + kListWidth + 8;
constexpr int kHistoryButtonWidth = 92;
// Within a 1024 x 768 screen, with the window's frame.
constexpr int kHistoryWidth = kHistoryButtonLeft + kHistoryButtonWidth + 8;
constexpr int kHistoryHeight = 540;

const char* const kCompareHint = "Ctrl+click a second entry to compare the two.";

}  // namespace

THistoryDlg::THistoryDlg(TComponent* owner) : TForm(owner) {
    SetCaption(kHistoryCaption);
    SetClientWidth(kHistoryWidth);
    SetClientHeight(kHistoryHeight);
    ApplyDialogLook(*this, {biSystemMenu}, poScreenCenter);

    EntryList = new TListBox(this);
    EntryList->SetParent(this);
    EntryList->SetBounds(kListLeft, kListTop, kListWidth, kListRows * kItemHeight + 4);
    EntryList->SetStyle(lbOwnerDrawFixed);
    EntryList->SetItemHeight(kItemHeight);
    EntryList->SetMultiSelect(true);
    EntryList->SetExtendedSelect(true);
    // An item's text is its whole line: the hint shows a note the column cuts.
    EntryList->SetShowHint(true);
    EntryList->OnDrawItem = {this, &THistoryDlg::EntryListDrawItem};
    EntryList->OnDblClick = {this, &THistoryDlg::EntryListDblClick};
    // Each column as wide as its longest text in the list's font, whatever
    // font stands in for the design's.
    columns_[0] = 2;
    // A column starts where the one before it starts, plus that column's widest text and the gap:
    // with a first text 150 pixels wide, the second column is at 2 + 150 + 12 = 164. The last
    // column needs no width, as it runs to the list's edge.
    for (std::size_t i = 1; i < std::size(columns_); ++i)
        columns_[i] = columns_[i - 1] + TextWidth(EntryList, kWidestCells[i - 1]) + kColumnGap;

    TLabel** titles[] = {&TimeLabel, &OperationLabel, &OutcomeLabel, &SummaryLabel, &NoteLabel};
    for (std::size_t i = 0; i < std::size(titles); ++i) {
        TLabel* label = new TLabel(this);
        label->SetParent(this);
        label->SetBounds(kListLeft + 2 + columns_[i], 8, 80, 13);
        label->SetCaption(kTitles[i]);
        *titles[i] = label;
    }

    const int listBottom = EntryList->Top() + EntryList->Height();
    CompareLabel = new TLabel(this);
    CompareLabel->SetParent(this);
    CompareLabel->SetBounds(kListLeft, listBottom + 4, kListWidth, 13);
    CompareLabel->SetCaption(kCompareHint);

    // Read-only and scrolled: every line of a long entry stays whole.
    DetailMemo = new TMemo(this);
    DetailMemo->SetParent(this);
    const int detailTop = CompareLabel->Top() + CompareLabel->Height() + 4;
    DetailMemo->SetBounds(kListLeft, detailTop, kListWidth, kHistoryHeight - 8 - detailTop);
    DetailMemo->SetReadOnly(true);
    DetailMemo->SetWordWrap(true);
    DetailMemo->SetScrollBars(ssVertical);
    DetailMemo->SetColor(clBtnFace);

    RestoreBtn = new TStdButton(this);
    RestoreBtn->SetParent(this);
    RestoreBtn->SetBounds(kHistoryButtonLeft, kListTop, kHistoryButtonWidth, 23);
    RestoreBtn->SetCaption("&Restore...");
    RestoreBtn->SetDefault(true);
    RestoreBtn->SetEnabled(false);
    RestoreBtn->OnClick = {this, &THistoryDlg::RestoreBtnClick};

    CloseBtn = new TStdButton(this);
    CloseBtn->SetParent(this);
    CloseBtn->SetBounds(kHistoryButtonLeft, kListTop + 28, kHistoryButtonWidth, 23);
    CloseBtn->SetCaption("Close");
    CloseBtn->SetCancel(true);
    CloseBtn->SetModalResult(mrCancel);

    EntryList->SetTabOrder(0);
    RestoreBtn->SetTabOrder(1);
    CloseBtn->SetTabOrder(2);
    DetailMemo->SetTabOrder(3);

    RestoreChoice = new TRestoreChoiceDlg(this);
}

// The earlier choice is reset along with the records, as Chosen would otherwise go by an old index
// once new ones come. Pointers that Chosen returned before do not survive this call.
void THistoryDlg::Prepare(const std::string& receiver, const std::string& note) {
    SetCaption(receiver.empty() ? kHistoryCaption : std::string(kHistoryCaption) + " - " + receiver);
    records_.clear();
    chosen_ = -1;
    chosenBefore_ = false;
    EntryList->Clear();
    DetailMemo->Lines()->SetText(note);
    RestoreBtn->SetEnabled(false);
}

// Both the item text and the drawing come from these cells, so the hint and the columns agree. A
// send repeated three times shows its operation as "send ×3".
std::vector<std::string> THistoryDlg::Cells(const tq5::HistoryRecord& record) {
    std::string operation = record.operation;
    if (record.repeats > 1) operation += " \u00d7" + std::to_string(record.repeats);
    return {tq5::LocalTime(record.timeUtc), operation, record.outcome, tq5::ControlsSummary(record.block),
            tq5::OneLine(record.note)};
}

void THistoryDlg::SetRecords(std::vector<tq5::HistoryRecord> records, const std::string& warning) {
    records_ = std::move(records);
    chosen_ = -1;
    chosenBefore_ = false;
    EntryList->Items()->BeginUpdate();
    EntryList->Clear();
    for (const tq5::HistoryRecord& record : records_) {
        std::string line;
        for (const std::string& cell : Cells(record))
            if (!cell.empty()) line += (line.empty() ? "" : "  ") + cell;
        EntryList->Items()->Add(line);
    }
    EntryList->Items()->EndUpdate();
    if (!records_.empty()) {
        // In a multi-select list the focused row and the selected rows are separate, so both are
        // set.
        EntryList->SetItemIndex(0);
        EntryList->SetSelected(0, true);
    }
    // Selecting from code sends no LBN_SELCHANGE, so the detail is refreshed by hand. It must come
    // before the warning and the empty-list text, which replace what it writes.
    ShowSelected();
    if (!warning.empty())
        DetailMemo->Lines()->SetText(warning);
    else if (records_.empty())
        DetailMemo->Lines()->SetText("The history holds nothing of this receiver yet.");
}

const std::vector<std::uint8_t>& THistoryDlg::RestoreBlock(const tq5::HistoryRecord& record) {
    return tq5::RestoredBlock(record, false);
}

// The pointers lead into records_, in list order, and hold until the records are replaced. The
// smaller of both counts keeps the index in range while list and records differ, as in Prepare
// between the two clears.
std::vector<const tq5::HistoryRecord*> THistoryDlg::Selection() const {
    std::vector<const tq5::HistoryRecord*> selected;
    const int count = std::min(EntryList->Items()->Count(), static_cast<int>(records_.size()));
    for (int i = 0; i < count; ++i)
        if (EntryList->Selected(i)) selected.push_back(&records_[static_cast<std::size_t>(i)]);
    return selected;
}

const tq5::HistoryRecord* THistoryDlg::Selected() const {
    const std::vector<const tq5::HistoryRecord*> selected = Selection();
    return selected.size() == 1 ? selected.front() : nullptr;
}

// Before a choice is made this follows the selection and gives null unless exactly one entry with
// a usable option is selected. Once Restore has set chosen_, that entry is returned whatever is
// selected.
const tq5::HistoryRecord* THistoryDlg::Chosen() const {
    if (chosen_ >= 0 && chosen_ < static_cast<int>(records_.size()))
        return &records_[static_cast<std::size_t>(chosen_)];
    const tq5::HistoryRecord* record = Selected();
    if (!record) return nullptr;
    const std::vector<TRestoreChoiceDlg::TOption> options = TRestoreChoiceDlg::Options(*record);
    const bool usable = std::any_of(options.begin(), options.end(), [](const auto& o) { return o.usable; });
    return usable ? record : nullptr;
}

void THistoryDlg::ShowSelected() {
    const std::vector<const tq5::HistoryRecord*> selected = Selection();
    RestoreBtn->SetEnabled(Chosen() != nullptr);
    if (selected.size() == 2) {
        // The list is newest first: the second selected is the older.
        DetailMemo->Lines()->SetText(HistoryCompareText(*selected[1], *selected[0]));
        CompareLabel->SetCaption("Two entries compared, the older first. Restore takes one entry.");
    } else if (selected.size() == 1) {
        DetailMemo->Lines()->SetText(HistoryEntryText(*selected[0]));
        CompareLabel->SetCaption(kCompareHint);
    } else {
        DetailMemo->Lines()->SetText(selected.empty() ? ""
                                                      : "Select one entry to see it whole, or two to compare them.");
        CompareLabel->SetCaption(kCompareHint);
    }
}

// chosen_ and chosenBefore_ are set only after each question put to the user is answered with OK,
// so a cancel at either step leaves the dialog open and the result untouched.
void THistoryDlg::RestoreBtnClick(TObject*) {
    const tq5::HistoryRecord* record = Chosen();
    if (!record) return;
    RestoreChoice->Prepare(*record);
    if (RestoreChoice->ShowModal() != mrOk) return;
    const bool before = RestoreChoice->Before();
    if (connected_) {
        const std::vector<tq5::ReceiverDifference> differences = tq5::ReceiverDifferences(*record, *connected_);
        if (!differences.empty()) {
            std::string text =
                "History entry " + std::to_string(record->id) + " is of another receiver than the one now connected:\n";
            for (const tq5::ReceiverDifference& d : differences)
                text += "\n" + d.field + ": the entry's " + (d.entry.empty() ? "not known" : d.entry) + ", now " +
                        (d.now.empty() ? "not read" : d.now);
            text += "\n\nLoad its configuration into the controls all the same? Nothing is sent until Send Config.";
            if (Application->MessageBox(text, Caption(), MB_OKCANCEL | MB_ICONWARNING) != IDOK) return;
        }
    }
    // The pointer lies in records_, so the difference is its index: the third entry gives 2.
    chosen_ = static_cast<int>(record - records_.data());
    chosenBefore_ = before;
    SetModalResult(mrOk);
}

void THistoryDlg::EntryListDrawItem(TWinControl*, int Index, TRect Rect, TOwnerDrawState) {
    TCanvas* canvas = EntryList->Canvas();
    canvas->FillRect(Rect);
    if (Index < 0 || Index >= static_cast<int>(records_.size())) return;
    const std::vector<std::string> cells = Cells(records_[static_cast<std::size_t>(Index)]);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string text = cells[i];
        // The last column ends at the list's edge: what it cuts is in the hint and the detail.
        const int room = Rect.Right - Rect.Left - columns_[i] - 2;
        if (i + 1 == cells.size() && canvas->TextWidth(text) > room) {
            // A whole character at a time: its continuation bytes, then its first.
            while (!text.empty() && canvas->TextWidth(text + kEllipsis) > room) {
                while (text.size() > 1 && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
                // For a text that ends in "é", bytes C3 A9, the inner loop drops A9 and this drops
                // C3; removing one byte alone would leave broken UTF-8.
                text.pop_back();
            }
            // With too little room for a single character, the ellipsis stands alone.
            text += kEllipsis;
        }
        canvas->TextOut(Rect.Left + columns_[i], Rect.Top + 1, text);
    }
}

void THistoryDlg::EntryListDblClick(TObject*) {
    // A double-click takes the same path as the button, and does nothing when no selected entry
    // can be restored.
    if (Chosen()) RestoreBtn->Click();
}

void THistoryDlg::Dispatch(TMessage& message) {
    // Messages can arrive while the constructor is still running, before EntryList exists.
    // HandleAllocated is asked first because reading Handle can create the window. The message
    // goes on to TForm in any case, so the form's usual handling still runs.
    if (message.Msg == WM_COMMAND && message.WParamHi() == LBN_SELCHANGE && EntryList && EntryList->HandleAllocated() &&
        message.LParam == reinterpret_cast<LPARAM>(EntryList->Handle()))
        ShowSelected();
    TForm::Dispatch(message);
}
