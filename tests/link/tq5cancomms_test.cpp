/*
 * Checks the exact bytes TQ5CanComms puts on the CAN bus, the replies it accepts, the errors it
 * raises and the waits it makes, all against a scripted driver instead of hardware. A test opens a
 * link through the fixture, supplies answers as queued replies or as a responder function, runs a
 * read or write, and then inspects what the script recorded. Waits are only noted by a hook, so
 * timeouts of many seconds run at once. The sequence counter belongs to the program, not to a
 * link, so the fixture resets it before each test; expected headers therefore start at sequence 2.
 */
#include "link/tq5cancomms.h"

#include "tests/link/fakedevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <numeric>
#include <optional>
#include <thread>
#include <variant>

namespace {

using namespace linktest;

// Requests are expected on this base plus 2 (0x4E6) and replies are read on the base plus 3
// (0x4E7).
constexpr DWORD kBase = 0x4E4;

// Gives each test a fresh driver, an empty list of waits and a reset sequence counter. The script
// pointer refers into the driver, so it is usable only while the fixture holds the driver.
class CommsTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver = std::make_shared<FakeDriver>();
        script = driver->script.get();
        {
            std::lock_guard lock(sleepMutex);
            sleeps.clear();
        }
        win32::testing::Reset();
        win32::RegisterDevice("Lnk470", driver);
        // The hook captures this, so it must not be called after the fixture is gone. It returns
        // without waiting; limits on waiting therefore show up as a number of recorded waits, not
        // as elapsed time.
        win32::testing::SetSleepHook([this](DWORD ms) {
            {
                std::lock_guard lock(sleepMutex);
                sleeps.push_back(ms);
            }
            std::this_thread::yield();  // where a real wait would let another thread in
        });
        // Without this, the sequence numbers expected by a test would depend on which tests ran
        // before it.
        tq5::ResetSequenceNumberForTesting();
    }
    void TearDown() override { win32::testing::Reset(); }

    // Constructing the link already makes an initialise call to the driver. Clearing the calls
    // afterwards leaves a test with only those its own operations cause. Transmitted frames,
    // queued replies and the responder are kept, so a responder may be installed before or after
    // opening.
    std::unique_ptr<TQ5CanComms> Open() {
        auto comms = std::make_unique<TQ5CanComms>();
        comms->SetBase(kBase);
        std::lock_guard lock(script->mutex);
        script->calls.clear();
        return comms;
    }

    // Appends, so several calls build one sequence of replies, as the chunked read test does with
    // one call per chunk.
    void Queue(const std::vector<Reply>& replies) {
        std::lock_guard lock(script->mutex);
        script->replies.insert(script->replies.end(), replies.begin(), replies.end());
    }

    // Leaves out the marker frames with identifier 0xFFFFFFFF that SendFrame adds, so indices
    // count real frames only. The result is a copy taken under the lock and does not change with
    // later transmissions.
    std::vector<CAN_TX_MSG> BusFrames() {
        std::lock_guard lock(script->mutex);
        std::vector<CAN_TX_MSG> frames;
        std::copy_if(script->transmitted.begin(), script->transmitted.end(), std::back_inserter(frames),
                     [](const CAN_TX_MSG& f) { return f.Id != 0xFFFFFFFF; });
        return frames;
    }

    // Counts waits of exactly this length since SetUp. Sending a frame waits 10 ms, while waiting
    // for an acknowledgement or after a busy reply takes 50 ms, so the two can be counted apart.
    long SleepCount(DWORD ms) {
        std::lock_guard lock(sleepMutex);
        return std::count(sleeps.begin(), sleeps.end(), ms);
    }

    std::shared_ptr<FakeDriver> driver;
    Script* script = nullptr;
    // Guards sleeps, because the hook runs on whichever thread is waiting and one test uses two.
    std::mutex sleepMutex;
    std::vector<DWORD> sleeps;
};

// Takes only the bytes the frame declares, so leftovers in the rest of Data cannot affect a
// comparison.
Bytes FrameBytes(const CAN_TX_MSG& frame) { return Bytes(frame.Data, frame.Data + frame.Length); }

// A row's name as a test name: letters and digits, the rest '_'.
std::string TestName(std::string name) {
    // GoogleTest accepts only letters, digits and underscores here, and names must be unique
    // within a suite: "59 bytes" becomes "59_bytes", and two rows differing only in punctuation
    // would collide. The cast is needed because isalnum is undefined for negative char values.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

// Values step by 7 modulo 256, giving 3, 10, 17 and so on, and repeat only after 256 bytes. Data
// taken from the wrong chunk therefore shows: bytes 128 apart always differ by 128.
Bytes Pattern(std::size_t length, int seed = 3) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<BYTE>(i * 7 + seed);
    return bytes;
}

