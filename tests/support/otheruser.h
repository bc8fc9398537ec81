// Runs a check as a user who is not root: a folder's or a file's mode does
// not stop root, and the suite often runs as root. The body runs in a child
// process (as nobody when this one is root) and says by its result whether
// the check held; it prints why not on standard error.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace tq5test {

// 0 when the body held, 1 when it did not, -1 when it could not be run.
inline int AsUserWhoIsNotRoot(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) std::_Exit(2);
        std::_Exit(body() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
    return WEXITSTATUS(status);
}

}  // namespace tq5test
