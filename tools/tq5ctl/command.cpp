#include "tools/tq5ctl/command.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>

#include "protocol/numbers.h"
#include "protocol/tq5protocol.h"

namespace tq5ctl {

namespace {

void Want(const Command& command, const std::vector<std::string>& operands, std::size_t count) {
    if (operands.size() != count)
        throw UsageError("'" + command.name + "' takes " + std::to_string(count) +
                         (count == 1 ? " operand" : " operands"));
}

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
    if (line.Has("output") && command.file.empty()) throw UsageError("-o FILE needs a file name");
}

void TakeConfigFile(Command& command, const std::vector<std::string>& operands, const cmdline::CommandLine& line) {
    Want(command, operands, 1);
    command.file = operands[0];
    command.dryRun = line.Has("dry-run");
}

void TakeEntry(Command& command, const std::vector<std::string>& operands, const cmdline::CommandLine& line) {
    Want(command, operands, 1);
    command.entry = static_cast<std::int64_t>(ParseNumber(operands[0], INT64_MAX, "the history entry", 1));
    command.sent = line.Has("sent");
}

void TakeHistory(Command& command, const std::vector<std::string>& operands, const cmdline::CommandLine& line) {
    Want(command, operands, 0);
    if (line.Has("json") && line.Has("csv")) throw UsageError("--json and --csv: one or the other");
    if (line.Has("show")) {
        for (const char* option : {"bus", "device", "since", "until", "limit", "csv", "base"})
            if (line.Has(option))
                throw UsageError(std::string("--show ID shows one entry; --") + option + " chooses none");
        command.entry = static_cast<std::int64_t>(ParseNumber(line.Value("show"), INT64_MAX, "--show", 1));
        command.file = line.Value("output");
        if (line.Has("output") && command.file.empty()) throw UsageError("-o FILE needs a file name");
    }
    command.pending = line.Has("pending");
    command.dropPending = line.Has("drop-pending");
    if (command.pending || command.dropPending) {
        const char* which = command.pending ? "--pending" : "--drop-pending";
        for (const char* option : {"show", "bus", "device", "since", "until", "limit", "csv", "base", "history"})
            if (line.Has(option))
                throw UsageError(std::string(which) + " takes every waiting record; --" + option +
                                 " is for a history's entries");
        if (command.pending && command.dropPending) throw UsageError("--pending and --drop-pending: one or the other");
        if (command.dropPending && line.Has("json")) throw UsageError("--json is for listing, not --drop-pending");
    }
    command.csv = line.Has("csv");
    command.filter.bus = line.Value("bus");
    command.filter.deviceText = line.Value("device");
    if (command.base) command.filter.base = static_cast<int>(*command.base);
    if (line.Has("since")) command.filter.since = ParseTime(line.Value("since"), "--since");
    if (line.Has("until")) command.filter.until = ParseTime(line.Value("until"), "--until");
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
    if (command.length == 0) throw UsageError("bad length '0' (size PAGE asks a page's size)");
}

void TakeWrite(Command& command, const std::vector<std::string>& operands, const cmdline::CommandLine&) {
    if (operands.size() < 3) throw UsageError("'write' takes PAGE ADDR and the bytes to write");
    TakePageAndAddress(command, operands);
    command.bytes = ParseHexBytes({operands.begin() + 2, operands.end()});
    if (command.bytes.size() > 0xFFFF) throw UsageError("at most 65535 bytes in one write");
}

constexpr std::array<CommandRule, kVerbCount> kRules = {{
    {"find", Verb::Find, TakeNothing},
    {"version", Verb::Version, TakeNothing},
    {"info", Verb::Info, TakeNothing},
    {"get", Verb::Get, TakeOutput},
    {"send", Verb::Send, TakeConfigFile},
    {"diff", Verb::Diff, TakeConfigFile},
    {"history", Verb::History, TakeHistory},
    {"restore", Verb::Restore, TakeEntry},
    {"size", Verb::Size, TakePage},
    {"read", Verb::Read, TakeRead},
    {"write", Verb::Write, TakeWrite},
    {"buses", Verb::Buses, TakeNothing},
}};
static_assert(std::ranges::all_of(kRules,
                                  [](const CommandRule& r) { return &r - kRules.data() == static_cast<int>(r.verb); }),
              "one rule a verb, in the verbs' order");

}  // namespace

std::span<const CommandRule> CommandRules() { return kRules; }

bool IsConfigPage(std::uint8_t page) { return page == TQ5::page::EE_CONFIG || page == TQ5::page::RAM_CONFIG; }

std::string Command::Operation() const {
    if (verb == Verb::Get || Compares()) return "read";
    if (Sends()) return name;
    if (verb == Verb::Write && IsConfigPage(page)) return "write";
    return "";
}

