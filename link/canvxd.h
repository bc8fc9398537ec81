// Access to the CAN interface's device driver "Lnk470": opening it, and the
// initialise, receive and transmit control calls with their records.
#pragma once

#include "protocol/crc16.h"  // the CRC-16 step and table live with this unit
#include "protocol/drivercodes.h"
#include "platform/vcl/sysutils.h"
#include "platform/win32/windows.h"

#include <cstddef>
#include <string>

// The driver's own names for its records, codes and failure, as its documentation writes them.
// NOLINTBEGIN(readability-identifier-naming)
// Driver records, little-endian as the driver lays them out.
struct CAN_INIT_PARAMS {
    DWORD Words[8];
};
static_assert(sizeof(CAN_INIT_PARAMS) == 32);

struct CAN_TX_MSG {
    DWORD Id;
    DWORD FrameWord;  // always 1
    DWORD Length;     // data bytes, 0 to 8
    BYTE Data[8];
};
static_assert(sizeof(CAN_TX_MSG) == 20);
static_assert(offsetof(CAN_TX_MSG, Id) == 0 && offsetof(CAN_TX_MSG, FrameWord) == 4 &&
              offsetof(CAN_TX_MSG, Length) == 8 && offsetof(CAN_TX_MSG, Data) == 12);

struct CAN_RX_MSG {
    DWORD Reserved;
    DWORD Length;
    DWORD Status1;
    DWORD Status2;
    BYTE Data[8];
};
static_assert(sizeof(CAN_RX_MSG) == 24);
static_assert(offsetof(CAN_RX_MSG, Reserved) == 0 && offsetof(CAN_RX_MSG, Length) == 4 &&
              offsetof(CAN_RX_MSG, Status1) == 8 && offsetof(CAN_RX_MSG, Status2) == 12 &&
              offsetof(CAN_RX_MSG, Data) == 16);

struct CAN_REPLY {
    DWORD Status1;
    DWORD Status2;
};
static_assert(sizeof(CAN_REPLY) == 8);
static_assert(offsetof(CAN_REPLY, Status1) == 0 && offsetof(CAN_REPLY, Status2) == 4);

constexpr DWORD IOCTL_CAN_INITIALISE = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_CAN_RECEIVE = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_CAN_TRANSMIT = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_CAN_INITIALISE == tq5::kIoctlInitialise && IOCTL_CAN_RECEIVE == tq5::kIoctlReceive &&
              IOCTL_CAN_TRANSMIT == tq5::kIoctlTransmit);
static_assert(sizeof(CAN_INIT_PARAMS) == tq5::kInitParamsSize && sizeof(CAN_TX_MSG) == tq5::kTxMsgSize &&
              sizeof(CAN_RX_MSG) == tq5::kRxMsgSize && sizeof(CAN_REPLY) == tq5::kReplySize);

// Driver codes the rest of the system looks at, by the names the units use.
constexpr DWORD CAN_ERR_CABLE_NOT_CONNECTED = tq5::kErrCableNotConnected;
constexpr DWORD CAN_ERR_NO_POWER = tq5::kErrNoPower;
constexpr DWORD CAN_ERR_TIMEOUT = tq5::kErrTimeout;
constexpr DWORD CAN_ERR_REINITIALISED = tq5::kErrReinitialised;
constexpr DWORD CAN_ERR_NOT_OWNER = tq5::kErrNotOwner;

// The warning every exchange of the tool shows for the two failures a user can
// mend at the bench (no power, nothing answers); null for any other code.
const char* CanWarningText(DWORD code);
// FailureOf (link/failure.h) turns a caught failure into what the user is shown.

class CANException : public vcl::Exception {
public:
    explicit CANException(DWORD code, const std::string& extra = std::string());

    // The text that follows "CAN Error: " for a driver or Windows code.
    static std::string CodeText(DWORD code);

    DWORD Code;
    DWORD Status2;  // status words of the failed call, only for "Not owner"
    DWORD Status1;
};

// NOLINTEND(readability-identifier-naming)
class CANVxd {
public:
    // Opens the driver; throws CANException when it cannot.
    CANVxd();
    virtual ~CANVxd();
    CANVxd(const CANVxd&) = delete;
    CANVxd& operator=(const CANVxd&) = delete;

    // One DeviceIoControl on the handle; a zero result throws CANException
    // with GetLastError() as its code.
    BOOL DeviceControl(DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                       LPDWORD bytesReturned, LPOVERLAPPED overlapped);

    // Each returns the driver's byte count.
    DWORD Initialise(const CAN_INIT_PARAMS& params, CAN_REPLY& reply);
    DWORD Receive(DWORD id, CAN_RX_MSG& msg);
    DWORD Transmit(const CAN_TX_MSG& msg, CAN_REPLY& reply);
    // The driver's extension: the oldest frame held for any of the
    // identifiers (at most tq5::kReceiveAnyMostIds), or one arriving within
    // waitMs; msg.Reserved names its identifier. False when none came, with
    // the driver's word for that (a time-out, or error-passive) in quietCode;
    // any other failure throws CANException.
    bool ReceiveAny(const DWORD* ids, DWORD count, DWORD waitMs, CAN_RX_MSG& msg, DWORD& quietCode);
    // The driver's receive time-out in milliseconds; fallback when the driver
    // does not say.
    DWORD ReceiveTimeout(DWORD fallback);

    HANDLE Handle() const { return handle_; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};
