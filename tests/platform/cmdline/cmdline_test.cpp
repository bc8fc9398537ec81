// The three programs' command lines: options before, between and after the
// operands, --opt=VALUE and --opt VALUE, a value that starts with a dash,
// unknown options and missing values, and tq5config's window switches and
// Qt's own options beside its options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cmdline/cmdline.h"

namespace {

using cmdline::Program;

// "name=value ... | operands | switches", or "error: TEXT".
std::string Shown(Program program, const std::vector<std::string>& arguments) {
    // Declared before the try block so that the result outlives it. A UsageError is turned into
    // text, which lets accepted and refused command lines share one table.
    cmdline::CommandLine line;
    try {
        line = cmdline::Parse(program, arguments);
    } catch (const cmdline::UsageError& e) {
        return std::string("error: ") + e.what();
    }
    std::string text;
    // The values are grouped by name and the tables expect the names sorted, whatever their order
    // on the command line: "--can=sim --base=0x1E4" is shown as "base=0x1E4 can=sim". A name given
    // twice is written once for each value, in the order given. A flag holds one empty value, so
    // it appears without an equals sign.
    for (const auto& [name, values] : line.options)
        for (const std::string& value : values) text += name + (value.empty() ? "" : "=" + value) + " ";
    // Both bars are written even when a part is empty, so an operand cannot pass for an option or
    // a switch: "send -" is shown as "| send - |".
    text += "|";
    for (const std::string& operand : line.operands) text += " " + operand;
    text += " |";
    for (const std::string& window : line.switches) text += " " + window;
    return text;
}

// One command line and the text Shown must make of it. The name becomes part of the test's name,
// so it has to be unique within its table and made of letters, digits and underscores.
struct LineCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* expected;
};

// GoogleTest ties a table to a fixture class, so each program has a class of its own: a table runs
// against its own program alone, and case names such as "version" can recur.
class Tq5ctlLine : public testing::TestWithParam<LineCase> {};
class Tq5simLine : public testing::TestWithParam<LineCase> {};
class Tq5configLine : public testing::TestWithParam<LineCase> {};

TEST_P(Tq5ctlLine, Parses) { EXPECT_EQ(Shown(Program::Tq5ctl, GetParam().arguments), GetParam().expected); }
TEST_P(Tq5simLine, Parses) { EXPECT_EQ(Shown(Program::Tq5sim, GetParam().arguments), GetParam().expected); }
TEST_P(Tq5configLine, Parses) { EXPECT_EQ(Shown(Program::Tq5config, GetParam().arguments), GetParam().expected); }

const auto kName = [](const auto& info) { return std::string(info.param.name); };

// A value is taken from the next argument even when it starts with a dash, so "--trace -" is an
// option with its value, while the dash in "send -" is an operand. After a bare "--" even --json
// is an operand. An unknown option is quoted whole, with its value; a flag that was given a value
// is quoted by its name alone.
INSTANTIATE_TEST_SUITE_P(
    Cmdline, Tq5ctlLine,
    testing::Values(
        LineCase{"options_first", {"--can=sim", "--base=0x1E4", "find"}, "base=0x1E4 can=sim | find |"},
        LineCase{"options_last", {"find", "--can=sim", "--base=0x1E4"}, "base=0x1E4 can=sim | find |"},
        LineCase{"space_forms", {"--can", "sim", "find", "--base", "0x1E4"}, "base=0x1E4 can=sim | find |"},
        LineCase{"between_operands", {"read", "10", "--json", "0", "20"}, "json | read 10 0 20 |"},
        LineCase{"short_and_long_output", {"get", "-o", "a.json"}, "output=a.json | get |"},
        LineCase{"output_equals", {"--output=a.json", "get"}, "output=a.json | get |"},
        LineCase{"stdin_is_an_operand", {"send", "-"}, "| send - |"},
        LineCase{"value_starting_with_a_dash", {"--trace", "-", "version"}, "trace=- | version |"},
        LineCase{"last_of_two_wins_and_both_are_kept", {"--can=a:b", "--can=sim", "info"}, "can=a:b can=sim | info |"},
        LineCase{"bus_options",
                 {"--bitrate=250000", "--trace-all", "find", "--trace=t.log"},
                 "bitrate=250000 trace=t.log trace-all | find |"},
        LineCase{"after_double_dash_all_operands", {"write", "7", "0", "--", "--json"}, "| write 7 0 --json |"},
        LineCase{"version", {"--version"}, "version | |"}, LineCase{"help_short", {"find", "-h"}, "help | find |"},
        LineCase{"misspelt", {"--versoin"}, "error: unknown option '--versoin'"},
        LineCase{"misspelt_with_value", {"find", "--cna=sim"}, "error: unknown option '--cna=sim'"},
        LineCase{"single_dash_word", {"-can=sim", "find"}, "error: unknown option '-can=sim'"},
        LineCase{"another_programs_option", {"--firmware=107", "find"}, "error: unknown option '--firmware=107'"},
        LineCase{"missing_value", {"find", "--can"}, "error: missing value after '--can'"},
        LineCase{"switch_with_value", {"find", "--json=yes"}, "error: unexpected value after '--json'"},
        LineCase{"a_flag_takes_no_value", {"--json", "find"}, "json | find |"},
        LineCase{"wait", {"--wait", "30", "send", "a.json"}, "wait=30 | send a.json |"}),
    kName);

