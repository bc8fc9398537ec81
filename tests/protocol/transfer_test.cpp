// The block transfer core alone: frames and times go in, frames and the
// result come out. No bus, no threads, no clock: every time is a number of
// milliseconds from the transfer's start.
#include "tests/protocol/transfer_fixture.h"

namespace {

using namespace transfertest;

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

}  // namespace
