/*
 * Gives a new push button its height of 23.
 */
#include "components/stdbutton.h"

TStdButton::TStdButton(TComponent* owner) : TButton(owner) { SetHeight(23); }
