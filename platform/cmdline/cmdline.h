// The command line of the three programs: options anywhere among the operands,
// as --name=VALUE or --name VALUE, the bus options every program shares,
// --help and --version; an option a program does not know is refused.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace cmdline {

enum class Program { Tq5config, Tq5ctl, Tq5sim };

// An option: its names without dashes, the first naming it ("output", "o"),
// and the name of its value; empty for a switch.
struct Option {
    std::vector<std::string> names;
    std::string value;
};

// A command line the program refuses; the text says why, e.g.
// "unknown option '--versoin'".
struct UsageError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

struct CommandLine {
    // By an option's first name: each value given, in order ("" for a switch).
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> operands;
    // tq5config: the window's own switches (/pPASSWORD, /bN, or with '-'), in order.
    std::vector<std::string> switches;

    bool Has(const std::string& name) const { return options.count(name) != 0; }
    // The last value given; empty when the option was not given.
    std::string Value(const std::string& name) const;
    std::vector<std::string> Values(const std::string& name) const;
};

// The program's options: --can, --bitrate, --trace, --trace-all, --help (-h)
// and --version, then its own.
std::vector<Option> Options(Program program);

// Parses the arguments after the program's own name. tq5config also lets its
// window's switches through, and Qt's own options (-platform offscreen,
// -style fusion, ...) for QApplication. Throws UsageError.
CommandLine Parse(Program program, const std::vector<std::string>& arguments);

// The bus options of a line as the CAN driver's settings read them
// (candriver::LoadDriverSettings): --can=BUS, --bitrate=N, --trace=FILE,
// --trace-all.
std::vector<std::string> DriverArguments(const CommandLine& line);

std::string ProgramName(Program program);
// The program's name and the project's version: "tq5ctl 1.05".
std::string VersionText(Program program);

}  // namespace cmdline
