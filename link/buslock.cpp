#include "link/buslock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/tq5cancomms.h"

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

EBusInUse::EBusInUse(const std::string& text) : CANException(ERROR_ACCESS_DENIED) { SetMessage(text); }

TBusLock::TBusLock(std::string bus, std::string program, std::chrono::milliseconds wait)
    : bus_(std::move(bus)), program_(std::move(program)), wait_(wait), path_(PathFor(bus_)) {}

TBusLock::~TBusLock() { Release(); }

std::string TBusLock::PathFor(const std::string& bus) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime && runtime[0] == '/' ? runtime : "/tmp";
    // Readable for a person listing the folder; the hash keeps apart two texts
    // that read the same once cleaned.
    std::string name;
    for (const char c : bus.substr(0, kMaxNameChars)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.';
        name += plain ? c : '_';
    }
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(bus)));
    return folder + "/tq5-bus-" + name + "-" + hash + ".lock";
}

void TBusLock::Acquire() {
    if (fd_ >= 0) return;
    // Never follows a link: in a shared /tmp a planted link must not make us
    // create or truncate another file.
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Made by another user: locking needs no write access, only naming the holder does.
    if (fd < 0 && errno == EACCES) fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw EBusInUse("Cannot take the lock of the CAN bus " + bus_ + " (" + path_ + "): " + std::strerror(errno));
    const auto giveUp = std::chrono::steady_clock::now() + wait_;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            const int error = errno;
            close(fd);
            throw EBusInUse("Cannot take the lock of the CAN bus " + bus_ + " (" + path_ + "): " +
                            std::strerror(error));
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            fd_ = fd;  // Holder() reads it
            const std::string holder = Holder();
            fd_ = -1;
            close(fd);
            throw EBusInUse("The CAN bus " + bus_ + " is in use by " + holder + " on this machine; waited " +
                            Seconds(wait_) + " for it to finish.");
        }
        try {
            TQ5::Pause(kRetryMs);
        } catch (...) {
            close(fd);
            throw;
        }
    }
    fd_ = fd;
    const std::string who = std::to_string(getpid()) + " " + program_ + "\n";
    if (ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(fd_, who.data(), who.size(), 0);
    }
}

void TBusLock::Release() {
    if (fd_ < 0) return;
    // The name goes first, so that nobody is named who no longer holds it.
    [[maybe_unused]] const int cut = ftruncate(fd_, 0);
    close(fd_);  // also drops the flock
    fd_ = -1;
}

std::string TBusLock::Holder() const {
    char text[256] = {};
    const ssize_t count = pread(fd_, text, sizeof text - 1, 0);
    long pid = 0;
    char name[128] = {};
    if (count > 0 && std::sscanf(text, "%ld %127[^\n]", &pid, name) == 2 && pid > 0)
        return std::string(name) + " (pid " + std::to_string(pid) + ")";
    return "another program";
}
