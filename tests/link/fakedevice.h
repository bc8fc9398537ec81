// A scripted stand-in for the CAN interface's driver: records every control
// call and frame, and answers receives from a queue of scripted replies (then
// from a responder, by default a time-out). A wait on several identifiers
// (kIoctlReceiveAny) takes the same queue, its frame naming the first of them,
// then asks the responder for each in turn; on none it hears nothing. Either
// answers at once: the time asked for is not spent.
#pragma once

#include "link/canvxd.h"
#include "platform/win32/devices.h"

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace linktest {

using Bytes = std::vector<BYTE>;

struct Reply {
    DWORD error = ERROR_SUCCESS;
    Bytes data;
    DWORD status1 = 0;  // written to the output record with the error
    DWORD status2 = 0;
    DWORD id = 0;  // the identifier a wait on several names (0: the first it waits on)
};

inline Reply FrameReply(Bytes data) { return Reply{ERROR_SUCCESS, std::move(data)}; }
inline Reply ErrorReply(DWORD code, DWORD status1 = 0, DWORD status2 = 0) { return Reply{code, {}, status1, status2}; }

struct Call {
    DWORD code;
    Bytes in;
    DWORD outSize;
};

// Shared by the driver and the files it opens, so the record outlives a closed file and a test can
// read it afterwards. Hold the mutex while the code under test may still be making calls.
struct Script {
    std::mutex mutex;
    DWORD openError = ERROR_SUCCESS;
    Reply initialiseResult;
    // Needs an error other than ERROR_SUCCESS, or the chosen transmit still reports success.
    Reply transmitFailure;        // given by the transmit numbered failTransmitNumber
    int failTransmitNumber = -1;  // 0-based count of transmits; -1 never
    std::vector<Call> calls;
    std::vector<CAN_TX_MSG> transmitted;
    std::vector<DWORD> receiveIds;
    std::deque<Reply> replies;
    // Runs with the mutex held, so it may use the Script it is given but must not lock it again.
    std::function<Reply(Script&, DWORD id)> responder;
    int filesClosed = 0;

    // Protocol view of what was sent on the command identifier.
    int lastHeaderSequence = 0;
    int writeBytesPending = 0;
    int headersSeen = 0;
    bool framingBroken = false;  // a header arrived while a write's data was due

    // Tells headers from write data by count alone; the caller holds the mutex.
    void NoteFrame(const CAN_TX_MSG& frame) {
        if (frame.Id == 0xFFFFFFFF) return;
        // With 12 bytes due, frames of 8 and 4 end at 0. A full 8-byte header in place of the last
        // 4 ends at -4 and marks the framing broken; the next frame is then read as a header
        // again.
        if (writeBytesPending > 0) {
            writeBytesPending -= static_cast<int>(frame.Length);
            if (writeBytesPending < 0) framingBroken = true;
            return;
        }
        ++headersSeen;
        lastHeaderSequence = frame.Data[0] >> 4;
        // Byte 5 is the data length and the 2 are the CRC after it: a length of 10 leaves 12 bytes
        // due.
        if ((frame.Data[0] & 0x0F) == 1) writeBytesPending = frame.Data[5] + 2;
    }
};

// Type and sequence share the first byte: type 2 with sequence 3 gives 0x32. A sequence above 15
// loses its upper bits in the cast, and a length above 255 does too.
inline Bytes Header(int type, int sequence, int byte1, int address, int length, bool goodCrc = true) {
    Bytes header = {
        static_cast<BYTE>(type | sequence << 4), static_cast<BYTE>(byte1),          0,
        static_cast<BYTE>(address >> 8),         static_cast<BYTE>(address & 0xFF), static_cast<BYTE>(length)};
    std::uint16_t crc = tq5::Crc16(header.data(), 6);
    // Flips one bit in each CRC byte, so both are wrong.
    if (!goodCrc) crc ^= 0x0101;
    header.push_back(static_cast<BYTE>(crc >> 8));
    header.push_back(static_cast<BYTE>(crc & 0xFF));
    return header;
}

inline Reply Ack(int sequence) { return FrameReply(Header(2, sequence, 0, 0, 0)); }
inline Reply Busy() { return FrameReply(Header(4, 0, 0, 0, 0)); }
inline Reply Nak(int sequence, int code) { return FrameReply(Header(3, sequence, code, 0, 0)); }

// Acknowledges every receive with the sequence number of the last command header.
inline Reply AutoAck(Script& script, DWORD) { return Ack(script.lastHeaderSequence); }

// The replies of a read chunk: response header, then the data block in frames of 8.
inline std::vector<Reply> ReadReplies(int sequence, int page, int address, const Bytes& data, bool goodDataCrc = true) {
    const Bytes header = Header(2, sequence, page, address, static_cast<int>(data.size()));
    // The data's CRC continues from that of the header's first six bytes, so it fits only this
    // sequence, page, address and length.
    std::uint16_t crc = tq5::Crc16(data.data(), data.size(), tq5::Crc16(header.data(), 6));
    // The header's own CRC stays good, so only the check of the data block can fail.
    if (!goodDataCrc) crc ^= 0x8000;
    Bytes block = data;
    block.push_back(static_cast<BYTE>(crc >> 8));
    block.push_back(static_cast<BYTE>(crc & 0xFF));
    std::vector<Reply> replies = {FrameReply(header)};
    // Ten data bytes and the CRC make frames of 8 and 4; seven make 8 and 1, with the CRC split
    // between them.
    for (std::size_t i = 0; i < block.size(); i += 8)
        replies.push_back(FrameReply(Bytes(block.begin() + i, block.begin() + std::min(block.size(), i + 8))));
    return replies;
}

class FakeFile : public win32::DeviceFile {
public:
    explicit FakeFile(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    // Takes the mutex, so a file must not be closed by a thread that already holds it.
    ~FakeFile() override {
        std::lock_guard lock(script_->mutex);
        ++script_->filesClosed;
    }

    DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
        Script& s = *script_;
        std::unique_lock lock(s.mutex);
        const BYTE* inBytes = static_cast<const BYTE*>(in);
        s.calls.push_back(Call{code, Bytes(inBytes, inBytes + inSize), outSize});
        switch (code) {
        case IOCTL_CAN_INITIALISE: return Finish(s.initialiseResult, out, outSize, returned);
        case IOCTL_CAN_TRANSMIT: {
            CAN_TX_MSG frame;
            std::memcpy(&frame, in, sizeof frame);
            const int number = static_cast<int>(s.transmitted.size());
            s.transmitted.push_back(frame);
            if (number == s.failTransmitNumber) return Finish(s.transmitFailure, out, outSize, returned);
            s.NoteFrame(frame);
            *returned = outSize;
            return ERROR_SUCCESS;
        }
        case IOCTL_CAN_RECEIVE: {
            DWORD id;
            std::memcpy(&id, in, sizeof id);
            s.receiveIds.push_back(id);
            return Answer(NextReply(s, id), 0, out, outSize, returned);
        }
        case tq5::kIoctlReceiveAny: {
            DWORD words[2 + tq5::kReceiveAnyMostIds] = {};
            std::memcpy(words, in, std::min<std::size_t>(inSize, sizeof words));
            const DWORD count = std::min<DWORD>(words[1], tq5::kReceiveAnyMostIds);
            const DWORD* ids = words + 2;
            s.receiveIds.insert(s.receiveIds.end(), ids, ids + count);
            // A wait on no identifier can hear nothing: the scripted replies stay.
            if (count == 0) return Finish(ErrorReply(CAN_ERR_TIMEOUT), out, outSize, returned);
            if (!s.replies.empty()) return Answer(NextReply(s, ids[0]), ids[0], out, outSize, returned);
            Reply reply = ErrorReply(CAN_ERR_TIMEOUT);
            for (DWORD i = 0; i < count && s.responder; ++i) {
                reply = s.responder(s, ids[i]);
                if (reply.error != CAN_ERR_TIMEOUT) return Answer(reply, ids[i], out, outSize, returned);
            }
            return Finish(reply, out, outSize, returned);
        }
        case tq5::kIoctlReceiveTimeout: {
            const DWORD milliseconds = 250;
            std::memcpy(out, &milliseconds, std::min<std::size_t>(outSize, sizeof milliseconds));
            *returned = sizeof milliseconds;
            return ERROR_SUCCESS;
        }
        default: return 0xFFFFFFFF;
        }
    }

private:
    static Reply NextReply(Script& s, DWORD id) {
        if (!s.replies.empty()) {
            Reply reply = std::move(s.replies.front());
            s.replies.pop_front();
            return reply;
        }
        if (s.responder) return s.responder(s, id);
        return ErrorReply(CAN_ERR_TIMEOUT);
    }

    // A frame goes into the receive record; heardId names it there for a
    // wait on several identifiers.
    static DWORD Answer(const Reply& reply, DWORD heardId, void* out, DWORD outSize, DWORD* returned) {
        if (reply.error != ERROR_SUCCESS) return Finish(reply, out, outSize, returned);
        CAN_RX_MSG msg{};
        msg.Reserved = reply.id != 0 ? reply.id : heardId;
        msg.Length = static_cast<DWORD>(reply.data.size());
        if (!reply.data.empty()) std::memcpy(msg.Data, reply.data.data(), std::min<std::size_t>(reply.data.size(), 8));
        std::memcpy(out, &msg, std::min<std::size_t>(outSize, sizeof msg));
        *returned = sizeof msg;
        return ERROR_SUCCESS;
    }

    // Failures leave their status words where the record of the call keeps them.
    static DWORD Finish(const Reply& reply, void* out, DWORD outSize, DWORD* returned) {
        // The output size tells which record the caller passed; with any other size no status
        // words are written.
        if (outSize == sizeof(CAN_RX_MSG)) {
            CAN_RX_MSG msg{};
            msg.Status1 = reply.status1;
            msg.Status2 = reply.status2;
            std::memcpy(out, &msg, sizeof msg);
        } else if (outSize == sizeof(CAN_REPLY)) {
            const CAN_REPLY words{reply.status1, reply.status2};
            std::memcpy(out, &words, sizeof words);
        }
        *returned = reply.error == ERROR_SUCCESS ? outSize : 0;
        return reply.error;
    }

    std::shared_ptr<Script> script_;
};

class FakeDriver : public win32::DeviceDriver {
public:
    std::unique_ptr<win32::DeviceFile> Open(DWORD* error) override {
        std::lock_guard lock(script->mutex);
        if (script->openError != ERROR_SUCCESS) {
            *error = script->openError;
            return nullptr;
        }
        // Each file opened shares the one script, so queued replies and counts carry on across a
        // close and reopen.
        return std::make_unique<FakeFile>(script);
    }

    std::shared_ptr<Script> script = std::make_shared<Script>();
};

}  // namespace linktest
