// What the programs share of a history entry's blocks: the bytes a block is
// kept as, which of an entry's blocks a restore puts back, how it is named
// and onto which receiver; and a failure's reason as the history keeps it.
// The window, its history dialog and tq5ctl all take them from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/history.h"
#include "protocol/tq5blocks.h"

namespace tq5 {

// A block (host order) as the history keeps it: as the receiver holds it.
std::vector<std::uint8_t> RecordBytes(TQ5::CONFIG hostOrder);
// A kept block in host order; none unless it has a block's size (its version
// and CRC are the caller's to judge).
std::optional<TQ5::CONFIG> RecordedConfig(const std::vector<std::uint8_t>& bytes);

// The block a restore of the entry sends: the one its row shows (what it
// sent, wrote or read), or with before the one the receiver held before it
// (a read's own block either way); empty when the entry holds none.
const std::vector<std::uint8_t>& RestoredBlock(const HistoryRecord& record, bool before);
// That block named for a result: "the block history entry 20 sent", "the
// block from before history entry 20".
std::string RestoredBlockName(const HistoryRecord& record, std::int64_t id, bool before);
// Which of the entry's blocks that is, in a word: "sent", "written", "read" or "before".
std::string RestoredBlockKind(const HistoryRecord& record, bool before);
// What a restore's own entry keeps of the entry it put back, as its details:
// {"restored_from":20,"block":"sent"}, so that the history says which
// configuration came back.
std::string RestoreDetails(std::int64_t id, const std::string& kind);

// The receiver now connected, as a record names one; -1 and "" unknown.
struct ReceiverIdentity {
    std::string bus;
    int base = -1;
    std::string deviceInfo;
};
// A way the receiver now connected is not the entry's: "bus", "base" or
// "device information", with each one's value ("0x4E4", "unknown", "").
struct ReceiverDifference {
    std::string field, entry, now;
    bool operator==(const ReceiverDifference&) const = default;
};
// Empty when it is the entry's receiver as far as the entry knows it: what
// the entry does not know (a window's entry without a base) cannot differ.
std::vector<ReceiverDifference> ReceiverDifferences(const HistoryRecord& record, const ReceiverIdentity& now);

// Line breaks become blanks.
std::string OneLine(std::string text);
// One line of at most about 160 characters, cut at a word with "…": a
// failure's reason as the history keeps it.
std::string ShortReason(const std::string& text);

}  // namespace tq5
