// The link's reply handling against a driver that answers every receive with
// a frame taken from the input. A read, write or size query must end in
// success, ETQ5Comms or CANException, never a crash, an overrun or a hang,
// and a success must rest on replies that the protocol accepts: the oracle
// below replays the frames the link saw and checks them on its own.
//
// Input: byte 0 picks the operation, bytes 1-5 its length, page and address;
// the rest are replies, each starting with a control byte:
//   0x00-0x5F  a raw frame: (control & 0x0F) % 9 data bytes follow
//   0x60-0x7F  the right response header for the last command
//   0x80-0x9F  the same with byte (control & 7) XORed with the next input byte
//   0xA0-0xBF  the right data block of a read, as frames, for the last header
//   0xC0-0xDF  a busy reply
//   0xE0-0xFF  a receive failure (time-out, no power, re-initialised, not owner)
// An exhausted input times out like a silent bus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "link/tq5cancomms.h"
#include "platform/win32/devices.h"

namespace {

constexpr DWORD kBase = 0x4E4;
constexpr std::size_t kMaxTransfer = 600;  // a few chunks are enough to reach every path

using Bytes = std::vector<std::uint8_t>;

struct RxFrame {
    Bytes data;  // 8 bytes, zero past length
    DWORD length = 0;
};

// What the link did, in order: command frames sent and replies received.
struct Event {
    bool transmit = false;
    DWORD id = 0;
    RxFrame frame;
};

using fuzz::Input;

Bytes Header(std::uint8_t typeSequence, std::uint8_t page, std::uint16_t address, std::uint8_t length) {
    Bytes h = {typeSequence, page, 0, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
               length};
    const std::uint16_t crc = tq5::Crc16(h.data(), 6);
    h.push_back(static_cast<std::uint8_t>(crc >> 8));
    h.push_back(static_cast<std::uint8_t>(crc));
    return h;
}

class FuzzDevice : public win32::DeviceFile {
public:
    FuzzDevice(Input& input, std::vector<Event>& events) : input_(input), events_(events) {}

    DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
        if (returned) *returned = 0;
        if (code == IOCTL_CAN_INITIALISE) {
            if (inSize != sizeof(CAN_INIT_PARAMS) || outSize < sizeof(CAN_REPLY)) std::abort();
            std::memset(out, 0, sizeof(CAN_REPLY));
            return ERROR_SUCCESS;
        }
        if (code == IOCTL_CAN_TRANSMIT) {
            if (inSize != sizeof(CAN_TX_MSG) || outSize < sizeof(CAN_REPLY)) std::abort();
            CAN_TX_MSG frame;
            std::memcpy(&frame, in, sizeof frame);
            if (frame.Length > 8) std::abort();  // the link never sends more than a frame holds
            std::memset(out, 0, sizeof(CAN_REPLY));
            if (frame.Id == 0xFFFFFFFF) return ERROR_SUCCESS;
            Event e;
            e.transmit = true;
            e.id = frame.Id;
            e.frame.data.assign(frame.Data, frame.Data + 8);
            e.frame.length = frame.Length;
            events_.push_back(e);
            if (frame.Length == 8 && !writeDataDue_) {
                // A command header: the next header reply answers it.
                const std::uint8_t* h = frame.Data;
                command_ = Bytes(h, h + 8);
                writeDataDue_ = (h[0] & 0x0F) == TQ5::packet_WRITE ? h[5] + 2 : 0;
            } else if (writeDataDue_ > 0) {
                writeDataDue_ -= static_cast<int>(std::min<DWORD>(frame.Length, writeDataDue_));
            }
            return ERROR_SUCCESS;
        }
        if (code == IOCTL_CAN_RECEIVE) {
            if (inSize != sizeof(DWORD) || outSize < sizeof(CAN_RX_MSG)) std::abort();
            DWORD id;
            std::memcpy(&id, in, sizeof id);
            CAN_RX_MSG msg{};
            RxFrame frame;
            const DWORD error = Next(frame);
            std::memcpy(out, &msg, sizeof msg);
            if (error != ERROR_SUCCESS) return error;
            msg.Length = frame.length;
            std::memcpy(msg.Data, frame.data.data(), 8);
            std::memcpy(out, &msg, sizeof msg);
            if (returned) *returned = sizeof msg;
            Event e;
            e.id = id;
            e.frame = frame;
            events_.push_back(e);
            return ERROR_SUCCESS;
        }
        std::abort();  // the link uses no other control call
    }

private:
    DWORD Next(RxFrame& frame) {
        if (!pending_.empty()) {
            frame = pending_.front();
            pending_.pop_front();
            return ERROR_SUCCESS;
        }
        if (input_.Empty()) return CAN_ERR_TIMEOUT;
        const std::uint8_t control = input_.Byte();
        frame.data.assign(8, 0);
        if (control < 0x60) {
            frame.length = (control & 0x0F) % 9;
            for (DWORD i = 0; i < frame.length; ++i) frame.data[i] = input_.Byte();
            return ERROR_SUCCESS;
        }
        if (control < 0xA0) {
            frame.data = RightHeader();
            frame.length = 8;
            if (control >= 0x80) {
                frame.data[control & 7] ^= input_.Byte();
                header_ = frame.data;
            }
            return ERROR_SUCCESS;
        }
        if (control < 0xC0) {
            QueueDataBlock();
            if (pending_.empty()) return CAN_ERR_TIMEOUT;
            frame = pending_.front();
            pending_.pop_front();
            return ERROR_SUCCESS;
        }
        if (control < 0xE0) {
            frame.data[0] = static_cast<std::uint8_t>(TQ5::packet_BUSY | (input_.Byte() & 0xF0));
            frame.length = 8;
            return ERROR_SUCCESS;
        }
        static const DWORD kErrors[] = {CAN_ERR_TIMEOUT, CAN_ERR_NO_POWER, CAN_ERR_REINITIALISED, CAN_ERR_NOT_OWNER};
        return kErrors[control & 3];
    }

