// A dialog's modal loop driven by a test: step runs inside it once the window
// is active (so that keys and focus behave as for a user) and ready() holds;
// a watchdog closes a dialog that would otherwise stay up for ever.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

#include "platform/vcl/forms.h"

namespace dialogtest {

inline TModalResult ShowModalAndRun(TForm* dialog, const std::function<bool()>& ready,
                                    const std::function<void()>& step, bool& watchdogFired) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!dialog->Widget()->isActiveWindow() || !ready()) return;
        poll.stop();
        step();
    });
    poll.start(10);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        watchdogFired = true;
        dialog->Close();
    });
    watchdog.start(5000);
    return dialog->ShowModal();
}

}  // namespace dialogtest
