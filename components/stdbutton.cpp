#include "components/stdbutton.h"

TStdButton::TStdButton(TComponent* owner) : TButton(owner) {
    SetHeight(23);
}

namespace stdbutton {
void Register() {
    RegisterComponents("Quarn", {ComponentClass<TStdButton>()});
}
}  // namespace stdbutton
