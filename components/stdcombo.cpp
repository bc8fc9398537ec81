/*
 * Keeps a combo box's extended keyboard setting across window creation and its colour in step with
 * its enabled state.
 */
#include "components/stdcombo.h"

TStdComboBox::TStdComboBox(TComponent* owner) : TComboBox(owner), FExtendedUI(true) {}

void TStdComboBox::ApplyExtendedUI() {
    Perform(CB_SETEXTENDEDUI, FExtendedUI ? 1 : 0, 0);
    FExtendedUI = Perform(CB_GETEXTENDEDUI, 0, 0) != 0;
}

void TStdComboBox::CreateWnd() {
    TComboBox::CreateWnd();
    // A newly created window doesn't know the setting, so it is sent again each time.
    ApplyExtendedUI();
}

void TStdComboBox::SetExtendedUI(bool value) {
    if (value == FExtendedUI) return;
    FExtendedUI = value;
    HandleNeeded();
    ApplyExtendedUI();
}

void TStdComboBox::SetEnabled(bool value) {
    TComboBox::SetEnabled(value);
    SetColor(value ? clWindow : clBtnFace);
}
