// TReceiverChoiceDlg: more than one Beacon Receiver answers on the bus; the
// user picks the one this window configures. A line per receiver (base,
// firmware, device information), the first selected; OK takes the selected
// one, Cancel none.
#pragma once

#include <string>
#include <vector>

#include "components/stdbutton.h"
#include "platform/vcl/listbox.h"
#include "platform/vcl/vcl.h"

class TReceiverChoiceDlg : public TForm {
public:
    explicit TReceiverChoiceDlg(TComponent* owner);

    void SetReceivers(const std::vector<std::string>& lines);
    // The line selected; -1 when none.
    int Chosen() const { return ReceiverList->ItemIndex(); }

    TLabel* PromptLabel = nullptr;
    TListBox* ReceiverList = nullptr;
    TStdButton* OKBtn = nullptr;
    TStdButton* CancelBtn = nullptr;

    void OKBtnClick(TObject* Sender);
    void CancelBtnClick(TObject* Sender);
    void ReceiverListDblClick(TObject* Sender);
};
