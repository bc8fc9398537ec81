// What the model states about a receiver on its own: its pages, addresses,
// packet types, error codes, block layouts and codes, written from the
// receiver's side and kept apart from the tool's statement of them on
// purpose, so that a wrong constant on one side fails an exchange instead of
// hiding on both. Only the frame and the CRC step are shared.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

// Pages of the receiver's memory.
constexpr int kPageFirmware = 2;
constexpr int kPageControl = 3;
constexpr int kPageCalResults = 6;
constexpr int kPageTest = 7;
constexpr int kPageCalData = 8;
constexpr int kPageEeConfig = 10;
constexpr int kPageRamConfig = 11;
constexpr int kPageStoreResult = 12;
constexpr int kPageDeviceInfo = 13;

// Addresses on the control page.
constexpr int kCalCommandAddress = 0;  // 16-bit, big-endian
constexpr int kLedAddress = 2;
constexpr int kCalStoreAddress = 3;
constexpr int kConfigStoreAddress = 4;

// Page and block sizes.
constexpr std::size_t kControlPageSize = 5;
constexpr std::size_t kTestPageSize = 26;
constexpr std::size_t kStoreResultSize = 27;
constexpr std::size_t kConfigSize = 59;
constexpr std::size_t kCalResultsSize = 62;
constexpr std::size_t kCalDataOffset = 36;  // the calibration data inside the results block
constexpr std::size_t kCalDataSize = 26;

// Command and reply identifiers, from the base.
constexpr std::uint32_t kCommandIdOffset = 2;
constexpr std::uint32_t kReplyIdOffset = 3;

// Packet types (low nibble of byte 0; the sequence number is the high one).
constexpr std::uint8_t kTypeRead = 0;
constexpr std::uint8_t kTypeWrite = 1;
constexpr std::uint8_t kTypeAck = 2;
constexpr std::uint8_t kTypeNak = 3;
constexpr std::uint8_t kTypeBusy = 4;

// Error codes the model sends in NAK replies.
constexpr int kNakBadPacket = 1;
constexpr int kNakBadCommand = 3;
constexpr int kNakBadLength = 5;      // also for an address or length beyond the page
constexpr int kNakSetMemoryFail = 6;  // write to a read-only page
constexpr int kNakCrcError = 9;
constexpr int kNakBadPage = 10;

constexpr int kMaxChunk = 128;
// A busy receiver answers busy this often until it has the real reply ready.
constexpr std::chrono::milliseconds kBusyPace{20};

// The version the receiver's sealed blocks carry (configuration, calibration data).
constexpr std::uint16_t kBlockVersion = 105;
// The calibration command word: start, go on after a stage error; 0 stops.
constexpr std::uint16_t kCalStartCode = 0x5AC1;
constexpr std::uint16_t kCalContinueCode = 0x5AC2;
constexpr int kCalStageDone = 8;

// 16-bit values lie big-endian in the receiver's memory.
inline void PutBigEndian(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// "0x5AC1", as the log lines show a word.
inline std::string Hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
    return text;
}

}  // namespace sim
