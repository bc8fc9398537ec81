/*
 * Turns a program's arguments into a CommandLine of options, operands and window switches. Option
 * tables say what each program knows; Parse first takes out what Qt's parser must not see, then
 * feeds it the rest and copies the result under each option's first name. Wrong input ends in a
 * UsageError. DriverArguments goes the other way and writes bus options out as arguments again.
 */
#include "platform/cmdline/cmdline.h"

#include <QtCore/QCommandLineOption>
#include <QtCore/QCommandLineParser>
#include <QtCore/QStringList>

#include <algorithm>
#include <cctype>
#include <iterator>

namespace cmdline {

namespace {

// In these tables an empty value name makes a switch, and the first name is the key under which
// Parse stores the option.
const std::vector<Option> kBusOptions = {
    {{"can"}, "BUS"},    {{"bitrate"}, "N"},  {{"trace"}, "FILE"},
    {{"trace-all"}, ""}, {{"help", "h"}, ""}, {{"version"}, ""},
};
const std::vector<Option> kTq5configOptions = {
    {{"full-layout"}, ""}, {{"history"}, "PATH"}, {{"no-history"}, ""}, {{"station"}, "GOLDEN"}};
const std::vector<Option> kTq5ctlOptions = {{{"base"}, "ID"},
                                            {{"json"}, ""},
                                            {{"output", "o"}, "FILE"},
                                            {{"wait"}, "SECONDS"},
                                            {{"history"}, "PATH"},
                                            {{"no-history"}, ""},
                                            {{"bus"}, "TEXT"},
                                            {{"device"}, "TEXT"},
                                            {{"since"}, "TIME"},
                                            {{"until"}, "TIME"},
                                            {{"limit"}, "N"},
                                            {{"csv"}, ""},
                                            {{"show"}, "ID"},
                                            {{"sent"}, ""},
                                            {{"dry-run"}, ""},
                                            {{"retries"}, "N"},
                                            {{"pending"}, ""},
                                            {{"drop-pending"}, ""},
                                            // restore, history
                                            {{"before"}, ""},
                                            {{"force"}, ""},
                                            {{"operation"}, "NAME"},
                                            {{"at"}, "TIME"},
                                            {{"station"}, "NAME"},
                                            {{"operator"}, "NAME"},
                                            {{"note"}, "TEXT"},
                                            {{"report"}, "FILE"},
                                            {{"units"}, "N"},
                                            {{"gone"}, "SECONDS"},
                                            {{"timeout"}, "SECONDS"}};
const std::vector<Option> kTq5simOptions = {
    {{"base"}, "ID"}, {{"firmware"}, "N"}, {{"page"}, "PAGE:SIZE"}, {{"options"}, "OPTIONS"}};

// The options QApplication takes off the command line itself, as -name or --name.
const char* const kQtValueOptions[] = {"platform",        "platformpluginpath",
                                       "platformtheme",   "plugin",
                                       "qwindowgeometry", "qwindowicon",
                                       "qwindowtitle",    "geometry",
                                       "title",           "icon",
                                       "display",         "name",
                                       "session",         "style",
                                       "stylesheet",      "qmljsdebugger"};
const char* const kQtSwitches[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// How many arguments from arguments[i] on are one of Qt's options; 0 for none.
std::size_t QtOptionLength(const std::vector<std::string>& arguments, std::size_t i) {
    const std::string& argument = arguments[i];
    if (argument.size() < 2 || argument[0] != '-') return 0;
    // One or two dashes, then the name up to any '='. For -style fusion the result is 2, for
    // --style=fusion it is 1.
    std::string name = argument.substr(argument[1] == '-' ? 2 : 1);
    const auto equals = name.find('=');
    const bool withValue = equals != std::string::npos;
    name = name.substr(0, equals);
    // A value option that ends the command line counts as 1, so the caller does not step over an
    // argument that is not there.
    for (const char* qt : kQtValueOptions)
        if (name == qt) return withValue || i + 1 == arguments.size() ? 1 : 2;
    for (const char* qt : kQtSwitches)
        if (name == qt && !withValue) return 1;
    return 0;
}

// The window's /p and /b switches: '/' or '-', then p or b in either case.
bool IsWindowSwitch(const std::string& argument) {
    // Just the first letter after the sign is tested, so /p:1234 matches as well.
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) return false;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(argument[1])));
    return letter == 'p' || letter == 'b';
}

const Option* FindOption(const std::vector<Option>& options, const std::string& name) {
    for (const Option& option : options)
        if (std::find(option.names.begin(), option.names.end(), name) != option.names.end()) return &option;
    return nullptr;
}

// An option given as "--name VALUE" or "-n VALUE" that takes a value: the
// next argument is its value, whatever it looks like.
bool TakesNextArgument(const std::vector<Option>& options, const std::string& argument) {
    // With an '=' the value is already inside the argument. The same goes for a short option with
    // more behind its letter: -oFILE is complete, while -o takes the next argument.
    if (argument.size() < 2 || argument[0] != '-' || argument.find('=') != std::string::npos) return false;
    const bool longForm = argument[1] == '-';
    if (!longForm && argument.size() != 2) return false;
    const Option* option = FindOption(options, argument.substr(longForm ? 2 : 1));
    return option && !option->value.empty();
}

