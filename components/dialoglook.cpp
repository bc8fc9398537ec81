#include "components/dialoglook.h"

void ApplyDialogLook(TForm& form, TBorderIcons borderIcons, TPosition position) {
    form.SetBorderStyle(bsDialog);
    form.SetBorderIcons(borderIcons);
    form.SetPosition(position);
    form.SetColor(clBtnFace);
    form.Font()->SetName("MS Sans Serif");
    form.Font()->SetHeight(-11);
}
