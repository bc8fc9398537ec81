// What the programs share of a history entry's blocks: the bytes a block is
// kept as, and which of an entry's blocks a restore puts back and how it is
// named. The window, its history dialog and tq5ctl all take them from here.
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

}  // namespace tq5
