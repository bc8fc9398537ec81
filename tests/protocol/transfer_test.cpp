// The block transfer core alone: frames and times go in, frames and the
// result come out. No bus, no threads, no clock: every time is a number of
// milliseconds from the transfer's start.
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

void PrintTo(const Frame& frame, std::ostream* os) {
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

void PrintTo(TransferFailureKind kind, std::ostream* os) {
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

namespace {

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

tq5::TimePoint At(int ms) { return kStart + std::chrono::milliseconds(ms); }
int Ms(tq5::TimePoint time) {
    if (time == tq5::TimePoint::max()) return kNever;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(time - kStart).count());
}

std::string TestName(std::string name) {
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

Bytes Pattern(std::size_t length, int seed = 3) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return bytes;
}

Frame On(std::uint32_t id, const Bytes& bytes) {
    Frame frame;
    frame.id = id;
    frame.length = static_cast<std::uint8_t>(bytes.size());
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 8), frame.data.begin());
    return frame;
}

Bytes Header(int type, int sequence, int byte1, int address, int length, bool goodCrc = true) {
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
Bytes Block(const Bytes& header, const Bytes& data, bool goodCrc = true) {
    std::uint16_t crc = tq5::Crc16(data.data(), data.size(), tq5::Crc16(header.data(), 6));
    if (!goodCrc) crc ^= 0x8000;
    Bytes block = data;
    block.push_back(static_cast<std::uint8_t>(crc >> 8));
    block.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return block;
}

std::vector<Frame> InFrames(std::uint32_t id, const Bytes& bytes) {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < bytes.size(); i += 8)
        frames.push_back(On(id, Bytes(bytes.begin() + i, bytes.begin() + std::min(bytes.size(), i + 8))));
    return frames;
}

