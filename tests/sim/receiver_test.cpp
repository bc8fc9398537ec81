// The receiver model driven frame by frame with explicit times, checked by a
// tool side written here from the protocol (with its own bitwise CRC).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sim/receiver.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using sim::Frame;

// The tool sends on kBase + 2, here 0x1E6, and the receiver answers on kBase + 3, 0x1E7.
constexpr std::uint32_t kBase = 0x1E4;

// CRC-16/XMODEM bit by bit, independent of the table the model uses.
std::uint16_t BitCrc(const std::uint8_t* bytes, std::size_t length, std::uint16_t crc = 0) {
    // crc is a running value, so one call can carry on from another; the data CRC uses this to
    // cover the header first. Each byte enters the high half and is shifted out bit by bit, with
    // 0x1021 applied when a 1 leaves. The single byte 0x01 starts as 0x0100, is 0x8000 after seven
    // shifts, and the eighth gives 0x1021.
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= static_cast<std::uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::uint16_t Be16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]); }
// The low half of byte 0 is the type, the high half the sequence number: 0x52 is type 2, sequence
// 5. Commands are 0 for a read and 1 for a write; replies are 2 for an acknowledgement, 3 for a
// NAK and 4 for busy.
int Type(const Frame& f) { return f.data[0] & 0x0F; }
int Seq(const Frame& f) { return f.data[0] >> 4; }
// The last two bytes hold the CRC of the first six, high byte first.
bool HeaderCrcOk(const Frame& f) { return BitCrc(f.data.data(), 6) == Be16(&f.data[6]); }

// Builds a complete command header with a valid CRC. Command(0, 3, 10, 0, 59) starts with the
// bytes 30 0A 00 00 00 3B. The casts cut what does not fit, so seq must stay within 0 to 15, and
// page and length within one byte.
Frame Command(int type, int seq, int page, int address, int length) {
    Frame f;
    f.id = kBase + 2;
    f.length = 8;
    f.data = {static_cast<std::uint8_t>(seq << 4 | type),
              static_cast<std::uint8_t>(page),
              0,
              static_cast<std::uint8_t>(address >> 8),
              static_cast<std::uint8_t>(address & 0xFF),
              static_cast<std::uint8_t>(length),
              0,
              0};
    const std::uint16_t crc = BitCrc(f.data.data(), 6);
    f.data[6] = static_cast<std::uint8_t>(crc >> 8);
    f.data[7] = static_cast<std::uint8_t>(crc & 0xFF);
    return f;
}

// Cuts the frame at offset out of a block: 22 bytes give frames of 8, 8 and 6 at offsets 0, 8 and
// 16. offset must not lie beyond the end, because the unsigned subtraction would wrap.
Frame DataFrame(const Bytes& block, std::size_t offset) {
    Frame f;
    f.id = kBase + 2;
    f.length = static_cast<std::uint8_t>(std::min<std::size_t>(8, block.size() - offset));
    std::copy_n(block.begin() + offset, f.length, f.data.begin());
    return f;
}

// The data block a tool sends after a command header.
Bytes WriteBlock(const Frame& header, const Bytes& data) {
    Bytes block = data;
    // The CRC runs over the first six header bytes and then the data, which ties the block to its
    // command: the same data under another sequence number carries another CRC.
    const std::uint16_t crc = BitCrc(data.data(), data.size(), BitCrc(header.data.data(), 6));
    block.push_back(static_cast<std::uint8_t>(crc >> 8));
    block.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return block;
}

// Replies in compact words: "busy", "nak10", "ack+0 len26 ok" (sequence
// offset from the command's, length byte, header CRC), "data ok" for the data
// block after a read response header.
std::string Summarise(const std::vector<Frame>& replies, int seq, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < replies.size();) {
        const Frame& f = replies[i++];
        if (!out.empty()) out += ' ';
        if (f.id != kBase + 3) {
            out += "wrong-id";
            continue;
        }
        if (Type(f) == 4) {
            out += "busy";
            continue;
        }
        if (Type(f) == 3) {
            out += "nak" + std::to_string(f.data[1]);
            continue;
        }
        // The difference is cut to four bits, so it also works when the numbers wrap, and a reply
        // one behind the command shows as ack+15.
        out += "ack+" + std::to_string((Seq(f) - seq) & 0x0F) + " len" + std::to_string(f.data[5]) +
               (HeaderCrcOk(f) ? " ok" : " bad");
        // Length 0 is a plain acknowledgement. n is 0 when the caller expects no data although the
        // length byte is set, as after a size query.
        if (f.data[5] == 0 || n == 0) continue;
        Bytes block;
        // n, not the length byte, says how much data to collect, so a reply with a false length
        // still has its real data checked. For 26 bytes the loop gathers 28, the CRC included,
        // from four frames. It also ends when the replies run out; ++i comes last because the
        // insertion still uses i.
        while (block.size() < n + 2 && i < replies.size())
            block.insert(block.end(), replies[i].data.begin(), replies[i].data.begin() + replies[i].length), ++i;
        // The size is tested first, so a short block counts as bad before its bytes at n are
        // looked at.
        const bool ok = block.size() >= n + 2 && BitCrc(block.data(), n, BitCrc(f.data.data(), 6)) == Be16(&block[n]);
        out += ok ? " data ok" : " data bad";
    }
    return out;
}

