/*
 * Turns a split command line into a checked Command. ParseCommand reads the options that do not
 * depend on the command, finds the first operand in kRules, refuses options that belong to other
 * commands, and then lets the rule's take function check the remaining operands and fill in the
 * rest. Mistakes leave as exceptions: FormError for a line of the wrong shape, UsageError for a
 * value or combination that cannot be taken. The first check to fail decides the message, so the
 * order of the checks is part of the behaviour.
 */
#include "tools/tq5ctl/command.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>

#include "protocol/numbers.h"
#include "protocol/tq5protocol.h"

namespace tq5ctl {

namespace {

// The count leaves out the command word itself, which ParseCommand has already taken off.
void Want(const Command& command, const std::vector<std::string>& operands, std::size_t count) {
    if (operands.size() != count)
        throw FormError("'" + command.name + "' takes " + std::to_string(count) +
                        (count == 1 ? " operand" : " operands"));
}

// The caller must have made sure of at least one operand, as the first is read unchecked. The
// maximums match the field widths, so the casts lose nothing: 255 fits the page and 256 is
// refused.
void TakePageAndAddress(Command& command, const std::vector<std::string>& operands) {
    command.page = static_cast<std::uint8_t>(ParseNumber(operands[0], 255, "the page"));
    if (operands.size() > 1)
        command.address = static_cast<std::uint16_t>(ParseNumber(operands[1], 0xFFFF, "the address"));
}

void TakeNothing(Command& command, const std::vector<std::string>& operands, const cmdline::CommandLine&) {
    Want(command, operands, 0);
}

void TakeOutput(Command& command, const std::vector<std::string>& operands, const cmdline::CommandLine& line) {
    Want(command, operands, 0);
    command.file = line.Value("output");
    // An empty name in command.file would look the same as no -o at all, so it is refused while
    // the option can still be seen.
    if (line.Has("output") && command.file.empty()) throw UsageError("-o FILE needs a file name");
}

void TakeConfigFile(Command& command, const std::vector<std::string>& operands, const cmdline::CommandLine& line) {
    Want(command, operands, 1);
    command.file = operands[0];
    command.dryRun = line.Has("dry-run");
}

// Entries count from 1, so 0 is refused. The upper limit keeps the cast to a signed number from
// turning negative.
std::int64_t EntryOf(const std::string& operand) {
    return static_cast<std::int64_t>(ParseNumber(operand, INT64_MAX, "the history entry", 1));
}

// An operand of digits alone names a history entry; a file named so is ./NAME.
bool NamesEntry(const std::string& operand) {
    // "12" is an entry, "./12" and "12.json" are files. The test for empty is needed because
    // find_first_not_of finds nothing in an empty string either.
    return !operand.empty() && operand.find_first_not_of("0123456789") == std::string::npos;
}

void TakeEntry(Command& command, const std::vector<std::string>& operands, const cmdline::CommandLine& line) {
    Want(command, operands, 1);
    command.entry = EntryOf(operands[0]);
    command.sent = line.Has("sent");
    command.before = line.Has("before");
    // Giving neither is allowed and leaves both false.
    if (command.sent && command.before) throw UsageError("--sent and --before: one or the other");
    command.force = line.Has("force");
    command.dryRun = line.Has("dry-run");
}

// diff FILE or diff ID against the receiver; diff ID ID and diff ID FILE without it.
void TakeDiff(Command& command, const std::vector<std::string>& operands, const cmdline::CommandLine&) {
    // Of two operands the first has to be an entry, so "5 a.json" is accepted and "a.json 5" is
    // not.
    if (operands.empty() || operands.size() > 2 || (operands.size() == 2 && !NamesEntry(operands[0])))
        throw FormError("'diff' takes FILE or ID (against the receiver), or ID ID or ID FILE");
    if (operands.size() == 1 && !NamesEntry(operands[0])) {
        command.file = operands[0];
        return;
    }
    // From here on the first operand is a number: "5" sets only entry, "5 7" sets entry 5 and
    // otherEntry 7, and "5 a.json" sets entry 5 and the file.
    command.entry = EntryOf(operands[0]);
    if (operands.size() == 1) return;
    if (NamesEntry(operands[1]))
        command.otherEntry = EntryOf(operands[1]);
    else
        command.file = operands[1];
}

// The filters given, as typed, for the line that says none matched.
std::string FilterText(const cmdline::CommandLine& line) {
    // Gives for example "--bus=can0 --base=0x4E4", in the order of this list and not in that of
    // the command line.
    std::string text;
    for (const char* option : {"at", "bus", "base", "device", "operation", "since", "until"})
        if (line.Has(option)) text += std::string(text.empty() ? "" : " ") + "--" + option + "=" + line.Value(option);
    return text;
}

void TakeHistory(Command& command, const std::vector<std::string>& operands, const cmdline::CommandLine& line) {
    Want(command, operands, 0);
    // Three uses share this function: one entry with --show, the waiting records with --pending or
    // --drop-pending, and the filtered list. Options that do not fit the chosen use are refused
    // before the filter is filled in, so none is dropped in silence.
    if (line.Has("json") && line.Has("csv")) throw UsageError("--json and --csv: one or the other");
    if (line.Has("show")) {
        for (const char* option : {"bus", "device", "since", "until", "limit", "csv", "base", "operation", "at"})
            if (line.Has(option))
                throw UsageError(std::string("--show ID shows one entry; --") + option + " chooses none");
        command.entry = static_cast<std::int64_t>(ParseNumber(line.Value("show"), INT64_MAX, "--show", 1));
        command.file = line.Value("output");
        if (line.Has("output") && command.file.empty()) throw UsageError("-o FILE needs a file name");
    }
    command.pending = line.Has("pending");
    command.dropPending = line.Has("drop-pending");
    if (command.pending || command.dropPending) {
        // When both are given the messages name --pending, and the clash between the two is told
        // only after the loop has found no other option.
        const char* which = command.pending ? "--pending" : "--drop-pending";
        // Unlike the list for --show, this one has --history too, because the waiting records are
        // not picked from a history's entries.
        for (const char* option :
             {"show", "bus", "device", "since", "until", "limit", "csv", "base", "history", "operation", "at"})
            if (line.Has(option))
                throw UsageError(std::string(which) + " takes every waiting record; --" + option +
                                 " is for a history's entries");
        if (command.pending && command.dropPending) throw UsageError("--pending and --drop-pending: one or the other");
        if (command.dropPending && line.Has("json")) throw UsageError("--json is for listing, not --drop-pending");
    }
    command.csv = line.Has("csv");
    command.filter.busPart = line.Value("bus");
    command.filter.deviceText = line.Value("device");
    command.filter.operation = line.Value("operation");
    // ParseCommand has parsed --base before this runs and limits it to 0x7FC, which is 2044, so an
    // int holds it.
    if (command.base) command.filter.base = static_cast<int>(*command.base);
    if (line.Has("at")) {
        for (const char* option : {"since", "until", "limit"})
            if (line.Has(option))
                throw UsageError(std::string("--at gives what the receiver held then; --") + option +
                                 " chooses nothing there");
        // A time given as a day stands for a range. Its last moment is taken, so --at with a day
        // asks what the receiver held when that day ended.
        command.at = ParseTime(line.Value("at"), "--at").last;
    }
    // The history stores UTC: a local day is a range of UTC times.
    if (line.Has("since")) command.filter.since = ParseTime(line.Value("since"), "--since").first;
    // --since takes the start of its range and --until the end, so the same day given to both
    // covers that whole day.
    if (line.Has("until")) command.filter.until = ParseTime(line.Value("until"), "--until").last;
    command.filterText = FilterText(line);
    // Without the option the filter keeps the limit it came with; 0 is refused, as the minimum is
    // 1.
    if (line.Has("limit"))
        command.filter.limit = static_cast<int>(ParseNumber(line.Value("limit"), INT_MAX, "--limit", 1));
}

void TakePage(Command& command, const std::vector<std::string>& operands, const cmdline::CommandLine&) {
    Want(command, operands, 1);
    TakePageAndAddress(command, operands);
}

void TakeRead(Command& command, const std::vector<std::string>& operands, const cmdline::CommandLine&) {
    Want(command, operands, 3);
    TakePageAndAddress(command, operands);
    command.length = static_cast<std::uint16_t>(ParseNumber(operands[2], 0xFFFF, "the length"));
    // Zero is caught here and not by a minimum of 1 in ParseNumber, so that the message can point
    // to the command that tells a page's size.
    if (command.length == 0) throw UsageError("bad length '0' (size PAGE asks a page's size)");
}

void TakeWrite(Command& command, const std::vector<std::string>& operands, const cmdline::CommandLine&) {
    // The third operand is the first word of bytes, so a write of nothing is refused.
    if (operands.size() < 3) throw FormError("'write' takes PAGE ADDR and the bytes to write");
    TakePageAndAddress(command, operands);
    // The bytes can be split into words freely: "00 69" and "0069" give the same two.
    command.bytes = ParseHexBytes({operands.begin() + 2, operands.end()});
    if (command.bytes.size() > 0xFFFF) throw UsageError("at most 65535 bytes in one write");
}

void TakeStation(Command& command, const std::vector<std::string>& operands, const cmdline::CommandLine& line) {
    Want(command, operands, 1);
    command.file = operands[0];
    // Each option is paired with a pointer to its field, so the loop stores the value directly.
    // Only an option that was given but is empty is refused. An empty --note does not get this
    // far, as ParseCommand refuses it with its own message.
    for (auto [option, value] : {std::pair{"station", &command.station}, std::pair{"operator", &command.operatorName},
                                 std::pair{"note", &command.note}, std::pair{"report", &command.report}}) {
        *value = line.Value(option);
        if (line.Has(option) && value->empty()) throw UsageError(std::string("--") + option + " needs a value");
    }
    if (line.Has("units")) command.units = static_cast<int>(ParseNumber(line.Value("units"), INT_MAX, "--units", 1));
    // A receiver is silent for a second after each command: a shorter time
    // would take a unit just configured for one that left.
    if (line.Has("gone")) command.gone = std::chrono::seconds(ParseNumber(line.Value("gone"), 3600, "--gone", 2));
}

void TakeWait(Command& command, const std::vector<std::string>& operands, const cmdline::CommandLine& line) {
    Want(command, operands, 0);
    if (line.Has("timeout"))
        command.timeout = std::chrono::seconds(ParseNumber(line.Value("timeout"), 86400, "--timeout", 1));
}

// The rows stand in the order of the Verb values. A new verb needs its row at the matching place
// and a larger kVerbCount.
constexpr std::array<CommandRule, kVerbCount> kRules = {{
    {"find", Verb::Find, TakeNothing},
    {"version", Verb::Version, TakeNothing},
    {"info", Verb::Info, TakeNothing},
    {"get", Verb::Get, TakeOutput},
    {"send", Verb::Send, TakeConfigFile},
    {"diff", Verb::Diff, TakeDiff},
    {"history", Verb::History, TakeHistory},
    {"restore", Verb::Restore, TakeEntry},
    {"size", Verb::Size, TakePage},
    {"read", Verb::Read, TakeRead},
    {"write", Verb::Write, TakeWrite},
    {"buses", Verb::Buses, TakeNothing},
    {"station", Verb::Station, TakeStation},
    {"wait", Verb::Wait, TakeWait},
}};
// The distance of a row from the start of the table is its index, which must equal its verb's
// number, so a misplaced row stops the build. The lambda must take the row by reference, as a copy
// would have another address.
static_assert(std::ranges::all_of(kRules,
                                  [](const CommandRule& r) { return &r - kRules.data() == static_cast<int>(r.verb); }),
              "one rule a verb, in the verbs' order");

}  // namespace

// The span points into a constant of static storage, so it stays valid for the whole run.
std::span<const CommandRule> CommandRules() { return kRules; }

bool IsConfigPage(std::uint8_t page) { return page == TQ5::page::EE_CONFIG || page == TQ5::page::RAM_CONFIG; }

std::string Command::Operation() const {
    // Comparing is asked about before sending, so a command for which both hold counts as a read.
    // A write to a page that does not hold the configuration falls through to the empty string.
    if (verb == Verb::Get || Compares()) return "read";
    if (Sends()) return name;
    if (verb == Verb::Write && IsConfigPage(page)) return "write";
    return "";
}

bool Command::NeedsSupportedFirmware() const {
    // A write counts here whatever its page, whereas Operation() names only writes to the
    // configuration pages.
    return verb == Verb::Get || verb == Verb::Write || Compares() || Sends();
}

Command ParseCommand(const cmdline::CommandLine& line) {
    Command command;
    // --base and --wait are parsed before the command is looked up, so a bad value in them is
    // reported even when the command is missing or unknown.
    if (line.Has("base")) command.base = static_cast<std::uint32_t>(ParseNumber(line.Value("base"), 0x7FC, "--base"));
    command.json = line.Has("json");
    if (line.Has("wait")) command.wait = std::chrono::seconds(ParseNumber(line.Value("wait"), 3600, "--wait"));
    if (line.operands.empty()) throw FormError("no command");
    command.name = line.operands.front();
    const std::vector<std::string> operands(line.operands.begin() + 1, line.operands.end());
    // A name that is not in the table is not refused yet, so is() tests for the end before it
    // looks at the rule.
    const auto rule = std::ranges::find(kRules, std::string_view(command.name), &CommandRule::name);
    const auto is = [&](Verb verb) { return rule != kRules.end() && rule->verb == verb; };

    // The options of one command only, checked before the command's own operands.
    const auto only = [&](const char* option, bool allowed, const char* where) {
        // An option used with the wrong command is a mistake of form: "get --limit=1" gives
        // "--limit is for 'history' only" and the usage after it.
        if (line.Has(option) && !allowed) throw FormError(std::string("--") + option + " is for " + where + " only");
    };
    const bool history = is(Verb::History);
    // Checked apart from the others because -o suits two commands, and 'history' only together
    // with --show.
    if (line.Has("output") && !is(Verb::Get) && !(history && line.Has("show")))
        throw FormError("-o FILE is for 'get' and 'history --show ID' only");
    for (const char* option :
         {"bus", "device", "since", "until", "limit", "csv", "show", "pending", "drop-pending", "operation", "at"})
        only(option, history, "'history'");
    for (const char* option : {"sent", "before", "force"}) only(option, is(Verb::Restore), "'restore'");
    only("dry-run", is(Verb::Send) || is(Verb::Restore), "'send' and 'restore'");
    only("note", is(Verb::Send) || is(Verb::Restore) || is(Verb::Station), "'send', 'restore' and 'station'");
    if (line.Has("note") && line.Value("note").empty()) throw UsageError("--note=TEXT needs a text");
    command.note = line.Value("note");
    only("retries", is(Verb::Send) || is(Verb::Restore), "'send' and 'restore'");
    for (const char* option : {"station", "operator", "report", "units", "gone"})
        only(option, is(Verb::Station), "'station'");
    only("timeout", is(Verb::Wait), "'wait'");
    // Zero is accepted and means a number was chosen; without the option the Command keeps its own
    // default.
    if (line.Has("retries"))
        command.retries = static_cast<int>(ParseNumber(line.Value("retries"), tq5::kMaxSendRetries, "--retries"));
    if (line.Has("history") && line.Value("history").empty()) throw UsageError("--history=PATH needs a path");
    if (line.Has("history") && line.Has("no-history"))
        throw UsageError("--history and --no-history contradict each other");
    // These two commands have nothing to work on without the history. For the others --no-history
    // alone is fine.
    if ((history || is(Verb::Restore)) && line.Has("no-history"))
        throw UsageError("'" + command.name + "' reads the history, which --no-history leaves out");

    // The unknown command is told only after the option checks, so "frob --limit=1" is answered
    // with the message about --limit.
    if (rule == kRules.end()) throw FormError("unknown command '" + command.name + "'");
    command.verb = rule->verb;
    // The name and base have to be set by now: Want quotes the name in its message and TakeHistory
    // copies the base into its filter.
    rule->take(command, operands, line);
    return command;
}

std::uint64_t ParseNumber(const std::string& text, std::uint64_t maximum, const char* what, std::uint64_t minimum) {
    try {
        // The limits change places here: this function takes the maximum first, tq5::ParseNumber
        // the minimum. Both are plain numbers, so the compiler would not notice a mix-up.
        return tq5::ParseNumber(text, minimum, maximum, what);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
}

std::vector<std::uint8_t> ParseHexBytes(const std::vector<std::string>& words) {
    std::vector<std::uint8_t> bytes;
    for (const auto& word : words) {
        // Each word must hold whole bytes, so "069" is refused and not joined with the word after
        // it.
        if (word.empty() || word.size() % 2 != 0)
            throw UsageError("bad bytes '" + word + "': two hex digits per byte, like 00 69 or 0069");
        for (std::size_t i = 0; i < word.size(); i += 2) {
            unsigned value = 0;
            const auto [end, error] = std::from_chars(word.data() + i, word.data() + i + 2, value, 16);
            // from_chars stops at the first character that is no hex digit without calling it an
            // error, so the end is checked too. In "0x69" the pair "0x" reads as 0 and stops at
            // the x, which refuses the word.
            if (error != std::errc() || end != word.data() + i + 2)
                throw UsageError("bad bytes '" + word + "': two hex digits per byte, like 00 69 or 0069");
            bytes.push_back(static_cast<std::uint8_t>(value));
        }
    }
    return bytes;
}

}  // namespace tq5ctl
