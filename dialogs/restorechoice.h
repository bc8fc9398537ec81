// TRestoreChoiceDlg: Restore of a history entry asks which configuration goes
// into the main window's controls: the one the entry's row shows (the
// default) or the one the receiver held before it, each named in one line.
// Nothing is sent from here; Send Config sends it.
#pragma once

#include <string>
#include <vector>

#include "components/stdbutton.h"
#include "history/history.h"
#include "platform/vcl/vcl.h"

class TRestoreChoiceDlg : public TForm {
public:
    explicit TRestoreChoiceDlg(TComponent* owner);

    // A configuration of the entry that Restore can offer.
    struct TOption {
        bool before = false;  // the one the receiver held before the entry
        std::string caption;  // "The configuration this entry left in the receiver: Over CAN"
        bool usable = false;  // a whole block with a correct version and CRC
        bool operator==(const TOption&) const = default;
    };
    // The row's block first, then the one from before when the entry knows
    // it (a read has none of its own).
    static std::vector<TOption> Options(const tq5::HistoryRecord& record);

    // Before showing: the entry, its options, the first usable one checked.
    void Prepare(const tq5::HistoryRecord& record);
    // Once ShowModal has given mrOk: whether the one from before was chosen.
    bool Before() const { return BeforeRadio->Checked(); }

    TLabel* PromptLabel = nullptr;
    TRadioButton* RowRadio = nullptr;
    TRadioButton* BeforeRadio = nullptr;
    TLabel* SendLabel = nullptr;
    TStdButton* OKBtn = nullptr;
    TStdButton* CancelBtn = nullptr;

    void OKBtnClick(TObject* Sender);
};
