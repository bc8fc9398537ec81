// The block transfer (protocol/transfer.h) in time of its own, against a
// receiver whose frames come from the input. A read, write or size query must
// end (Done) in a success or a failure, never a crash, an overrun or a hang,
// and a success must rest on replies that the protocol accepts: the oracle
// below replays the frames sent and heard and checks them on its own, as it
// does the complete chunks that a failed read keeps.
//
// Input: byte 0 picks the operation (% 3: read, write, size query; a read of
// nothing is a size query), bytes 1-2 its length (big-endian, % 601), byte 3
// its page, bytes 4-5 its address; the rest are frames and times, each
// starting with a control byte:
//   0x00-0x3F  a raw reply: (control & 0x0F) % 9 data bytes follow; when: control >> 4
//   0x40-0x5F  someone else's frame: the next byte % 6 picks it (on the command
//              identifier, another receiver's reply identifier, or an extended,
//              remote, error or FD frame with the reply identifier), then
//              (control & 0x0F) % 9 data bytes; early if control & 0x10, else at once
//   0x60-0x7F  the right response header for the last command; when: control & 0x1F
//   0x80-0x9F  the same with byte (control & 7) XORed with the next input byte;
//              when: (control >> 3) & 3
//   0xA0-0xBF  the right data block of a read, as frames, for the last header
//              (a time-out before any); when: control & 0x1F
//   0xC0-0xDF  a busy reply, its sequence number the next byte's high nibble;
//              when: control & 0x1F
//   0xE0-0xFF  control & 3: 0 a time-out (the reply's deadline passes), 1 the
//              same while the controller is error-passive, 2 a cancel at once,
//              3 a cancel once the receiver is awaited
// A frame comes while the transfer awaits the receiver, once the tool's own
// pauses (a frame's gap, the wait before an acknowledgement is read) have
// passed, or early, during them (up to a bound). "When" of 5 bits: bits 0-3
// the sixteenths of the time left to the deadline, bit 4 early; of 2 bits: at
// once, halfway, just before the deadline, early at once. Bytes past a frame's
// length are not zero. An exhausted input times out like a silent bus.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "protocol/crc16.h"
#include "protocol/drivercodes.h"
#include "protocol/frame.h"
#include "protocol/tq5protocol.h"
#include "protocol/transfer.h"

namespace {

using fuzz::Input;
using tq5::Frame;
using tq5::TimePoint;
using Bytes = std::vector<std::uint8_t>;
using Header = std::array<std::uint8_t, 8>;

constexpr std::uint32_t kBase = 0x4E4;
constexpr std::uint32_t kCommandId = kBase + TQ5::COMMAND_ID_OFFSET;
constexpr std::uint32_t kReplyId = kBase + TQ5::REPLY_ID_OFFSET;
constexpr std::uint32_t kOtherReplyId = kBase + 0x100 + TQ5::REPLY_ID_OFFSET;
constexpr std::size_t kMaxTransfer = 600;        // a few chunks are enough to reach every path
constexpr std::uint8_t kNotTheReceivers = 0xEE;  // fills a frame past its length
// Frames heard during the tool's pauses wait in the transfer, which keeps a
// bounded number (more than a chunk's reply and busy replies); past this many
// the next waits for the pauses to pass, so that the first reply stays the one
// taken.
constexpr int kMostHeld = 64;

// The program's times, with a busy limit that a few busy replies reach, yet
// longer than the idle gap so that idle status can still show.
constexpr tq5::TransferTiming kTiming = [] {
    tq5::TransferTiming timing;
    timing.busyLimit = tq5::Milliseconds(2000);
    return timing;
}();
// The transfer says when, not what for: a wait as long as the reply time-out
// is one for the receiver, the shorter ones are the tool's own.
static_assert(kTiming.replyTimeout != kTiming.frameGap && kTiming.replyTimeout != kTiming.ackWait);

void Check(bool ok) {
    if (!ok) std::abort();  // a success or an exchange the protocol does not allow
}

int Type(const Header& h) { return h[0] & 0x0F; }
int Sequence(const Header& h) { return h[0] >> 4; }
bool HeaderCrcOk(const Header& h) { return tq5::Crc16(h.data(), 6) == (h[6] << 8 | h[7]); }
bool IsAcknowledgement(const Header& h) { return Type(h) != TQ5::packet_NAK && Type(h) != TQ5::packet_BUSY; }

Header MakeHeader(std::uint8_t typeSequence, std::uint8_t page, std::uint16_t address, std::uint8_t length) {
    Header h = {typeSequence, page, 0, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                length};
    const std::uint16_t crc = tq5::Crc16(h.data(), 6);
    h[6] = static_cast<std::uint8_t>(crc >> 8);
    h[7] = static_cast<std::uint8_t>(crc);
    return h;
}

Frame ReplyFrame(const std::uint8_t* bytes, std::size_t count) {
    Frame frame;
    frame.id = kReplyId;
    frame.length = static_cast<std::uint8_t>(count);
    frame.data.fill(kNotTheReceivers);
    std::copy_n(bytes, count, frame.data.begin());
    return frame;
}

struct When {
    bool early = false;  // during the tool's own pauses
    int sixteenths = 0;  // of the time left to the deadline
};

When When5(int bits) { return {(bits & 0x10) != 0, bits & 0x0F}; }
When When2(int code) {
    static constexpr int kSixteenths[] = {0, 8, 15, 0};
    return {code == 3, kSixteenths[code & 3]};
}

// What the transfer did, in order: frames it sent, and the receiver's frames
// it heard (zero past their length; others' frames are not its replies).
struct Event {
    bool sent = false;
    Frame frame;
};

// Runs the transfer in virtual time and checks what it puts out as it goes.
class Host {
public:
    Host(tq5::Transfer& transfer, std::size_t inputSize) : transfer_(transfer), budget_(16 * (inputSize + 16)) {}

