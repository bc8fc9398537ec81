// What a record says of when and where it was made: the clock and the
// machine's and user's names.
#pragma once

#include <string>

namespace tq5::historydb {

std::string NowUtc();  // "2026-12-16T21:40:05Z"
std::string HostName();
// The login name, else $USER, else the account's name, else "uid N".
std::string UserName();

}  // namespace tq5::historydb
