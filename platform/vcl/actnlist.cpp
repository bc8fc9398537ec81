/*
 * Turns an action's key code into a QShortcut on its form's window, and runs OnExecute from that
 * shortcut or from a direct call. SetShortCut finds the form by walking up the owners, so the
 * form's window has to exist by then. The enabled state lives in the action and is copied to the
 * QShortcut when either is set.
 */
#include "platform/vcl/actnlist.h"

#include <QKeySequence>
#include <QShortcut>

#include "platform/vcl/detail.h"

namespace vcl {

// The S key (0x53) with ssCtrl gives 0x4053; mouse buttons in the set are ignored.
TShortCut ShortCut(WORD key, TShiftState shift) {
    TShortCut result = static_cast<TShortCut>(key & 0xFF);
    if (shift.Contains(ssShift)) result |= scShift;
    if (shift.Contains(ssCtrl)) result |= scCtrl;
    if (shift.Contains(ssAlt)) result |= scAlt;
    return result;
}

TAction::TAction(TComponent* owner) : TComponent(owner) {}

// Null when the window has already deleted it, which delete accepts.
TAction::~TAction() { delete qshortcut_.data(); }

TForm* TAction::Form() const {
    for (TComponent* c = Owner(); c; c = c->Owner())
        if (auto* form = dynamic_cast<TForm*>(c)) return form;
    return nullptr;
}

void TAction::SetShortCut(TShortCut shortCut) {
    shortCut_ = shortCut;
    delete qshortcut_.data();
    TForm* form = Form();
    if (shortCut == scNone || !form || !form->Widget()) return;
    int keys = detail::QtKeyFromVirtualKey(static_cast<WORD>(shortCut & 0xFF));
    if (shortCut & scShift) keys |= Qt::SHIFT;
    if (shortCut & scCtrl) keys |= Qt::CTRL;
    if (shortCut & scAlt) keys |= Qt::ALT;
    qshortcut_ = new QShortcut(QKeySequence(keys), form->Widget());
    qshortcut_->setContext(Qt::WindowShortcut);
    qshortcut_->setEnabled(enabled_);
    QObject::connect(qshortcut_, &QShortcut::activated, qshortcut_, [this] { Execute(); });
}

void TAction::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (qshortcut_) qshortcut_->setEnabled(enabled);
}

bool TAction::Execute() {
    if (!enabled_ || !OnExecute) return false;
    Guarded(this, [this] { OnExecute(this); });
    return true;
}

}  // namespace vcl