    void Start() {
        Step();
        transfer_.Start(now_);
        After();
    }

    // Lets the tool's own pauses pass unless the next frame comes early;
    // false once the transfer is over.
    bool Ready(When when) {
        if (!when.early || held_ >= kMostHeld) PassPauses();
        return !transfer_.Done();
    }

    void Hear(const Frame& frame, When when) {
        now_ += (transfer_.NextDeadline() - now_) * when.sixteenths / 16;
        if (tq5::IsStandardDataFrame(frame) && frame.id == kReplyId) {
            Event e{false, frame};
            std::fill(e.frame.data.begin() + frame.length, e.frame.data.end(), 0);
            events_.push_back(e);
        }
        if (!awaitingReceiver_) ++held_;
        Step();
        transfer_.OnFrame(frame, now_);
        After();
    }

    void TimeOut(std::uint32_t quietCode) {
        PassPauses();
        if (transfer_.Done()) return;
        quietCode_ = quietCode;
        transfer_.NoteQuietCode(quietCode);
        PassDeadline();
    }

    void Cancel() {
        Step();
        transfer_.Cancel();
        Check(transfer_.Done() && transfer_.Failure() &&
              transfer_.Failure()->kind == tq5::TransferFailureKind::Cancelled);
    }

    // Checks that hold for any ending.
    void Finish() const {
        Check(transfer_.FramesSent() == framesSent_);
        // A transfer completes only after every frame's gap.
        if (transfer_.Succeeded()) Check(!inGap_);
        const auto& failure = transfer_.Failure();
        if (failure && failure->kind == tq5::TransferFailureKind::NoReply)
            Check(failure->code == static_cast<int>(quietCode_));
    }

    const std::vector<Event>& Events() const { return events_; }
    const Header& LastCommand() const { return command_; }

private:
    void Step() {
        if (budget_ == 0) std::abort();  // a transfer that does not end
        --budget_;
    }

    void PassPauses() {
        while (!transfer_.Done() && !awaitingReceiver_) PassDeadline();
    }

    void PassDeadline() {
        now_ = transfer_.NextDeadline();
        Step();
        transfer_.OnTime(now_);
        After();
    }

