// TMsgDlg: the modal notice box with a few lines of text and one Cancel
// button. Its owner sets the caption (the form's own SetCaption), the text
// and what Cancel does, shows it modally and closes it when the condition it
// reports has passed. An owner that offers a way out of the condition also
// sets what a second button, "Bus...", does; without one it stays hidden.
#pragma once

#include <string>

#include "components/stdbutton.h"
#include "platform/vcl/vcl.h"

class TMsgDlg : public TForm {
public:
    explicit TMsgDlg(TComponent* owner);

    // Replaces the whole text; a new line starts at each CR, LF or CR LF. A
    // text longer than the designed three lines makes the dialog taller.
    void SetMessage(const std::string& text);
    // Runs on Cancel with the dialog as Sender, before the dialog closes.
    void SetCancelHandler(TNotifyEvent handler);
    // Runs on "Bus..." with the dialog as Sender; the dialog stays up. An
    // empty handler hides the button.
    void SetBusHandler(TNotifyEvent handler);

    TStdButton* AbortBtn = nullptr;
    TMemo* Memo1 = nullptr;
    TStdButton* BusBtn = nullptr;

    void CancelBtnClick(TObject* Sender);
    void BusBtnClick(TObject* Sender);

private:
    void FitToText();
    TNotifyEvent FCancelHandler;
    TNotifyEvent FBusHandler;
};

extern TMsgDlg* MsgDlg;
