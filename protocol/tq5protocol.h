// The receiver as the tool sees it: where it listens, its memory pages, the
// protocol's waits and the receiver's error codes. The receiver model keeps
// its own copy on purpose, so that a misreading here is not shared by both ends.
#pragma once

#include <cstdint>

// The receiver's own names, as its documentation writes them.
// NOLINTBEGIN(readability-identifier-naming)
namespace TQ5 {

// The four base identifiers a receiver may use (/b0 to /b3); commands go to
// base + 2, replies come on base + 3.
constexpr std::uint32_t BASE_IDS[] = {0xE4, 0x1E4, 0x4E4, 0x5E4};
constexpr std::uint32_t COMMAND_ID_OFFSET = 2;
constexpr std::uint32_t REPLY_ID_OFFSET = 3;

// Receiver memory pages and the addresses the tool uses in them.
namespace page {
constexpr std::uint8_t FIRMWARE = 2;               // 16-bit version at 0
constexpr std::uint8_t CONTROL = 3;                // calibration command word at 0
constexpr std::uint16_t LED_ADDRESS = 2;           // 0xFF on, 0 off
constexpr std::uint16_t CAL_STORE_ADDRESS = 3;     // write 0, poll until not 0
constexpr std::uint16_t CONFIG_STORE_ADDRESS = 4;  // the same for the configuration
constexpr std::uint8_t CAL_RESULTS = 6;
constexpr std::uint8_t TEST = 7;  // TEST_SIZE bytes the communication test writes and reads
constexpr int TEST_SIZE = 26;
constexpr std::uint8_t CAL_DATA = 8;
constexpr std::uint8_t EE_CONFIG = 10;
constexpr std::uint8_t RAM_CONFIG = 11;
constexpr std::uint8_t STORE_RESULT = 12;
constexpr std::uint8_t DEVICE_INFO = 13;  // size query, then the text
}  // namespace page

// The block transfer protocol's packets: an 8-byte header, then (for a
// write, or a read's response) the data and its CRC in 128-byte chunks.
struct HEADER {
    std::uint8_t type_sequence;  // bits 0-3 packet type, 4-7 sequence number
    std::uint8_t page;           // error code in a NAK
    std::uint8_t zero;
    std::uint8_t address_high;
    std::uint8_t address_low;
    std::uint8_t length;
    std::uint8_t crc_high;
    std::uint8_t crc_low;
};
static_assert(sizeof(HEADER) == 8);

enum PACKET_TYPE : std::uint8_t {
    packet_READ = 0,
    packet_WRITE = 1,
    packet_NAK = 3,
    packet_BUSY = 4,
};

constexpr int MAX_CHUNK = 128;

// The protocol's own waits.
constexpr unsigned ACK_WAIT_MS = 50;   // before each acknowledgement of a write is read
constexpr unsigned FRAME_GAP_MS = 10;  // after each frame the tool sends
// A receiver that has heard no command frame for this long reports itself
// idle on its reply identifier: type busy, sequence 0, no header CRC.
constexpr unsigned IDLE_GAP_MS = 1000;
// A store is done once its byte reads non-zero: polled this often, this many times.
constexpr unsigned STORE_POLL_MS = 500;
constexpr int STORE_POLLS = 10;

// Error codes of a NAK reply (byte 1), signed 8-bit.
enum NAK_CODE : std::int8_t {
    nak_NO_ERROR = 0,
    nak_BAD_PACKET = 1,
    nak_RECEIVER_OVERRUN = 2,
    nak_BAD_COMMAND = 3,
    nak_BAD_BASE = 4,
    nak_BAD_LENGTH = 5,
    nak_SET_MEMORY_FAIL = 6,
    nak_EXAMINE_MEMORY_FAIL = 7,
    nak_BAD_SEQUENCE_NUMBER = 8,
    nak_CRC_ERROR = 9,
    nak_BAD_PAGE = 10,
    nak_EE_BUSY = 11,
};

// The name of a code as messages show it; null for a code the receiver
// does not define.
constexpr const char* NakCodeName(int code) {
    switch (code) {
    case nak_NO_ERROR: return "No Error";
    case nak_BAD_PACKET: return "Bad Packet";
    case nak_RECEIVER_OVERRUN: return "Receiver Overrun";
    case nak_BAD_COMMAND: return "Bad Command";
    case nak_BAD_BASE: return "Bad Base";
    case nak_BAD_LENGTH: return "Bad Length";
    case nak_SET_MEMORY_FAIL: return "Set Memory Fail";
    case nak_EXAMINE_MEMORY_FAIL: return "Examine Memory Fail";
    case nak_BAD_SEQUENCE_NUMBER: return "Bad Sequence Number";
    case nak_CRC_ERROR: return "CRC Error";
    case nak_BAD_PAGE: return "Bad Page";
    case nak_EE_BUSY: return "EE Busy";
    default: return nullptr;
    }
}

// NOLINTEND(readability-identifier-naming)
}  // namespace TQ5