    // Takes the frames to send and learns what the transfer waits for.
    void After() {
        bool sent = false;
        while (const auto frame = transfer_.TakeFrame()) {
            if (frame->id == tq5::kFrameEndId) {
                Check(inGap_ && now_ - lastSentAt_ >= kTiming.frameGap);
                inGap_ = false;
                continue;
            }
            Check(!inGap_);  // no frame inside another's gap
            Check(tq5::IsStandardDataFrame(*frame) && frame->id == kCommandId && frame->length >= 1 &&
                  frame->length <= 8);
            events_.push_back({true, *frame});
            if (frame->length == 8 && writeDataDue_ == 0) {
                // A command header: the next header reply answers it.
                command_ = frame->data;
                writeDataDue_ = Type(command_) == TQ5::packet_WRITE ? command_[5] + 2 : 0;
            } else if (writeDataDue_ > 0) {
                writeDataDue_ -= std::min<int>(frame->length, writeDataDue_);
            }
            inGap_ = true;
            lastSentAt_ = now_;
            ++framesSent_;
            sent = true;
        }
        if (transfer_.Done()) return;
        const TimePoint deadline = transfer_.NextDeadline();
        Check(deadline > now_);  // else its host would spin
        if (sent || deadline != lastDeadline_) awaitingReceiver_ = deadline - now_ == kTiming.replyTimeout;
        lastDeadline_ = deadline;
        // What was held is taken once the receiver is awaited, or dropped as a frame goes out.
        if (sent || awaitingReceiver_) held_ = 0;
    }

    tq5::Transfer& transfer_;
    std::size_t budget_;
    TimePoint now_ = TimePoint{} + std::chrono::hours(1);
    TimePoint lastDeadline_ = TimePoint::max();
    bool awaitingReceiver_ = false;
    bool inGap_ = false;
    int held_ = 0;  // frames heard during the current pauses
    TimePoint lastSentAt_{};
    int framesSent_ = 0;
    std::uint32_t quietCode_ = tq5::kErrTimeout;
    std::vector<Event> events_;
    Header command_{};
    int writeDataDue_ = 0;
};

// The receiver's side: frames built from the input and the last command.
class Receiver {
public:
    explicit Receiver(Input& input) : input_(input) {}

    Frame Raw(std::uint8_t control) {
        Bytes bytes((control & 0x0F) % 9);
        for (auto& b : bytes) b = input_.Byte();
        return ReplyFrame(bytes.data(), bytes.size());
    }

    Frame Others(std::uint8_t control) {
        const int kind = input_.Byte() % 6;
        Frame frame = Raw(control);
        switch (kind) {
        case 0: frame.id = kCommandId; break;
        case 1: frame.id = kOtherReplyId; break;
        case 2: frame.extended = true; break;
        case 3: frame.remote = true; break;
        case 4: frame.error = true; break;
        default: frame.fd = true; break;
        }
        return frame;
    }

    // The response header a receiver that holds the page would send.
    Frame RightHeader(const Header& command) {
        const std::uint8_t type = command[0] & 0x0F;
        const std::uint8_t sequence = command[0] & 0xF0;
        const auto address = static_cast<std::uint16_t>(command[3] << 8 | command[4]);
        std::uint8_t length = 0;
        if (type == TQ5::packet_READ) length = command[5] ? command[5] : input_.Byte();  // a size query's answer
        header_ = MakeHeader(static_cast<std::uint8_t>(sequence | 2), command[1], address, length);
        haveHeader_ = true;
        return ReplyFrame(header_.data(), 8);
    }

    Frame ChangedHeader(const Header& command, std::uint8_t control) {
        Frame frame = RightHeader(command);
        frame.data[control & 7] ^= input_.Byte();
        std::copy_n(frame.data.begin(), 8, header_.begin());
        return frame;
    }

    // The data block the last header announced, with the CRC carried on
    // from that header's; none before any header.
    std::vector<Frame> DataBlock() {
        std::vector<Frame> frames;
        if (!haveHeader_) return frames;
        const std::size_t n = header_[5];
        Bytes block(n);
        for (auto& b : block) b = input_.Byte();
        const std::uint16_t crc = tq5::Crc16(block.data(), n, tq5::Crc16(header_.data(), 6));
        block.push_back(static_cast<std::uint8_t>(crc >> 8));
        block.push_back(static_cast<std::uint8_t>(crc));
        for (std::size_t i = 0; i < block.size(); i += 8)
            frames.push_back(ReplyFrame(block.data() + i, std::min<std::size_t>(8, block.size() - i)));
        return frames;
    }

