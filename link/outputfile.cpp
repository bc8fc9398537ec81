#include "link/outputfile.h"

#include "protocol/systemerror.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace tq5 {

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;
constexpr std::size_t kMaxBaseInTemporary = 200;
constexpr std::size_t kTemporarySuffix = 6;  // random letters after the prefix

// digits as a descriptor number; -1 when they are none.
int DescriptorNumber(const std::string& digits) {
    if (digits.empty() || digits.size() > 9) return -1;
    for (const char c : digits)
        if (c < '0' || c > '9') return -1;
    return std::stoi(digits);
}

// The descriptor of this process a name stands for; -1 for any other name.
int DescriptorNamed(const std::string& name) {
    if (name == "/dev/stdout") return STDOUT_FILENO;
    if (name == "/dev/stderr") return STDERR_FILENO;
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"})
        if (name.compare(0, prefix.size(), prefix) == 0) return DescriptorNumber(name.substr(prefix.size()));
    return -1;
}

// The name up to and with its last '/'; empty for a name in the working folder.
std::string FolderPrefix(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string BaseName(const std::string& name) { return name.substr(FolderPrefix(name).size()); }

// A link that is an entry of this process's descriptor folder (reached by any
// other name, /proc/PID/fd or /proc/thread-self/fd): its descriptor, else -1.
// Following it would reach the file behind the descriptor, which must not be
// replaced.
int DescriptorLink(const std::string& link) {
    const std::string folder = FolderPrefix(link);
    char resolved[PATH_MAX];
    if (!::realpath(folder.empty() ? "." : folder.c_str(), resolved)) return -1;
    const std::string process = "/proc/" + std::to_string(::getpid()) + "/";
    std::string rest(resolved);
    if (rest.compare(0, process.size(), process) != 0) return -1;
    rest.erase(0, process.size());
    if (rest.compare(0, 5, "task/") == 0) {
        const std::size_t slash = rest.find('/', 5);
        if (slash == std::string::npos || DescriptorNumber(rest.substr(5, slash - 5)) < 0) return -1;
        rest.erase(0, slash + 1);
    }
    return rest == "fd" ? DescriptorNumber(BaseName(link)) : -1;
}

// Where a link points, as a name usable from here; errno on failure.
int LinkTarget(const std::string& link, std::string& target) {
    char text[PATH_MAX];
    const ssize_t size = ::readlink(link.c_str(), text, sizeof text);
    if (size < 0) return errno;
    if (static_cast<std::size_t>(size) == sizeof text) return ENAMETOOLONG;
    target.assign(text, static_cast<std::size_t>(size));
    if (target.empty() || target[0] != '/') target = FolderPrefix(link) + target;
    return 0;
}

std::string DescriptorText(int fd) {
    if (fd == STDOUT_FILENO) return "standard output";
    if (fd == STDERR_FILENO) return "standard error";
    return "descriptor " + std::to_string(fd);
}

// Everything, whatever the descriptor takes at a time; 0 or errno.
int WriteAll(int fd, const std::string& text) {
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t done = ::write(fd, next, left);
        if (done > 0) {
            next += done;
            left -= static_cast<std::size_t>(done);
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The shell may have handed over a non-blocking pipe.
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
        } else {
            return done < 0 ? errno : EIO;
        }
    }
    return 0;
}

}  // namespace

