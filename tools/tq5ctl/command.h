// What a tq5ctl command line asks for: the command, its operands and the
// options it takes, checked before anything is opened or sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "history/history.h"
#include "link/sendretry.h"
#include "platform/cmdline/cmdline.h"
#include "protocol/tq5blocks.h"
#include "tools/tq5ctl/times.h"

namespace tq5ctl {

// A command line tq5ctl refuses (exit status 1): a value it cannot take.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// One of the wrong form (an unknown command, a wrong number of operands, an
// option the command does not take): the usage follows its message.
struct FormError : UsageError {
    using UsageError::UsageError;
};

enum class Verb { Find, Version, Info, Get, Send, Diff, History, Restore, Size, Read, Write, Buses, Station, Wait };
constexpr int kVerbCount = 14;

struct Command {
    std::optional<std::uint32_t> base;
    Verb verb = Verb::Find;
    std::string name;
    std::string file;  // get -o FILE, send FILE, diff FILE, history --show ID -o FILE, station GOLDEN
    bool json = false;
    bool csv = false;             // history
    bool pending = false;         // history: the records waiting in the pending file
    bool dropPending = false;     // history: take them out
    bool dryRun = false;          // send, restore: compare only
    bool sent = false;            // restore: the block the entry's row shows (the default)
    bool before = false;          // restore: the block the receiver held before the entry
    bool force = false;           // restore: also onto a receiver other than the entry's
    std::int64_t entry = 0;       // restore ID, history --show ID, diff ID; 0: none
    std::int64_t otherEntry = 0;  // diff ID ID; 0: none
    tq5::HistoryFilter filter;
    std::string at;                          // history --at: a UTC time; "" none
    std::string filterText;                  // history: the filters as given, for a result that is empty
    tq5::HistoryRecord restoring;            // restore: the entry it takes the block from
    std::chrono::seconds wait{10};           // for another tq5 program's exchange on the bus
    int retries = tq5::kDefaultSendRetries;  // send, restore: repeats of a send that failed on the wire
    TQ5::CONFIG config{};                    // send, diff, restore, station: the block to send or compare
    std::string restored;                    // restore: which block of which entry, for the result
    std::string restoredKind;                // restore: "before", "sent", "written" or "read"
    std::uint8_t page = 0;
    std::uint16_t address = 0;
    std::uint16_t length = 0;
    std::vector<std::uint8_t> bytes;
    // station GOLDEN: who and where (empty: the host's and the user's names), the report, when to stop
    std::string station, operatorName, note, report;
    int units = 0;  // 0: until Ctrl+C
    std::chrono::seconds gone{2};
    std::optional<std::chrono::seconds> timeout;  // wait: none, for good

    // Reads the receiver's configuration and writes nothing.
    bool Compares() const { return verb == Verb::Diff || ((verb == Verb::Send || verb == Verb::Restore) && dryRun); }
    bool Sends() const { return (verb == Verb::Send || verb == Verb::Restore) && !dryRun; }
    // The file the command writes (get -o FILE, history --show ID -o FILE); "" for none.
    std::string OutputPath() const { return verb == Verb::Get || verb == Verb::History ? file : ""; }
    // The commands whose exchange the history keeps, and as what; "" for none
    // (station keeps one record a unit itself).
    std::string Operation() const;
    // Reads or writes the receiver's configuration or writes its pages: their
    // layouts are known only for the firmware this software supports.
    bool NeedsSupportedFirmware() const;
};

bool IsConfigPage(std::uint8_t page);

// What a command takes besides the options every command takes.
using TakeOperands = void (*)(Command& command, const std::vector<std::string>& operands,
                              const cmdline::CommandLine& line);

struct CommandRule {
    std::string_view name;
    Verb verb;
    TakeOperands take;
};

// Every command, in the order of the verbs.
std::span<const CommandRule> CommandRules();

// The command of a parsed line; throws UsageError, which says what is wrong.
Command ParseCommand(const cmdline::CommandLine& line);

// A number of an operand or option within [minimum, maximum]; UsageError otherwise.
std::uint64_t ParseNumber(const std::string& text, std::uint64_t maximum, const char* what, std::uint64_t minimum = 0);

// "00 69" or "0069": two hex digits a byte.
std::vector<std::uint8_t> ParseHexBytes(const std::vector<std::string>& words);

}  // namespace tq5ctl