// The same parser with another set of options: --firmware is known here, and -o, which Tq5ctl
// takes, is refused. Both --page values are kept in their order. An operand is no error at this
// level; it is handed on, and the caller has to deal with it.
INSTANTIATE_TEST_SUITE_P(
    Cmdline, Tq5simLine,
    testing::Values(LineCase{"equals_forms",
                             {"--can=virtualcan:can0", "--base=0x1E4", "--firmware=107"},
                             "base=0x1E4 can=virtualcan:can0 firmware=107 | |"},
                    LineCase{"space_forms",
                             {"--base", "0x1E4", "--can", "virtualcan:can0", "--options", "fault=drop"},
                             "base=0x1E4 can=virtualcan:can0 options=fault=drop | |"},
                    LineCase{"pages_repeat", {"--page", "20:512", "--page=21:16"}, "page=20:512 page=21:16 | |"},
                    LineCase{"bus_options", {"--trace-all", "--bitrate", "125000"}, "bitrate=125000 trace-all | |"},
                    LineCase{"operands_are_left_to_the_program", {"extra"}, "| extra |"},
                    LineCase{"version", {"--base=0x1E4", "--version"}, "base=0x1E4 version | |"},
                    LineCase{"misspelt", {"--firmwre=107"}, "error: unknown option '--firmwre=107'"},
                    LineCase{"another_programs_option", {"-o", "x"}, "error: unknown option '-o'"},
                    LineCase{"missing_value", {"--firmware"}, "error: missing value after '--firmware'"}),
    kName);

// Window switches are passed on as written, even "/b" without a number, but /x and -x are still
// errors. Qt's own options are accepted and left out of the result together with their values. An
// argument taken as a value is not looked at again, so "-platform /b2" yields no switch and
// "--history /b2.sqlite" keeps its path.
INSTANTIATE_TEST_SUITE_P(
    Cmdline, Tq5configLine,
    testing::Values(
        LineCase{"window_switches_between_options",
                 {"/b2", "--can", "sim", "-pSecret", "-B3", "--full-layout"},
                 "can=sim full-layout | | /b2 -pSecret -B3"},
        LineCase{"switches_the_window_ignores_still_pass", {"/b7", "/b", "-p"}, "| | /b7 /b -p"},
        LineCase{"a_flag_takes_no_value", {"--full-layout", "/b3"}, "full-layout | | /b3"},
        LineCase{"history_options",
                 {"--history", "/b2.sqlite", "/b1", "--no-history"},
                 "history=/b2.sqlite no-history | | /b1"},
        LineCase{"qt_options", {"-platform", "offscreen", "-style=fusion", "--reverse", "--can=sim"}, "can=sim | |"},
        LineCase{"qt_option_value_is_not_a_switch", {"-platform", "/b2"}, "| |"},
        LineCase{"option_value_is_not_a_switch", {"--trace", "-b3.log"}, "trace=-b3.log | |"},
        LineCase{"bus_options", {"--bitrate=500000", "--trace-all"}, "bitrate=500000 trace-all | |"},
        LineCase{"version", {"--version"}, "version | |"}, LineCase{"help_short", {"-h"}, "help | |"},
        LineCase{"misspelt", {"--versoin"}, "error: unknown option '--versoin'"},
        LineCase{"unknown_slash_switch", {"/x"}, "error: unknown option '/x'"},
        LineCase{"unknown_dash_switch", {"-x"}, "error: unknown option '-x'"},
        LineCase{"another_programs_option", {"--base=0x1E4"}, "error: unknown option '--base=0x1E4'"}),
    kName);

TEST(Cmdline, TheDriverGetsEachBusOptionOnceInItsEqualsForm) {
    const cmdline::CommandLine line = cmdline::Parse(
        Program::Tq5ctl,
        {"--can", "a:b", "find", "--trace", "t.log", "--can=sim", "--trace-all", "--bitrate", "125000", "--json"});
    // Of the two --can values, a:b and sim, the last one is passed on. The order is fixed by
    // DriverArguments and not by the command line, where --trace came before --bitrate. The
    // operand and --json are no concern of the driver and are left out.
    EXPECT_EQ(cmdline::DriverArguments(line),
              (std::vector<std::string>{"--can=sim", "--bitrate=125000", "--trace=t.log", "--trace-all"}));
}

}  // namespace
