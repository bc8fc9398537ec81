// tq5ctl's commands: what each reaches (nothing, the history, the bus, one
// receiver), what it reads before the bus is opened, and what it does.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/history.h"
#include "link/outputfile.h"
#include "link/tq5cancomms.h"
#include "tools/tq5ctl/command.h"

namespace tq5ctl {

class Interruption;

// What a command works with; main fills it in as far as the command reaches.
struct Session {
    Command& command;
    const std::vector<std::string>& driverArguments;
    std::function<tq5::History&()> history;  // opened at its first use
    tq5::HistoryRecord& record;              // what the history keeps of the exchange
    tq5::OutputFile* output = nullptr;       // get -o FILE, history --show ID -o FILE
    TQ5CanComms* comms = nullptr;            // the open link, for the commands that reach the bus
    std::uint16_t firmware = 0;              // the receiver's, once read
    bool writeBegan = false;                 // set once anything may have reached the receiver's memory
    Interruption* interruption = nullptr;    // for a command that records as it goes (station)
    bool historyKept = false;                // a history is to be written (no --no-history)
    // Printed once the history entry is known (send --json gives its id):
    // the entry written, or null when none was.
    std::function<void(const tq5::HistoryRecord* written)> printAfterRecord = nullptr;
};

enum class Reaches {
    Nothing,   // no bus, no history
    History,   // the history only
    Bus,       // the bus, no receiver chosen
    Receiver,  // the one receiver found (or at --base), its firmware read and judged
};

struct CommandHandling {
    Verb verb;
    Reaches reaches;
    // What it reads before the bus is opened (a file, the history); an exit
    // status ends the command there. May be null.
    std::optional<int> (*prepare)(Session& session);
    // Its work; the exit status.
    int (*run)(Session& session);
};

const CommandHandling& HandlingOf(Verb verb);

// A command that reaches the bus, on an open link: the receiver chosen, its
// firmware read and judged, then the command. Returns the exit status; the
// failures of its exchanges are told on standard error here and the record
// gets them; its firmware stays -1 while no receiver was found to talk to.
int RunExchange(Session& session);

}  // namespace tq5ctl
