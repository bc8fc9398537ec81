#include "dialogs/messagedialog.h"

TMsgDlg* MsgDlg = nullptr;

namespace {

// The layer presses a focused button on Enter, as the platform does; this
// button takes Enter itself and ignores it, so only a click or Space presses
// Cancel. Esc finds no cancel button on the form.
class TCancelOnlyButton : public TStdButton {
public:
    using TStdButton::TStdButton;

protected:
    bool WantsDialogKey(WORD key) const override { return key == VK_RETURN; }
};

}  // namespace

TMsgDlg::TMsgDlg(TComponent* owner) : TForm(owner) {
    SetClientWidth(316);
    SetClientHeight(91);
    SetBorderStyle(bsDialog);
    SetBorderIcons({});
    SetPosition(poScreenCenter);
    SetColor(clBtnFace);
    Font()->SetName("MS Sans Serif");
    Font()->SetHeight(-11);

    // Neither default nor cancel button: Enter and Esc must not end the
    // owner's job behind the user's back.
    AbortBtn = new TCancelOnlyButton(this);
    AbortBtn->SetParent(this);
    AbortBtn->SetBounds(232, 60, 76, 23);
    AbortBtn->SetCaption("Cancel");
    AbortBtn->SetTabOrder(0);
    AbortBtn->OnClick = {this, &TMsgDlg::CancelBtnClick};

    Memo1 = new TMemo(this);
    Memo1->SetParent(this);
    Memo1->SetBounds(8, 12, 300, 40);
    Memo1->SetBorderStyle(bsNone);
    Memo1->SetColor(clBtnFace);
    Memo1->SetTabOrder(1);
    Memo1->Lines()->SetText("Memo1");

    FCancelHandler = nullptr;
}

void TMsgDlg::SetMessage(const std::string& text) {
    Memo1->Lines()->SetText(text);
}

void TMsgDlg::SetCancelHandler(TNotifyEvent handler) {
    FCancelHandler = std::move(handler);
}

void TMsgDlg::CancelBtnClick(TObject*) {
    if (FCancelHandler) FCancelHandler(this);
    Close();
}
