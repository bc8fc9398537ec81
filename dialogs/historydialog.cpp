#include "dialogs/historydialog.h"

#include "history/records.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <cstring>
#include <utility>

#include "components/dialoglook.h"
#include "link/configview.h"
#include "protocol/tq5blocks.h"

namespace {

const char* const kHistoryCaption = "History";

const char* const kTitles[] = {"Time", "Operation", "Outcome", "Configuration"};
// The longest text of each column but the last.
const char* const kWidest[] = {"0000-00-00 00:00:00", "Operation", "not confirmed"};
constexpr int kColumnGap = 12;
constexpr int kListLeft = 8;
constexpr int kListWidth = 500;

// The record's UTC time as the local time of this computer.
std::string LocalTime(const std::string& utc) {
    const QDateTime time = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODate);
    if (!time.isValid()) return utc;
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

}  // namespace

THistoryDlg::THistoryDlg(TComponent* owner) : TForm(owner) {
    SetCaption(kHistoryCaption);
    SetClientWidth(599);
    SetClientHeight(265);
    ApplyDialogLook(*this, {biSystemMenu}, poScreenCenter);

    EntryList = new TListBox(this);
    EntryList->SetParent(this);
    EntryList->SetBounds(kListLeft, 24, kListWidth, 186);
    EntryList->SetStyle(lbOwnerDrawFixed);
    EntryList->SetItemHeight(16);
    EntryList->OnDrawItem = {this, &THistoryDlg::EntryListDrawItem};
    EntryList->OnDblClick = {this, &THistoryDlg::EntryListDblClick};
    // Each column as wide as its longest text in the list's font, whatever
    // font stands in for the design's.
    columns_[0] = 2;
    for (std::size_t i = 1; i < std::size(columns_); ++i)
        columns_[i] = columns_[i - 1] + TextWidth(EntryList, kWidest[i - 1]) + kColumnGap;

    TLabel** titles[] = {&TimeLabel, &OperationLabel, &OutcomeLabel, &SummaryLabel};
    for (std::size_t i = 0; i < std::size(titles); ++i) {
        TLabel* label = new TLabel(this);
        label->SetParent(this);
        label->SetBounds(kListLeft + 2 + columns_[i], 8, 80, 13);
        label->SetCaption(kTitles[i]);
        *titles[i] = label;
    }

    DetailLabel = new TLabel(this);
    DetailLabel->SetParent(this);
    DetailLabel->SetAutoSize(false);
    DetailLabel->SetWordWrap(true);
    DetailLabel->SetBounds(kListLeft, 216, kListWidth, 42);

    RestoreBtn = new TStdButton(this);
    RestoreBtn->SetParent(this);
    RestoreBtn->SetBounds(516, 24, 75, 23);
    RestoreBtn->SetCaption("&Restore");
    RestoreBtn->SetDefault(true);
    RestoreBtn->SetModalResult(mrOk);
    RestoreBtn->SetEnabled(false);

    CloseBtn = new TStdButton(this);
    CloseBtn->SetParent(this);
    CloseBtn->SetBounds(516, 52, 75, 23);
    CloseBtn->SetCaption("Close");
    CloseBtn->SetCancel(true);
    CloseBtn->SetModalResult(mrCancel);

    EntryList->SetTabOrder(0);
    RestoreBtn->SetTabOrder(1);
    CloseBtn->SetTabOrder(2);
}

void THistoryDlg::Prepare(const std::string& receiver, const std::string& note) {
    SetCaption(receiver.empty() ? kHistoryCaption : std::string(kHistoryCaption) + " - " + receiver);
    records_.clear();
    EntryList->Clear();
    DetailLabel->SetCaption(note);
    RestoreBtn->SetEnabled(false);
}

