// Helpers for the layer's window tests.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/vcl.h"

namespace vcltest {

// Handles events until done() holds or the seconds pass; false on time-out.
inline bool PumpUntil(const std::function<bool()>& done, int seconds = 10) {
    QDeadlineTimer deadline(seconds * 1000);
    QTimer wake;  // keeps the wait short without spinning
    wake.start(20);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Box {
    std::string text;
    std::string caption;
    unsigned flags;
};

// Records every message box and answers with `answer`.
class BoxRecorder {
public:
    explicit BoxRecorder(int answer = IDOK) {
        Application->SetMessageBoxResponder([this, answer](const std::string& t, const std::string& c, unsigned f) {
            boxes.push_back(Box{t, c, f});
            return answer;
        });
    }
    ~BoxRecorder() { Application->SetMessageBoxResponder(nullptr); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<Box> boxes;
};

}  // namespace vcltest