// What an operation threw: nothing, an ETQ5Comms or a CANException.
struct Outcome {
    enum Kind { None, Comms, Can } kind = None;
    // Wide enough to hold both the negative codes of ETQ5Comms, such as -56, and the driver's
    // error codes.
    std::int64_t code = 0;
    std::string message;
};

// Turns the two expected exception types into a value that can be compared. Normal completion
// gives None, code 0 and an empty message; an exception of another type passes through and fails
// the test.
Outcome Attempt(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const ETQ5Comms& e) {
        return {Outcome::Comms, e.Code, e.Message()};
    } catch (const CANException& e) {
        return {Outcome::Can, e.Code, e.Message()};
    }
    return {};
}

TEST_F(CommsTest, ConstructorInitialisesWithTheFixedParameters) {
    TQ5CanComms comms;
    EXPECT_EQ(comms.Base(), 0);
    ASSERT_EQ(script->calls.size(), 1u);
    EXPECT_EQ(script->calls[0].code, IOCTL_CAN_INITIALISE);
    const DWORD words[8] = {10, 64, 72, 0, 0x14, 0x7FF, 0x1FFFFFFF, 0x7FF};
    // The driver expects eight 32-bit words laid out low byte first, so 0x1FFFFFFF is compared as
    // FF FF FF 1F. Building the bytes by shifting keeps the expectation independent of the host's
    // byte order.
    Bytes expected(32);
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b) expected[i * 4 + b] = static_cast<BYTE>(words[i] >> (8 * b));
    EXPECT_EQ(script->calls[0].in, expected);
}

TEST_F(CommsTest, FailedInitialiseClosesTheDriverBeforeThrowing) {
    script->initialiseResult = ErrorReply(CAN_ERR_NO_POWER);
    try {
        TQ5CanComms comms;
        FAIL() << "no exception";
    } catch (const CANException& e) {
        EXPECT_EQ(e.Code, CAN_ERR_NO_POWER);
        EXPECT_EQ(e.Message(), "CAN Error: The CAN interface has no power");
        // No destructor runs for an object whose constructor throws, so the constructor itself has
        // to close the handle. Checking inside the catch block shows that this has happened by the
        // time the caller sees the exception.
        EXPECT_EQ(win32::OpenHandleCount(), 0);
        EXPECT_EQ(script->filesClosed, 1);
    }
}

TEST_F(CommsTest, FailedOpenThrows) {
    // Undoes the registration made in SetUp, so that opening the device fails, not the initialise
    // call that would follow it.
    win32::UnregisterDevice("Lnk470");
    const Outcome outcome = Attempt([] { TQ5CanComms comms; });
    EXPECT_EQ(outcome.kind, Outcome::Can);
    EXPECT_EQ(outcome.code, 2);
}

TEST_F(CommsTest, SendFrameEndsEveryFrameWithTheEmptyMarker) {
    auto comms = Open();
    comms->SendFrame(CAN_TX_MSG{0x4E6, 7, 3, {1, 2, 3}});
    ASSERT_EQ(script->transmitted.size(), 2u);
    EXPECT_EQ(script->transmitted[0].Id, 0x4E6u);
    EXPECT_EQ(FrameBytes(script->transmitted[0]), (Bytes{1, 2, 3}));
    EXPECT_EQ(script->transmitted[1].Id, 0xFFFFFFFFu);
    // The marker repeats the frame word of the frame it follows and carries no data.
    EXPECT_EQ(script->transmitted[1].FrameWord, 7u);
    EXPECT_EQ(script->transmitted[1].Length, 0u);
    // One wait covers the frame and its marker together. As the list runs from SetUp on, this also
    // shows that opening the link does not wait.
    EXPECT_EQ(sleeps, (std::vector<DWORD>{10}));

    // Transmissions are counted from 0 and markers count too. The first SendFrame used 0 and 1, so
    // number 2 is the next frame. The failure adds one entry to the record instead of the usual
    // two.
    script->failTransmitNumber = 2;
    script->transmitFailure = ErrorReply(CAN_ERR_NO_POWER);
    const Outcome outcome = Attempt([&] { comms->SendFrame(CAN_TX_MSG{0x4E6, 1, 0, {}}); });
    EXPECT_EQ(outcome.kind, Outcome::Can);
    EXPECT_EQ(outcome.message, "CAN Error: The CAN interface has no power");
    EXPECT_EQ(script->transmitted.size(), 3u);
}

