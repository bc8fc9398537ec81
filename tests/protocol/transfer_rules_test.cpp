// The block transfer core: cancel at every step, busy replies and their
// limit, chunks and the sequence number.
#include "tests/protocol/transfer_fixture.h"

namespace {

using namespace transfertest;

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