// Drives one receiver on a clock that moves when a test says so. Deliver and AdvanceTo start from
// an empty list and return what that one step sent. Exchange combines the two, while Write and
// Read play the tool's side through Deliver alone.
class ReceiverTest : public ::testing::Test {
protected:
    ReceiverTest() { Make(); }

    // Puts a fresh receiver in place, so both callbacks have to be set again. The base is forced
    // to kBase because the helpers build and check identifiers with it. The clock, the sequence
    // number and the log carry over.
    void Make(sim::ReceiverOptions options = {}) {
        options.baseId = kBase;
        receiver = sim::Receiver(options);
        receiver.SetSender([this](const Frame& f) { sent.push_back(f); });
        receiver.SetLogger([this](const std::string& line) { log.push_back(line); });
    }

    std::vector<Frame> Deliver(const Frame& f) {
        sent.clear();
        receiver.OnFrame(f, now);
        return sent;
    }

    std::vector<Frame> AdvanceTo(sim::TimePoint t) {
        now = t;
        sent.clear();
        receiver.Advance(now);
        return sent;
    }

    // Delivers a frame and lets time run on while the receiver paces its
    // reply behind busy replies: all it sent, in order.
    std::vector<Frame> Exchange(const Frame& f, std::vector<sim::TimePoint>* times = nullptr) {
        std::vector<Frame> all = Deliver(f);
        if (times) times->assign(all.size(), now);
        // Paced replies only: idle frames and stores come a second or more later.
        for (int guard = 0; guard < 100000 && receiver.NextDeadline() - now < 500ms; ++guard) {
            const auto more = AdvanceTo(receiver.NextDeadline());
            all.insert(all.end(), more.begin(), more.end());
            if (times) times->insert(times->end(), more.size(), now);
        }
        return all;
    }

    int NextSeq() {
        // Runs from 1 to 15 and round again, leaving out 0: 15 % 15 + 1 is 1. As seq starts at 1,
        // the first command gets 2.
        seq = seq % 15 + 1;
        return seq;
    }

    // A whole write as the tool does it: all replies, in order; stops at the
    // first reply that is not an acknowledgement with length 0.
    std::vector<Frame> Write(int page, int address, const Bytes& data, int* dataFrames = nullptr) {
        const Frame header = Command(1, NextSeq(), page, address, static_cast<int>(data.size()));
        std::vector<Frame> replies = Deliver(header);
        const Bytes block = WriteBlock(header, data);
        int frames = 0;
        for (std::size_t offset = 0; offset < block.size(); offset += 8) {
            // The last reply so far decides. A refused header therefore sends no data at all,
            // while a data frame that got no answer leaves the earlier acknowledgement last and
            // the block goes on.
            if (replies.empty() || Type(replies.back()) != 2 || replies.back().data[5] != 0) break;
            const auto more = Deliver(DataFrame(block, offset));
            replies.insert(replies.end(), more.begin(), more.end());
            ++frames;
        }
        if (dataFrames) *dataFrames = frames;
        return replies;
    }

    // A read: the data bytes, after checking header and data CRCs independently.
    Bytes Read(int page, int address, int length, std::vector<Frame>* allReplies = nullptr) {
        // Time stands still here, so a reply held back behind busy replies would not be seen;
        // Exchange is for that. A failed check is recorded, but the data is still gathered for the
        // caller.
        const int s = NextSeq();
        const std::vector<Frame> replies = Deliver(Command(0, s, page, address, length));
        if (allReplies) *allReplies = replies;
        EXPECT_EQ(Summarise(replies, s, length), "ack+0 len" + std::to_string(length) + " ok data ok");
        Bytes block;
        for (std::size_t i = 1; i < replies.size(); ++i)
            block.insert(block.end(), replies[i].data.begin(), replies[i].data.begin() + replies[i].length);
        // A short reply gives an empty result, which keeps the range below within the block. In a
        // full one the return cuts off the two CRC bytes.
        if (block.size() < static_cast<std::size_t>(length)) return {};
        return Bytes(block.begin(), block.begin() + length);
    }

    sim::Receiver receiver;
    std::vector<Frame> sent;
    std::vector<std::string> log;
    // Later than the clock's zero, so that TimePoint::max() - now in Exchange cannot overflow.
    sim::TimePoint now = sim::TimePoint{} + 10h;
    // The number of the latest command, which tests hand to Summarise after NextSeq has moved it.
    int seq = 1;
};

