// TThread: a worker thread with a terminate request and self-deletion.
// Part of the core (no Qt).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vcl {

// Derive and override Execute; poll Terminated() there. A thread created
// suspended starts with Start (or Resume). A thread created not suspended
// starts once its construction is complete: on the GUI thread when control
// returns to the event loop (or at WaitFor); elsewhere the derived
// constructor must call Start itself, as Execute may not run before then. With FreeOnTerminate the object
// deletes itself when Execute returns; nobody may touch it afterwards.
// An exception escaping Execute ends the thread and is kept in
// FatalException(). Destroying a thread that still runs asks it to terminate
// and waits for it; a derived class whose Execute uses its own members should
// call Terminate and WaitFor in its own destructor.
class TThread {
public:
    explicit TThread(bool createSuspended);
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    virtual ~TThread();

    void Start();
    void Resume() { Start(); }
    void Terminate();
    bool Terminated() const;
    // Waits until Execute has returned; returns ReturnValue. Called on the
    // main thread it keeps serving messages sent to windows by other threads,
    // so a worker that sends one while being waited for does not deadlock.
    int WaitFor();
    bool Finished() const;
    bool Suspended() const;

    bool FreeOnTerminate() const;
    void SetFreeOnTerminate(bool value);
    int ReturnValue() const;
    void SetReturnValue(int value);
    std::exception_ptr FatalException() const;

protected:
    virtual void Execute() = 0;

private:
    void Run();
    void StartLocked();
    mutable std::mutex mutex_;
    std::condition_variable finishedChanged_;
    std::thread thread_;
    bool started_ = false;
    bool startPending_ = false;
    std::shared_ptr<bool> alive_;
    bool finished_ = false;
    bool terminated_ = false;
    bool freeOnTerminate_ = false;
    int returnValue_ = 0;
    std::exception_ptr fatal_;
};

// The thread that runs the windows (set by the application's Initialize).
void SetMainThread(std::thread::id id);
bool IsMainThread();

namespace detail {
// Hooks of the window layer for main-thread waits: Serve runs messages that
// other threads are waiting on; Wake interrupts a main-thread wait so that it
// serves them.
void SetSentMessageServer(std::function<void()> serve);
void WakeMainThreadWaiters();
// Runs fn on the GUI thread once the current event handler has returned.
void SetDeferredStarter(std::function<void(std::function<void()>)> post);
// Waits on the main thread until done() holds, serving sent messages
// meanwhile; whoever makes done() true calls WakeMainThreadWaiters.
void MainThreadWait(const std::function<bool()>& done);
}  // namespace detail

}  // namespace vcl
