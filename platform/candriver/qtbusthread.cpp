#include "platform/candriver/qtbusthread.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSocketNotifier>
#include <QtCore/QString>

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <memory>

#include "platform/candriver/pluginlog.h"

namespace candriver {

namespace {

QLoggingCategory::CategoryFilter previousLogFilter = nullptr;

// The virtualcan plugin reports every client step at info level.
void QuietVirtualCan(QLoggingCategory* category) {
    if (previousLogFilter) previousLogFilter(category);
    if (qstrcmp(category->categoryName(), "qt.canbus.plugins.virtualcan") == 0) category->setEnabled(QtInfoMsg, false);
}

std::atomic<int> g_runningIoThreads{0};

// An event loop made once the application object has gone warns on standard
// error, and the application can end while an I/O thread is still starting.
// Its end is counted before it lets go of the object (a post routine), under
// the lock a thread holds while it makes its loop: a thread whose application
// has ended since it began takes its jobs without a loop.
std::mutex g_applicationMutex;
int g_applicationsEnded = 0;

void CountApplicationEnd() {
    std::lock_guard lock(g_applicationMutex);
    ++g_applicationsEnded;
}

struct StartHook {
    std::mutex mutex;
    std::function<void()> hook;
};

StartHook& TheStartHook() {
    static auto* hook = new StartHook;
    return *hook;
}

}  // namespace

QtBus::IoThread::IoThread(const std::string& bus) { setObjectName(QString::fromStdString("CAN I/O " + bus)); }

bool QtBus::IoThread::Begin() {
    std::lock_guard lock(mutex_);
    if (started_) return true;
    if (!QCoreApplication::instance()) return false;
    static std::once_flag once;
    std::call_once(once, [] {
        previousLogFilter = QLoggingCategory::installFilter(QuietVirtualCan);
        KeepPluginMessages();
    });
    {
        std::lock_guard ending(g_applicationMutex);
        application_ = g_applicationsEnded;
    }
    qAddPostRoutine(CountApplicationEnd);  // once for each application: its routines go with it
    started_ = true;
    ++g_runningIoThreads;
    start();
    return true;
}

bool QtBus::IoThread::Post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.Push(std::move(fn));
    return true;
}

bool QtBus::IoThread::Run(std::function<void()> fn) {
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    const bool posted = Post([done, fn = std::move(fn)] {
        fn();
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->changed.notify_all();
    });
    if (!posted) return false;
    std::unique_lock lock(done->mutex);
    return done->changed.wait_for(lock, kIoCallLimit, [&] { return done->done; });
}

bool QtBus::IoThread::Stop(std::function<void()> last) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return !isRunning();
        stopping_ = true;
        if (!started_) return true;  // never ran: nothing of it to end
        jobs_.Push(std::move(last));
    }
    // Ends the loop without an event: once the application object has
    // gone (the window's program ends so), the loop delivers none.
    exit(0);
    if (!wait(QDeadlineTimer(kStopLimit))) return false;
    --g_runningIoThreads;
    return true;
}

void QtBus::IoThread::run() {
    std::function<void()> hook;
    {
        StartHook& start = TheStartHook();
        std::lock_guard lock(start.mutex);
        hook = start.hook;
    }
    if (hook) hook();
    QSocketNotifier wake(jobs_.Fd(), QSocketNotifier::Read);
    QObject::connect(&wake, &QSocketNotifier::activated, &wake, [this] { RunJobs(); });
    RunJobs();  // anything posted before the notifier was there
    std::unique_lock ending(g_applicationMutex);
    if (g_applicationsEnded == application_ && QCoreApplication::instance()) {
        QEventLoop loop;  // Stop's exit() ends it, even before it runs
        ending.unlock();
        loop.exec();
    } else {
        ending.unlock();
        TakeJobsUntilStopped();
    }
    RunJobs();  // what the loop did not get to, the last job among it
}

// The application went before the loop began (a program that ends as its bus
// starts): the jobs are taken as they wake the queue until Stop.
void QtBus::IoThread::TakeJobsUntilStopped() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd wake{jobs_.Fd(), POLLIN, 0};
        ::poll(&wake, 1, 50);
        RunJobs();
    }
}

void QtBus::IoThread::RunJobs() {
    for (auto& job : jobs_.Take()) job();
}

namespace testing {

int RunningIoThreads() { return g_runningIoThreads.load(); }

void SetIoThreadStartHook(std::function<void()> hook) {
    StartHook& start = TheStartHook();
    std::lock_guard lock(start.mutex);
    start.hook = std::move(hook);
}

}  // namespace testing

}  // namespace candriver
