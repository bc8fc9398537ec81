// A command's failures: those of the link, which each command tells in its
// own words, and the exit status of any (tq5::Failure's, the help's table).
#pragma once

#include <exception>
#include <functional>

#include "link/failure.h"

namespace tq5ctl {

// The exit status of a command that failure ended.
inline int ExitStatus(const std::exception_ptr& failure) { return tq5::FailureOf(failure).ExitStatus(); }
inline tq5::FailureKind KindOf(const std::exception_ptr& failure) { return tq5::FailureOf(failure).kind; }

// Runs step; returns the failure of the link that ended it (the interface's
// or the protocol's), null when it ended well. Anything else, an interruption
// too, goes on up.
std::exception_ptr LinkFailure(const std::function<void()>& step);

}  // namespace tq5ctl
