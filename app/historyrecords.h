// What the window records of its exchanges in the history, and the rules
// behind it: the block as the receiver holds it, each record and its outcome,
// a failure in one line, and what of a block the window cannot show. Pure
// and Qt-free, so that tq5ctl can share them once they sit beside the history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/configexchange.h"
#include "history/history.h"
#include "protocol/tq5blocks.h"

namespace tq5 {

using Block = std::vector<std::uint8_t>;

// The outcomes the history stores.
extern const char* const kOutcomeRead;
extern const char* const kOutcomeStored;
extern const char* const kOutcomeNotConfirmed;
extern const char* const kOutcomeFailed;

// A block's bytes as they lie in memory.
Block BlockBytes(const TQ5::CONFIG& config);
// A block (host order) as the receiver holds it.
Block ReceiverBlock(TQ5::CONFIG config);
// A block as Send Config sends it: sealed, as the receiver holds it.
Block SealedBlock(TQ5::CONFIG config);
// A block from the history in host order; none unless it is a whole block
// whose version and CRC are right.
std::optional<TQ5::CONFIG> ConfigOfBlock(const Block& block);

// How a send ended, as the history stores it.
struct SendEnd {
    std::string outcome;
    std::string reason;  // empty for a stored one
};
// A send that ran to its end; a store that never reported may still have happened.
SendEnd SendEnded(TQ5::SendConfigOutcome outcome);
// A send that an error ended, with the failure's one line: once the store
// was asked for, nothing says whether the block was stored.
SendEnd SendFailed(const std::string& reason, bool storeAsked);
// A send given up before it ended: the window closed or the bus changed.
SendEnd SendGivenUp();

// Get Config's record: the block as read (as the receiver holds it).
HistoryRecord ReadRecord(const Block& asRead);
// Send Config's record: the block sent, what the receiver held before it,
// the user's note for it ("" none).
HistoryRecord SendRecord(const Block& sent, const Block& before, const SendEnd& end, const std::string& note = {});
// What the receiver holds after the record's exchange, as far as the window
// knows: a read block, or a sent one the receiver has stored; else held.
Block HeldAfter(const HistoryRecord& record, const Block& held);

// What the window knows of its receiver when it makes a record.
struct KnownReceiver {
    std::string bus;
    int base = -1;  // -1 while not connected
    int firmware = -1;
    std::string deviceInfo;  // "" unknown
};
// The record with the receiver as the window knows it.
HistoryRecord OfReceiver(HistoryRecord record, const KnownReceiver& receiver);

// Whose entries the history dialog lists: a receiver whose device
// information is known, on any bus; else what is on its bus (at its base
// once connected).
struct ReceiverHistory {
    HistoryFilter filter;
    std::string shown;  // for the caption: "Car 7, on any bus", "sim, base 0x4E4"
};
ReceiverHistory HistoryOf(const KnownReceiver& receiver);

// What of a block the controls cannot show, named as the configuration file
// names it ("the fields unused_aliases and debug"); empty when they show all
// of it. Over CAN any byte other than 0 is shown alike, as SameConfig compares.
std::string UnshownParts(const TQ5::CONFIG& config);

}  // namespace tq5
