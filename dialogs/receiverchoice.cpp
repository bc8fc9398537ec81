/*
 * Lets the user pick one of several receivers from a list of ready-made lines. SetReceivers must
 * fill the list before the dialog is shown; the result is mrOk with Chosen giving the position in
 * that same vector, or mrCancel.
 */
#include "dialogs/receiverchoice.h"

#include "components/dialoglook.h"

TReceiverChoiceDlg::TReceiverChoiceDlg(TComponent* owner) : TForm(owner) {
    SetCaption("Choose Beacon Receiver");
    SetClientWidth(372);
    SetClientHeight(132);
    ApplyDialogLook(*this, {biSystemMenu}, poScreenCenter);

    PromptLabel = new TLabel(this);
    PromptLabel->SetParent(this);
    PromptLabel->SetBounds(8, 8, 356, 26);
    PromptLabel->SetWordWrap(true);
    PromptLabel->SetCaption(
        "More than one Beacon Receiver answers on this bus. Choose the one to configure; nothing has been written to "
        "any of them.");

    ReceiverList = new TListBox(this);
    ReceiverList->SetParent(this);
    ReceiverList->SetBounds(8, 40, 276, 84);
    ReceiverList->SetTabOrder(0);
    ReceiverList->OnDblClick = {this, &TReceiverChoiceDlg::ReceiverListDblClick};

    OKBtn = new TStdButton(this);
    OKBtn->SetParent(this);
    OKBtn->SetBounds(290, 40, 75, 23);
    OKBtn->SetCaption("OK");
    OKBtn->SetDefault(true);
    OKBtn->SetTabOrder(1);
    // OK has a handler rather than a modal result, so that it can't end the dialog with no line
    // selected.
    OKBtn->OnClick = {this, &TReceiverChoiceDlg::OKBtnClick};

    CancelBtn = new TStdButton(this);
    CancelBtn->SetParent(this);
    CancelBtn->SetBounds(290, 68, 75, 23);
    CancelBtn->SetCaption("Cancel");
    CancelBtn->SetCancel(true);
    CancelBtn->SetTabOrder(2);
    CancelBtn->OnClick = {this, &TReceiverChoiceDlg::CancelBtnClick};
}

void TReceiverChoiceDlg::SetReceivers(const std::vector<std::string>& lines) {
    ReceiverList->Clear();
    for (const std::string& line : lines) ReceiverList->Items()->Add(line);
    // The first line is selected at once, so Enter accepts it; an empty list gets -1 and OK then
    // does nothing.
    ReceiverList->SetItemIndex(lines.empty() ? -1 : 0);
    SetActiveControl(ReceiverList);
}

void TReceiverChoiceDlg::OKBtnClick(TObject*) {
    if (Chosen() >= 0) SetModalResult(mrOk);
}

void TReceiverChoiceDlg::CancelBtnClick(TObject*) { SetModalResult(mrCancel); }

// A double-click passes the same test as OK.
void TReceiverChoiceDlg::ReceiverListDblClick(TObject* Sender) { OKBtnClick(Sender); }