OutputFileError::OutputFileError(const std::string& path, const std::string& reason)
    : std::runtime_error("cannot write '" + path + "': " + reason) {}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    if (path_ == "-") {
        OpenDescriptor(STDOUT_FILENO);
        return;
    }
    if (path_.empty()) Refuse(tq5::SystemErrorText(ENOENT));
    std::string name = path_;
    struct stat status {};
    for (int links = 0;; ++links) {
        if (const int fd = DescriptorNamed(name); fd >= 0) {
            OpenDescriptor(fd);
            return;
        }
        if (::lstat(name.c_str(), &status) != 0) {
            if (errno != ENOENT) Fail(errno);
            OpenReplacement(name, nullptr);
            return;
        }
        if (!S_ISLNK(status.st_mode)) break;
        if (const int fd = DescriptorLink(name); fd >= 0) {
            OpenDescriptor(fd);
            return;
        }
        if (links == kMaxLinks) Fail(ELOOP);
        std::string target;
        if (const int error = LinkTarget(name, target)) Fail(error);
        name = std::move(target);
    }
    if (S_ISDIR(status.st_mode)) Refuse("it is a folder");
    if (!S_ISREG(status.st_mode)) {
        OpenStream(name);
        return;
    }
    // Root may write anything; a file nobody may write is still kept as it is.
    if ((status.st_mode & 0222) == 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        Refuse(std::string("it is read-only (mode ") + mode + ")");
    }
    if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) Fail(errno);
    OpenReplacement(name, &status);
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Write(const std::string& text) {
    if (written_) throw std::logic_error("OutputFile '" + path_ + "' written twice");
    written_ = true;
    // What the program printed before comes first when both reach one stream.
    if (stream_) std::fflush(stdout);
    if (const int error = WriteAll(fd_, text)) Fail(error);
    if (stream_) {
        ::close(std::exchange(fd_, -1));
        return;
    }
    if (::fsync(fd_) != 0) Fail(errno);
    // Renamed while still held, so that no other writer takes it for abandoned.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) Fail(errno);
    temporary_.clear();
    if (::close(std::exchange(fd_, -1)) != 0) Fail(errno);
    // So that the new name outlasts a power cut, as the bytes do; the file is
    // replaced by now, so a folder that cannot be synced changes nothing.
    const std::string folder = FolderPrefix(target_);
    if (const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void OutputFile::Refuse(const std::string& reason) const { throw OutputFileError(path_, reason); }

void OutputFile::Fail(int error) {
    Discard();
    Refuse(tq5::SystemErrorText(error));
}

void OutputFile::OpenDescriptor(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) Refuse(DescriptorText(fd) + " is not open");
    if ((flags & O_ACCMODE) == O_RDONLY) Refuse(DescriptorText(fd) + " is open for reading only");
    // A copy, so the shell's own open file (appending, a pipe) takes the text.
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) Fail(errno);
    stream_ = true;
    struct stat mine {
    }, out{};
    standardOutput_ = fd == STDOUT_FILENO || (::fstat(fd_, &mine) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
                                              mine.st_dev == out.st_dev && mine.st_ino == out.st_ino);
}

void OutputFile::OpenStream(const std::string& name) {
    // Never O_CREAT or O_TRUNC: whatever is there stays what it is. Without
    // waiting: a FIFO nobody reads would hold the program before its work.
    fd_ = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0 && errno == ENXIO)
        Refuse("it is a FIFO that nobody reads; start its reader first (for example: cat '" + name + "' &)");
    if (fd_ < 0) Fail(errno);
    // The write itself may wait for a slow reader (WriteAll polls).
    if (const int flags = ::fcntl(fd_, F_GETFL); flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    stream_ = true;
}

void OutputFile::OpenReplacement(const std::string& target, const struct stat* kept) {
    target_ = target;
    const std::string prefix = FolderPrefix(target) + "." + BaseName(target).substr(0, kMaxBaseInTemporary) + ".";
    RemoveAbandonedTemporaries(prefix);
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    for (int tries = 0; fd_ < 0; ++tries) {
        std::string name = prefix;
        for (std::size_t i = 0; i < kTemporarySuffix; ++i) name += letters[pick(random)];
        // A new file's mode is the umask's (or the folder's default ACL's)
        // choice; a replaced file's is set below.
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kept ? 0600 : 0666);
        if (fd_ >= 0) {
            temporary_ = std::move(name);
            // Held while this program lives: a temporary nobody holds was
            // left by a program that was killed, and the next write removes it.
            ::flock(fd_, LOCK_EX | LOCK_NB);
        } else if (errno != EEXIST || tries == 100) {
            Fail(errno);
        }
    }
    if (!kept) return;
    // Owner and group only where this process may set them; the group alone
    // when it is one of ours.
    if (::fchown(fd_, kept->st_uid, kept->st_gid) != 0 && ::fchown(fd_, static_cast<uid_t>(-1), kept->st_gid) != 0) {
        // Left as this process's own.
    }
    // After the owner: a change of owner clears the set-ID bits.
    if (::fchmod(fd_, kept->st_mode & 07777) != 0) Fail(errno);
}

void OutputFile::RemoveAbandonedTemporaries(const std::string& prefix) {
    const std::string folder = FolderPrefix(prefix);
    const std::string start = BaseName(prefix);
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != start.size() + kTemporarySuffix || name.compare(0, start.size(), start) != 0) continue;
        const std::string path = folder + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat status {};
        // Only a regular file of this user's that no living writer holds.
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

void OutputFile::Discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temporary_.empty()) ::unlink(std::exchange(temporary_, std::string()).c_str());
}

}  // namespace tq5