TEST_F(CommsTest, SequenceNumbersAreProgramWideAndSkipZero) {
    script->responder = AutoAck;
    auto comms = Open();
    const BYTE byte = 0;
    // A write of length 0 must not touch the driver. It does not use up a sequence number either,
    // since the first header below still carries 2.
    comms->SendBuffer(&byte, 0, 7, 0);
    EXPECT_TRUE(script->calls.empty());

    // Fifteen writes take the numbers 2 to 15 and then 1, as 0 is skipped after 15; the write on
    // the second link then takes 2.
    for (int i = 0; i < 15; ++i) comms->SendBuffer(&byte, 1, 7, 0);
    auto other = Open();  // a second link goes on with the same counter
    other->SendBuffer(&byte, 1, 7, 0);

    std::vector<int> headers;
    const auto frames = BusFrames();
    // A one-byte write is two bus frames, a header and one data frame, hence the step of 2. The
    // sequence number is the high half of the header's first byte.
    for (std::size_t i = 0; i < frames.size(); i += 2) headers.push_back(frames[i].Data[0] >> 4);
    EXPECT_EQ(headers, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2}));
}

// The expected layout of one chunk of at most 128 data bytes. Two CRC bytes follow the data inside
// the frames, so the frame sizes add up to the length plus 2: for 59 bytes, 61 = 7 * 8 + 5.
struct Chunk {
    int address;
    int length;
    int fullFrames;  // data frames of 8 bytes
    int lastFrame;   // bytes in the last data frame
};

struct TransferCase {
    const char* name;
    std::uint16_t length;
    std::uint16_t address;
    std::vector<Chunk> chunks;
};

// Lengths on both sides of the 128-byte chunk limit. In the 129-byte case the second chunk is one
// data byte and two CRC bytes, a single frame of 3. In the last case the address is kept to 16
// bits: 0xFFC0 + 128 = 0x10040, so the second chunk starts at 0x0040.
const TransferCase kTransferCases[] = {
    {"59 bytes", 59, 0, {{0, 59, 7, 5}}},
    {"128 bytes", 128, 0, {{0, 128, 16, 2}}},
    {"129 bytes", 129, 0x10, {{0x10, 128, 16, 2}, {0x90, 1, 0, 3}}},
    {"address wraps", 200, 0xFFC0, {{0xFFC0, 128, 16, 2}, {0x0040, 72, 9, 2}}},
};

class TransferTest : public CommsTest, public testing::WithParamInterface<TransferCase> {};

// Walks through the bus frames in step with the expected chunks, rebuilding each data block from
// its frames, and checks at the end that no frame is left over.
TEST_P(TransferTest, WritesSplitIntoChunksAndFrames) {
    const TransferCase& c = GetParam();
    script->responder = AutoAck;
    auto comms = Open();
    const Bytes data = Pattern(c.length);
    comms->SendBuffer(data.data(), c.length, 10, c.address);

    const auto frames = BusFrames();
    std::size_t next = 0, offset = 0;
    // The sequence number advances once per chunk, while an acknowledgement is due for the header
    // and for each data frame.
    int sequence = 2, acks = 0;
    for (const Chunk& chunk : c.chunks) {
        ASSERT_LT(next, frames.size());
        const CAN_TX_MSG& header = frames[next++];
        EXPECT_EQ(header.Id, kBase + 2);
        EXPECT_EQ(header.FrameWord, 1u);
        // The first argument is the kind of header: 1 for a write, 0 for a read and 2 for a reply.
        EXPECT_EQ(FrameBytes(header), Header(1, sequence++, 10, chunk.address, chunk.length));
        ++acks;
        Bytes block;
        // The bound is inclusive, since the pass after the full frames takes the short last one.
        for (int f = 0; f <= chunk.fullFrames; ++f) {
            ASSERT_LT(next, frames.size());
            const CAN_TX_MSG& frame = frames[next++];
            EXPECT_EQ(frame.Id, kBase + 2);
            EXPECT_EQ(static_cast<int>(frame.Length), f < chunk.fullFrames ? 8 : chunk.lastFrame);
            const Bytes bytes = FrameBytes(frame);
            block.insert(block.end(), bytes.begin(), bytes.end());
            ++acks;
        }
        // Stops the test if the size is wrong, because the comparisons below index up to the
        // second CRC byte.
        ASSERT_EQ(block.size(), static_cast<std::size_t>(chunk.length + 2));
        EXPECT_TRUE(std::equal(block.begin(), block.begin() + chunk.length, data.begin() + offset));
        // The CRC starts with the first six header bytes and carries on through the chunk's data,
        // so damage to either is detected. It is sent high byte first.
        const std::uint16_t crc = tq5::Crc16(block.data(), chunk.length, tq5::Crc16(FrameBytes(header).data(), 6));
        EXPECT_EQ(block[chunk.length], crc >> 8);
        EXPECT_EQ(block[chunk.length + 1], crc & 0xFF);
        offset += chunk.length;
    }
    EXPECT_EQ(next, frames.size());
    EXPECT_EQ(script->receiveIds, std::vector<DWORD>(acks, kBase + 3));
    EXPECT_EQ(SleepCount(50), acks);  // a wait before every acknowledgement
    // The marker after a frame adds no wait of its own, so there is one wait per bus frame.
    EXPECT_EQ(SleepCount(10), static_cast<long>(frames.size()));
}