    // The response header a receiver that holds the page would send.
    Bytes RightHeader() {
        if (command_.size() != 8) command_ = Bytes(8, 0);
        const std::uint8_t type = command_[0] & 0x0F;
        const std::uint8_t sequence = command_[0] & 0xF0;
        const std::uint16_t address = static_cast<std::uint16_t>(command_[3] << 8 | command_[4]);
        std::uint8_t length = 0;
        if (type == TQ5::packet_READ) length = command_[5] ? command_[5] : input_.Byte();  // a size query's answer
        header_ = Header(static_cast<std::uint8_t>(sequence | 2), command_[1], address, length);
        return header_;
    }

    void QueueDataBlock() {
        if (header_.size() != 8) return;
        const std::size_t n = header_[5];
        Bytes block;
        for (std::size_t i = 0; i < n; ++i) block.push_back(input_.Byte());
        const std::uint16_t crc = tq5::Crc16(block.data(), n, tq5::Crc16(header_.data(), 6));
        block.push_back(static_cast<std::uint8_t>(crc >> 8));
        block.push_back(static_cast<std::uint8_t>(crc));
        for (std::size_t i = 0; i < block.size(); i += 8) {
            RxFrame f;
            f.data.assign(8, 0);
            f.length = static_cast<DWORD>(std::min<std::size_t>(8, block.size() - i));
            std::memcpy(f.data.data(), block.data() + i, f.length);
            pending_.push_back(f);
        }
    }

    Input& input_;
    std::vector<Event>& events_;
    std::deque<RxFrame> pending_;
    Bytes command_;
    Bytes header_;
    int writeDataDue_ = 0;
};

class FuzzDriver : public win32::DeviceDriver {
public:
    FuzzDriver(Input& input, std::vector<Event>& events) : input_(input), events_(events) {}
    std::unique_ptr<win32::DeviceFile> Open(DWORD*) override { return std::make_unique<FuzzDevice>(input_, events_); }

private:
    Input& input_;
    std::vector<Event>& events_;
};

void Check(bool ok) {
    if (!ok) std::abort();  // a success the protocol does not allow
}

bool HeaderCrcOk(const Bytes& h) { return tq5::Crc16(h.data(), 6) == (h[6] << 8 | h[7]); }
int Type(const Bytes& h) { return h[0] & 0x0F; }
int Sequence(const Bytes& h) { return h[0] >> 4; }
bool IsAcknowledgement(const Bytes& h) { return Type(h) != TQ5::packet_NAK && Type(h) != TQ5::packet_BUSY; }

// Walks the events of a successful operation; each step takes what it needs.
class Replay {
public:
    explicit Replay(const std::vector<Event>& events) : events_(events) {}

    const Event& Take() {
        Check(next_ < events_.size());
        return events_[next_++];
    }
    bool Done() const { return next_ == events_.size(); }

    // A command header the link sent; returns it.
    Bytes CommandHeader(int type, std::uint8_t page, std::uint16_t address, int length) {
        const Event& e = Take();
        Check(e.transmit && e.id == kBase + 2 && e.frame.length == 8);
        const Bytes& h = e.frame.data;
        Check(Type(h) == type && Sequence(h) != 0 && HeaderCrcOk(h));
        Check(h[1] == page && (h[3] << 8 | h[4]) == address && h[5] == length);
        return h;
    }

    // The accepted reply after any busy ones.
    Bytes Reply() {
        for (;;) {
            const Event& e = Take();
            Check(!e.transmit && e.id == kBase + 3);
            if (Type(e.frame.data) != TQ5::packet_BUSY) return e.frame.data;
        }
    }

    Bytes DataFrame() {
        const Event& e = Take();
        Check(!e.transmit && e.id == kBase + 3);
        const DWORD count = std::min<DWORD>(e.frame.length, 8);
        Check(count > 0);
        return Bytes(e.frame.data.begin(), e.frame.data.begin() + count);
    }

