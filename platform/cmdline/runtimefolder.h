// A private runtime folder for a program started without one (as root under
// sudo, or from a plain console): Qt would pick /tmp/runtime-USER itself, but
// warns on every start, and the programs' bus lock lives there too. All three
// programs call this first, so that they agree on the folder.
#pragma once

#include <string>

namespace cmdline {

// With XDG_RUNTIME_DIR unset or empty: makes PARENT/tq5-runtime-UID (0700,
// owned by this user, not a link), sets XDG_RUNTIME_DIR to it and returns
// it. Returns "" and changes nothing when the variable is set, or when that
// path is taken by something this user does not own alone. Sets the
// environment: call it before any thread starts.
// PARENT is /tmp but for a test, which must not share the programs' folder.
std::string UsePrivateRuntimeFolder(const std::string& parent = "/tmp");

}  // namespace cmdline
