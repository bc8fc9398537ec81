// The driver's records as raw little-endian bytes, and a handle opened the way
// the link opens it, so the tests see exactly what crosses DeviceIoControl.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/candriver/driver.h"
#include "platform/win32/windows.h"

namespace candriver::test {

// Shifting rather than copying memory fixes the byte order whatever the host uses: 0x7FF is stored
// as FF 07 00 00. The caller must supply four writable bytes.
inline void PutLe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t GetLe32(const std::uint8_t* at) {
    // Each byte is widened before its shift, since a promoted signed int could overflow at << 24.
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

// length is the count as reported, while data holds at most eight bytes, so the two can disagree.
struct Received {
    std::uint32_t code = 0;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> data;
};

class Handle {
public:
    Handle()
        : handle_(CreateFileA("\\\\.\\Lnk470", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr)),
          openError_(handle_ == INVALID_HANDLE_VALUE ? GetLastError() : 0) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    // A copy would close the same handle twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    DWORD OpenError() const { return openError_; }

    // Returns 0 on success, otherwise the Win32 error. The handle is opened without
    // FILE_FLAG_OVERLAPPED, so the call blocks until the request completes.
    DWORD Call(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned = nullptr) {
        // A recognisable start value lets a test tell an untouched count from a real zero.
        DWORD count = 0xDEAD;
        const BOOL ok = DeviceIoControl(handle_, code, in, inSize, out, outSize, &count, nullptr);
        if (returned) *returned = count;
        return ok ? 0 : GetLastError();
    }

    DWORD Initialise() {
        std::array<std::uint8_t, kInitParamsSize> params{};
        const std::uint32_t words[8] = {10, 64, 72, 0, 0x14, 0x7FF, 0x1FFFFFFF, 0x7FF};
        for (int i = 0; i < 8; ++i) PutLe32(&params[4 * i], words[i]);
        std::array<std::uint8_t, kReplySize> reply{};
        return Call(kIoctlInitialise, params.data(), kInitParamsSize, reply.data(), kReplySize);
    }

    DWORD Transmit(std::uint32_t id, const std::vector<std::uint8_t>& data) {
        std::array<std::uint8_t, kTxMsgSize> msg{};
        PutLe32(&msg[0], id);
        PutLe32(&msg[4], 1);
        // The length goes out unclamped although the copy stops at eight: nine bytes of data send
        // length 9 with the first eight.
        PutLe32(&msg[8], static_cast<std::uint32_t>(data.size()));
        for (std::size_t i = 0; i < data.size() && i < 8; ++i) msg[12 + i] = data[i];
        std::array<std::uint8_t, kReplySize> reply{};
        return Call(kIoctlTransmit, msg.data(), kTxMsgSize, reply.data(), kReplySize);
    }

    Received Receive(std::uint32_t id) {
        std::array<std::uint8_t, 4> in{};
        PutLe32(in.data(), id);
        // Zeroed so that a request which writes nothing back yields length 0 and empty data.
        std::array<std::uint8_t, kRxMsgSize> msg{};
        Received received;
        received.code = Call(kIoctlReceive, in.data(), 4, msg.data(), kRxMsgSize);
        received.length = GetLe32(&msg[4]);
        // Payload starts at 16 here, not 12 as in Transmit; a reported length of 12 still copies
        // only eight bytes.
        received.data.assign(msg.begin() + 16, msg.begin() + 16 + std::min<std::uint32_t>(received.length, 8));
        return received;
    }

private:
    // Must stay declared before openError_, whose initialiser reads it.
    HANDLE handle_;
    DWORD openError_;
};

}  // namespace candriver::test
