// What the transfer tests share: the receiver's frames built by hand, a
// conversation that plays a script of replies against a transfer in time of
// its own, and how a failed expectation prints a transfer.
#pragma once

#include "protocol/transfer.h"

#include "protocol/crc16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iomanip>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

namespace tq5 {

inline void PrintTo(const Frame& frame, std::ostream* os) {
    if (frame.id == kFrameEndId) {
        *os << "end marker";
        return;
    }
    *os << "0x" << std::hex << frame.id << " [" << std::dec << int{frame.length} << "]";
    for (int i = 0; i < std::min<int>(frame.length, 8); ++i)
        *os << ' ' << std::hex << std::setw(2) << std::setfill('0') << int{frame.data[i]};
    *os << std::dec << std::setfill(' ');
    if (frame.extended) *os << " extended";
    if (frame.remote) *os << " remote";
    if (frame.error) *os << " error";
    if (frame.fd) *os << " fd";
}

inline void PrintTo(TransferFailureKind kind, std::ostream* os) {
    switch (kind) {
    case TransferFailureKind::Nak: *os << "Nak"; break;
    case TransferFailureKind::BadReply: *os << "BadReply"; break;
    case TransferFailureKind::NoReply: *os << "NoReply"; break;
    case TransferFailureKind::StayedBusy: *os << "StayedBusy"; break;
    case TransferFailureKind::Unheard: *os << "Unheard"; break;
    case TransferFailureKind::Cancelled: *os << "Cancelled"; break;
    }
}

}  // namespace tq5

namespace transfertest {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using tq5::Frame;
using Kind = tq5::TransferFailureKind;
using Request = tq5::TransferRequest;

constexpr std::uint32_t kBase = 0x4E4;
constexpr std::uint32_t kCommandId = kBase + 2;
constexpr std::uint32_t kReplyId = kBase + 3;
constexpr int kNever = -1;  // a deadline once the transfer is done
const tq5::TimePoint kStart = tq5::TimePoint{} + 1h;

inline tq5::TimePoint At(int ms) { return kStart + std::chrono::milliseconds(ms); }
inline int Ms(tq5::TimePoint time) {
    if (time == tq5::TimePoint::max()) return kNever;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(time - kStart).count());
}

inline std::string TestName(std::string name) {
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

inline Bytes Pattern(std::size_t length, int seed = 3) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return bytes;
}

inline Frame On(std::uint32_t id, const Bytes& bytes) {
    Frame frame;
    frame.id = id;
    frame.length = static_cast<std::uint8_t>(bytes.size());
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 8), frame.data.begin());
    return frame;
}

inline Bytes Header(int type, int sequence, int byte1, int address, int length, bool goodCrc = true) {
    Bytes header = {static_cast<std::uint8_t>(type | sequence << 4),
                    static_cast<std::uint8_t>(byte1),
                    0,
                    static_cast<std::uint8_t>(address >> 8),
                    static_cast<std::uint8_t>(address & 0xFF),
                    static_cast<std::uint8_t>(length)};
    std::uint16_t crc = tq5::Crc16(header.data(), 6);
    if (!goodCrc) crc ^= 0x0101;
    header.push_back(static_cast<std::uint8_t>(crc >> 8));
    header.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return header;
}

// The bytes of a chunk, then their CRC carried on from the header's.
inline Bytes Block(const Bytes& header, const Bytes& data, bool goodCrc = true) {
    std::uint16_t crc = tq5::Crc16(data.data(), data.size(), tq5::Crc16(header.data(), 6));
    if (!goodCrc) crc ^= 0x8000;
    Bytes block = data;
    block.push_back(static_cast<std::uint8_t>(crc >> 8));
    block.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return block;
}

inline std::vector<Frame> InFrames(std::uint32_t id, const Bytes& bytes) {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < bytes.size(); i += 8)
        frames.push_back(On(id, Bytes(bytes.begin() + i, bytes.begin() + std::min(bytes.size(), i + 8))));
    return frames;
}

inline Frame Command(int type, int sequence, int page, int address, int length) {
    return On(kCommandId, Header(type, sequence, page, address, length));
}
inline Frame Reply(const Bytes& bytes) { return On(kReplyId, bytes); }
inline Frame Ack(int sequence) { return Reply(Header(2, sequence, 0, 0, 0)); }
inline Frame Nak(int sequence, int code) { return Reply(Header(3, sequence, code, 0, 0)); }
inline Frame Busy(int sequence) { return Reply(Header(4, sequence, 10, 0, 0)); }
// A receiver's report that it heard nothing for a while: busy, sequence 0,
// bytes 1-5 zero; some send a CRC, some none.
inline Frame Idle(bool withCrc) { return Reply(withCrc ? Header(4, 0, 0, 0, 0) : Bytes{4, 0, 0, 0, 0, 0, 0, 0}); }
inline Frame End() {
    Frame end;
    end.id = tq5::kFrameEndId;
    return end;
}

