#include "link/buslock.h"

#include "protocol/systemerror.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/tq5cancomms.h"

namespace tq5 {

namespace {

// How often a waiting program looks whether the lock came free.
constexpr DWORD kRetryMs = 50;
constexpr std::size_t kMaxNameChars = 64;

std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string Seconds(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

thread_local tq5::LockWaitReport* currentReport = nullptr;

// Tells the thread's report of each new holder while Acquire waits, and of
// the wait's end once one was told.
class WaitTeller {
public:
    WaitTeller() : report_(LockWaitReport::Current()) {}
    ~WaitTeller() {
        if (report_ && !told_.empty()) (*report_)({});
    }
    WaitTeller(const WaitTeller&) = delete;
    WaitTeller& operator=(const WaitTeller&) = delete;

    bool Wanted() const { return report_ != nullptr; }
    void Holder(const std::string& holder) {
        if (!report_ || holder == told_) return;
        told_ = holder;
        (*report_)(holder);
    }

private:
    const LockWaitReport::Report* report_;
    std::string told_;
};

}  // namespace

LockWaitReport::LockWaitReport(Report report) : report_(std::move(report)), previous_(currentReport) {
    currentReport = this;
}

LockWaitReport::~LockWaitReport() { currentReport = previous_; }

const LockWaitReport::Report* LockWaitReport::Current() {
    return currentReport && currentReport->report_ ? &currentReport->report_ : nullptr;
}

BusInUse::BusInUse(const std::string& text) : CANException(ERROR_ACCESS_DENIED) { SetMessage(text); }

BusLock::BusLock(std::string bus, std::string program, std::chrono::milliseconds wait)
    : bus_(std::move(bus)), program_(std::move(program)), wait_(wait), path_(PathFor(bus_)) {}

BusLock::~BusLock() { Release(); }

std::string BusLock::Folder() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read, never set, by the programs
    if (const char* chosen = std::getenv(kFolderVariable); chosen && chosen[0] == '/') return chosen;
    // Only a folder every user may write in: a user who could not would
    // take his locks elsewhere and share none.
    struct stat status {};
    constexpr mode_t kEveryone = S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX;
    if (::stat(kMachineFolder, &status) == 0 && S_ISDIR(status.st_mode) && (status.st_mode & kEveryone) == kEveryone)
        return kMachineFolder;
    return "/tmp";
}

std::string BusLock::PathFor(const std::string& bus) {
    const std::string folder = Folder();
    // Readable for a person listing the folder; the hash keeps apart two texts
    // that read the same once cleaned.
    std::string name;
    for (const char c : bus.substr(0, kMaxNameChars)) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        name += plain ? c : '_';
    }
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(bus)));
    return folder + "/tq5-bus-" + name + "-" + hash + ".lock";
}

namespace {

// Opens the lock file, made if need be, so that every user's programs can
// open it too (the folder is the machine's). Never follows a link: in a
// shared folder a planted link must not make us create or truncate another
// file. An existing file is opened without O_CREAT, which a sticky folder
// refuses for another user's file (fs.protected_regular).
int OpenLockFile(const std::string& path) {
    for (;;) {
        int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        // Made by a user who did not let others write: locking needs no
        // write access, only naming the holder does.
        if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Whatever this user's umask: every user takes the same lock.
            ::fchmod(fd, 0666);
            return fd;
        }
        // No file there to share: the folder is not ours to write in, and that is what to say.
        if (errno == ENOENT) errno = EACCES;
        // Made by another program meanwhile: open that one.
        if (errno != EEXIST) return -1;
    }
}

std::function<void()>& BetweenOpenAndLock() {
    static std::function<void()> step;
    return step;
}

// The holder removes the file as it lets go; a lock taken on a file that is
// no longer the one at path keeps nobody out.
bool StillAtPath(int fd, const std::string& path) {
    struct stat held {
    }, named{};
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

void BusLock::Acquire() {
    if (fd_ >= 0) return;
    const auto giveUp = std::chrono::steady_clock::now() + wait_;
    WaitTeller teller;
    for (;;) {
        const int fd = OpenLockFile(path_);
        if (fd < 0)
            throw BusInUse("Cannot take the lock of the CAN bus " + bus_ + " (" + path_ +
                           "): " + tq5::SystemErrorText(errno));
        if (BetweenOpenAndLock()) BetweenOpenAndLock()();
        int result;
        do {
            result = flock(fd, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result == 0 && StillAtPath(fd, path_)) {
            fd_ = fd;
            break;
        }
        const int error = result == 0 ? 0 : errno;
        if (error != 0 && error != EWOULDBLOCK) {
            close(fd);
            throw BusInUse("Cannot take the lock of the CAN bus " + bus_ + " (" + path_ +
                           "): " + tq5::SystemErrorText(error));
        }
        // Removed by a holder that let go meanwhile: try the new one at once.
        if (error == 0) {
            close(fd);
            continue;
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            const std::string holder = HolderIn(fd);
            close(fd);
            throw BusInUse("The CAN bus " + bus_ + " is in use by " + holder + " on this machine; waited " +
                           Seconds(wait_) + " for it to finish.");
        }
        if (teller.Wanted()) teller.Holder(HolderIn(fd));
        close(fd);
        TQ5::Pause(kRetryMs);
    }
    const std::string who = std::to_string(getpid()) + " " + program_ + "\n";
    if (ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(fd_, who.data(), who.size(), 0);
    }
}

void BusLock::SetBetweenOpenAndLockForTesting(std::function<void()> step) { BetweenOpenAndLock() = std::move(step); }

void BusLock::Release() {
    if (fd_ < 0) return;
    // Removed while still held, so that no lock files pile up and nobody is
    // named who no longer holds the bus.
    unlink(path_.c_str());
    close(fd_);  // also drops the flock
    fd_ = -1;
}

std::string BusLock::HolderIn(int fd) {
    char text[256] = {};
    const ssize_t count = pread(fd, text, sizeof text - 1, 0);
    long pid = 0;
    char name[128] = {};
    if (count > 0 && std::sscanf(text, "%ld %127[^\n]", &pid, name) == 2 && pid > 0)
        return std::string(name) + " (pid " + std::to_string(pid) + ")";
    return "another program";
}

}  // namespace tq5
