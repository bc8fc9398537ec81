// One tq5 exchange at a time per bus on this machine, whoever runs it. Two
// programs that talk to a receiver at once (two scripts, a script while the
// window is busy, one user's and root's) interleave their frames and break
// each other's transfers, so each holds a lock named after the bus for the
// length of an exchange: an flock on a file in the machine's lock folder
// (/run/lock, else /tmp; $TQ5_LOCK_DIR chooses another) that every user can
// open, which names the holder and is removed when it lets go. The kernel
// drops the lock when the holder exits, however it exits.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "link/canvxd.h"

namespace tq5 {

// The bus was held by another program for longer than this one would wait.
// Code 5, as an interface another program uses; the message names the bus and
// the holder.
class BusInUse : public CANException {
public:
    explicit BusInUse(const std::string& text);
};

// While it lives, a BusLock::Acquire on this thread that finds the bus held
// tells report who holds it ("tq5ctl (pid 4242)"), again whenever the holder
// changes, and once more with an empty text when the wait is over, however
// it ended: a window can say why its exchange has not begun.
class LockWaitReport {
public:
    using Report = std::function<void(const std::string& holder)>;
    explicit LockWaitReport(Report report);
    ~LockWaitReport();
    LockWaitReport(const LockWaitReport&) = delete;
    LockWaitReport& operator=(const LockWaitReport&) = delete;

    // This thread's innermost report; null when none lives.
    static const Report* Current();

private:
    Report report_;
    LockWaitReport* previous_;
};

class BusLock {
public:
    static constexpr std::chrono::milliseconds kDefaultWait{10000};

    // bus: the bus text the lock is named after; program: this program's name
    // as the others' messages show it.
    BusLock(std::string bus, std::string program, std::chrono::milliseconds wait = kDefaultWait);
    ~BusLock();
    BusLock(const BusLock&) = delete;
    BusLock& operator=(const BusLock&) = delete;

    // Waits up to the wait for the lock; throws BusInUse when another
    // program keeps it, ETQ5Cancelled when this thread's exchange is asked to
    // give up meanwhile, and BusInUse naming the file's problem when the lock
    // file cannot be made.
    void Acquire();
    void Release();
    bool Held() const { return fd_ >= 0; }

    const std::string& Path() const { return path_; }
    // The lock file of a bus: a name any bus text can safely give.
    static std::string PathFor(const std::string& bus);
    // Where the lock files are: $TQ5_LOCK_DIR, else /run/lock, else /tmp.
    static std::string Folder();
    static constexpr const char* kFolderVariable = "TQ5_LOCK_DIR";
    static constexpr const char* kMachineFolder = "/run/lock";

    // Runs between opening the lock file and locking it: where a holder
    // letting go can remove the file under a program about to lock it.
    static void SetBetweenOpenAndLockForTesting(std::function<void()> step);

private:
    // "tq5ctl (pid 4242)" as the holder wrote it in the file, else "another program".
    static std::string HolderIn(int fd);

    std::string bus_;
    std::string program_;
    std::chrono::milliseconds wait_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace tq5