TEST_F(ReceiverTest, WriteThenReadBackRoundTrip) {
    Bytes pattern(20);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(0xA0 + i);
    // Works out ahead the number NextSeq will give inside Write.
    const int writeSeq = seq % 15 + 1;
    const auto replies = Write(sim::kPageTest, 3, pattern);
    // Command acknowledgement, then one per data frame: 22 bytes in 3 frames.
    ASSERT_EQ(replies.size(), 4u);
    for (const Frame& r : replies) {
        // Data frames carry no number of their own, so their acknowledgements repeat the
        // command's.
        EXPECT_EQ(r.data[0], writeSeq << 4 | 2);
        EXPECT_EQ(r.data[5], 0);
        EXPECT_TRUE(HeaderCrcOk(r));
    }

    const Bytes page = Read(sim::kPageTest, 0, 26);
    ASSERT_EQ(page.size(), 26u);
    // Twenty bytes from address 3 fill 3 to 22. The zeros at both ends of the page show that
    // nothing was written outside.
    EXPECT_EQ(Bytes(page.begin() + 3, page.begin() + 23), pattern);
    EXPECT_EQ(page[0], 0);
    EXPECT_EQ(page[25], 0);
    EXPECT_EQ(receiver.Page(sim::kPageTest), page);
}

TEST_F(ReceiverTest, ConfigurationBlockTravelsInEightDataFrames) {
    Bytes config = sim::Receiver::DefaultConfigBlock();
    // Bytes 4 and 5 change after sealing, so the CRC inside the block no longer fits. The page
    // must still take the bytes as sent, since the transfer has its own CRC.
    config[4] = 3;
    config[5] = 42;
    int dataFrames = 0;
    const auto replies = Write(sim::kPageEeConfig, 0, config, &dataFrames);
    // 59 bytes and the CRC make 61: seven full frames and one of 5. The header's own
    // acknowledgement brings the replies to 9.
    EXPECT_EQ(dataFrames, 8);
    EXPECT_EQ(replies.size(), 9u);
    EXPECT_EQ(receiver.Page(sim::kPageEeConfig), config);

    std::vector<Frame> readReplies;
    EXPECT_EQ(Read(sim::kPageEeConfig, 0, 59, &readReplies), config);
    ASSERT_EQ(readReplies.size(), 9u);  // response header, 7 frames of 8, 1 of 5
    for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(readReplies[i].length, 8);
    EXPECT_EQ(readReplies[8].length, 5);
}

TEST_F(ReceiverTest, FullChunkAt128Bytes) {
    // This page is large enough for a whole chunk away from its start: 50 + 128 is 178 of 200
    // bytes.
    receiver.SetPage(20, Bytes(200, 0x55));
    Bytes data(128);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    int dataFrames = 0;
    Write(20, 50, data, &dataFrames);
    // 128 + 2 bytes make sixteen full frames and one of 2.
    EXPECT_EQ(dataFrames, 17);
    EXPECT_EQ(Read(20, 50, 128), data);
}

TEST_F(ReceiverTest, DefaultConfigurationIsSealed) {
    const Bytes block = sim::Receiver::DefaultConfigBlock();
    ASSERT_EQ(block.size(), 59u);
    // Version 105 and CRC 0x7ED3, both high byte first. The stored and the running page start out
    // with the same block.
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), (Bytes{0x00, 0x69, 0x7E, 0xD3}));
    EXPECT_EQ(receiver.Page(sim::kPageEeConfig), block);
    EXPECT_EQ(receiver.Page(sim::kPageRamConfig), block);
}

TEST_F(ReceiverTest, FirmwareVersionIsBigEndian) {
    sim::ReceiverOptions options;
    options.firmwareVersion = 0x1234;
    Make(options);
    EXPECT_EQ(Read(sim::kPageFirmware, 0, 2), (Bytes{0x12, 0x34}));
}

TEST_F(ReceiverTest, CalibrationResultsPageHoldsSealedCalibrationData) {
    const Bytes results = receiver.Page(sim::kPageCalResults);
    ASSERT_EQ(results.size(), 62u);
    // The last 26 of the 62 bytes are a full calibration data block. Its CRC covers the 22 bytes
    // behind its own version and CRC, and the data page holds the same block.
    const Bytes calData(results.begin() + 36, results.end());
    EXPECT_EQ(Be16(&calData[0]), 105);
    EXPECT_EQ(Be16(&calData[2]), BitCrc(calData.data() + 4, 22));
    EXPECT_EQ(receiver.Page(sim::kPageCalData), calData);
}

TEST_F(ReceiverTest, SizeQueryOfDeviceInformation) {
    struct Case {
        std::string text;
        bool zero;
        int size;
    };
    // The closing zero counts: Hello is 6 bytes with it and 5 without. 300 characters and a zero
    // would be 301, more than the length byte can say, so the answer stops at 255.
    for (const Case& c : {Case{"Hello", true, 6}, Case{"Hello", false, 5}, Case{"", false, 0},
                          Case{std::string(300, 'x'), true, 255}}) {
        sim::ReceiverOptions options;
        options.deviceInfo = c.text;
        options.deviceInfoZeroTerminated = c.zero;
        Make(options);
        const int s = NextSeq();
        // A read of length 0 asks for the size, which comes back in the length byte of the single
        // reply.
        const auto replies = Deliver(Command(0, s, sim::kPageDeviceInfo, 0, 0));
        ASSERT_EQ(replies.size(), 1u) << c.text.size();  // no data frames after a size query
        EXPECT_EQ(Summarise(replies, s, 0), "ack+0 len" + std::to_string(c.size) + " ok");
    }
}

