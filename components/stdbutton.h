// TStdButton: the push button every form of the tool uses.
#pragma once

#include "platform/vcl/vcl.h"

class TStdButton : public TButton {
public:
    explicit TStdButton(TComponent* owner);
};

namespace stdbutton {
// Design time only: puts TStdButton on the palette page "Quarn".
void Register();
}  // namespace stdbutton
