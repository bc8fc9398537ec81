// A configuration block in words: the history's record of it, its fields as
// the configuration file names them, what differs between two, and a line
// of the history's summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/records.h"
#include "protocol/tq5blocks.h"

namespace tq5ctl {

// "0x4E4".
std::string Hex(std::uint32_t value);
// Bytes as the configuration file writes them: lower-case, no blanks.
std::string HexText(const std::uint8_t* bytes, std::size_t size);
std::string HexText(const std::vector<std::uint8_t>& bytes);

// Text from a receiver or from a history others write too, made harmless on a
// terminal: control characters (C0, DEL, C1) become '?'.
std::string Printable(const std::string& text);
// Line breaks become blanks.
std::string OneLine(std::string text);
// One line of at most about 160 characters, cut at a word with "…": a
// failure's reason as the history keeps it.
std::string ShortReason(const std::string& text);

// The block codec is the history's, shared with the window.
using tq5::RecordedConfig;
inline std::vector<std::uint8_t> BlockBytes(const TQ5::CONFIG& hostOrder) { return tq5::RecordBytes(hostOrder); }
// A block as send writes it and diff compares it: sealed, in host order.
TQ5::CONFIG SealedConfig(TQ5::CONFIG config);

// The texts of a block's pairs ("mode 3 ID 7, mode 15 ID 2"; "none").
std::string PairsText(const TQ5::CONFIG& config);
// The debug flag as the file writes it.
std::string DebugText(std::uint8_t debug);

struct Difference {
    std::string field, receiver, file;
    bool operator==(const Difference&) const = default;
};

// Field by field, the receiver's block (sealed, host order) against the
// file's (likewise). Empty: the same bytes.
std::vector<Difference> Differences(const TQ5::CONFIG& receiver, const TQ5::CONFIG& file);

// A block in a few words, for a line of the history.
std::string Summary(const std::vector<std::uint8_t>& bytes);

// "receiver at base 0x4E4 (firmware 105, TQ5 Beacon Receiver (simulated))"
std::string ReceiverText(std::uint32_t base, std::uint16_t firmware, const std::string& info);

// The configuration file of a block that get would write; an error text
// (for "Configuration could not be read: ...") when none can hold it.
bool FileTextOf(const TQ5::CONFIG& block, std::string& text, std::string& error);

}  // namespace tq5ctl
