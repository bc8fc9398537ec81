// Actions: a command with a keyboard shortcut that works wherever the focus
// is in the action's form (while that form is the active window).
#pragma once

#include <QPointer>

#include "platform/vcl/classes.h"

class QShortcut;

namespace vcl {

class TForm;

// A key with modifiers: the virtual key in the low byte, scShift, scCtrl and
// scAlt above it.
using TShortCut = WORD;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;
constexpr TShortCut scNone = 0;
TShortCut ShortCut(WORD key, TShiftState shift);

class TAction : public TComponent {
public:
    // The owner is the form, or a component owned by it.
    explicit TAction(TComponent* owner);
    ~TAction() override;

    TShortCut ShortCut() const { return shortCut_; }
    void SetShortCut(TShortCut shortCut);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    // Runs OnExecute (inside the exception boundary); false when it has none
    // or the action is disabled.
    bool Execute();

    TNotifyEvent OnExecute;

private:
    TForm* Form() const;
    TShortCut shortCut_ = scNone;
    bool enabled_ = true;
    // A child of the form's window, which may go first.
    QPointer<QShortcut> qshortcut_;
};

}  // namespace vcl