TEST_P(TransferTest, ReadsSplitIntoChunks) {
    const TransferCase& c = GetParam();
    auto comms = Open();
    const Bytes data = Pattern(c.length, 11);
    int sequence = 2;
    std::size_t offset = 0;
    for (const Chunk& chunk : c.chunks) {
        // Replies for all chunks are queued before the read starts, each with the sequence number
        // its request will carry.
        Queue(ReadReplies(sequence++, 6, chunk.address,
                          Bytes(data.begin() + offset, data.begin() + offset + chunk.length)));
        offset += chunk.length;
    }
    // The extra last byte is a guard: it must still be 0xEE afterwards, showing that nothing was
    // written past the requested length.
    Bytes buffer(c.length + 1, 0xEE);
    EXPECT_EQ(comms->ReadBuffer(buffer.data(), c.length, 6, c.address), c.length);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
    EXPECT_EQ(buffer.back(), 0xEE);

    const auto frames = BusFrames();
    // A read sends just one header per chunk; the received data frames are not acknowledged.
    ASSERT_EQ(frames.size(), c.chunks.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(FrameBytes(frames[i]),
                  Header(0, static_cast<int>(i) + 2, 6, c.chunks[i].address, c.chunks[i].length));
    EXPECT_TRUE(script->replies.empty());
    EXPECT_EQ(SleepCount(50), 0);  // reads rely on the driver's wait
}

INSTANTIATE_TEST_SUITE_P(Lengths, TransferTest, testing::ValuesIn(kTransferCases),
                         [](const auto& info) { return TestName(info.param.name); });

TEST_F(CommsTest, SizeQueryReturnsTheLengthByteAndReadsNoData) {
    auto comms = Open();
    // The second reply would be taken by a query that went on to read data. Only one receive is
    // expected, so it must stay in the queue.
    Queue({FrameReply(Header(2, 2, 13, 0, 200)), FrameReply({1, 2, 3})});
    EXPECT_EQ(comms->ReadBuffer(nullptr, 0, 13, 0), 200);
    EXPECT_EQ(FrameBytes(BusFrames().at(0)), Header(0, 2, 13, 0, 0));
    EXPECT_EQ(script->receiveIds.size(), 1u);
}

// Replies an exchange must take: an operation and what it gets back.
enum class Operation { WriteOneByte, ReadFourBytes, SizeQuery };

struct AcceptedCase {
    const char* name;
    std::vector<Reply> replies;
    Operation operation;
    std::int32_t result;  // of a read or size query
};

// The data for four-byte reads; one-byte writes send just its first element.
const Bytes kFour = {1, 2, 3, 4};

// Builds reply sequences that must lead to success. They carry sequence number 2, which is what
// the first exchange after SetUp uses.
std::vector<AcceptedCase> AcceptedCases() {
    std::vector<Reply> busyRead = {Busy(), Busy()};
    for (const Reply& r : ReadReplies(2, 7, 0, kFour)) busyRead.push_back(r);
    std::vector<Reply> longLastFrame = ReadReplies(2, 7, 0, kFour);
    // Four data bytes and two CRC bytes leave room for two more in a CAN frame of eight. The
    // reader must stop at the length it asked for and neither store the extra bytes nor count them
    // in the CRC.
    longLastFrame.back().data.insert(longLastFrame.back().data.end(), {0xAA, 0xBB});
    // The CRC of a write's reply header is not checked, whereas a read or size query rejects a bad
    // one, as the failing cases show. Busy replies may come before the header's acknowledgement
    // and again before that of the data.
    return {
        {"write reply with a bad CRC", {FrameReply(Header(2, 2, 0, 0, 0, false)), Ack(2)}, Operation::WriteOneByte, 0},
        {"write busy then acknowledged", {Busy(), Busy(), Ack(2), Busy(), Ack(2)}, Operation::WriteOneByte, 0},
        {"read busy then answered", busyRead, Operation::ReadFourBytes, 4},
        {"size query busy then answered", {Busy(), FrameReply(Header(2, 2, 13, 0, 42))}, Operation::SizeQuery, 42},
        {"bytes past the data block are ignored", longLastFrame, Operation::ReadFourBytes, 4},
    };
}

class AcceptedReplies : public CommsTest, public testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedReplies, EndTheExchangeWithItsResult) {
    const AcceptedCase& c = GetParam();
    auto comms = Open();
    Queue(c.replies);
    Bytes buffer(5, 0xEE);
    // Stays 0 for a write, which returns nothing, and so matches the 0 in the write rows.
    std::int32_t result = 0;
    const Outcome outcome = Attempt([&] {
        switch (c.operation) {
        case Operation::WriteOneByte: comms->SendBuffer(kFour.data(), 1, 10, 0); break;
        case Operation::ReadFourBytes: result = comms->ReadBuffer(buffer.data(), 4, 7, 0); break;
        case Operation::SizeQuery: result = comms->ReadBuffer(nullptr, 0, 13, 0); break;
        }
    });
    EXPECT_EQ(outcome.kind, Outcome::None) << outcome.message;
    EXPECT_EQ(result, c.result);
    if (c.operation == Operation::ReadFourBytes) {
        EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4, 0xEE}));
    }
    // An exchange that ended too early would leave replies behind, even if its result looked
    // right.
    EXPECT_TRUE(script->replies.empty());
}

