/*
 * Opens the CAN driver and runs its control calls, turning each failed call into a CANException.
 * The constructor picks the way to open by Windows family and leaves a handle that the destructor
 * closes. Initialise, Receive, Transmit and ReceiveAny go through ControlWithStatus, which adds
 * status words to a "Not owner" failure, and from there through DeviceControl. ReceiveAny and
 * ReceiveTimeout catch some failures themselves and answer with a return value instead.
 */
#include "link/canvxd.h"

#include <cstring>

namespace {

constexpr const char* kDriverBaseName = tq5::kDriverName;

}  // namespace

// The status words start at 0; ControlWithStatus fills them in later when the code is "Not owner".
CANException::CANException(DWORD code, const std::string& extra)
    : vcl::Exception("CAN Error: " + CodeText(code) + (extra.empty() ? std::string() : " (" + extra + ")")),
      Code(code),
      Status2(0),
      Status1(0) {}

// A code without a name is shown in decimal, so an unnamed 1234 reads "Unknown CAN error :1234".
std::string CANException::CodeText(DWORD code) {
    if (const char* name = tq5::DriverCodeName(code)) return name;
    return "Unknown CAN error :" + std::to_string(code);
}

CANVxd::CANVxd() {
    std::string deviceName = std::string("\\\\.\\") + kDriverBaseName;

    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof version);
    // GetVersionExA needs the structure's size filled in before the call, and fails without it.
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);

    const bool ntFamily = version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    if (ntFamily) {
        handle_ = CreateFileA(deviceName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    } else {
        // The 95 family loads a dynamic driver by creating its file; it is
        // unloaded again when its last handle closes.
        deviceName += ".vxd";
        handle_ = CreateFileA(deviceName.c_str(), 0, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    }
    if (handle_ != INVALID_HANDLE_VALUE) return;

    // Taken before SearchPathA runs, since another Windows call may overwrite the thread's last
    // error.
    DWORD code = GetLastError();
    // Keeps what follows the last backslash: the bare file name, which the search below and the
    // exception's text both use.
    const std::string fileName = deviceName.substr(deviceName.find_last_of('\\') + 1);
    if (!ntFamily) {
        // A driver file that is present but will not load means the interface
        // itself is missing.
        char found[MAX_PATH];
        char* filePart = nullptr;
        // A non-zero result means the file was found. Otherwise the code from the failed open
        // stands.
        if (SearchPathA(nullptr, fileName.c_str(), nullptr, MAX_PATH, found, &filePart) != 0)
            code = CAN_ERR_CABLE_NOT_CONNECTED;
    }
    // Throwing here means the destructor does not run, which leaks nothing because no handle was
    // opened. The file name is left out for the cable code, as the file is not what is missing.
    throw CANException(code, code == CAN_ERR_CABLE_NOT_CONNECTED ? std::string() : fileName);
}

CANVxd::~CANVxd() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

BOOL CANVxd::DeviceControl(DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                           DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    const BOOL result = DeviceIoControl(handle_, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                                        bytesReturned, overlapped);
    // GetLastError has to come straight after the failed call, with nothing in between that could
    // change it.
    if (result == FALSE) throw CANException(GetLastError());
    return result;
}

namespace {

// One control call whose output record carries the driver's status words;
// a "Not owner" failure takes them along in the same exception object.
template <class Record>
DWORD ControlWithStatus(CANVxd& vxd, DWORD code, const void* in, DWORD inSize, Record& out) {
    DWORD returned = 0;
    try {
        // DeviceIoControl takes its input through a non-const pointer, hence the cast.
        vxd.DeviceControl(code, const_cast<void*>(in), inSize, &out, sizeof out, &returned, nullptr);
    } catch (CANException& e) {
        // The exception is caught by reference and passed on with a bare throw, so the caller
        // receives this same object with the status words in it. For other codes they stay 0.
        if (e.Code == CAN_ERR_NOT_OWNER) {
            e.Status2 = out.Status2;
            e.Status1 = out.Status1;
        }
        throw;
    }
    return returned;
}

}  // namespace

DWORD CANVxd::Initialise(const CAN_INIT_PARAMS& params, CAN_REPLY& reply) {
    return ControlWithStatus(*this, IOCTL_CAN_INITIALISE, &params, sizeof params, reply);
}

// The identifier itself is the whole input buffer. The received record also holds the status
// words, so it serves as the output for ControlWithStatus.
DWORD CANVxd::Receive(DWORD id, CAN_RX_MSG& msg) {
    return ControlWithStatus(*this, IOCTL_CAN_RECEIVE, &id, sizeof id, msg);
}

DWORD CANVxd::Transmit(const CAN_TX_MSG& msg, CAN_REPLY& reply) {
    return ControlWithStatus(*this, IOCTL_CAN_TRANSMIT, &msg, sizeof msg, reply);
}

bool CANVxd::ReceiveAny(const DWORD* ids, DWORD count, DWORD waitMs, CAN_RX_MSG& msg, DWORD& quietCode) {
    // The input is the wait, the count, then the identifiers: three of them give waitMs, 3, id0,
    // id1, id2.
    DWORD in[2 + tq5::kReceiveAnyMostIds] = {waitMs, count};
    // Has to come before the copy, which would otherwise run past the end of the array.
    if (count > tq5::kReceiveAnyMostIds) throw CANException(tq5::kErrBadData);
    // With a count of 0 nothing is copied, so ids may then be null.
    if (count > 0) std::memcpy(in + 2, ids, count * sizeof(DWORD));
    try {
        ControlWithStatus(*this, tq5::kIoctlReceiveAny, in, tq5::ReceiveAnyInSize(count), msg);
        return true;
    } catch (CANException& e) {
        // These two codes mean that no frame came, which is an ordinary result here. quietCode is
        // written only on this path.
        if (e.Code != CAN_ERR_TIMEOUT && e.Code != tq5::kErrErrorPassive) throw;
        quietCode = e.Code;
        return false;
    }
}

DWORD CANVxd::ReceiveTimeout(DWORD fallback) {
    DWORD milliseconds = 0;
    DWORD returned = 0;
    try {
        DeviceControl(tq5::kIoctlReceiveTimeout, nullptr, 0, &milliseconds, sizeof milliseconds, &returned, nullptr);
    } catch (CANException&) {
        return fallback;
    }
    // A reply of another size or a time of 0 counts as no answer, just as a failed call does.
    return returned == sizeof milliseconds && milliseconds > 0 ? milliseconds : fallback;
}

const char* CanWarningText(DWORD code) {
    if (code == CAN_ERR_NO_POWER) return "The CAN interface has no power";
    if (code == CAN_ERR_TIMEOUT) return "Check that the CAN cable is properly connected.";
    return nullptr;
}
