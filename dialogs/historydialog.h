// THistoryDlg: "History", what the history holds of one receiver, newest
// first: when (the local time with its offset), the operation, its outcome,
// what the block set and the note. The selected entry shows whole below the
// list; two selected (Ctrl+click) are compared as tq5ctl diff compares them.
// Restore asks which of the entry's configurations to hand back (the one its
// row shows, or the one the receiver held before it) and, when the receiver
// now connected is not the entry's, whether to go on; the main window then
// shows it in its controls, and nothing is sent from here. The records come
// from the owner once it has them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "components/stdbutton.h"
#include "history/history.h"
#include "history/records.h"
#include "platform/vcl/vcl.h"

class TRestoreChoiceDlg;

class THistoryDlg : public TForm {
public:
    explicit THistoryDlg(TComponent* owner);

    // Before showing: whose history it is (the caption), and the note in
    // place of the list until the records come.
    void Prepare(const std::string& receiver, const std::string& note);
    // The receiver now connected, which Restore compares with the entry's;
    // none: no receiver is connected, nothing to compare.
    void SetConnected(std::optional<tq5::ReceiverIdentity> receiver) { connected_ = std::move(receiver); }
    // The records, newest first; warning says why they could not be read.
    void SetRecords(std::vector<tq5::HistoryRecord> records, const std::string& warning);
    const std::vector<tq5::HistoryRecord>& Records() const { return records_; }

    // The block an entry's row shows: for a read, the block itself; for a
    // write of any kind (send, restore, write), the block it wrote.
    static const std::vector<std::uint8_t>& RestoreBlock(const tq5::HistoryRecord& record);
    // The one entry selected when Restore can take it; once ShowModal has
    // given mrOk, the entry whose block to restore.
    const tq5::HistoryRecord* Chosen() const;
    // Once ShowModal has given mrOk: whether the block from before the entry
    // was chosen rather than the one its row shows.
    bool ChosenBefore() const { return chosenBefore_; }

    // Message map: WM_COMMAND (selection changes of EntryList).
    void Dispatch(TMessage& message) override;

    // Controls, in design order; the column titles go where the list's
    // font puts its columns.
    TListBox* EntryList = nullptr;
    TLabel* TimeLabel = nullptr;
    TLabel* OperationLabel = nullptr;
    TLabel* OutcomeLabel = nullptr;
    TLabel* SummaryLabel = nullptr;
    TLabel* NoteLabel = nullptr;
    TLabel* CompareLabel = nullptr;
    TMemo* DetailMemo = nullptr;
    TStdButton* RestoreBtn = nullptr;
    TStdButton* CloseBtn = nullptr;
    // Restore's question; a child of this dialog.
    TRestoreChoiceDlg* RestoreChoice = nullptr;

    void EntryListDrawItem(TWinControl* Control, int Index, TRect Rect, TOwnerDrawState State);
    void EntryListDblClick(TObject* Sender);
    void RestoreBtnClick(TObject* Sender);

private:
    // The selected entries, newest first.
    std::vector<const tq5::HistoryRecord*> Selection() const;
    // The one entry selected; null for none, several or the note.
    const tq5::HistoryRecord* Selected() const;
    void ShowSelected();
    // The cells of an entry's line, in column order.
    static std::vector<std::string> Cells(const tq5::HistoryRecord& record);

    std::vector<tq5::HistoryRecord> records_;
    std::optional<tq5::ReceiverIdentity> connected_;
    int columns_[5] = {};  // where each column starts in an item
    int chosen_ = -1;      // the entry Restore took
    bool chosenBefore_ = false;
};