    Frame Busy() {
        const std::uint8_t b[8] = {static_cast<std::uint8_t>(TQ5::packet_BUSY | (input_.Byte() & 0xF0))};
        return ReplyFrame(b, 8);
    }

private:
    Input& input_;
    Header header_{};
    bool haveHeader_ = false;
};

// Walks the events of an exchange; each step takes what it needs.
class Replay {
public:
    explicit Replay(const std::vector<Event>& events) : events_(events) {}

    // The next frame the transfer sent: frames heard before it and not taken
    // are left over, and the protocol drops them.
    const Frame& Sent() {
        while (next_ < events_.size() && !events_[next_].sent) ++next_;
        Check(next_ < events_.size());
        return events_[next_++].frame;
    }

    const Frame& Heard() {
        Check(next_ < events_.size() && !events_[next_].sent);
        return events_[next_++].frame;
    }

    // A command header the transfer sent, with the next sequence number.
    Header CommandHeader(int type, std::uint8_t page, std::uint16_t address, std::size_t length) {
        const Frame& frame = Sent();
        Check(frame.length == 8);
        const Header& h = frame.data;
        Check(Type(h) == type && Sequence(h) == sequence_ && HeaderCrcOk(h) && h[2] == 0);
        Check(h[1] == page && (h[3] << 8 | h[4]) == address && h[5] == length);
        sequence_ = sequence_ == 15 ? 1 : sequence_ + 1;
        return h;
    }

    // The accepted reply after any busy ones.
    Header Reply() {
        for (;;) {
            const Frame& frame = Heard();
            if (Type(frame.data) != TQ5::packet_BUSY) return frame.data;
        }
    }

    Bytes DataFrame() {
        const Frame& frame = Heard();
        Check(frame.length > 0);
        return Bytes(frame.data.begin(), frame.data.begin() + std::min<int>(frame.length, 8));
    }

    Bytes SentData() {
        const Frame& frame = Sent();
        return Bytes(frame.data.begin(), frame.data.begin() + frame.length);
    }

    // Nothing sent after the last step.
    void End() {
        for (; next_ < events_.size(); ++next_) Check(!events_[next_].sent);
    }

private:
    const std::vector<Event>& events_;
    std::size_t next_ = 0;
    int sequence_ = 2;  // a fresh counter's first
};

// The chunks of data, each resting on an accepted reply and data block.
void CheckRead(const std::vector<Event>& events, const Bytes& data, std::uint8_t page, std::uint16_t address,
               bool complete) {
    Replay replay(events);
    for (std::size_t offset = 0; offset < data.size();) {
        const std::size_t n = std::min<std::size_t>(TQ5::MAX_CHUNK, data.size() - offset);
        const Header command =
            replay.CommandHeader(TQ5::packet_READ, page, static_cast<std::uint16_t>(address + offset), n);
        const Header reply = replay.Reply();
        Check(IsAcknowledgement(reply) && Sequence(reply) == Sequence(command) && reply[5] == n && HeaderCrcOk(reply));
        Bytes block;
        while (block.size() < n + 2) {
            const Bytes bytes = replay.DataFrame();
            block.insert(block.end(), bytes.begin(), bytes.end());
        }
        const std::uint16_t crc = tq5::Crc16(block.data(), n, tq5::Crc16(reply.data(), 6));
        Check(crc == (block[n] << 8 | block[n + 1]));
        Check(std::equal(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n),
                         data.begin() + static_cast<std::ptrdiff_t>(offset)));
        offset += n;
    }
    if (complete) replay.End();
}

void CheckWrite(const std::vector<Event>& events, const Bytes& data, std::uint8_t page, std::uint16_t address) {
    Replay replay(events);
    for (std::size_t offset = 0; offset < data.size();) {
        const std::size_t n = std::min<std::size_t>(TQ5::MAX_CHUNK, data.size() - offset);
        const Header command =
            replay.CommandHeader(TQ5::packet_WRITE, page, static_cast<std::uint16_t>(address + offset), n);
        auto acknowledged = [&] {
            const Header reply = replay.Reply();
            Check(IsAcknowledgement(reply) && Sequence(reply) == Sequence(command) && reply[5] == 0);
        };
        acknowledged();
        Bytes block;
        while (block.size() < n + 2) {
            const Bytes bytes = replay.SentData();
            block.insert(block.end(), bytes.begin(), bytes.end());
            acknowledged();
        }
        Check(block.size() == n + 2);
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(offset);
        Check(std::equal(first, first + static_cast<std::ptrdiff_t>(n), block.begin()));
        const std::uint16_t crc = tq5::Crc16(block.data(), n, tq5::Crc16(command.data(), 6));
        Check(crc == (block[n] << 8 | block[n + 1]));
        offset += n;
    }
    replay.End();
}

