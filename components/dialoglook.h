// ApplyDialogLook: what every window of the tool has in common, the dialog
// frame, the button-face colour and the dialog font. The border icons and the
// position differ from window to window, so each form names its own.
#pragma once

#include "platform/vcl/vcl.h"

void ApplyDialogLook(TForm& form, TBorderIcons borderIcons, TPosition position);
