// A configuration block field by field, as the configuration file names its
// fields, and what differs between two blocks: the lines tq5ctl diff prints
// and the window's history dialog shows.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "history/history.h"
#include "protocol/tq5blocks.h"

namespace tq5 {

// Bytes as the configuration file writes them: lower-case, no blanks.
std::string HexText(const std::uint8_t* bytes, std::size_t size);
std::string HexText(const std::vector<std::uint8_t>& bytes);

// The texts of a block's pairs ("mode 3 ID 7, mode 15 ID 2"; "none").
std::string PairsText(const TQ5::CONFIG& config);
// The debug flag as the file writes it.
std::string DebugText(std::uint8_t debug);

// A block as send writes it and diff compares it: sealed, in host order.
TQ5::CONFIG SealedConfig(TQ5::CONFIG config);

// Each field of a block (host order) and its value, in the file's order:
// output, mode, id, pairs, unused_aliases, debug, reserved, version, crc.
std::vector<std::pair<std::string, std::string>> BlockFields(const TQ5::CONFIG& config);

struct Difference {
    std::string field, receiver, file;
    bool operator==(const Difference&) const = default;
};

// Field by field, the receiver's block (sealed, host order) against the
// file's (likewise). Empty: the same bytes.
std::vector<Difference> Differences(const TQ5::CONFIG& receiver, const TQ5::CONFIG& file);

// One side of a comparison of entries: its name in a sentence ("history
// entry 12", "a.json") and in a field's line ("entry 12", "file").
struct Side {
    std::string name, label;
};
// "mode: entry 12 3, entry 14 any" a line for each field; a sentence when
// none differs.
std::string SidesCompareText(const std::vector<Difference>& differences, const Side& first, const Side& second);

// A block in a few words, by the file's fields, for a line of tq5ctl's
// history: "switched, mode 14, ID 12", "CAN, any mode, any ID, pairs mode 3 ID 7".
std::string BlockSummary(const std::vector<std::uint8_t>& bytes);
// A block as the window's controls would show it once restored, for a line
// of its history: over CAN they show no mode or ID, and pairs are counted
// ("Switched output, mode 3, ID 12", "Over CAN", "Switched output, 2 pairs").
std::string ControlsSummary(const std::vector<std::uint8_t>& block);

// The configuration file of a block that get would write; an error text
// (for "Configuration could not be read: ...") when none can hold it.
bool FileTextOf(const TQ5::CONFIG& block, std::string& text, std::string& error);

// diff ID ID of two history entries: each entry's block as a file of it
// would send it, compared as diff does; or why an entry cannot be compared.
std::string EntriesCompareText(const HistoryRecord& first, const HistoryRecord& second);

}  // namespace tq5