Frame Command(int type, int sequence, int page, int address, int length) {
    return On(kCommandId, Header(type, sequence, page, address, length));
}
Frame Reply(const Bytes& bytes) { return On(kReplyId, bytes); }
Frame Ack(int sequence) { return Reply(Header(2, sequence, 0, 0, 0)); }
Frame Nak(int sequence, int code) { return Reply(Header(3, sequence, code, 0, 0)); }
Frame Busy(int sequence) { return Reply(Header(4, sequence, 10, 0, 0)); }
// A receiver's report that it heard nothing for a while: busy, sequence 0,
// bytes 1-5 zero; some send a CRC, some none.
Frame Idle(bool withCrc) { return Reply(withCrc ? Header(4, 0, 0, 0, 0) : Bytes{4, 0, 0, 0, 0, 0, 0, 0}); }
Frame End() {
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

Answer After(int ms, const std::vector<Frame>& frames) {
    Answer answer;
    for (const Frame& frame : frames) answer.push_back({ms, frame});
    return answer;
}
Answer Now(const std::vector<Frame>& frames) { return After(1, frames); }
Answer Join(Answer a, const Answer& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Answer Every(int first, int period, int count, const Frame& frame) {
    Answer answer;
    for (int i = 0; i < count; ++i) answer.push_back({first + i * period, frame});
    return answer;
}

// What the receiver sends back to the frame the transfer sent (counted from 0).
using Responder = std::function<Answer(const Frame& sent, int index)>;

Responder Script(std::vector<Answer> answers) {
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
std::vector<Sent> Converse(tq5::Transfer& transfer, const Responder& respond, int cancelAt = kNever) {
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

std::vector<Frame> Real(const std::vector<Sent>& sent) {
    std::vector<Frame> frames;
    for (const Sent& s : sent)
        if (s.frame.id != tq5::kFrameEndId) frames.push_back(s.frame);
    return frames;
}

std::string Describe(const tq5::Transfer& transfer) {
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
Request WriteOne() { return Request::Write(10, 0x0020, {0x5A}); }
Request ReadFour() { return Request::Read(7, 0x0010, 4); }
Request SizeQuery() { return Request::SizeQuery(13, 0); }
Request ReadTwoChunks() { return Request::Read(7, 0, 129); }

std::vector<Frame> ReadFourReply(int sequence = 2) { return ReadReply(sequence, 7, 0x0010, kFour); }
std::vector<Frame> FirstChunkReply() { return ReadReply(2, 7, 0, Bytes(kChunks.begin(), kChunks.begin() + 128)); }

struct OutcomeCase {
    const char* name;
    Request request;
    std::vector<Answer> answers{};  // to each frame the transfer sends, in order
    std::optional<Kind> kind{};     // none: the transfer succeeds
    int code = 0;
    std::string text{};
    bool fromReceiver = false;
    Bytes data{};  // a read's bytes at the end
    int size = 0;
    tq5::Milliseconds busyLimit{10000};
    std::uint32_t quietCode = tq5::kErrTimeout;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

const char* const kWriteHeaderStep = "SendBuffer() - checking response header";
const char* const kWriteDataStep = "SendBuffer - checking data response header";
const char* const kReadHeaderStep = "ReadBuffer() - checking response header";

Frame Modified(Frame frame, const std::function<void(Frame&)>& change) {
    change(frame);
    return frame;
}

std::vector<OutcomeCase> OutcomeCases() {
    const Frame nak = Nak(2, 10);
    Frame longLast = ReadFourReply()[1];
    longLast.length = 8;
    longLast.data[6] = 0xAA;
    longLast.data[7] = 0xBB;
    const Frame emptyData = Reply({});
    return {
        // Replies the transfer takes.
        {.name = "write acknowledged", .request = WriteOne(), .answers = {Now({Ack(2)}), Now({Ack(2)})}},
        {.name = "write replies with a bad CRC are taken",
         .request = WriteOne(),
         .answers = {Now({Reply(Header(2, 2, 0, 0, 0, false))}), Now({Reply(Header(2, 2, 0, 0, 0, false))})}},
        {.name = "write busy then acknowledged",
         .request = WriteOne(),
         .answers = {Join(Now({Busy(2)}), After(101, {Ack(2)})), Now({Busy(2), Busy(2), Ack(2)})}},
        {.name = "read busy then answered",
         .request = ReadFour(),
         .answers = {Join(Every(1, 50, 3, Busy(2)), After(160, ReadFourReply()))},
         .data = kFour},
        {.name = "size query gives the length byte",
         .request = SizeQuery(),
         .answers = {Now({Reply(Header(2, 2, 13, 0, 200))})},
         .size = 200},
        {.name = "size query busy then answered",
         .request = SizeQuery(),
         .answers = {Join(Now({Busy(2)}), After(70, {Reply(Header(2, 2, 13, 0, 42))}))},
         .size = 42},
        {.name = "bytes past the data block are ignored",
         .request = ReadFour(),
         .answers = {Now({ReadFourReply()[0], longLast})},
         .data = kFour},
        {.name = "frames not of the reply identifier or kind are ignored",
         .request = ReadFour(),
         .answers = {Join(
             Now({Modified(nak, [](Frame& f) { f.id = 0x1E7; }), Modified(nak, [](Frame& f) { f.id = kCommandId; }),
                  Modified(nak, [](Frame& f) { f.extended = true; }), Modified(nak, [](Frame& f) { f.remote = true; }),
                  Modified(nak, [](Frame& f) { f.error = true; }), Modified(nak, [](Frame& f) { f.fd = true; })}),
             Now(ReadFourReply()))},
         .data = kFour},
        {.name = "a NAK heard before the data frame went is not its reply",
         .request = WriteOne(),
         .answers = {Join(Now({Ack(2)}), After(40, {Nak(2, 6)})), Now({Ack(2)})}},
        {.name = "an idle looking frame before the idle gap is busy",
         .request = ReadFour(),
         .answers = {Join(Now({Idle(false)}), Join(After(200, {Idle(true)}), After(300, ReadFourReply())))},
         .data = kFour},
        {.name = "busy replies not of idle status stay busy past the idle gap",
         .request = ReadFour(),
         .answers = {Join(
             Join(Every(100, 200, 7, Reply(Header(4, 2, 0, 0, 0))), Every(200, 200, 7, Reply(Header(4, 0, 0, 0, 1)))),
             After(1450, ReadFourReply()))},
         .data = kFour},
        {.name = "a burst of busy replies costs no time against the limit",
         .request = WriteOne(),
         .answers = {Now({Busy(2), Busy(2), Busy(2), Busy(2), Busy(2), Busy(2), Ack(2)}), Now({Ack(2)})},
         .busyLimit = 1ms},
        {.name = "two chunk read",
         .request = ReadTwoChunks(),
         .answers = {Now(FirstChunkReply()), Now(ReadReply(3, 7, 128, {kChunks[128]}))},
         .data = kChunks},

        // A NAK, and the protocol's checks in their order.
        {.name = "write header refused",
         .request = WriteOne(),
         .answers = {Now({Nak(2, 6)})},
         .kind = Kind::Nak,
         .code = 6,
         .text = "SendBuffer() - checking response header [NAK]",
         .fromReceiver = true},
        {.name = "write data refused",
         .request = WriteOne(),
         .answers = {Now({Ack(2)}), Now({Nak(2, 9)})},
         .kind = Kind::Nak,
         .code = 9,
         .text = "SendBuffer - checking data response header [NAK]",
         .fromReceiver = true},
        {.name = "a NAK code is signed",
         .request = WriteOne(),
         .answers = {Now({Nak(2, 200)})},
         .kind = Kind::Nak,
         .code = -56,
         .text = "SendBuffer() - checking response header [NAK]",
         .fromReceiver = true},
        {.name = "a NAK of another sequence is still a NAK",
         .request = ReadFour(),
         .answers = {Now({Nak(5, 10)})},
         .kind = Kind::Nak,
         .code = 10,
         .text = "ReadBuffer() - checking response header [NAK]",
         .fromReceiver = true},
        {.name = "write header acknowledged for another sequence",
         .request = WriteOne(),
         .answers = {Now({Ack(3)})},
         .kind = Kind::BadReply,
         .code = 8,
         .text = kWriteHeaderStep},
        {.name = "write header acknowledged with a length",
         .request = WriteOne(),
         .answers = {Now({Reply(Header(2, 2, 0, 0, 1))})},
         .kind = Kind::BadReply,
         .code = 5,
         .text = kWriteHeaderStep},
        {.name = "sequence is checked before length",
         .request = WriteOne(),
         .answers = {Now({Reply(Header(2, 3, 0, 0, 1))})},
         .kind = Kind::BadReply,
         .code = 8,
         .text = kWriteHeaderStep},
        {.name = "write data acknowledged for another sequence",
         .request = WriteOne(),
         .answers = {Now({Ack(2)}), Now({Ack(1)})},
         .kind = Kind::BadReply,
         .code = 8,
         .text = kWriteDataStep},
        {.name = "write data acknowledged with a length",
         .request = WriteOne(),
         .answers = {Now({Ack(2)}), Now({Reply(Header(2, 2, 0, 0, 3))})},
         .kind = Kind::BadReply,
         .code = 5,
         .text = kWriteDataStep},
        {.name = "read answered for another sequence",
         .request = ReadFour(),
         .answers = {Now(ReadFourReply(3))},
         .kind = Kind::BadReply,
         .code = 8,
         .text = kReadHeaderStep},
        {.name = "read answered with another length",
         .request = ReadFour(),
         .answers = {Now({Reply(Header(2, 2, 7, 0x10, 3))})},
         .kind = Kind::BadReply,
         .code = 5,
         .text = kReadHeaderStep},
        {.name = "length is checked before the CRC",
         .request = ReadFour(),
         .answers = {Now({Reply(Header(2, 2, 7, 0x10, 3, false))})},
         .kind = Kind::BadReply,
         .code = 5,
         .text = kReadHeaderStep},
        {.name = "read header CRC wrong",
         .request = ReadFour(),
         .answers = {Now(ReadReply(2, 7, 0x10, kFour, false))},
         .kind = Kind::BadReply,
         .code = 9,
         .text = kReadHeaderStep},
        {.name = "size query header CRC wrong",
         .request = SizeQuery(),
         .answers = {Now({Reply(Header(2, 2, 13, 0, 42, false))})},
         .kind = Kind::BadReply,
         .code = 9,
         .text = kReadHeaderStep},
        {.name = "size query answered for another sequence",
         .request = SizeQuery(),
         .answers = {Now({Reply(Header(2, 4, 13, 0, 42))})},
         .kind = Kind::BadReply,
         .code = 8,
         .text = kReadHeaderStep},
        {.name = "read data CRC wrong",
         .request = ReadFour(),
         .answers = {Now(ReadReply(2, 7, 0x10, kFour, true, false))},
         .kind = Kind::BadReply,
         .code = 9,
         .text = "ReadBuffer() - received data"},
        {.name = "read data frame without bytes",
         .request = ReadFour(),
         .answers = {Now({ReadFourReply()[0], emptyData})},
         .kind = Kind::BadReply,
         .code = 5,
         .text = "ReadBuffer() - too few data bytes received"},
        {.name = "a failed second chunk keeps the first",
         .request = ReadTwoChunks(),
         .answers = {Now(FirstChunkReply()), Now(ReadReply(3, 7, 128, {kChunks[128]}, true, false))},
         .kind = Kind::BadReply,
         .code = 9,
         .text = "ReadBuffer() - received data",
         .data = Bytes(kChunks.begin(), kChunks.begin() + 128)},

        // Nothing, or nothing more, within the reply time-out.
        {.name = "write header unanswered",
         .request = WriteOne(),
         .kind = Kind::NoReply,
         .code = static_cast<int>(tq5::kErrTimeout),
         .text = "SendBuffer() - reading command response header"},
        {.name = "write data unanswered",
         .request = WriteOne(),
         .answers = {Now({Ack(2)})},
         .kind = Kind::NoReply,
         .code = static_cast<int>(tq5::kErrTimeout),
         .text = "SendBuffer - reading data response header"},
        {.name = "read header unanswered",
         .request = ReadFour(),
         .kind = Kind::NoReply,
         .code = static_cast<int>(tq5::kErrTimeout),
         .text = "ReadBuffer() - reading response header"},
        {.name = "read data unanswered",
         .request = ReadFour(),
         .answers = {Now({ReadFourReply()[0]})},
         .kind = Kind::NoReply,
         .code = static_cast<int>(tq5::kErrTimeout),
         .text = "ReadBuffer() - reading data"},
        {.name = "size query unanswered",
         .request = SizeQuery(),
         .kind = Kind::NoReply,
         .code = static_cast<int>(tq5::kErrTimeout),
         .text = "ReadBuffer() - reading response header"},
        {.name = "quiet while the controller is error passive",
         .request = ReadFour(),
         .kind = Kind::NoReply,
         .code = static_cast<int>(tq5::kErrErrorPassive),
         .text = "ReadBuffer() - reading response header",
         .quietCode = tq5::kErrErrorPassive},

        // Busy for good, and a receiver that never heard the command.
        {.name = "write stays busy",
         .request = WriteOne(),
         .answers = {Every(1, 50, 100, Busy(2))},
         .kind = Kind::StayedBusy,
         .text = kWriteHeaderStep,
         .busyLimit = 200ms},
        {.name = "read stays busy",
         .request = ReadFour(),
         .answers = {Every(1, 50, 100, Busy(2))},
         .kind = Kind::StayedBusy,
         .text = kReadHeaderStep,
         .busyLimit = 200ms},
        {.name = "write unheard",
         .request = WriteOne(),
         .answers = {Every(100, 100, 20, Idle(false))},
         .kind = Kind::Unheard,
         .text = kWriteHeaderStep},
        {.name = "read unheard, idle status with a CRC",
         .request = ReadFour(),
         .answers = {Every(100, 100, 20, Idle(true))},
         .kind = Kind::Unheard,
         .text = kReadHeaderStep},
        {.name = "write data unheard",
         .request = WriteOne(),
         .answers = {Now({Ack(2)}), Every(100, 100, 20, Idle(false))},
         .kind = Kind::Unheard,
         .text = kWriteDataStep},
    };
}

class Outcomes : public testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcomes, EndAsTheRepliesSay) {
    const OutcomeCase& c = GetParam();
    tq5::SequenceNumber sequence;
    tq5::TransferTiming timing;
    timing.busyLimit = c.busyLimit;
    tq5::Transfer transfer(c.request, kBase, sequence, timing);
    transfer.NoteQuietCode(c.quietCode);
    Converse(transfer, Script(c.answers));
    ASSERT_TRUE(transfer.Done());
    if (!c.kind) {
        EXPECT_TRUE(transfer.Succeeded()) << Describe(transfer);
    } else {
        EXPECT_FALSE(transfer.Succeeded());
        ASSERT_TRUE(transfer.Failure()) << Describe(transfer);
        EXPECT_EQ(transfer.Failure()->kind, *c.kind);
        EXPECT_EQ(transfer.Failure()->code, c.code);
        EXPECT_EQ(transfer.Failure()->text, c.text);
        EXPECT_EQ(transfer.Failure()->fromReceiver, c.fromReceiver);
    }
    EXPECT_EQ(transfer.Data(), c.data);
    EXPECT_EQ(transfer.Size(), c.size);
    EXPECT_EQ(transfer.NextDeadline(), tq5::TimePoint::max());
}

INSTANTIATE_TEST_SUITE_P(Transfers, Outcomes, testing::ValuesIn(OutcomeCases()),
                         [](const auto& info) { return TestName(info.param.name); });

// Inputs one at a time, and what comes out after each.
enum class In { Start, Hear, Time, Cancel };

struct Step {
    int at;
    In input;
    std::vector<Frame> heard;  // for Hear, all at `at`
    std::vector<Frame> out;
    int deadline;                    // kNever once done (and before the start)
    const char* progress = nullptr;  // checked when given
};

struct StepCase {
    const char* name;
    Request request;
    std::vector<Step> steps;
    std::optional<Kind> failure{};  // none: succeeded at the last step
    std::string text{};
    Bytes data{};
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

Frame DataFrame(const Frame& header, const Bytes& data) {
    const Bytes bytes(header.data.begin(), header.data.end());
    return InFrames(kCommandId, Block(bytes, data)).at(0);
}

std::vector<StepCase> StepCases() {
    const Frame writeHeader = Command(1, 2, 10, 0x20, 1);
    const Frame writeData = DataFrame(writeHeader, {0x5A});
    const Frame readHeader = Command(0, 2, 7, 0x10, 4);
    const auto reply = ReadFourReply();
    const auto twelveBytes = ReadReply(2, 7, 0x10, Pattern(12));
    return {
        {"write waits the gap after each frame and 50 ms before each acknowledgement",
         WriteOne(),
         {{0, In::Start, {}, {writeHeader}, 10, "SendBuffer() - sending command header"},
          {5, In::Hear, {Ack(2)}, {}, 10},
          {9, In::Time, {}, {}, 10},
          {10, In::Time, {}, {End()}, 60},
          {59, In::Time, {}, {}, 60},
          {60, In::Time, {}, {writeData}, 70, "SendBuffer() - sending data"},
          {70, In::Time, {}, {End()}, 120},
          {120, In::Time, {}, {}, 370, "SendBuffer - reading data response header"},
          {200, In::Hear, {Ack(2)}, {}, kNever}}},
        {"read awaits the reply for the reply time-out, renewed by each frame",
         Request::Read(7, 0x10, 12),
         {{0, In::Start, {}, {Command(0, 2, 7, 0x10, 12)}, 10, "ReadBuffer() - sending command header"},
          {10, In::Time, {}, {End()}, 260, "ReadBuffer() - reading response header"},
          {100, In::Hear, {twelveBytes[0]}, {}, 350, "ReadBuffer() - reading data"},
          {349, In::Time, {}, {}, 350},
          {349, In::Hear, {twelveBytes[1]}, {}, 599},
          {598, In::Time, {}, {}, 599},
          {598, In::Hear, {twelveBytes[2]}, {}, kNever}},
         {},
         "",
         Pattern(12)},
        {"read data time-out",
         ReadFour(),
         {{0, In::Start, {}, {readHeader}, 10},
          {10, In::Time, {}, {End()}, 260},
          {100, In::Hear, {reply[0]}, {}, 350},
          {350, In::Time, {}, {}, kNever}},
         Kind::NoReply,
         "ReadBuffer() - reading data"},
        {"frames heard before the start are not the reply, those in the gap are",
         ReadFour(),
         {{0, In::Hear, {Nak(2, 10)}, {}, kNever},
          {0, In::Start, {}, {readHeader}, 10},
          {5, In::Hear, reply, {}, 10},
          {10, In::Time, {}, {End()}, kNever}},
         {},
         "",
         kFour},
        {"a busy reply waits 50 ms, then the reply time-out again",
         ReadFour(),
         {{0, In::Start, {}, {readHeader}, 10},
          {5, In::Hear, {Busy(2)}, {}, 10},
          {10, In::Time, {}, {End()}, 60},
          {60, In::Time, {}, {}, 310},
          {100, In::Hear, reply, {}, kNever}},
         {},
         "",
         kFour},
        {"the next chunk's header follows the end marker",
         ReadTwoChunks(),
         {{0, In::Start, {}, {Command(0, 2, 7, 0, 128)}, 10},
          {5, In::Hear, FirstChunkReply(), {}, 10},
          {10, In::Time, {}, {End(), Command(0, 3, 7, 128, 1)}, 20},
          {20, In::Time, {}, {End()}, 270},
          {30, In::Hear, ReadReply(3, 7, 128, {kChunks[128]}), {}, kNever}},
         {},
         "",
         kChunks},
        {"nothing comes out once cancelled",
         WriteOne(),
         {{0, In::Start, {}, {writeHeader}, 10},
          {5, In::Hear, {Ack(2)}, {}, 10},
          {6, In::Cancel, {}, {}, kNever},
          {10, In::Time, {}, {}, kNever},
          {60, In::Time, {}, {}, kNever},
          {61, In::Hear, {Ack(2)}, {}, kNever}},
         Kind::Cancelled,
         "SendBuffer() - sending command header"},
    };
}

class Steps : public testing::TestWithParam<StepCase> {};

TEST_P(Steps, GiveTheirFramesAndDeadlines) {
    const StepCase& c = GetParam();
    tq5::SequenceNumber sequence;
    tq5::Transfer transfer(c.request, kBase, sequence);
    for (const Step& step : c.steps) {
        SCOPED_TRACE(testing::Message() << "at " << step.at << " ms");
        const tq5::TimePoint now = At(step.at);
        switch (step.input) {
        case In::Start: transfer.Start(now); break;
        case In::Hear:
            for (const Frame& frame : step.heard) transfer.OnFrame(frame, now);
            break;
        case In::Time: transfer.OnTime(now); break;
        case In::Cancel: transfer.Cancel(); break;
        }
        std::vector<Frame> out;
        while (const auto frame = transfer.TakeFrame()) out.push_back(*frame);
        EXPECT_EQ(out, step.out);
        EXPECT_EQ(Ms(transfer.NextDeadline()), step.deadline);
        if (step.progress) {
            EXPECT_EQ(transfer.Progress(), step.progress);
        }
    }
    ASSERT_TRUE(transfer.Done());
    if (c.failure) {
        ASSERT_TRUE(transfer.Failure());
        EXPECT_EQ(transfer.Failure()->kind, *c.failure);
        EXPECT_EQ(transfer.Failure()->text, c.text);
    } else {
        EXPECT_TRUE(transfer.Succeeded()) << Describe(transfer);
    }
    EXPECT_EQ(transfer.Data(), c.data);
}

INSTANTIATE_TEST_SUITE_P(Transfers, Steps, testing::ValuesIn(StepCases()),
                         [](const auto& info) { return TestName(info.param.name); });

// A CAN failure during a wait names the step the wait belongs to.
TEST(TransferProgress, NamesTheReplyAwaitedDuringTheWaitsBeforeIt) {
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        int at;  // a moment inside a wait
        const char* progress;
    };
    const Case cases[] = {
        {"before the header's acknowledgement", {}, 30, "SendBuffer() - reading command response header"},
        {"before a data frame's acknowledgement", {Now({Ack(2)})}, 100, "SendBuffer - reading data response header"},
        {"after a busy reply", {Now({Busy(2)})}, 80, "SendBuffer() - reading command response header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tq5::SequenceNumber sequence;
        tq5::Transfer transfer(WriteOne(), kBase, sequence);
        // A cancel stops the conversation at that moment and leaves the step as it was.
        Converse(transfer, Script(c.answers), c.at);
        ASSERT_TRUE(transfer.Failure()) << Describe(transfer);
        EXPECT_EQ(transfer.Progress(), c.progress);
    }
}

struct CancelCase {
    const char* name;
    Request request;
    std::vector<Answer> answers;
    int cancelAt;
    std::size_t framesSent;
    Bytes kept;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

std::vector<CancelCase> CancelCases() {
    return {
        {"write in the header's gap", WriteOne(), {Now({Ack(2)}), Now({Ack(2)})}, 5, 1, {}},
        {"write before the header's acknowledgement", WriteOne(), {Now({Ack(2)}), Now({Ack(2)})}, 30, 1, {}},
        {"write awaiting a late acknowledgement", WriteOne(), {After(200, {Ack(2)})}, 100, 1, {}},
        {"write in a busy wait", WriteOne(), {Join(Now({Busy(2)}), After(200, {Ack(2)}))}, 80, 1, {}},
        {"write in the data frame's gap", WriteOne(), {Now({Ack(2)}), Now({Ack(2)})}, 65, 2, {}},
        {"write before the data's acknowledgement", WriteOne(), {Now({Ack(2)}), Now({Ack(2)})}, 100, 2, {}},
        {"read awaiting the reply", ReadFour(), {After(200, ReadFourReply())}, 100, 1, {}},
        {"read between data frames",
         Request::Read(7, 0x10, 20),
         {[] {
             const auto reply = ReadReply(2, 7, 0x10, Pattern(20));
             return Join(Now({reply[0], reply[1], reply[2]}), After(200, {reply[3]}));
         }()},
         100,
         1,
         {}},
        {"read in its second chunk",
         ReadTwoChunks(),
         {Now(FirstChunkReply())},
         100,
         2,
         Bytes(kChunks.begin(), kChunks.begin() + 128)},
        {"size query awaiting the reply", SizeQuery(), {}, 100, 1, {}},
    };
}

class Cancels : public testing::TestWithParam<CancelCase> {};

TEST_P(Cancels, EndTheTransferThereAndNothingMoreComesOut) {
    const CancelCase& c = GetParam();
    tq5::SequenceNumber sequence;
    tq5::Transfer transfer(c.request, kBase, sequence);
    const auto sent = Converse(transfer, Script(c.answers), c.cancelAt);
    ASSERT_TRUE(transfer.Failure()) << Describe(transfer);
    EXPECT_EQ(transfer.Failure()->kind, Kind::Cancelled);
    EXPECT_EQ(transfer.Failure()->code, 0);
    EXPECT_FALSE(transfer.Failure()->fromReceiver);
    EXPECT_EQ(Real(sent).size(), c.framesSent);
    EXPECT_EQ(transfer.Data(), c.kept);

    // The replies it waited for, and the time, change nothing now.
    for (const Timed& t : Join(Now({Ack(2)}), Now(ReadFourReply()))) transfer.OnFrame(t.frame, At(c.cancelAt + 1));
    transfer.OnTime(At(c.cancelAt + 5000));
    EXPECT_FALSE(transfer.TakeFrame());
    EXPECT_EQ(transfer.NextDeadline(), tq5::TimePoint::max());
    EXPECT_EQ(transfer.Failure()->kind, Kind::Cancelled);
}

INSTANTIATE_TEST_SUITE_P(Transfers, Cancels, testing::ValuesIn(CancelCases()),
                         [](const auto& info) { return TestName(info.param.name); });

TEST(TransferCancel, AfterTheEndChangesNothing) {
    tq5::SequenceNumber sequence;
    tq5::Transfer transfer(ReadFour(), kBase, sequence);
    Converse(transfer, Script({Now(ReadFourReply())}));
    ASSERT_TRUE(transfer.Succeeded()) << Describe(transfer);
    transfer.Cancel();
    EXPECT_TRUE(transfer.Succeeded());
    EXPECT_FALSE(transfer.Failure());
    EXPECT_EQ(transfer.Data(), kFour);
}

// Busy replies already heard are taken one after the other; one heard alone
// waits 50 ms for the next.
TEST(TransferBusy, HeldRepliesAreTakenAtOnceAndALoneOneWaits) {
    struct Case {
        const char* name;
        Answer answer;  // to the header of a one-byte write
        int dataFrameAt;
    };
    const Case cases[] = {
        {"acknowledged at once", Now({Ack(2)}), 60},
        {"a burst of busy replies with the acknowledgement", Now({Busy(2), Busy(2), Busy(2), Ack(2)}), 60},
        {"one busy reply, the acknowledgement a wait later", Join(Now({Busy(2)}), After(61, {Ack(2)})), 110},
        {"busy replies a wait apart", Join(Every(1, 60, 2, Busy(2)), After(121, {Ack(2)})), 160},
        {"the acknowledgement late after a busy reply", Join(Now({Busy(2)}), After(200, {Ack(2)})), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tq5::SequenceNumber sequence;
        tq5::Transfer transfer(WriteOne(), kBase, sequence);
        const auto sent = Converse(transfer, Script({c.answer, Now({Ack(2)})}));
        EXPECT_TRUE(transfer.Succeeded()) << Describe(transfer);
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(sent[2].frame.id, kCommandId);
        EXPECT_EQ(sent[2].at, c.dataFrameAt);
    }
}

// Each step of a ten-byte write (header, two data frames) is answered busy
// for 150 ms, each busy reply just after the wait for it: the limit counts
// the steps together, not each alone.
TEST(TransferBusy, TheLimitHoldsForTheWholeTransfer) {
    struct Case {
        int limitMs;
        bool succeeds;
        std::size_t framesSent;
        const char* text;
    };
    const Case cases[] = {
        {200, false, 2, kWriteDataStep},
        {400, false, 3, kWriteDataStep},
        {500, true, 3, ""},
    };
    const Answer busyThenAck = Join(Join(Now({Busy(2)}), Every(61, 50, 2, Busy(2))), After(161, {Ack(2)}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limitMs);
        tq5::SequenceNumber sequence;
        tq5::TransferTiming timing;
        timing.busyLimit = std::chrono::milliseconds(c.limitMs);
        tq5::Transfer transfer(Request::Write(7, 0, Pattern(10)), kBase, sequence, timing);
        const auto sent = Converse(transfer, Script({busyThenAck, busyThenAck, busyThenAck}));
        EXPECT_EQ(transfer.Succeeded(), c.succeeds) << Describe(transfer);
        EXPECT_EQ(Real(sent).size(), c.framesSent);
        if (!c.succeeds) {
            ASSERT_TRUE(transfer.Failure());
            EXPECT_EQ(transfer.Failure()->kind, Kind::StayedBusy);
            EXPECT_EQ(transfer.Failure()->text, c.text);
        }
    }
}

// A receiver that takes every command: it acknowledges a write's header and
// data frames and answers a read from a memory of 16-bit addresses.
class GoodReceiver {
public:
    static constexpr int kPageSize = 42;

    GoodReceiver() : memory(0x10000) {
        for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }

    Responder Responds() {
        return [this](const Frame& sent, int) { return AnswerTo(sent); };
    }

    Answer AnswerTo(const Frame& sent) {
        if (writeLeft_ > 0) {
            blocks.back().insert(blocks.back().end(), sent.data.begin(), sent.data.begin() + sent.length);
            dataFrames.back().push_back(sent.length);
            writeLeft_ -= sent.length;
            if (writeLeft_ <= 0)
                for (int i = 0; i < writeLength_; ++i)
                    memory[(writeAddress_ + i) & 0xFFFF] = blocks.back()[static_cast<std::size_t>(i)];
            return Now({Ack(sequence_)});
        }
        headers.push_back(sent);
        const auto& d = sent.data;
        sequence_ = d[0] >> 4;
        const int address = d[3] << 8 | d[4];
        const int length = d[5];
        if ((d[0] & 0x0F) == 1) {
            writeAddress_ = address;
            writeLength_ = length;
            writeLeft_ = length + 2;
            blocks.emplace_back();
            dataFrames.emplace_back();
            return Now({Ack(sequence_)});
        }
        if (length == 0) return Now({Reply(Header(2, sequence_, d[1], address, kPageSize))});
        Bytes bytes;
        for (int i = 0; i < length; ++i) bytes.push_back(memory[(address + i) & 0xFFFF]);
        return Now(ReadReply(sequence_, d[1], address, bytes));
    }

    std::vector<std::uint8_t> memory;
    std::vector<Frame> headers;
    std::vector<Bytes> blocks;                 // each written chunk's data block as it came
    std::vector<std::vector<int>> dataFrames;  // the lengths of its frames

private:
    int sequence_ = 0;
    int writeAddress_ = 0;
    int writeLength_ = 0;
    int writeLeft_ = 0;
};

struct Chunk {
    int address;
    int length;
    int dataFrames;  // of a write
};

struct ChunkCase {
    const char* name;
    std::uint16_t address;
    std::uint16_t length;
    std::vector<Chunk> chunks;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

const ChunkCase kChunkCases[] = {
    {"59 bytes", 0x0000, 59, {{0x0000, 59, 8}}},
    {"128 bytes are one chunk", 0x0010, 128, {{0x0010, 128, 17}}},
    {"129 bytes are two", 0x0010, 129, {{0x0010, 128, 17}, {0x0090, 1, 1}}},
    {"the address wraps", 0xFFC0, 200, {{0xFFC0, 128, 17}, {0x0040, 72, 10}}},
};

class Chunking : public testing::TestWithParam<ChunkCase> {};

TEST_P(Chunking, WritesSplitIntoChunksAndFrames) {
    const ChunkCase& c = GetParam();
    GoodReceiver receiver;
    tq5::SequenceNumber sequence;
    const Bytes data = Pattern(c.length, 17);
    tq5::Transfer transfer(Request::Write(10, c.address, data), kBase, sequence);
    const auto sent = Converse(transfer, receiver.Responds());
    EXPECT_TRUE(transfer.Succeeded()) << Describe(transfer);

    ASSERT_EQ(receiver.headers.size(), c.chunks.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
        SCOPED_TRACE(i);
        const Chunk& chunk = c.chunks[i];
        const Bytes header = Header(1, static_cast<int>(i) + 2, 10, chunk.address, chunk.length);
        EXPECT_EQ(receiver.headers[i], On(kCommandId, header));
        const Bytes slice(data.begin() + static_cast<std::ptrdiff_t>(offset),
                          data.begin() + static_cast<std::ptrdiff_t>(offset) + chunk.length);
        EXPECT_EQ(receiver.blocks[i], Block(header, slice));
        std::vector<int> lengths(static_cast<std::size_t>(chunk.dataFrames), 8);
        lengths.back() = chunk.length + 2 - 8 * (chunk.dataFrames - 1);
        EXPECT_EQ(receiver.dataFrames[i], lengths);
        offset += static_cast<std::size_t>(chunk.length);
    }
    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(receiver.memory[(c.address + i) & 0xFFFF], data[i]) << "byte " << i;

    // Every frame is followed by its end marker once its gap has passed.
    ASSERT_EQ(sent.size() % 2, 0u);
    for (std::size_t i = 0; i < sent.size(); i += 2) {
        EXPECT_EQ(sent[i].frame.id, kCommandId);
        EXPECT_EQ(sent[i + 1].frame, End());
        EXPECT_EQ(sent[i + 1].at, sent[i].at + 10);
    }
}

TEST_P(Chunking, ReadsSplitIntoChunks) {
    const ChunkCase& c = GetParam();
    GoodReceiver receiver;
    tq5::SequenceNumber sequence;
    tq5::Transfer transfer(Request::Read(6, c.address, c.length), kBase, sequence);
    const auto sent = Converse(transfer, receiver.Responds());
    EXPECT_TRUE(transfer.Succeeded()) << Describe(transfer);

    std::vector<Frame> headers;
    for (std::size_t i = 0; i < c.chunks.size(); ++i)
        headers.push_back(Command(0, static_cast<int>(i) + 2, 6, c.chunks[i].address, c.chunks[i].length));
    EXPECT_EQ(Real(sent), headers);
    Bytes expected;
    for (std::size_t i = 0; i < c.length; ++i) expected.push_back(receiver.memory[(c.address + i) & 0xFFFF]);
    EXPECT_EQ(transfer.Data(), expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, Chunking, testing::ValuesIn(kChunkCases),
                         [](const auto& info) { return TestName(info.param.name); });

TEST(SequenceNumber, Runs2To15Then1AndNeverZero) {
    tq5::SequenceNumber sequence;
    std::vector<int> numbers;
    for (int i = 0; i < 16; ++i) numbers.push_back(sequence.Next());
    EXPECT_EQ(numbers, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2}));
    EXPECT_EQ(int{sequence.Last()}, 2);
}

int HeaderSequence(const Frame& header) { return header.data[0] >> 4; }

TEST(SequenceNumber, EveryHeaderTakesTheNextNumber) {
    GoodReceiver receiver;
    tq5::SequenceNumber sequence;
    std::vector<int> numbers;
    for (int i = 0; i < 16; ++i) {
        tq5::Transfer transfer(SizeQuery(), kBase, sequence);
        const auto sent = Converse(transfer, receiver.Responds());
        EXPECT_TRUE(transfer.Succeeded()) << Describe(transfer);
        EXPECT_EQ(transfer.Size(), GoodReceiver::kPageSize);
        for (const Frame& frame : Real(sent)) numbers.push_back(HeaderSequence(frame));
    }
    EXPECT_EQ(numbers, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2}));
}

TEST(SequenceNumber, AFailedTransferUsedItsNumberAndAnEmptyWriteTakesNone) {
    tq5::SequenceNumber sequence;
    tq5::Transfer unanswered(ReadFour(), kBase, sequence);
    const auto first = Converse(unanswered, Script({}));
    ASSERT_TRUE(unanswered.Failure());
    EXPECT_EQ(unanswered.Failure()->kind, Kind::NoReply);
    ASSERT_EQ(Real(first).size(), 1u);
    EXPECT_EQ(HeaderSequence(Real(first)[0]), 2);

    tq5::Transfer empty(Request::Write(10, 0, {}), kBase, sequence);
    empty.Start(kStart);
    EXPECT_TRUE(empty.Succeeded());
    EXPECT_FALSE(empty.TakeFrame());
    EXPECT_EQ(empty.NextDeadline(), tq5::TimePoint::max());
    EXPECT_EQ(empty.FramesSent(), 0);

    GoodReceiver receiver;
    tq5::Transfer next(Request::Write(10, 0, Pattern(129)), kBase, sequence);
    const auto sent = Converse(next, receiver.Responds());
    EXPECT_TRUE(next.Succeeded()) << Describe(next);
    ASSERT_EQ(receiver.headers.size(), 2u);
    EXPECT_EQ(HeaderSequence(receiver.headers[0]), 3);
    EXPECT_EQ(HeaderSequence(receiver.headers[1]), 4);
    EXPECT_EQ(next.FramesSent(), static_cast<int>(Real(sent).size()));
}

}  // namespace
