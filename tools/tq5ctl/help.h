// tq5ctl's texts for a person: the short usage after a refused command
// line, and --help, which explains every command with a worked example.
#pragma once

#include <string>

namespace tq5ctl {

extern const char* const kUsage;

// --help: the commands, options and exit statuses, then the built-in bus's options.
std::string HelpText();

}  // namespace tq5ctl