void THistoryDlg::SetRecords(std::vector<tq5::HistoryRecord> records, const std::string& warning) {
    records_ = std::move(records);
    EntryList->Items()->BeginUpdate();
    EntryList->Clear();
    for (const tq5::HistoryRecord& record : records_) EntryList->Items()->Add(LocalTime(record.timeUtc));
    EntryList->Items()->EndUpdate();
    if (!records_.empty()) EntryList->SetItemIndex(0);
    ShowSelected();
    if (!warning.empty())
        DetailLabel->SetCaption(warning);
    else if (records_.empty())
        DetailLabel->SetCaption("The history holds nothing of this receiver yet.");
}

const std::vector<std::uint8_t>& THistoryDlg::RestoreBlock(const tq5::HistoryRecord& record) {
    return tq5::RestoredBlock(record, false);
}

std::string THistoryDlg::BlockSummary(const std::vector<std::uint8_t>& block) {
    if (block.size() != sizeof(TQ5::CONFIG)) return block.empty() ? "" : "not a configuration block";
    TQ5::CONFIG config = tq5::RecordedConfig(block).value_or(TQ5::CONFIG{});
    if (!TQ5::ValidateConfig(config)) return "version or CRC incorrect";
    const tq5::ConfigView view = tq5::ViewOfConfig(config);
    std::string text = view.overCan ? "Over CAN" : "Switched output";
    if (view.advanced) {
        const std::size_t pairs = view.pairs.size();
        return text + ", " + std::to_string(pairs) + (pairs == 1 ? " pair" : " pairs");
    }
    if (view.overCan) return text;
    if (view.modeItem == tq5::kAnyModeItem) return text + ", any mode";
    text += ", mode " + std::to_string(config.beacon_output_mode);
    return text + (view.anyId ? ", any ID" : ", ID " + std::to_string(config.beacon_output_id));
}

const tq5::HistoryRecord* THistoryDlg::Selected() const {
    const int index = EntryList->ItemIndex();
    if (index < 0 || index >= static_cast<int>(records_.size())) return nullptr;
    return &records_[static_cast<std::size_t>(index)];
}

const tq5::HistoryRecord* THistoryDlg::Chosen() const {
    const tq5::HistoryRecord* record = Selected();
    return record && RestoreBlock(*record).size() == sizeof(TQ5::CONFIG) ? record : nullptr;
}

// Who did it, where, and why it did not end as hoped.
void THistoryDlg::ShowSelected() {
    const tq5::HistoryRecord* record = Selected();
    RestoreBtn->SetEnabled(Chosen() != nullptr);
    if (!record) {
        DetailLabel->SetCaption("");
        return;
    }
    std::string text = "By " + record->program + ", " + record->user + " on " + record->host;
    if (record->firmware >= 0) text += ", firmware " + std::to_string(record->firmware);
    text += ".";
    if (!record->reason.empty()) text += " " + record->reason;
    if (record->operation != "read")
        text += record->before.empty() ? " What the receiver held before is not known."
                                       : " Before: " + BlockSummary(record->before) + ".";
    DetailLabel->SetCaption(text);
}

void THistoryDlg::EntryListDrawItem(TWinControl*, int Index, TRect Rect, TOwnerDrawState) {
    TCanvas* canvas = EntryList->Canvas();
    canvas->FillRect(Rect);
    if (Index < 0 || Index >= static_cast<int>(records_.size())) return;
    const tq5::HistoryRecord& record = records_[static_cast<std::size_t>(Index)];
    const std::string cells[] = {LocalTime(record.timeUtc), record.operation, record.outcome,
                                 BlockSummary(record.block)};
    for (std::size_t i = 0; i < std::size(cells); ++i) canvas->TextOut(Rect.Left + columns_[i], Rect.Top + 1, cells[i]);
}

void THistoryDlg::EntryListDblClick(TObject*) {
    if (Chosen()) RestoreBtn->Click();
}

void THistoryDlg::Dispatch(TMessage& message) {
    if (message.Msg == WM_COMMAND && message.WParamHi() == LBN_SELCHANGE && EntryList && EntryList->HandleAllocated() &&
        message.LParam == reinterpret_cast<LPARAM>(EntryList->Handle()))
        ShowSelected();
    TForm::Dispatch(message);
}
