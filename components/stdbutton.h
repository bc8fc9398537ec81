// TStdButton: the push button every form of the tool uses.
#pragma once

#include "platform/vcl/vcl.h"

class TStdButton : public TButton {
public:
    explicit TStdButton(TComponent* owner);
};