TEST_F(ReceiverTest, DeviceInformationReadsAsText) {
    sim::ReceiverOptions options;
    options.deviceInfo = "TQ5 unit 7";
    Make(options);
    // Ten characters and their zero.
    const Bytes text = Read(sim::kPageDeviceInfo, 0, 11);
    EXPECT_EQ(std::string(text.begin(), text.end() - 1), "TQ5 unit 7");
    EXPECT_EQ(text.back(), 0);
}

TEST_F(ReceiverTest, CommandErrorsAreNaked) {
    struct Case {
        const char* what;
        int type, page, address, length;
        int code;
    };
    // Code 10 is for an unknown page, 6 for a page that cannot be written, 5 for a bad range or
    // length and 3 for a bad type. On page 10, 58 + 2 = 60 passes the end of the 59-byte block,
    // and 129 is one more than a chunk. Length 0 is an error on a write, though on a read it asks
    // for the size.
    const Case cases[] = {
        {"read of an unknown page", 0, 99, 0, 4, 10},
        {"size query of an unknown page", 0, 99, 0, 0, 10},
        {"write to an unknown page", 1, 99, 0, 4, 10},
        {"write to the firmware page", 1, 2, 0, 2, 6},
        {"write to the results page", 1, 6, 0, 2, 6},
        {"write to the store result", 1, 12, 0, 1, 6},
        {"write to the device information", 1, 13, 0, 1, 6},
        {"read past the page", 0, 7, 20, 7, 5},
        {"read at an address beyond the page", 0, 7, 300, 1, 5},
        {"write past the page", 1, 10, 58, 2, 5},
        {"write of no bytes", 1, 7, 0, 0, 5},
        {"read of more than a chunk", 0, 7, 0, 129, 5},
        {"unknown command type", 5, 7, 0, 1, 3},
    };
    for (const Case& c : cases) {
        const int s = NextSeq();
        const auto replies = Deliver(Command(c.type, s, c.page, c.address, c.length));
        ASSERT_EQ(replies.size(), 1u) << c.what;
        EXPECT_EQ(Type(replies[0]), 3) << c.what;
        // Each row uses a new number, so a NAK left over from the row before would not match.
        EXPECT_EQ(Seq(replies[0]), s) << c.what;
        EXPECT_EQ(replies[0].data[1], c.code) << c.what;
        EXPECT_TRUE(HeaderCrcOk(replies[0])) << c.what;
    }
}

TEST_F(ReceiverTest, BadHeaderCrcIsNakedWithCode9) {
    Frame header = Command(0, NextSeq(), sim::kPageTest, 0, 26);
    // The flipped bit lies in the CRC itself. The command bytes are still valid, so the NAK can
    // come from the CRC check alone.
    header.data[7] ^= 0x40;
    EXPECT_EQ(Summarise(Deliver(header), seq, 0), "nak9");
}

TEST_F(ReceiverTest, BadDataCrcIsNakedAndNothingIsStored) {
    const Bytes before = receiver.Page(sim::kPageTest);
    const Frame header = Command(1, NextSeq(), sim::kPageTest, 0, 10);
    ASSERT_EQ(Summarise(Deliver(header), seq, 0), "ack+0 len0 ok");
    Bytes block = WriteBlock(header, Bytes(10, 0x77));
    // This is the low byte of the data CRC. Ten bytes and the CRC take two frames, and the first
    // is still acknowledged, because the error cannot be known until the second completes the
    // block.
    block.back() ^= 0x01;
    EXPECT_EQ(Summarise(Deliver(DataFrame(block, 0)), seq, 0), "ack+0 len0 ok");
    EXPECT_EQ(Summarise(Deliver(DataFrame(block, 8)), seq, 0), "nak9");
    EXPECT_EQ(receiver.Page(sim::kPageTest), before);
}

TEST_F(ReceiverTest, DataThatLooksLikeACommandHeaderIsStoredAsData) {
    // Eight bytes copied from a real read header, written to the test page.
    const Frame readHeader = Command(0, 3, sim::kPageEeConfig, 0, 59);
    // These bytes form a valid command and travel on the command identifier. Just the write in
    // progress tells the receiver that they are data.
    Bytes data(readHeader.data.begin(), readHeader.data.end());
    data.push_back(0x5A);
    const auto replies = Write(sim::kPageTest, 0, data);
    // Nine bytes and the CRC take two frames, so with the header there are three acknowledgements.
    // If the first data frame were obeyed as a read, a reply with len59 would appear.
    EXPECT_EQ(Summarise(replies, seq, 0), "ack+0 len0 ok ack+0 len0 ok ack+0 len0 ok");
    const Bytes page = receiver.Page(sim::kPageTest);
    EXPECT_EQ(Bytes(page.begin(), page.begin() + 9), data);
}