INSTANTIATE_TEST_SUITE_P(Replies, AcceptedReplies, testing::ValuesIn(AcceptedCases()),
                         [](const auto& info) { return TestName(info.param.name); });

// Exchanges that must fail, and how.
struct FailedCase {
    const char* name;
    std::vector<Reply> replies;
    // Counted from 0 with markers included: in a write, 0 is the header, 1 its marker and 2 the
    // first data frame.
    int failTransmit;  // -1: none
    bool write;        // else a 4-byte read (or a size query with sizeQuery)
    bool sizeQuery;
    Outcome expected;
};

// Each row breaks an exchange at one step. An empty or exhausted reply list makes the fake report
// a timeout, so the number of good replies before it selects the step that goes unanswered.
std::vector<FailedCase> FailedCases() {
    const Bytes four = kFour;
    auto readHeader = ReadReplies(2, 7, 0, four).front();
    auto emptyFrame = FrameReply({});
    const std::string timeout = "CAN Error: Timeout\n(";
    // Messages are compared in full, because the text in brackets names the step that failed.
    // Driver errors put it on a new line, protocol errors on the same line. Protocol codes are
    // kept as signed bytes, so a refusal with code 200 is reported as 200 - 256 = -56.
    return {
        {"write acknowledged with a length",
         {FrameReply(Header(2, 2, 0, 0, 1))},
         -1,
         true,
         false,
         {Outcome::Comms, 5, "Comms Error : Bad Length (SendBuffer() - checking response header)"}},
        {"write acknowledged with another sequence",
         {Ack(3)},
         -1,
         true,
         false,
         {Outcome::Comms, 8, "Comms Error : Bad Sequence Number (SendBuffer() - checking response header)"}},
        {"write data refused",
         {Ack(2), Nak(0, 6)},
         -1,
         true,
         false,
         {Outcome::Comms, 6, "Comms Error : Set Memory Fail (SendBuffer - checking data response header [NAK])"}},
        {"NAK with an unknown code",
         {Nak(2, 200)},
         -1,
         true,
         false,
         {Outcome::Comms, -56, "Comms Error : Unknown Error (-56) (SendBuffer() - checking response header [NAK])"}},
        {"read of a bad page",
         {Nak(2, 10)},
         -1,
         false,
         false,
         {Outcome::Comms, 10, "Comms Error : Bad Page (ReadBuffer() - checking response header [NAK])"}},
        {"read answered with another length",
         {FrameReply(Header(2, 2, 7, 0, 3))},
         -1,
         false,
         false,
         {Outcome::Comms, 5, "Comms Error : Bad Length (ReadBuffer() - checking response header)"}},
        {"read answered with another sequence",
         {FrameReply(Header(2, 5, 7, 0, 4))},
         -1,
         false,
         false,
         {Outcome::Comms, 8, "Comms Error : Bad Sequence Number (ReadBuffer() - checking response header)"}},
        {"read header CRC wrong",
         {FrameReply(Header(2, 2, 7, 0, 4, false))},
         -1,
         false,
         false,
         {Outcome::Comms, 9, "Comms Error : CRC Error (ReadBuffer() - checking response header)"}},
        {"size query header CRC wrong",
         {FrameReply(Header(2, 2, 13, 0, 42, false))},
         -1,
         false,
         true,
         {Outcome::Comms, 9, "Comms Error : CRC Error (ReadBuffer() - checking response header)"}},
        {"read data CRC wrong",
         ReadReplies(2, 7, 0, four, false),
         -1,
         false,
         false,
         {Outcome::Comms, 9, "Comms Error : CRC Error (ReadBuffer() - received data)"}},
        {"read data frame without bytes",
         {readHeader, emptyFrame},
         -1,
         false,
         false,
         {Outcome::Comms, 5, "Comms Error : Bad Length (ReadBuffer() - too few data bytes received)"}},
        {"write header unanswered",
         {},
         -1,
         true,
         false,
         {Outcome::Can, CAN_ERR_TIMEOUT, timeout + "SendBuffer() - reading command response header)"}},
        {"write data unanswered",
         {Ack(2)},
         -1,
         true,
         false,
         {Outcome::Can, CAN_ERR_TIMEOUT, timeout + "SendBuffer - reading data response header)"}},
        {"read header unanswered",
         {},
         -1,
         false,
         false,
         {Outcome::Can, CAN_ERR_TIMEOUT, timeout + "ReadBuffer() - reading response header)"}},
        {"read data unanswered",
         {readHeader},
         -1,
         false,
         false,
         {Outcome::Can, CAN_ERR_TIMEOUT, timeout + "ReadBuffer() - reading data)"}},
        {"size query unanswered",
         {},
         -1,
         false,
         true,
         {Outcome::Can, CAN_ERR_TIMEOUT, timeout + "ReadBuffer() - reading response header)"}},
        {"write header not sent",
         {},
         0,
         true,
         false,
         {Outcome::Can, CAN_ERR_NO_POWER,
          "CAN Error: The CAN interface has no power\n(SendBuffer() - sending command header)"}},
        {"write data not sent",
         {Ack(2)},
         2,
         true,
         false,
         {Outcome::Can, CAN_ERR_NO_POWER, "CAN Error: The CAN interface has no power\n(SendBuffer() - sending data)"}},
        {"read header not sent",
         {},
         0,
         false,
         false,
         {Outcome::Can, CAN_ERR_NO_POWER,
          "CAN Error: The CAN interface has no power\n(ReadBuffer() - sending command header)"}},
    };
}

