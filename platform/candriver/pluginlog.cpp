/*
 * Diverts Qt's qt.canbus log lines into a short process-wide queue and passes other lines to the
 * handler that was installed before. Once KeepPluginMessages has run, KeepCanLines fills the queue
 * from whichever thread logs, and TakePluginMessages empties it under the same mutex.
 */
#include "platform/candriver/pluginlog.h"

#include <QtCore/QtGlobal>
#include <QtCore/QString>

#include <deque>
#include <mutex>

namespace candriver {

namespace {

constexpr std::size_t kKeptLines = 8;

struct Kept {
    std::mutex mutex;
    std::deque<std::string> lines;
    QtMessageHandler previous = nullptr;
};

Kept& TheKept() {
    static auto* kept = new Kept;  // plugins may still log while statics go
    return *kept;
}

void KeepCanLines(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Kept& kept = TheKept();
    // Only the first nine characters are compared, so subcategories such as qt.canbus.plugins
    // match too.
    if (context.category && qstrncmp(context.category, "qt.canbus", 9) == 0) {
        std::lock_guard lock(kept.mutex);
        // A ninth line pushes out the oldest.
        if (kept.lines.size() == kKeptLines) kept.lines.pop_front();
        kept.lines.push_back(message.toStdString());
        return;
    }
    // Copied under the lock but called outside it, so a handler that logs again does not deadlock.
    QtMessageHandler previous = nullptr;
    {
        std::lock_guard lock(kept.mutex);
        previous = kept.previous;
    }
    // Qt hands back its own default handler when none was installed before.
    if (previous) previous(type, context, message);
}

}  // namespace

void KeepPluginMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        Kept& kept = TheKept();
        QtMessageHandler previous = qInstallMessageHandler(KeepCanLines);
        std::lock_guard lock(kept.mutex);
        kept.previous = previous;
    });
}

std::vector<std::string> TakePluginMessages() {
    Kept& kept = TheKept();
    std::lock_guard lock(kept.mutex);
    std::vector<std::string> lines(kept.lines.begin(), kept.lines.end());
    kept.lines.clear();
    return lines;
}

}  // namespace candriver
