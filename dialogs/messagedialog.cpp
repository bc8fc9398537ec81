#include "dialogs/messagedialog.h"

#include <algorithm>

#include "components/dialoglook.h"

TMsgDlg* MsgDlg = nullptr;

namespace {

constexpr int kClientHeight = 91;
constexpr int kMemoHeight = 40;
constexpr int kButtonTop = 60;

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
    SetClientHeight(kClientHeight);
    ApplyDialogLook(*this, {}, poScreenCenter);

    // Neither default nor cancel button: Enter and Esc must not end the
    // owner's job behind the user's back.
    AbortBtn = new TCancelOnlyButton(this);
    AbortBtn->SetParent(this);
    AbortBtn->SetBounds(232, kButtonTop, 76, 23);
    AbortBtn->SetCaption("Cancel");
    AbortBtn->SetTabOrder(0);
    AbortBtn->OnClick = {this, &TMsgDlg::CancelBtnClick};

    Memo1 = new TMemo(this);
    Memo1->SetParent(this);
    Memo1->SetBounds(8, 12, 300, kMemoHeight);
    Memo1->SetBorderStyle(bsNone);
    Memo1->SetColor(clBtnFace);
    Memo1->SetTabOrder(1);
    Memo1->Lines()->SetText("Memo1");

    BusBtn = new TStdButton(this);
    BusBtn->SetParent(this);
    BusBtn->SetBounds(148, kButtonTop, 76, 23);
    BusBtn->SetCaption("&Bus...");
    BusBtn->SetTabOrder(2);
    BusBtn->SetVisible(false);
    BusBtn->OnClick = {this, &TMsgDlg::BusBtnClick};

    FCancelHandler = nullptr;
}

void TMsgDlg::SetMessage(const std::string& text) {
    Memo1->Lines()->SetText(text);
    FitToText();
}

void TMsgDlg::FitToText() {
    const int lineHeight = TextHeight(Memo1, "Ag") + 1;
    const int lines = static_cast<int>(Memo1->Perform(EM_GETLINECOUNT));
    // The memo keeps a margin of 4 pixels above and below its text.
    const int extra = std::max(0, lines * lineHeight + 8 - kMemoHeight);
    Memo1->SetHeight(kMemoHeight + extra);
    AbortBtn->SetTop(kButtonTop + extra);
    BusBtn->SetTop(kButtonTop + extra);
    SetClientHeight(kClientHeight + extra);
}

void TMsgDlg::SetCancelHandler(TNotifyEvent handler) { FCancelHandler = std::move(handler); }

void TMsgDlg::SetBusHandler(TNotifyEvent handler) {
    FBusHandler = std::move(handler);
    BusBtn->SetVisible(static_cast<bool>(FBusHandler));
}

void TMsgDlg::BusBtnClick(TObject*) {
    if (FBusHandler) FBusHandler(this);
}

void TMsgDlg::CancelBtnClick(TObject*) {
    if (FCancelHandler) FCancelHandler(this);
    Close();
}
