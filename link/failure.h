// One model of what went wrong and how an exchange ended, for the window, the
// calibration run, the communication test and tq5ctl alike: each shows the
// same failure its own way (a box, log lines, one line for the history or a
// status bar, an exit status) from this one value.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TQ5 {  // NOLINT(readability-identifier-naming): the receiver's own
enum class SendConfigOutcome;
}

namespace tq5 {

enum class FailureKind {
    Cancelled,  // the exchange was asked to give up (the window closed, Ctrl+C)
    Interface,  // the CAN interface's (CANException)
    Protocol,   // the receiver's protocol (ETQ5Comms): a NAK, or a reply that made no sense
    Output,     // a file being written
    Other,      // anything else: an option, a configuration file, the history
};

// tq5ctl's exit statuses, which scripts tell failures apart by.
namespace exitstatus {
constexpr int kUsage = 1;
constexpr int kInterface = 2;
constexpr int kProtocol = 3;
constexpr int kNotFound = 4;
constexpr int kNotStored = 5;
constexpr int kUnsupportedFirmware = 6;
constexpr int kSeveralReceivers = 7;
constexpr int kDiffers = 8;
constexpr int kUnitsFailed = 9;    // station: a unit of the run failed
constexpr int kInterrupted = 130;  // 128 + SIGINT, as shells report it
}  // namespace exitstatus

struct Failure {
    FailureKind kind = FailureKind::Other;
    // The interface's code, or the protocol's (the receiver's signed 8-bit
    // code, or the link's own below zero); 0 for the other kinds.
    std::int64_t code = 0;
    bool fromReceiver = false;  // the receiver sent it (a NAK); else the link or the interface found it
    std::string warning;        // for an interface failure a user can mend at the bench; else empty
    std::string error;          // the failure's own text; empty for Other and Cancelled
    std::string conditions;     // what the driver knew of the interface when it happened; empty when nothing

    // The text shown first: the warning, else the operation's own failure text.
    std::string Headline(const std::string& operationText) const;
    // The error's own text and the interface's conditions, one per line.
    std::string Details() const;
    // A box's text: first, then the interface's conditions after a blank
    // line, so that a box never leaves a user guessing why the interface failed.
    std::string BoxText(const std::string& first) const;
    // What a log keeps of it: the error's own text, then the conditions.
    std::vector<std::string> LogLines() const;
    // One line for the history and a status bar's hint: the error's own text
    // and the conditions; without either, what the user was shown first.
    std::string OneLine(const std::string& shownText = {}) const;
    // tq5ctl's status for a command that this failure ended.
    int ExitStatus() const;
};

// error must hold an exception; conditions: the driver's problem text at the time.
Failure FailureOf(const std::exception_ptr& error, const std::string& conditions = {});

// How an exchange ended, as the history stores it.
enum class Outcome {
    Read,          // a block was read
    Stored,        // the receiver reported the block stored
    NotConfirmed,  // the store was asked for, but nothing says whether it happened
    Failed,        // nothing was stored
};
const char* OutcomeText(Outcome outcome);
std::optional<Outcome> OutcomeFromText(std::string_view text);
// A send that ran to its end: a store that never reported may still have happened.
Outcome SendOutcome(TQ5::SendConfigOutcome outcome);
// A send that a failure ended: once the store was asked for, the block may be
// stored or not; before that, it is not.
Outcome SendFailureOutcome(bool storeAsked);

}  // namespace tq5