TEST_F(ReceiverTest, ZeroDataFrameIsNotTakenForACommand) {
    // An all-zero data frame has a valid header CRC: it must still count as data.
    Bytes data(16, 0);
    // The CRC starts at 0 and zeros leave it there, which is why the first frame looks like a
    // valid header. The 9 shows that the second frame arrived in its place as well.
    data[15] = 9;
    Write(sim::kPageTest, 0, data);
    const Bytes page = receiver.Page(sim::kPageTest);
    EXPECT_EQ(Bytes(page.begin(), page.begin() + 16), data);
}

TEST_F(ReceiverTest, StoreBytesAreSetAfterTheDelay) {
    struct Case {
        int address;
        int resultByte;
    };
    for (const Case c : {Case{sim::kConfigStoreAddress, 1}, Case{sim::kCalStoreAddress, 0}}) {
        sim::ReceiverOptions options;
        options.storeDelay = 300ms;
        // With idle frames on there would be a next deadline even after the store, and the check
        // for TimePoint::max() at the end could not hold.
        options.idleStatus = false;
        Make(options);
        Bytes config = sim::Receiver::DefaultConfigBlock();
        // Makes the stored block differ from the running one, so that the copy can be seen.
        config[4] = 7;
        Write(sim::kPageEeConfig, 0, config);
        const sim::TimePoint start = now;
        // Writing 0 to the store byte starts the store, and the receiver sets it to 1 when the
        // delay is over. The tool polls for that change.
        Write(sim::kPageControl, c.address, {0});
        EXPECT_EQ(receiver.NextDeadline(), start + 300ms);

        // At 299 ms the byte is still 0 and at exactly 300 ms it is 1. No Advance is called here:
        // a frame arriving after the deadline must itself complete a store that is due.
        now = start + 299ms;
        EXPECT_EQ(Read(sim::kPageControl, c.address, 1), Bytes{0});
        now = start + 300ms;
        EXPECT_EQ(Read(sim::kPageControl, c.address, 1), Bytes{1});
        const Bytes result = Read(sim::kPageStoreResult, 0, 27);
        ASSERT_EQ(result.size(), 27u);
        EXPECT_NE(result[c.resultByte], 0) << c.address;
        // The result page has byte 0 for the calibration data and byte 1 for the configuration; 1
        // - resultByte picks the store that was not asked for.
        EXPECT_EQ(result[1 - c.resultByte], 0) << c.address;
        // Only the configuration store makes the stored block the running one.
        const bool copied = receiver.Page(sim::kPageRamConfig) == config;
        EXPECT_EQ(copied, c.address == sim::kConfigStoreAddress);
        EXPECT_EQ(receiver.NextDeadline(), sim::TimePoint::max());
    }
}

TEST_F(ReceiverTest, StoreCompletesThroughAdvance) {
    Write(sim::kPageControl, sim::kConfigStoreAddress, {0});
    // No frame arrives here, so the passing of time alone has to finish the store.
    AdvanceTo(now + 1200ms);
    EXPECT_EQ(receiver.Page(sim::kPageControl)[sim::kConfigStoreAddress], 1);
    EXPECT_NE(std::find(log.begin(), log.end(), "configuration store done"), log.end());
}

TEST_F(ReceiverTest, StoreNeverSetKeepsTheByteZero) {
    receiver.MutableFaults().storeNeverSet = true;
    Write(sim::kPageControl, sim::kConfigStoreAddress, {0});
    const sim::TimePoint start = now;
    // Ten polls reach 5 seconds, far beyond the 1200 ms in which a store is otherwise done. The
    // result page must not report success either.
    for (int poll = 1; poll <= 10; ++poll) {
        now = start + poll * 500ms;
        EXPECT_EQ(Read(sim::kPageControl, sim::kConfigStoreAddress, 1), Bytes{0}) << poll;
    }
    EXPECT_EQ(receiver.Page(sim::kPageStoreResult)[1], 0);
}

TEST_F(ReceiverTest, StoreThatFailsSetsTheByteButReportsNotStored) {
    receiver.MutableFaults().storeFails = true;
    const Bytes before = receiver.Page(sim::kPageRamConfig);
    // The store byte and the result page answer different questions: the byte turns to 1 when the
    // store is over, the result tells whether it worked. A tool that looked at the byte alone
    // would take this failure for a success.
    for (const int address : {sim::kCalStoreAddress, sim::kConfigStoreAddress}) {
        Write(sim::kPageControl, address, {0});
        now += 1200ms;
        EXPECT_EQ(Read(sim::kPageControl, address, 1), Bytes{1}) << "the store is over";
    }
    const Bytes result = Read(sim::kPageStoreResult, 0, 27);
    ASSERT_EQ(result.size(), 27u);
    EXPECT_EQ(result[0], 0) << "calibration data not stored";
    EXPECT_EQ(result[1], 0) << "configuration not stored";
    EXPECT_EQ(receiver.Page(sim::kPageRamConfig), before) << "a block not stored does not run";
}

