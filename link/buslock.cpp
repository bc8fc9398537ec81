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

}  // namespace

BusInUse::BusInUse(const std::string& text) : CANException(ERROR_ACCESS_DENIED) { SetMessage(text); }

BusLock::BusLock(std::string bus, std::string program, std::chrono::milliseconds wait)
    : bus_(std::move(bus)), program_(std::move(program)), wait_(wait), path_(PathFor(bus_)) {}

BusLock::~BusLock() { Release(); }

std::string BusLock::PathFor(const std::string& bus) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime && runtime[0] == '/' ? runtime : "/tmp";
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

// Opens the lock file, made if need be. Never follows a link: in a shared
// /tmp a planted link must not make us create or truncate another file.
int OpenLockFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Made by another user: locking needs no write access, only naming the holder does.
    if (fd < 0 && errno == EACCES) {
        const int readOnly = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // No file there to share: the folder is not ours to write in, and that is what to say.
        if (readOnly < 0 && errno == ENOENT) errno = EACCES;
        return readOnly;
    }
    return fd;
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