    Bytes SentData() {
        const Event& e = Take();
        Check(e.transmit && e.id == kBase + 2 && e.frame.length >= 1 && e.frame.length <= 8);
        return Bytes(e.frame.data.begin(), e.frame.data.begin() + e.frame.length);
    }

private:
    const std::vector<Event>& events_;
    std::size_t next_ = 0;
};

void CheckRead(const std::vector<Event>& events, const Bytes& result, std::uint8_t page, std::uint16_t address) {
    Replay replay(events);
    for (std::size_t offset = 0; offset < result.size();) {
        const std::size_t n = std::min<std::size_t>(TQ5::MAX_CHUNK, result.size() - offset);
        const Bytes command = replay.CommandHeader(TQ5::packet_READ, page, static_cast<std::uint16_t>(address + offset),
                                                   static_cast<int>(n));
        const Bytes reply = replay.Reply();
        Check(IsAcknowledgement(reply) && Sequence(reply) == Sequence(command) && reply[5] == n && HeaderCrcOk(reply));
        Bytes block;
        while (block.size() < n + 2) {
            const Bytes bytes = replay.DataFrame();
            block.insert(block.end(), bytes.begin(), bytes.end());
        }
        const std::uint16_t crc = tq5::Crc16(block.data(), n, tq5::Crc16(reply.data(), 6));
        Check(crc == (block[n] << 8 | block[n + 1]));
        Check(std::equal(block.begin(), block.begin() + n, result.begin() + offset));
        offset += n;
    }
    Check(replay.Done());
}

void CheckWrite(const std::vector<Event>& events, const Bytes& data, std::uint8_t page, std::uint16_t address) {
    Replay replay(events);
    for (std::size_t offset = 0; offset < data.size();) {
        const std::size_t n = std::min<std::size_t>(TQ5::MAX_CHUNK, data.size() - offset);
        const Bytes command = replay.CommandHeader(TQ5::packet_WRITE, page,
                                                   static_cast<std::uint16_t>(address + offset), static_cast<int>(n));
        auto acknowledged = [&] {
            const Bytes reply = replay.Reply();
            Check(IsAcknowledgement(reply) && Sequence(reply) == Sequence(command) && reply[5] == 0);
        };
        acknowledged();
        Bytes block;
        while (block.size() < n + 2) {
            const Bytes bytes = replay.SentData();
            block.insert(block.end(), bytes.begin(), bytes.end());
            acknowledged();
        }
        Check(block.size() == n + 2 && std::equal(data.begin() + offset, data.begin() + offset + n, block.begin()));
        offset += n;
    }
    Check(replay.Done());
}

void CheckSizeQuery(const std::vector<Event>& events, std::int32_t size, std::uint8_t page, std::uint16_t address) {
    Replay replay(events);
    const Bytes command = replay.CommandHeader(TQ5::packet_READ, page, address, 0);
    const Bytes reply = replay.Reply();
    Check(IsAcknowledgement(reply) && Sequence(reply) == Sequence(command) && HeaderCrcOk(reply) && reply[5] == size);
    Check(replay.Done());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    Input input(data + 6, size - 6);
    const int operation = data[0] % 3;
    const std::size_t length = (static_cast<std::size_t>(data[1]) << 8 | data[2]) % (kMaxTransfer + 1);
    const std::uint8_t page = data[3];
    const std::uint16_t address = static_cast<std::uint16_t>(data[4] << 8 | data[5]);

    static const bool once = [] {
        win32::testing::SetSleepHook([](DWORD) {});  // the link's waits cost no time here
        return true;
    }();
    (void)once;
    tq5::ResetSequenceNumberForTesting();  // the same input, the same exchange
    std::vector<Event> events;
    win32::RegisterDevice("Lnk470", std::make_shared<FuzzDriver>(input, events));
    {
        TQ5CanComms comms;
        comms.SetBase(kBase);
        comms.SetBusyLimit(std::chrono::milliseconds(500));
        try {
            if (operation == 0 && length > 0) {
                Bytes buffer(length);
                Check(comms.ReadBuffer(buffer.data(), static_cast<std::uint16_t>(length), page, address) ==
                      static_cast<std::int32_t>(length));
                CheckRead(events, buffer, page, address);
            } else if (operation == 1) {
                Bytes bytes(length);
                for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
                comms.SendBuffer(bytes.data(), static_cast<std::uint16_t>(length), page, address);
                CheckWrite(events, bytes, page, address);
            } else {
                const std::int32_t size = comms.ReadBuffer(nullptr, 0, page, address);
                Check(size >= 0 && size <= 255);
                CheckSizeQuery(events, size, page, address);
            }
        } catch (const ETQ5Comms&) {
        } catch (const CANException&) {
        }
    }
    win32::UnregisterDevice("Lnk470");
    return 0;
}
