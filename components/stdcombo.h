// TStdComboBox: the combo box of the tool's forms. Its extended keyboard
// interface is on by default (F4 does not drop the list, Down does), and a
// disabled box shows the button face instead of the window colour.
#pragma once

#include "platform/vcl/vcl.h"

class TStdComboBox : public TComboBox {
public:
    explicit TStdComboBox(TComponent* owner);

    bool ExtendedUI() const { return FExtendedUI; }
    void SetExtendedUI(bool value);

    void SetEnabled(bool value) override;

protected:
    void CreateWnd() override;

private:
    // Tells the window and keeps what it reports back.
    void ApplyExtendedUI();
    bool FExtendedUI;
};
