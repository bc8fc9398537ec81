#include "platform/vcl/threads.h"

#include <atomic>

namespace vcl {

namespace {

std::mutex g_mainMutex;
std::thread::id g_mainThread;
std::function<void()> g_serveSent;
std::function<void(std::function<void()>)> g_deferredStarter;
std::condition_variable g_mainWake;
// Counts wake-ups, so that a waiter can tell whether one came after it last looked.
unsigned long g_wakeSerial = 0;

}  // namespace

void SetMainThread(std::thread::id id) {
    std::lock_guard lock(g_mainMutex);
    g_mainThread = id;
}

bool IsMainThread() {
    std::lock_guard lock(g_mainMutex);
    // Until SetMainThread has been called, every thread counts as the main one.
    return g_mainThread == std::thread::id() || g_mainThread == std::this_thread::get_id();
}

namespace detail {

void SetSentMessageServer(std::function<void()> serve) {
    std::lock_guard lock(g_mainMutex);
    g_serveSent = std::move(serve);
}

void SetDeferredStarter(std::function<void(std::function<void()>)> post) {
    std::lock_guard lock(g_mainMutex);
    g_deferredStarter = std::move(post);
}

void WakeMainThreadWaiters() {
    {
        std::lock_guard lock(g_mainMutex);
        ++g_wakeSerial;
    }
    g_mainWake.notify_all();
}

void MainThreadWait(const std::function<bool()>& done) {
    for (;;) {
        unsigned long serial;
        std::function<void()> serve;
        {
            std::lock_guard lock(g_mainMutex);
            // The serial is read before done() is tested. A wake-up arriving between that test and
            // the wait changes the counter, so the wait ends at once instead of missing it.
            serial = g_wakeSerial;
            serve = g_serveSent;
        }
        if (done()) return;
        // Called on a copy and without the lock, so the served handlers may themselves call
        // WakeMainThreadWaiters or IsMainThread.
        if (serve) serve();
        std::unique_lock lock(g_mainMutex);
        g_mainWake.wait(lock, [&] { return g_wakeSerial != serial; });
    }
}

}  // namespace detail

TThread::TThread(bool createSuspended) : alive_(std::make_shared<bool>(true)) {
    if (createSuspended) return;
    std::function<void(std::function<void()>)> post;
    {
        std::lock_guard lock(g_mainMutex);
        post = g_deferredStarter;
    }
    if (!post || !IsMainThread()) return;
    startPending_ = true;
    // The posted call may outlive the object; it starts the thread only while the destructor has
    // not yet reset alive_.
    std::weak_ptr<bool> alive = alive_;
    post([this, alive] {
        if (alive.lock()) Start();
    });
}

TThread::~TThread() {
    alive_.reset();
    bool running;
    {
        std::lock_guard lock(mutex_);
        running = started_ && !finished_;
        if (running) terminated_ = true;
    }
    // A self-deleting thread is destroyed on its own thread.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Reached through the delete in Run; a thread cannot join itself.
            thread_.detach();
        } else {
            // WaitFor comes before join because on the main thread it goes on serving sent
            // messages, which a bare join would not.
            if (running) WaitFor();
            thread_.join();
        }
    }
}

void TThread::Start() {
    std::lock_guard lock(mutex_);
    StartLocked();
}

// The caller holds mutex_. Run needs the same mutex to set finished_, so it cannot get to its
// self-deletion before thread_ is assigned. A second start does nothing.
void TThread::StartLocked() {
    startPending_ = false;
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
    try {
        Execute();
    } catch (...) {
        // An exception leaving a std::thread's function would end the whole process, so it is
        // stored instead.
        std::lock_guard lock(mutex_);
        fatal_ = std::current_exception();
    }
    bool selfDelete;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        selfDelete = freeOnTerminate_;
    }
    finishedChanged_.notify_all();
    detail::WakeMainThreadWaiters();
    // Nothing may touch the object after this line.
    if (selfDelete) delete this;
}

void TThread::Terminate() {
    std::lock_guard lock(mutex_);
    terminated_ = true;
}

bool TThread::Terminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

int TThread::WaitFor() {
    {
        std::lock_guard lock(mutex_);
        // The posted start could not run while this thread blocks here, so it is made now; the
        // later post finds started_ set.
        if (startPending_) StartLocked();
    }
    if (IsMainThread()) {
        detail::MainThreadWait([this] {
            std::lock_guard lock(mutex_);
            // A thread that was never started counts as done, so waiting for it returns at once.
            return !started_ || finished_;
        });
    } else {
        std::unique_lock lock(mutex_);
        finishedChanged_.wait(lock, [this] { return !started_ || finished_; });
    }
    std::lock_guard lock(mutex_);
    return returnValue_;
}

bool TThread::Finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool TThread::Suspended() const {
    std::lock_guard lock(mutex_);
    // A thread whose start is still posted does not count as suspended.
    return !started_ && !startPending_;
}

bool TThread::FreeOnTerminate() const {
    std::lock_guard lock(mutex_);
    return freeOnTerminate_;
}

void TThread::SetFreeOnTerminate(bool value) {
    std::lock_guard lock(mutex_);
    freeOnTerminate_ = value;
}

int TThread::ReturnValue() const {
    std::lock_guard lock(mutex_);
    return returnValue_;
}

void TThread::SetReturnValue(int value) {
    std::lock_guard lock(mutex_);
    returnValue_ = value;
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard lock(mutex_);
    return fatal_;
}

}  // namespace vcl