void CheckSizeQuery(const std::vector<Event>& events, int size, std::uint8_t page, std::uint16_t address) {
    Replay replay(events);
    const Header command = replay.CommandHeader(TQ5::packet_READ, page, address, 0);
    const Header reply = replay.Reply();
    Check(IsAcknowledgement(reply) && Sequence(reply) == Sequence(command) && HeaderCrcOk(reply) && reply[5] == size);
    replay.End();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    Input input(data + 6, size - 6);
    const int operation = data[0] % 3;
    const std::size_t length = (static_cast<std::size_t>(data[1]) << 8 | data[2]) % (kMaxTransfer + 1);
    const std::uint8_t page = data[3];
    const std::uint16_t address = static_cast<std::uint16_t>(data[4] << 8 | data[5]);
    const auto length16 = static_cast<std::uint16_t>(length);

    const bool read = operation == 0 && length > 0;
    const bool write = operation == 1;
    Bytes bytes(write ? length : 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
    const tq5::TransferRequest request = read    ? tq5::TransferRequest::Read(page, address, length16)
                                         : write ? tq5::TransferRequest::Write(page, address, bytes)
                                                 : tq5::TransferRequest::SizeQuery(page, address);

    tq5::SequenceNumber sequence;  // the same input, the same exchange
    tq5::Transfer transfer(request, kBase, sequence, kTiming);
    Host host(transfer, size);
    Receiver receiver(input);
    host.Start();
    while (!transfer.Done()) {
        if (input.Empty()) {
            host.TimeOut(tq5::kErrTimeout);
            continue;
        }
        const std::uint8_t control = input.Byte();
        if (control < 0x40) {
            const When when = When2(control >> 4);
            if (host.Ready(when)) host.Hear(receiver.Raw(control), when);
        } else if (control < 0x60) {
            const When when{(control & 0x10) != 0, 0};
            if (host.Ready(when)) host.Hear(receiver.Others(control), when);
        } else if (control < 0x80) {
            const When when = When5(control);
            if (host.Ready(when)) host.Hear(receiver.RightHeader(host.LastCommand()), when);
        } else if (control < 0xA0) {
            const When when = When2(control >> 3 & 3);
            if (host.Ready(when)) host.Hear(receiver.ChangedHeader(host.LastCommand(), control), when);
        } else if (control < 0xC0) {
            const When when = When5(control);
            const std::vector<Frame> frames = receiver.DataBlock();
            if (frames.empty()) host.TimeOut(tq5::kErrTimeout);
            for (const Frame& frame : frames)
                if (host.Ready(when)) host.Hear(frame, when);
        } else if (control < 0xE0) {
            const When when = When5(control);
            if (host.Ready(when)) host.Hear(receiver.Busy(), when);
        } else {
            switch (control & 3) {
            case 0: host.TimeOut(tq5::kErrTimeout); break;
            case 1: host.TimeOut(tq5::kErrErrorPassive); break;
            case 2: host.Cancel(); break;
            default:
                if (host.Ready({})) host.Cancel();
                break;
            }
        }
    }
    host.Finish();

    const auto& events = host.Events();
    if (read) {
        const Bytes& got = transfer.Data();
        if (transfer.Succeeded())
            Check(got.size() == length);
        else
            Check(got.size() < length && got.size() % TQ5::MAX_CHUNK == 0);  // complete chunks only
        CheckRead(events, got, page, address, transfer.Succeeded());
    } else if (transfer.Succeeded()) {
        if (write) {
            CheckWrite(events, bytes, page, address);
        } else {
            Check(transfer.Size() >= 0 && transfer.Size() <= 255);
            CheckSizeQuery(events, transfer.Size(), page, address);
        }
    }
    return 0;
}
