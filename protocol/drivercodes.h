// The CAN interface driver "Lnk470" as the tool and the driver both see it:
// its control codes, record sizes and error codes with their texts.
#pragma once

#include <cstdint>

namespace tq5 {

constexpr const char* kDriverName = "Lnk470";

// Control codes: device type 0x22, METHOD_BUFFERED, FILE_ANY_ACCESS.
constexpr std::uint32_t kIoctlInitialise = 0x222000;
constexpr std::uint32_t kIoctlReceive = 0x22200C;
constexpr std::uint32_t kIoctlTransmit = 0x222010;
// The driver's own extensions (functions 0x805, 0x806): a receive that waits
// on several identifiers for a time the caller gives (0: only what is held),
// and the driver's receive time-out in milliseconds.
constexpr std::uint32_t kIoctlReceiveAny = 0x222014;
constexpr std::uint32_t kIoctlReceiveTimeout = 0x222018;

// Record sizes of the three control codes.
constexpr std::uint32_t kInitParamsSize = 32;
constexpr std::uint32_t kReplySize = 8;
constexpr std::uint32_t kReceiveInSize = 4;
constexpr std::uint32_t kRxMsgSize = 24;
constexpr std::uint32_t kTxMsgSize = 20;
// kIoctlReceiveAny takes the wait in milliseconds, the number of identifiers
// and the identifiers (32-bit each, little-endian) and gives a CAN_RX_MSG
// whose first word is the identifier heard. kIoctlReceiveTimeout gives 4 bytes.
constexpr std::uint32_t kReceiveAnyMostIds = 8;
constexpr std::uint32_t ReceiveAnyInSize(std::uint32_t ids) { return 8 + 4 * ids; }
constexpr std::uint32_t kReceiveTimeoutOutSize = 4;

// The identifier whose transmit puts nothing on the bus.
constexpr std::uint32_t kNoFrameId = 0xFFFFFFFF;

// Windows codes that pass through the driver as they are.
constexpr std::uint32_t kErrFileNotFound = 2;

// The driver's own codes.
constexpr std::uint32_t kErrCableNotConnected = 0xE0000001;
constexpr std::uint32_t kErrNoPower = 0xE0000002;
constexpr std::uint32_t kErrDefaultParams = 0xE0000005;  // a call before Initialise
constexpr std::uint32_t kErrBadData = 0xE0000006;
constexpr std::uint32_t kErrMessageLength = 0xE0000008;
constexpr std::uint32_t kErrTimeout = 0xE0000009;
constexpr std::uint32_t kErrReinitialised = 0xE000000A;
constexpr std::uint32_t kErrBusOff = 0xE000000B;
constexpr std::uint32_t kErrErrorPassive = 0xE000000C;
constexpr std::uint32_t kErrNotOwner = 0xE000000E;
constexpr std::uint32_t kErrUnrecognisedFunction = 0xFFFFFFFF;

// The text that follows "CAN Error: " for a code; null for a code without one.
constexpr const char* DriverCodeName(std::uint32_t code) {
    switch (code) {
    case kErrFileNotFound: return "Device driver file not found";
    case kErrUnrecognisedFunction: return "Unrecognised function";
    case kErrCableNotConnected: return "The interface cable is not connected to the PC";
    case kErrNoPower: return "The CAN interface has no power";
    case 0xE0000003: return "PC Port is not bi-directional";
    case 0xE0000004: return "Bad CAN chip";
    case kErrDefaultParams: return "Default params";
    case kErrBadData: return "Bad data";
    case 0xE0000007: return "Odd bytes";
    case kErrMessageLength: return "Message length error";
    case kErrTimeout: return "Timeout";
    case kErrReinitialised: return "Reinitialised";
    case kErrBusOff: return "Excessive number of CAN bus errors. Interface disabled";
    case kErrErrorPassive: return "Large number of errors occurring on CAN bus";
    case 0xE000000D: return "Bad message buffer";
    case kErrNotOwner: return "Not owner";
    case 0xE0000100: return "Invalid ready command";
    case 0xE0000101: return "Invalid memory base";
    case 0xE0000102: return "Data length error";
    case 0xE0000103: return "Odd bytes";
    case 0xE0000104: return "Set memory failed";
    case 0xE0000105: return "Examine memory failed";
    case 0xE0000106: return "No length specified";
    case 0xE0000107: return "Incorrect received data order";
    default: return nullptr;
    }
}

}  // namespace tq5