// The argument the parser did not know, as the user typed it.
std::string UnknownArgument(const std::vector<std::string>& arguments, const std::string& name) {
    // Qt reports the bare name, so the typed form is searched for: first as a long option with or
    // without a value, then inside a single-dash argument. For the name x, -vx is returned whole.
    for (const std::string& argument : arguments)
        if (argument == "--" + name || argument.starts_with("--" + name + "=")) return argument;
    for (const std::string& argument : arguments)
        if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-' && argument.find(name) != std::string::npos)
            return argument;
    return (name.size() == 1 ? "-" : "--") + name;
}

std::string Plain(const QString& qtText) {
    // Drops one final full stop and lowers the first letter, so that "Missing value." becomes
    // "missing value".
    std::string text = qtText.toStdString();
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

// When an option was given more than once the last value wins. An absent option, a switch and an
// empty value give the same empty string.
std::string CommandLine::Value(const std::string& name) const {
    const auto found = options.find(name);
    return found == options.end() || found->second.empty() ? std::string() : found->second.back();
}

std::vector<std::string> CommandLine::Values(const std::string& name) const {
    const auto found = options.find(name);
    return found == options.end() ? std::vector<std::string>() : found->second;
}

std::vector<Option> Options(Program program) {
    std::vector<Option> options = kBusOptions;
    const std::vector<Option>& own = program == Program::Tq5config ? kTq5configOptions
                                     : program == Program::Tq5ctl  ? kTq5ctlOptions
                                                                   : kTq5simOptions;
    options.insert(options.end(), own.begin(), own.end());
    return options;
}

CommandLine Parse(Program program, const std::vector<std::string>& arguments) {
    const std::vector<Option> options = Options(program);
    CommandLine line;
    // Qt's parser skips the first entry as the program's name, so one has to be there.
    QStringList rest{QString::fromStdString(ProgramName(program))};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            // The -- goes along too, as it tells the parser to treat what follows as operands.
            // Nothing after it is examined here.
            for (; i < arguments.size(); ++i) rest << QString::fromStdString(arguments[i]);
            break;
        }
        // Tested before Qt's options and the window switches, so in --history /p the /p stays a
        // value. When the option is the last argument it falls through, and the parser reports the
        // missing value.
        if (TakesNextArgument(options, argument) && i + 1 < arguments.size()) {
            rest << QString::fromStdString(argument) << QString::fromStdString(arguments[++i]);
            continue;
        }
        if (program == Program::Tq5config) {
            // Must run before IsWindowSwitch, which would take -platform or -plugin for the switch
            // -p.
            if (const std::size_t length = QtOptionLength(arguments, i)) {
                // The loop's own increment covers one argument: with length 2 at i = 3, i becomes
                // 4 and the loop goes on at 5.
                i += length - 1;
                continue;
            }
            if (IsWindowSwitch(argument)) {
                line.switches.push_back(argument);
                continue;
            }
            // Operands with a leading slash, such as an absolute path, are refused here too; a
            // lone / gets through.
            if (argument.size() > 1 && argument[0] == '/') throw UsageError("unknown option '" + argument + "'");
        }
        rest << QString::fromStdString(argument);
    }

    QCommandLineParser parser;
    for (const Option& option : options) {
        QStringList names;
        for (const std::string& name : option.names) names << QString::fromStdString(name);
        parser.addOption(QCommandLineOption(names, QString(), QString::fromStdString(option.value)));
    }
    // Unlike process, parse returns on an error instead of ending the program, so the caller can
    // handle the exception.
    if (!parser.parse(rest)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            throw UsageError("unknown option '" + UnknownArgument(arguments, unknown.first().toStdString()) + "'");
        throw UsageError(Plain(parser.errorText()));
    }
    for (const Option& option : options) {
        const QString name = QString::fromStdString(option.names.front());
        if (!parser.isSet(name)) continue;
        // Both -o and --output land under output, the first name.
        std::vector<std::string>& values = line.options[option.names.front()];
        if (option.value.empty()) {
            // A switch has no value, so one empty string records that it was given, however often.
            values.emplace_back();
            continue;
        }
        for (const QString& value : parser.values(name)) values.push_back(value.toStdString());
    }
    for (const QString& operand : parser.positionalArguments()) line.operands.push_back(operand.toStdString());
    return line;
}

// The value is joined with '=' so that it stays with its option even when it begins with a dash.
// Of a repeated option the last value is passed on: --can a --can b becomes --can=b.
std::vector<std::string> DriverArguments(const CommandLine& line) {
    std::vector<std::string> arguments;
    for (const char* name : {"can", "bitrate", "trace"})
        if (line.Has(name)) arguments.push_back(std::string("--") + name + "=" + line.Value(name));
    if (line.Has("trace-all")) arguments.emplace_back("--trace-all");
    return arguments;
}

std::string ProgramName(Program program) {
    switch (program) {
    case Program::Tq5config: return "tq5config";
    case Program::Tq5ctl: return "tq5ctl";
    case Program::Tq5sim: return "tq5sim";
    }
    return "";
}

std::string VersionText(Program program) { return ProgramName(program) + " " + TQ5_VERSION; }

}  // namespace cmdline
