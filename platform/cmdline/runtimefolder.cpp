#include "platform/cmdline/runtimefolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace cmdline {

std::string UsePrivateRuntimeFolder(const std::string& parent) {
    const char* set = std::getenv("XDG_RUNTIME_DIR");
    if (set && *set) return {};
    const uid_t uid = ::getuid();
    std::string folder = parent + "/tq5-runtime-" + std::to_string(uid);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // Another user may have put something there first: use it only when it
    // is a real folder of ours that nobody else can enter.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid) return {};
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return {};
    // Called first thing in main, before any thread exists.
    if (::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1) != 0) return {};  // NOLINT(concurrency-mt-unsafe)
    return folder;
}

}  // namespace cmdline