class FailedExchanges : public CommsTest, public testing::WithParamInterface<FailedCase> {};

// Runs one write or read per row and compares the kind of exception, its code and the whole
// message.
TEST_P(FailedExchanges, ThrowWithTheCodeAndTheStep) {
    const FailedCase& c = GetParam();
    auto comms = Open();
    Queue(c.replies);
    script->failTransmitNumber = c.failTransmit;
    script->transmitFailure = ErrorReply(CAN_ERR_NO_POWER);
    Bytes buffer(4);
    const Outcome outcome = Attempt([&] {
        if (c.write)
            comms->SendBuffer(kFour.data(), 1, 10, 0);
        else
            comms->ReadBuffer(c.sizeQuery ? nullptr : buffer.data(), c.sizeQuery ? 0 : 4, 7, 0);
    });
    EXPECT_EQ(outcome.kind, c.expected.kind);
    EXPECT_EQ(outcome.code, c.expected.code);
    EXPECT_EQ(outcome.message, c.expected.message);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, FailedExchanges, testing::ValuesIn(FailedCases()),
                         [](const auto& info) { return TestName(info.param.name); });

TEST_F(CommsTest, SequenceAdvancesPastAFailedExchange) {
    auto comms = Open();
    const BYTE byte = 0;
    // Nothing is queued and no responder is set, so the header times out. It has already used
    // sequence number 2, and the next write must use 3, so that a late answer to the first cannot
    // match it.
    EXPECT_EQ(Attempt([&] { comms->SendBuffer(&byte, 1, 10, 0); }).kind, Outcome::Can);
    script->writeBytesPending = 0;  // the fake forgets the abandoned write
    script->responder = AutoAck;
    comms->SendBuffer(&byte, 1, 10, 0);
    const auto frames = BusFrames();
    ASSERT_EQ(frames.size(), 3u);  // failed header, then header and data
    EXPECT_EQ(FrameBytes(frames[1]), Header(1, 3, 10, 0, 1));
}

