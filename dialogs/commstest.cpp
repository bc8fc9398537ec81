#include "dialogs/commstest.h"

TCommTestDlg* CommTestDlg = nullptr;

TCommTestDlg::TCommTestDlg(TComponent* owner) : TForm(owner) {
    SetCaption("Communication Test");
    SetLeft(534);
    SetTop(402);
    SetClientWidth(256);
    SetClientHeight(72);
    SetBorderStyle(bsDialog);
    SetBorderIcons({biSystemMenu});
    SetColor(clBtnFace);
    Font()->SetName("MS Sans Serif");
    Font()->SetHeight(-11);
}
