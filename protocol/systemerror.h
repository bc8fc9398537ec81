// The system's text for an errno value. strerror may hand every thread the
// same buffer; this text is the caller's own.
#pragma once

#include <string>
#include <system_error>

namespace tq5 {

inline std::string SystemErrorText(int code) { return std::generic_category().message(code); }

}  // namespace tq5
