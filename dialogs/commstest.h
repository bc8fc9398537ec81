// TCommTestDlg: the communication test, which exercises the link in a loop on
// the receiver's test page. For now only its form.
#pragma once

#include "platform/vcl/vcl.h"

class TCommTestDlg : public TForm {
public:
    explicit TCommTestDlg(TComponent* owner);
};

extern TCommTestDlg* CommTestDlg;