TEST_F(CommsTest, EndlessBusyRepliesFailAfterTheLimitSayingSo) {
    script->responder = [](Script&, DWORD) { return Busy(); };
    auto comms = Open();
    const BYTE byte = 0;

    // The default limit: about ten seconds of waiting (the waits cost no time here).
    const Outcome read = Attempt([&] {
        Bytes b(4);
        comms->ReadBuffer(b.data(), 4, 7, 0);
    });
    EXPECT_EQ(read.kind, Outcome::Comms);
    EXPECT_EQ(read.code, ETQ5Comms::kStayedBusyCode);
    EXPECT_EQ(read.message,
              "Comms Error : The receiver stayed busy for 10 s (ReadBuffer() - checking response header)");
    // Elapsed time is measured as the number of 50 ms waits: 10 s makes 200 of them, and 190 to
    // 210 are accepted.
    EXPECT_GE(SleepCount(50) * 50, 9500);
    EXPECT_LE(SleepCount(50) * 50, 10500);

    // A limit of 200 ms allows about four waits, so between 2 and 10 receives are accepted. The
    // record is cleared first because the read above filled it. The message gives this limit in
    // milliseconds, but the default in whole seconds.
    comms->SetBusyLimit(std::chrono::milliseconds(200));
    script->receiveIds.clear();
    const Outcome write = Attempt([&] { comms->SendBuffer(&byte, 1, 10, 0); });
    EXPECT_EQ(write.message,
              "Comms Error : The receiver stayed busy for 200 ms (SendBuffer() - checking response header)");
    EXPECT_GE(script->receiveIds.size(), 2u);
    EXPECT_LE(script->receiveIds.size(), 10u);
}

TEST_F(CommsTest, BusyLimitHoldsForTheWholeExchangeNotEachReply) {
    // Each acknowledgement of a write comes after 120 busy replies (6 s of
    // waiting): the header's and the first data frame's together pass the limit.
    script->responder = [busy = 0](Script& s, DWORD) mutable {
        // Gives exactly 120 busy replies, then an acknowledgement, and starts again. The header's
        // 6 s pass; the data frame's wait reaches the 10 s total after about 4 s more, although
        // neither wait alone exceeds the limit.
        if (busy++ < 120) return Busy();
        busy = 0;
        return AutoAck(s, 0);
    };
    auto comms = Open();
    // Ten bytes and their CRC need two data frames, of 8 and 4 bytes. The second must not be sent
    // once the limit has ended the exchange.
    const Bytes data = Pattern(10);
    const Outcome write = Attempt([&] { comms->SendBuffer(data.data(), 10, 7, 0); });
    EXPECT_EQ(write.kind, Outcome::Comms);
    EXPECT_EQ(write.code, ETQ5Comms::kStayedBusyCode);
    EXPECT_EQ(write.message,
              "Comms Error : The receiver stayed busy for 10 s (SendBuffer - checking data response header)");
    EXPECT_EQ(BusFrames().size(), 2u) << "the header and the first data frame";

    // The next exchange starts with a limit of its own.
    script->writeBytesPending = 0;
    // The counter is not set back here, so only the header's acknowledgement is delayed. Those 6 s
    // fit within a new limit, but would not if the time used by the failed write were carried
    // over.
    script->responder = [busy = 0](Script& s, DWORD) mutable {
        if (busy++ < 120) return Busy();
        return AutoAck(s, 0);
    };
    EXPECT_EQ(Attempt([&] { comms->SendBuffer(data.data(), 10, 7, 0); }).kind, Outcome::None);
}

const std::vector<DWORD> kBaseList = {0xE4, 0x1E4, 0x4E4, 0x5E4};

struct FindBaseCase {
    const char* name;
    std::vector<DWORD> candidates;
    std::vector<DWORD> live;  // identifiers that have a frame
    // An index into candidates, or -1 if none was heard.
    int expected;
    std::vector<DWORD> tried;
};

class FindBase : public CommsTest, public testing::WithParamInterface<FindBaseCase> {};

