// TMsgDlg: the modal notice box with a few lines of text and one Cancel
// button. Its owner sets the caption (the form's own SetCaption), the text
// and what Cancel does, shows it modally and closes it when the condition it
// reports has passed.
#pragma once

#include <string>

#include "components/stdbutton.h"
#include "platform/vcl/vcl.h"

class TMsgDlg : public TForm {
public:
    explicit TMsgDlg(TComponent* owner);

    // Replaces the whole text; a new line starts at each CR, LF or CR LF.
    void SetMessage(const std::string& text);
    // Runs on Cancel with the dialog as Sender, before the dialog closes.
    void SetCancelHandler(TNotifyEvent handler);

    TStdButton* AbortBtn = nullptr;
    TMemo* Memo1 = nullptr;

    void CancelBtnClick(TObject* Sender);

private:
    TNotifyEvent FCancelHandler;
};

extern TMsgDlg* MsgDlg;
