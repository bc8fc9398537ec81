// One attempt of the window's connection cycle, run on the exchange thread:
// the link opened when there is none yet, the receiver found (or taken at the
// given base), its firmware judged, and what the Communication Error dialog
// says when it failed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/connect.h"
#include "link/tq5cancomms.h"
#include "platform/candriver/driver.h"

namespace tq5 {

struct ConnectionAttempt {
    std::unique_ptr<TQ5CanComms> created;  // the link this attempt opened
    std::uint32_t baseId = 0;              // in: the window's; out: as found
    bool searched = false;                 // out: the receivers were searched for
    // In: the bus in force; one that cannot be used has no driver to say why.
    candriver::BusChoice bus;
    bool success = false;
    std::uint16_t firmware = 0;
    // In: what the receiver choice read of the chosen receiver; out: read
    // once connected when not given; empty when it has none or the read failed.
    std::string deviceInfo;
    std::string text;  // the dialog's text on failure
    // What keeps the interface from working, when known: the driver's word,
    // else why the bus cannot be used.
    std::string problem;
    // More than one receiver answered the search: none is taken, nothing is
    // written, until the user has chosen one.
    std::vector<ReceiverHeard> choices;

    // The dialog's whole text: the failure, then the interface's problem.
    std::string DialogText() const { return problem.empty() ? text : text + "\n" + problem; }
};

// The bus whose lock keeps other programs of this machine off it while an
// exchange runs; empty for the built-in bus, which is this program's own.
std::string LockedBus(const std::string& bus);

// How long the window's search listens: an idle receiver sends its status
// every 100 ms, so one period and a half hears every idle one on the bus
// while the window still starts at once. (One that another program has just
// talked to is silent for a second; tq5ctl's search waits that out.)
constexpr Listen kWindowSearch{.limit = std::chrono::milliseconds(1500), .settle = std::chrono::milliseconds(150)};

// "0x1E4   firmware 105   Car12": one receiver of the choice.
std::string ReceiverChoiceLine(const ReceiverHeard& receiver);

// Why the bus cannot be used, as the CAN Bus dialog says it; "" for a usable one.
std::string BusProblem(const candriver::BusChoice& bus);

// One attempt over existing, or over a link of its own (attempt.created)
// locked on lockedBus. With no base, the receivers are searched for: one is
// taken, several become the choices. Once connected, the device information
// is read unless the attempt has it. CAN errors become the dialog's text; a
// protocol error passes on.
void AttemptConnection(ConnectionAttempt& attempt, TQ5CanComms* existing, const std::string& lockedBus);

// A reply that made no sense may have lost a frame: what the controller said
// goes with the error. A receiver's NAK is its own word.
void AddInterfaceProblem(ETQ5Comms& error);

// A reply that made no sense (a CRC or sequence error, not a NAK) may come
// from two receivers at one base answering together, which no search can
// tell: the text says so after the rest.
void AddSharedBaseHint(ETQ5Comms& error);
extern const char* const kSharedBaseHint;

}  // namespace tq5