TEST_P(FindBase, TriesTheCandidatesInOrderUntilOneIsHeard) {
    const FindBaseCase& c = GetParam();
    // A candidate counts as heard if a frame arrives on its base plus 3. The search ends there, so
    // later candidates are not tried even if they are live too.
    script->responder = [live = c.live](Script&, DWORD id) {
        return std::count(live.begin(), live.end(), id) ? FrameReply({0x04}) : ErrorReply(CAN_ERR_TIMEOUT);
    };
    // Constructed directly because Open would set a base, and the check below needs to see it
    // still at 0.
    TQ5CanComms comms;
    script->receiveIds.clear();
    const std::size_t callsBefore = script->calls.size();
    EXPECT_EQ(comms.FindBase(c.candidates), c.expected);
    EXPECT_EQ(script->receiveIds, c.tried);
    // One driver call per candidate tried means that the search only listens and transmits
    // nothing.
    EXPECT_EQ(script->calls.size() - callsBefore, c.tried.size());
    // The search reports an index and leaves the base alone; choosing it remains the caller's
    // step, through SetBase.
    EXPECT_EQ(comms.Base(), 0);
}

// In the last row 0x4E6 is the request identifier of the third base, not its reply identifier, so
// traffic there must not count as an answer.
INSTANTIATE_TEST_SUITE_P(Candidates, FindBase,
                         testing::Values(FindBaseCase{"empty list", {}, {0xE7}, -1, {}},
                                         FindBaseCase{"first", kBaseList, {0xE7, 0x4E7}, 0, {0xE7}},
                                         FindBaseCase{"third", kBaseList, {0x4E7}, 2, {0xE7, 0x1E7, 0x4E7}},
                                         FindBaseCase{"none", kBaseList, {0x4E6}, -1, {0xE7, 0x1E7, 0x4E7, 0x5E7}}),
                         [](const auto& info) { return TestName(info.param.name); });

TEST_F(CommsTest, PurgeResponse) {
    struct Case {
        Reply reply;
        bool expected;
    };
    // A received frame and a reinitialised interface both give true. Other errors give false and
    // are not thrown, unlike in reads and writes.
    const Case cases[] = {
        {FrameReply({0x04}), true},
        {ErrorReply(CAN_ERR_REINITIALISED), true},
        {ErrorReply(CAN_ERR_TIMEOUT), false},
        {ErrorReply(CAN_ERR_NO_POWER), false},
    };
    auto comms = Open();
    // Replaces the base set by Open, so the identifier checked below, 0x1E7, shows that the
    // current base is used.
    comms->SetBase(0x1E4);
    for (const Case& c : cases) {
        Queue({c.reply});
        EXPECT_EQ(comms->PurgeResponse(), c.expected) << c.reply.error;
    }
    EXPECT_EQ(script->receiveIds, std::vector<DWORD>(4, 0x1E7u));
}

TEST(ETQ5CommsTest, Messages) {
    struct Case {
        int code;
        const char* text;
        int storedCode;
        const char* message;
    };
    // An empty text leaves out the brackets altogether. Code 11 is the last one tested with a name
    // and 12 falls to the unknown form; 200 is stored as a signed byte, -56, and printed that way.
    const Case cases[] = {
        {9, "", 9, "Comms Error : CRC Error"},
        {9, "ReadBuffer() - received data", 9, "Comms Error : CRC Error (ReadBuffer() - received data)"},
        {0, "", 0, "Comms Error : No Error"},
        {11, "", 11, "Comms Error : EE Busy"},
        {12, "", 12, "Comms Error : Unknown Error (12)"},
        {200, "", -56, "Comms Error : Unknown Error (-56)"},
    };
    for (const Case& c : cases) {
        const ETQ5Comms e(c.code, c.text);
        EXPECT_EQ(e.Code, c.storedCode);
        EXPECT_EQ(e.Message(), c.message);
        // The copy has to give the same message as the original, since exceptions may be copied
        // while being thrown or caught.
        const ETQ5Comms copy = e;
        EXPECT_EQ(copy.Message(), c.message);
    }
}

// Two threads write through the same link. The sleep hook yields after frames, giving the other
// thread a chance to cut in, so a link that did not hold its lock for the whole exchange would mix
// the frames of two writes.
TEST_F(CommsTest, ExchangesFromTwoThreadsDoNotOverlap) {
    script->responder = AutoAck;
    auto comms = Open();
    const Bytes data = Pattern(10);
    // Failures are counted on the worker threads and judged on the main thread after both have
    // joined, when the script can also be read without its lock.
    std::atomic<int> failures{0};
    auto writer = [&] {
        for (int i = 0; i < 20; ++i) {
            const Outcome outcome = Attempt([&] { comms->SendBuffer(data.data(), 10, 7, 0); });
            if (outcome.kind != Outcome::None) ++failures;
        }
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(script->framingBroken);
    // Each 10-byte write is a single chunk with one header, so two threads of 20 writes give 40.
    EXPECT_EQ(script->headersSeen, 40);
}

}  // namespace