bool Command::NeedsSupportedFirmware() const {
    return verb == Verb::Get || verb == Verb::Write || Compares() || Sends();
}

Command ParseCommand(const cmdline::CommandLine& line) {
    Command command;
    if (line.Has("base")) command.base = static_cast<std::uint32_t>(ParseNumber(line.Value("base"), 0x7FC, "--base"));
    command.json = line.Has("json");
    if (line.Has("wait")) command.wait = std::chrono::seconds(ParseNumber(line.Value("wait"), 3600, "--wait"));
    if (line.operands.empty()) throw UsageError("no command");
    command.name = line.operands.front();
    const std::vector<std::string> operands(line.operands.begin() + 1, line.operands.end());
    const auto rule = std::ranges::find(kRules, std::string_view(command.name), &CommandRule::name);
    const auto is = [&](Verb verb) { return rule != kRules.end() && rule->verb == verb; };

    // The options of one command only, checked before the command's own operands.
    const auto only = [&](const char* option, bool allowed, const char* where) {
        if (line.Has(option) && !allowed) throw UsageError(std::string("--") + option + " is for " + where + " only");
    };
    const bool history = is(Verb::History);
    if (line.Has("output") && !is(Verb::Get) && !(history && line.Has("show")))
        throw UsageError("-o FILE is for 'get' and 'history --show ID' only");
    for (const char* option : {"bus", "device", "since", "until", "limit", "csv", "show", "pending", "drop-pending"})
        only(option, history, "'history'");
    only("sent", is(Verb::Restore), "'restore'");
    only("dry-run", is(Verb::Send), "'send'");
    only("retries", is(Verb::Send) || is(Verb::Restore), "'send' and 'restore'");
    if (line.Has("retries"))
        command.retries = static_cast<int>(ParseNumber(line.Value("retries"), tq5::kMaxSendRetries, "--retries"));
    if (line.Has("history") && line.Value("history").empty()) throw UsageError("--history=PATH needs a path");
    if (line.Has("history") && line.Has("no-history"))
        throw UsageError("--history and --no-history contradict each other");
    if ((history || is(Verb::Restore)) && line.Has("no-history"))
        throw UsageError("'" + command.name + "' reads the history, which --no-history leaves out");

    if (rule == kRules.end()) throw UsageError("unknown command '" + command.name + "'");
    command.verb = rule->verb;
    rule->take(command, operands, line);
    return command;
}

std::uint64_t ParseNumber(const std::string& text, std::uint64_t maximum, const char* what, std::uint64_t minimum) {
    try {
        return tq5::ParseNumber(text, minimum, maximum, what);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
}

std::vector<std::uint8_t> ParseHexBytes(const std::vector<std::string>& words) {
    std::vector<std::uint8_t> bytes;
    for (const auto& word : words) {
        if (word.empty() || word.size() % 2 != 0)
            throw UsageError("bad bytes '" + word + "': two hex digits per byte, like 00 69 or 0069");
        for (std::size_t i = 0; i < word.size(); i += 2) {
            unsigned value = 0;
            const auto [end, error] = std::from_chars(word.data() + i, word.data() + i + 2, value, 16);
            if (error != std::errc() || end != word.data() + i + 2)
                throw UsageError("bad bytes '" + word + "': two hex digits per byte, like 00 69 or 0069");
            bytes.push_back(static_cast<std::uint8_t>(value));
        }
    }
    return bytes;
}

std::string ParseTime(const std::string& text, const char* option) {
    constexpr std::string_view kShape = "0000-00-00T00:00:00Z";
    std::string time = text;
    if (time.size() > 10 && time[10] == ' ') time[10] = 'T';
    bool good = false;
    for (const std::size_t length : {4, 7, 10, 13, 16, 19, 20}) good = good || time.size() == length;
    for (std::size_t i = 0; good && i < time.size(); ++i)
        good = kShape[i] == '0' ? time[i] >= '0' && time[i] <= '9' : time[i] == kShape[i];
    // Each part that is there must name a real calendar day and time of day:
    // compared as text, 2027-13-45 would match nothing and 0000-00-00 all.
    const auto part = [&time, good](std::size_t at, std::size_t length) {
        return good && time.size() >= at + length ? std::stoi(time.substr(at, length)) : -1;
    };
    const int year = part(0, 4), month = part(5, 2), day = part(8, 2);
    const int hour = part(11, 2), minute = part(14, 2), second = part(17, 2);
    if (good) good = year >= 1;
    if (good && month >= 0) good = month >= 1 && month <= 12;
    if (good && day >= 0)
        good = std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day)))
                   .ok();
    if (good) good = hour <= 23 && minute <= 59 && second <= 59;
    if (!good)
        throw UsageError(std::string(option) + " takes a UTC time such as 2026-12-16 or 2026-12-16T21:40:05, not '" +
                         text + "'");
    return time;
}

}  // namespace tq5ctl
