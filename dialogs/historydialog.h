// THistoryDlg: "History", what the history holds of one receiver, newest
// first: when, the operation, its outcome and what the block set. Restore
// hands the chosen entry's block (for a write, the one the receiver held
// before it) back to the main window, which shows it in its controls; nothing
// is sent from here. The records come from the owner once it has them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/stdbutton.h"
#include "history/history.h"
#include "platform/vcl/vcl.h"

class THistoryDlg : public TForm {
public:
    explicit THistoryDlg(TComponent* owner);

    // Before showing: whose history it is (the caption), and the note in
    // place of the list until the records come.
    void Prepare(const std::string& receiver, const std::string& note);
    // The records, newest first; warning says why they could not be read.
    void SetRecords(std::vector<tq5::HistoryRecord> records, const std::string& warning);
    const std::vector<tq5::HistoryRecord>& Records() const { return records_; }

    // The block Restore gives of an entry: for a read, the block itself; for
    // a write of any kind (send, restore, write), what the receiver held
    // before it, empty when that is not known.
    static const std::vector<std::uint8_t>& RestoreBlock(const tq5::HistoryRecord& record);
    // What a block of the history sets, in one line: "Switched output, mode 3, ID 12".
    static std::string BlockSummary(const std::vector<std::uint8_t>& block);
    // Once ShowModal has given mrOk: the entry whose block to restore.
    const tq5::HistoryRecord* Chosen() const;

    // Message map: WM_COMMAND (selection changes of EntryList).
    void Dispatch(TMessage& message) override;

    // Controls, in design order; the column titles go where the list's
    // font puts its columns.
    TListBox* EntryList = nullptr;
    TLabel* TimeLabel = nullptr;
    TLabel* OperationLabel = nullptr;
    TLabel* OutcomeLabel = nullptr;
    TLabel* SummaryLabel = nullptr;
    TLabel* DetailLabel = nullptr;
    TStdButton* RestoreBtn = nullptr;
    TStdButton* CloseBtn = nullptr;

    void EntryListDrawItem(TWinControl* Control, int Index, TRect Rect, TOwnerDrawState State);
    void EntryListDblClick(TObject* Sender);

private:
    // The entry at the list's selection; null for none (or the note).
    const tq5::HistoryRecord* Selected() const;
    void ShowSelected();

    std::vector<tq5::HistoryRecord> records_;
    int columns_[4] = {};  // where each column starts in an item
};
