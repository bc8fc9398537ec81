// A configuration block in words: the history's record of it, its fields as
// the configuration file names them, what differs between two (the
// history's rules), and a line of the history's summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/blockdiff.h"
#include "history/records.h"
#include "protocol/tq5blocks.h"

namespace tq5ctl {

// "0x4E4".
std::string Hex(std::uint32_t value);
// A block's fields and their differences are the history's, shared with the window.
using tq5::HexText;

// Text from a receiver or from a history others write too, made harmless on a
// terminal: control characters (C0, DEL, C1) become '?'.
std::string Printable(const std::string& text);
using tq5::OneLine;
using tq5::ShortReason;

// The block codec is the history's, shared with the window.
using tq5::RecordedConfig;
inline std::vector<std::uint8_t> BlockBytes(const TQ5::CONFIG& hostOrder) { return tq5::RecordBytes(hostOrder); }
using tq5::DebugText;
using tq5::PairsText;
using tq5::SealedConfig;

// A kept block's output settings, as the history's decoded columns and the
// station's report give them: the file's words, from tq5::BlockFields.
struct DecodedBlock {
    TQ5::CONFIG config{};                        // host order
    std::string output, mode, id, pairs, debug;  // "can", "any", "mode 3 ID 7", ...
};
// None unless the bytes have a block's size; its version and CRC aside.
std::optional<DecodedBlock> DecodeBlock(const std::vector<std::uint8_t>& bytes);

using tq5::Difference;
using tq5::Differences;

using tq5::BlockSummary;

// "receiver at base 0x4E4 (firmware 105, TQ5 Beacon Receiver (simulated))"
std::string ReceiverText(std::uint32_t base, std::uint16_t firmware, const std::string& info);

using tq5::FileTextOf;

}  // namespace tq5ctl