TEST_F(ReceiverTest, OneRecordPagesAreReadWholeOrNotAtAll) {
    // The result and firmware pages are read from address 0 at their full 27 or 2 bytes. Any
    // shorter piece gets code 5 although it lies inside the page: address 1 with length 26 ends
    // exactly at 27.
    const struct {
        int page;
        int address;
        int length;
        const char* expected;
    } cases[] = {
        {sim::kPageStoreResult, 0, 27, "ack+0 len27 ok data ok"},
        {sim::kPageStoreResult, 0, 26, "nak5"},
        {sim::kPageStoreResult, 1, 26, "nak5"},
        {sim::kPageFirmware, 0, 2, "ack+0 len2 ok data ok"},
        {sim::kPageFirmware, 0, 1, "nak5"},
        {sim::kPageTest, 0, 5, "ack+0 len5 ok data ok"},  // other pages are read in any part
    };
    for (const auto& c : cases) {
        const int s = NextSeq();
        EXPECT_EQ(
            Summarise(Exchange(Command(0, s, c.page, c.address, c.length)), s, static_cast<std::size_t>(c.length)),
            c.expected)
            << "page " << c.page << " @" << c.address << " len " << c.length;
    }
}

TEST_F(ReceiverTest, IdleFramesAfterOneSecondOfSilence) {
    // Found running: idle frames come at once.
    ASSERT_EQ(AdvanceTo(now).size(), 1u);
    EXPECT_EQ(receiver.NextDeadline(), now + 100ms);

    Read(sim::kPageFirmware, 0, 2);
    const sim::TimePoint last = now;
    EXPECT_EQ(receiver.NextDeadline(), last + 1s);
    // The second counts from the last command: nothing at 999 ms, the first frame at 1 s, then one
    // every 100 ms. The early call at 1050 ms must neither send a frame nor shift the one due at
    // 1100 ms.
    EXPECT_TRUE(AdvanceTo(last + 999ms).empty());
    const auto first = AdvanceTo(last + 1s);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].id, kBase + 3);
    EXPECT_EQ(first[0].length, 8);
    // An idle frame looks like a busy reply with sequence 0. Its CRC bytes stay zero, so a tool
    // must not apply the header CRC check to it.
    EXPECT_EQ(first[0].data, (std::array<std::uint8_t, 8>{0x04, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(AdvanceTo(last + 1050ms).empty());
    EXPECT_EQ(AdvanceTo(last + 1100ms).size(), 1u);
    EXPECT_EQ(receiver.NextDeadline(), last + 1200ms);

    // Any frame on base + 2 silences them for another second.
    Read(sim::kPageFirmware, 0, 2);
    EXPECT_TRUE(AdvanceTo(now + 500ms).empty());
    // AdvanceTo has moved now to 500 ms after the read, so the other half of the second is left.
    EXPECT_EQ(receiver.NextDeadline(), now + 500ms);
}

TEST_F(ReceiverTest, IdleFramesOffWhenAskedOrSilent) {
    // One flag covers two cases: first idle frames are switched off, then they are on but the
    // receiver answers nothing. Both must leave it with no deadline at all.
    for (const bool silent : {false, true}) {
        sim::ReceiverOptions options;
        options.idleStatus = silent;
        options.faults.noAnswer = silent;
        Make(options);
        EXPECT_EQ(receiver.NextDeadline(), sim::TimePoint::max());
        EXPECT_TRUE(AdvanceTo(now + 5s).empty());
    }
}

TEST_F(ReceiverTest, FramesOfOtherIdentifiersAreIgnored) {
    Frame other = Command(0, NextSeq(), sim::kPageTest, 0, 26);
    // First the receiver's own reply identifier, then the command identifier of a receiver at base
    // 0x4E4.
    other.id = kBase + 3;
    EXPECT_TRUE(Deliver(other).empty());
    other.id = 0x4E6;
    EXPECT_TRUE(Deliver(other).empty());
}

TEST_F(ReceiverTest, OnlyElevenBitDataFramesAreCommands) {
    // Builds a valid read and sets one flag on it, so that flag is the one reason for ignoring the
    // frame. The lambdas passed in capture nothing, which lets them convert to a plain function
    // pointer.
    const auto kind = [this](void (*mark)(Frame&)) {
        Frame f = Command(0, NextSeq(), sim::kPageTest, 0, 26);
        mark(f);
        return f;
    };
    const std::pair<const char*, Frame> others[] = {
        {"29-bit with the command id's low bits", kind([](Frame& f) { f.extended = true; })},
        {"remote request", kind([](Frame& f) { f.remote = true; })},
        {"error frame", kind([](Frame& f) { f.error = true; })},
        {"CAN FD", kind([](Frame& f) { f.fd = true; })},
    };
    for (const auto& [name, frame] : others) EXPECT_TRUE(Deliver(frame).empty()) << name;
    EXPECT_FALSE(Deliver(Command(0, NextSeq(), sim::kPageTest, 0, 26)).empty()) << "the same command as 11-bit data";
}

TEST_F(ReceiverTest, ReadBackDiffersOnlyOnConfigurationPages) {
    receiver.MutableFaults().readBackDiffers = true;
    // The fault alters the reply and not the page, which still holds the default block afterwards.
    // Read checks the data CRC too, so the altered bytes go out with a CRC that matches them; the
    // tool can notice by comparing.
    for (const int page : {sim::kPageEeConfig, sim::kPageRamConfig})
        EXPECT_NE(Read(page, 0, 59), sim::Receiver::DefaultConfigBlock()) << page;
    EXPECT_EQ(receiver.Page(sim::kPageEeConfig), sim::Receiver::DefaultConfigBlock());
    EXPECT_EQ(Read(sim::kPageTest, 0, 26), Bytes(26, 0));
}

TEST_F(ReceiverTest, StuckTestByteKeepsItsValueOnlyOnTheTestPage) {
    receiver.MutableFaults().stuckTestByte = 5;
    Write(sim::kPageTest, 0, Bytes(26, 0x11));
    Write(sim::kPageTest, 6, Bytes(2, 0x22));  // does not cover byte 5
    Bytes expected(26, 0x11);
    // Byte 5 keeps the 0 it had before the first write. The second write covers bytes 6 and 7, so
    // the fault is logged once.
    expected[5] = 0;
    expected[6] = expected[7] = 0x22;
    EXPECT_EQ(Read(sim::kPageTest, 0, 26), expected);
    EXPECT_EQ(std::count(log.begin(), log.end(), "fault: test page byte 5 kept its value"), 1);

    Write(sim::kPageCalData, 5, {0x33});  // another page of the same size
    EXPECT_EQ(receiver.Page(sim::kPageCalData)[5], 0x33);
}

TEST_F(ReceiverTest, LogsOneLinePerExchange) {
    Read(sim::kPageEeConfig, 0, 59);
    Write(sim::kPageControl, sim::kConfigStoreAddress, {0});
    Deliver(Command(0, NextSeq(), 99, 0, 1));
    // Data frames and their acknowledgements add no lines. A command is logged before it is
    // judged, so the refused read of page 99 appears first and its NAK after it.
    const std::vector<std::string> expected = {"read page 10 @0 len 59", "write page 3 @4 len 1",
                                               "configuration store started", "read page 99 @0 len 1",
                                               "NAK 10 Bad Page"};
    EXPECT_EQ(log, expected);
}

// Each fault knob, seen on two identical exchanges in a row: a count of 1 shows
// on the first only, "forever" on both.
TEST_F(ReceiverTest, FaultKnobs) {
    struct Case {
        const char* name;
        std::function<void(sim::Faults&)> set;
        // Such a row sends just the header and leaves the write open.
        bool write;  // a write's command acknowledgement instead of a 26-byte read
        const char* first;
        const char* second;
    };
    const char* clean = "ack+0 len26 ok data ok";
    // A count arms a fault: a NAK code alone does nothing. The false lengths 27 and 1 are the true
    // ones plus 1.
    const Case cases[] = {
        {"none", [](sim::Faults&) {}, false, clean, clean},
        {"nak once",
         [](sim::Faults& f) {
             f.nakCode = 11;
             f.nakCount = 1;
         },
         false, "nak11", clean},
        {"nak forever",
         [](sim::Faults& f) {
             f.nakCode = 200;
             f.nakCount = -1;
         },
         false, "nak200", "nak200"},
        {"nak code without count", [](sim::Faults& f) { f.nakCode = 11; }, false, clean, clean},
        {"busy once",
         [](sim::Faults& f) {
             f.busyReplies = 3;
             f.busyCount = 1;
         },
         false, "busy busy busy ack+0 len26 ok data ok", clean},
        {"busy forever on writes",
         [](sim::Faults& f) {
             f.busyReplies = 2;
             f.busyCount = -1;
         },
         true, "busy busy ack+0 len0 ok", "busy busy ack+0 len0 ok"},
        {"wrong sequence", [](sim::Faults& f) { f.wrongSequenceCount = 1; }, false, "ack+1 len26 ok data ok", clean},
        {"wrong length on a read", [](sim::Faults& f) { f.wrongLengthCount = 1; }, false, "ack+0 len27 ok data ok",
         clean},
        {"wrong length on a write", [](sim::Faults& f) { f.wrongLengthCount = -1; }, true, "ack+0 len1 ok",
         "ack+0 len1 ok"},
        {"bad header CRC", [](sim::Faults& f) { f.badHeaderCrcCount = 1; }, false, "ack+0 len26 bad data ok", clean},
        {"bad header CRC on a write", [](sim::Faults& f) { f.badHeaderCrcCount = 1; }, true, "ack+0 len0 bad",
         "ack+0 len0 ok"},
        {"bad data CRC", [](sim::Faults& f) { f.badDataCrcCount = -1; }, false, "ack+0 len26 ok data bad",
         "ack+0 len26 ok data bad"},
        {"drop", [](sim::Faults& f) { f.dropReplyCount = 1; }, false, "", clean},
        {"extra", [](sim::Faults& f) { f.extraFrameCount = 1; }, false, "ack+15 len0 ok ack+0 len26 ok data ok", clean},
        {"no answer", [](sim::Faults& f) { f.noAnswer = true; }, false, "", ""},
    };
    for (const Case& c : cases) {
        Make();
        c.set(receiver.MutableFaults());
        for (const char* expected : {c.first, c.second}) {
            now += 2s;  // a write left unfinished is given up
            const int s = NextSeq();
            // Read would fail by itself on a faulty reply and would not wait behind busy replies,
            // so the frames come raw from Exchange and Summarise puts them into words.
            const auto replies = c.write ? Exchange(Command(1, s, sim::kPageTest, 0, 4))
                                         : Exchange(Command(0, s, sim::kPageTest, 0, 26));
            EXPECT_EQ(Summarise(replies, s, c.write ? 0 : 26), expected) << c.name;
        }
    }
}

TEST_F(ReceiverTest, DroppedDataAcknowledgementDoesNotStopTheWrite) {
    // A dropped reply in the middle of a write: the data keeps coming and the
    // block is stored once complete.
    const Frame header = Command(1, NextSeq(), sim::kPageTest, 0, 10);
    Deliver(header);
    // Set after the header has been acknowledged, so the single drop hits the reply to the first
    // data frame. The block has 12 bytes, and the second frame must still complete it.
    receiver.MutableFaults().dropReplyCount = 1;
    const Bytes block = WriteBlock(header, Bytes(10, 0x33));
    EXPECT_TRUE(Deliver(DataFrame(block, 0)).empty());
    EXPECT_EQ(Summarise(Deliver(DataFrame(block, 8)), seq, 0), "ack+0 len0 ok");
    EXPECT_EQ(receiver.Page(sim::kPageTest)[9], 0x33);
}

TEST_F(ReceiverTest, PendingWriteGivenUpAfterASecondOfSilence) {
    const Frame header = Command(1, NextSeq(), sim::kPageTest, 0, 10);
    Deliver(header);
    now += 2s;
    // The stray frame is now a command of its own: too short, so a bad packet.
    EXPECT_EQ(Summarise(Deliver(DataFrame(WriteBlock(header, Bytes(10, 1)), 8)), seq, 0), "nak1");
    EXPECT_EQ(receiver.Page(sim::kPageTest), Bytes(26, 0));
}

TEST_F(ReceiverTest, BusyRepliesGoOutOneAtATimeThenTheReply) {
    receiver.MutableFaults().busyReplies = 8;
    receiver.MutableFaults().busyCount = 1;
    const int s = NextSeq();
    const sim::TimePoint start = now;
    // The first of the eight busy replies leaves within this call. Seven remain for the loop,
    // followed by the real reply.
    EXPECT_EQ(Deliver(Command(0, s, sim::kPageTest, 0, 26)).size(), 1u) << "one busy reply at once, not a burst";
    std::vector<sim::TimePoint> times;
    std::vector<Frame> replies;
    // The rest as time runs on.
    for (int guard = 0; guard < 100 && receiver.NextDeadline() - now < 500ms; ++guard) {
        const auto more = AdvanceTo(receiver.NextDeadline());
        // The reply to a 26-byte read is a header and 28 bytes in four frames, so five frames
        // leave in one step.
        ASSERT_LE(more.size(), 5u) << "one busy reply per step, or the reply itself";
        replies.insert(replies.end(), more.begin(), more.end());
        times.insert(times.end(), more.size(), now);
    }
    EXPECT_EQ(Summarise(replies, s, 26), "busy busy busy busy busy busy busy ack+0 len26 ok data ok");
    ASSERT_GE(times.size(), 8u);
    // Entry 0 is the second busy reply, one pace after the command. The seventh entry comes at 7
    // paces and the reply header at 8.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(times[i] - start, sim::kBusyPace * (i + 1)) << i;
    EXPECT_EQ(times[7] - start, sim::kBusyPace * 8) << "the reply a pace after the last busy one";
}

TEST_F(ReceiverTest, HugeBusyCountHoldsOneReplyNotAQueue) {
    receiver.MutableFaults().busyReplies = 1000;
    receiver.MutableFaults().busyCount = -1;
    const int s = NextSeq();
    EXPECT_EQ(Summarise(Deliver(Command(0, s, sim::kPageTest, 0, 26)), s, 26), "busy");
    AdvanceTo(now + 100ms);
    // AdvanceTo empties sent first, so this counts that one step.
    EXPECT_LE(sent.size(), 1u) << "a late host gets one busy reply, not the missed ones";
    // The tool gives up and asks again: the old reply is not sent after all,
    // and the new one also goes one busy reply at a time.
    const int next = NextSeq();
    // A new command replaces the reply that was being held, so at most one waits however large the
    // count. Fifty steps stay far below the 1000 busy replies, so each must show busy.
    EXPECT_EQ(Summarise(Deliver(Command(0, next, sim::kPageTest, 0, 26)), next, 26), "busy");
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Summarise(AdvanceTo(receiver.NextDeadline()), next, 26), "busy");
    }
}

TEST_F(ReceiverTest, ErrorTexts) {
    EXPECT_EQ(sim::Receiver::ErrorText(10), "Bad Page");
    EXPECT_EQ(sim::Receiver::ErrorText(9), "CRC Error");
    // A code without a text is shown as a signed byte: 200 - 256 is -56.
    EXPECT_EQ(sim::Receiver::ErrorText(200), "Unknown Error (-56)");
}

}  // namespace