// A read chunk's answer: the response header, then the data block in frames of 8.
std::vector<Frame> ReadReply(int sequence, int page, int address, const Bytes& data, bool goodHeaderCrc = true,
                             bool goodDataCrc = true) {
    const Bytes header = Header(2, sequence, page, address, static_cast<int>(data.size()), goodHeaderCrc);
    std::vector<Frame> frames = {Reply(header)};
    for (const Frame& frame : InFrames(kReplyId, Block(header, data, goodDataCrc))) frames.push_back(frame);
    return frames;
}

// A frame the receiver sends back, this long after the frame it answers.
struct Timed {
    int after;
    Frame frame;
};
using Answer = std::vector<Timed>;

inline Answer After(int ms, const std::vector<Frame>& frames) {
    Answer answer;
    for (const Frame& frame : frames) answer.push_back({ms, frame});
    return answer;
}
inline Answer Now(const std::vector<Frame>& frames) { return After(1, frames); }
inline Answer Join(Answer a, const Answer& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Answer Every(int first, int period, int count, const Frame& frame) {
    Answer answer;
    for (int i = 0; i < count; ++i) answer.push_back({first + i * period, frame});
    return answer;
}

// What the receiver sends back to the frame the transfer sent (counted from 0).
using Responder = std::function<Answer(const Frame& sent, int index)>;

inline Responder Script(std::vector<Answer> answers) {
    return [answers = std::move(answers)](const Frame&, int index) {
        return index < static_cast<int>(answers.size()) ? answers[static_cast<std::size_t>(index)] : Answer{};
    };
}

struct Sent {
    int at;
    Frame frame;
};

// Drives a transfer as its host does: what it gives goes on the bus, the
// answers come back after their delays, and time moves to whichever of them
// and the transfer's deadline comes first. A cancel request comes at cancelAt.
inline std::vector<Sent> Converse(tq5::Transfer& transfer, const Responder& respond, int cancelAt = kNever) {
    std::vector<Sent> sent;
    std::multimap<tq5::TimePoint, Frame> coming;
    int index = 0;
    const auto take = [&](tq5::TimePoint now) {
        while (const auto frame = transfer.TakeFrame()) {
            sent.push_back({Ms(now), *frame});
            if (frame->id == tq5::kFrameEndId) continue;
            for (const Timed& t : respond(*frame, index))
                coming.emplace(now + std::chrono::milliseconds(t.after), t.frame);
            ++index;
        }
    };
    transfer.Start(kStart);
    take(kStart);
    for (int steps = 0; !transfer.Done(); ++steps) {
        if (steps > 100000) {
            ADD_FAILURE() << "the transfer never ends";
            break;
        }
        tq5::TimePoint next = transfer.NextDeadline();
        if (!coming.empty()) next = std::min(next, coming.begin()->first);
        if (cancelAt != kNever) next = std::min(next, At(cancelAt));
        if (next == tq5::TimePoint::max()) {
            ADD_FAILURE() << "the transfer waits for nothing";
            break;
        }
        while (!coming.empty() && coming.begin()->first <= next) {
            transfer.OnFrame(coming.begin()->second, next);
            coming.erase(coming.begin());
            take(next);
        }
        transfer.OnTime(next);
        take(next);
        if (cancelAt != kNever && next >= At(cancelAt)) {
            transfer.Cancel();
            cancelAt = kNever;
            take(next);
        }
    }
    return sent;
}

inline std::vector<Frame> Real(const std::vector<Sent>& sent) {
    std::vector<Frame> frames;
    for (const Sent& s : sent)
        if (s.frame.id != tq5::kFrameEndId) frames.push_back(s.frame);
    return frames;
}

inline std::string Describe(const tq5::Transfer& transfer) {
    if (!transfer.Done()) return "not done";
    const auto& failure = transfer.Failure();
    if (!failure) return "succeeded";
    std::ostringstream text;
    tq5::PrintTo(failure->kind, &text);
    text << " " << failure->code << " \"" << failure->text << "\"";
    return text.str();
}

const Bytes kFour = {1, 2, 3, 4};
const Bytes kChunks = Pattern(129, 11);

// The rows' transfers; the first header of a fresh counter carries 2.
inline Request WriteOne() { return Request::Write(10, 0x0020, {0x5A}); }
inline Request ReadFour() { return Request::Read(7, 0x0010, 4); }
inline Request SizeQuery() { return Request::SizeQuery(13, 0); }
inline Request ReadTwoChunks() { return Request::Read(7, 0, 129); }

inline std::vector<Frame> ReadFourReply(int sequence = 2) { return ReadReply(sequence, 7, 0x0010, kFour); }
inline std::vector<Frame> FirstChunkReply() {
    return ReadReply(2, 7, 0, Bytes(kChunks.begin(), kChunks.begin() + 128));
}

// The steps a failure names, as the link words them.
inline const char* const kWriteHeaderStep = "SendBuffer() - checking response header";
inline const char* const kWriteDataStep = "SendBuffer - checking data response header";
inline const char* const kReadHeaderStep = "ReadBuffer() - checking response header";

}  // namespace transfertest
