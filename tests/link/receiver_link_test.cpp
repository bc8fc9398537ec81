// The link against the receiver model on a bus in time of its own: waits of
// the link move the clock on, and a wait that finds nothing moves it to the
// model's next deadline or to its end.
#include "link/configexchange.h"
#include "link/connect.h"
#include "link/readretry.h"
#include "link/tq5cancomms.h"
#include "platform/win32/devices.h"
#include "sim/receiver.h"
#include "tests/support/virtualbus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using ModelHost = tq5test::VirtualBus;

// Fixture that holds one receiver model on a virtual bus and one link to it. SetUp gives each test
// a default receiver; a test that needs another calls Start again, which replaces bus, sequence
// number and link together, so no queued frame, fault or logger carries over from the receiver
// before.
class ReceiverLinkTest : public ::testing::Test {
protected:
    void SetUp() override { Start(sim::ReceiverOptions{}); }

    void Start(sim::ReceiverOptions options) {
        // The old link goes first: it was built from the port and the sequence number that the
        // next lines replace.
        comms.reset();
        host = std::make_shared<ModelHost>(std::move(options));
        sequence = std::make_unique<tq5::SequenceNumber>();
        comms = std::make_unique<TQ5CanComms>(host->Port(), *sequence);
        // The link is pointed straight at the model's base, so tests need no search first. Tests
        // of a wrong base set another one afterwards.
        comms->SetBase(static_cast<std::int32_t>(host->receiver.BaseId()));
    }

    // The reference belongs to the receiver of the current host, so it has to be fetched again
    // after each Start. A change takes effect on the running model.
    sim::Faults& Faults() { return host->receiver.MutableFaults(); }

    // Members are destroyed in reverse order of declaration, so the link goes before the sequence
    // number and the host it was built on. Keep comms last.
    std::shared_ptr<ModelHost> host;
    std::unique_ptr<tq5::SequenceNumber> sequence;
    std::unique_ptr<TQ5CanComms> comms;
};

// Byte i is i * 31 + seed, cut to eight bits: seed 5 gives 5, 36, 67 and so on, and wraps from 253
// at index 8 to 28 at index 9. As 31 is odd, a value comes back only after 256 bytes, so data that
// is shifted or swapped shows up in a comparison.
Bytes Pattern(std::size_t length, int seed) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return bytes;
}

TEST_F(ReceiverLinkTest, FindBaseHearsTheIdleReceiver) {
    // The result is an index into the list of bases, not a base: 0x4E4 stands third, hence 2. When
    // no listed base is heard it is -1.
    EXPECT_EQ(comms->FindBase({0xE4, 0x1E4, 0x4E4, 0x5E4}), 2);

    sim::ReceiverOptions other;
    other.baseId = 0x1E4;
    Start(other);
    EXPECT_EQ(comms->FindBase({0xE4, 0x1E4, 0x4E4, 0x5E4}), 1);

    sim::ReceiverOptions silent;
    silent.faults.noAnswer = true;
    Start(silent);
    EXPECT_EQ(comms->FindBase({0xE4, 0x1E4, 0x4E4, 0x5E4}), -1);
}

TEST_F(ReceiverLinkTest, ListeningAtABaseHearsTheReceiverAndPassesOnTheInterfacesFailure) {
    EXPECT_TRUE(comms->ListenAt(0x4E4));
    EXPECT_FALSE(comms->ListenAt(0x1E4));
    EXPECT_FALSE(comms->Answered()) << "an idle status frame answers no command";

    host->interfaceError = CAN_ERR_CABLE_NOT_CONNECTED;
    try {
        comms->ListenAt(0x4E4);
        // ADD_FAILURE records the failure and goes on, so the FindBase check below still runs.
        ADD_FAILURE() << "no exception";
    } catch (const CANException& e) {
        EXPECT_EQ(e.Code, CAN_ERR_CABLE_NOT_CONNECTED);
    }
    EXPECT_EQ(comms->FindBase({0xE4, 0x1E4, 0x4E4, 0x5E4}), -1) << "the window's search swallows it";
}

TEST_F(ReceiverLinkTest, AnsweredOnceAReplyToACommandArrived) {
    std::uint8_t version[2];
    // No receiver sits at 0x1E4, so the read has to throw and leave Answered false. The same link
    // is then moved to the right base and must work without being rebuilt.
    comms->SetBase(0x1E4);
    EXPECT_THROW(comms->ReadBuffer(version, 2, sim::kPageFirmware, 0), CANException);
    EXPECT_FALSE(comms->Answered());
    comms->SetBase(0x4E4);
    comms->ReadBuffer(version, 2, sim::kPageFirmware, 0);
    EXPECT_TRUE(comms->Answered());
}

TEST_F(ReceiverLinkTest, AnEmptyDeviceInformationPageIsAskedOnce) {
    sim::ReceiverOptions empty;
    empty.deviceInfo = "";
    empty.deviceInfoZeroTerminated = false;
    Start(empty);
    std::vector<std::string> exchanges;
    // The logger is set after Start, because Start makes a new receiver that knows nothing of an
    // earlier logger.
    host->receiver.SetLogger([&](const std::string& line) { exchanges.push_back(line); });
    EXPECT_EQ(TQ5::ReadDeviceInfo(*comms), "");
    // A size of 0 already settles the result, so the size query is the whole exchange and no data
    // read may follow it. ASSERT, because the next line indexes the vector.
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_NE(exchanges[0].find("size query page 13 -> 0"), std::string::npos) << exchanges[0];
}

TEST_F(ReceiverLinkTest, RoundTripsOfEveryLengthUpTo300Bytes) {
    // The page has to hold the furthest write of the loop: length 300 goes to address 300 % 61 =
    // 56 and ends at 356, within the 400 bytes.
    host->receiver.SetPage(sim::kPageTest, Bytes(400, 0));
    comms->PurgeResponse();
    for (std::uint16_t length = 1; length <= 300; ++length) {
        SCOPED_TRACE(length);
        // The start address runs from 0 to 60 and begins again, so length 61 is written at 0 and
        // length 62 at 1. Lengths thus meet many different offsets.
        const std::uint16_t address = length % 61;
        const Bytes data = Pattern(length, length);
        ASSERT_NO_THROW(comms->SendBuffer(data.data(), length, sim::kPageTest, address));
        const Bytes page = host->receiver.Page(sim::kPageTest);
        // The model's memory is compared directly, before anything is read back. Otherwise a
        // mistake made alike in writing and in reading would cancel out.
        ASSERT_TRUE(std::equal(data.begin(), data.end(), page.begin() + address));

        // One byte more than is asked for, filled with 0xEE: it must be unchanged after the read,
        // which shows that the link writes no further than length.
        Bytes back(length + 1, 0xEE);
        ASSERT_EQ(comms->ReadBuffer(back.data(), length, sim::kPageTest, address), length);
        ASSERT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
        ASSERT_EQ(back.back(), 0xEE);
    }
}

TEST_F(ReceiverLinkTest, SizeQueryAndFirmwareVersion) {
    comms->PurgeResponse();
    // A null buffer with length 0 asks for the page's size instead of its data. The returned size
    // then sets the length of the real read.
    const std::int32_t size = comms->ReadBuffer(nullptr, 0, sim::kPageDeviceInfo, 0);
    EXPECT_EQ(size, static_cast<std::int32_t>(host->receiver.Page(sim::kPageDeviceInfo).size()));
    Bytes info(size);
    EXPECT_EQ(comms->ReadBuffer(info.data(), static_cast<std::uint16_t>(size), sim::kPageDeviceInfo, 0), size);
    // The expected text is 31 characters long; whatever the page holds after it is left out of the
    // comparison.
    EXPECT_EQ(std::string(info.begin(), info.begin() + 31), "TQ5 Beacon Receiver (simulated)");

    std::uint8_t version[2];
    comms->ReadBuffer(version, 2, sim::kPageFirmware, 0);
    // The version comes high byte first: 105 arrives as 0x00, 0x69.
    EXPECT_EQ(version[0] << 8 | version[1], 105);
}

TEST_F(ReceiverLinkTest, AStaleIdleFrameIsWaitedOut) {
    // Without a purge the first reply taken is the model's idle status frame.
    host->Wait(0ms);
    // The idle frame has to be queued already, or the read would have nothing stale to get past
    // and the test would prove nothing.
    ASSERT_EQ(host->frames[0x4E7].size(), 1u);
    std::uint8_t version[2];
    EXPECT_EQ(comms->ReadBuffer(version, 2, sim::kPageFirmware, 0), 2);
    EXPECT_EQ(version[0] << 8 | version[1], 105);
    const BYTE led = 0xFF;
    // Time for another idle frame to queue up, so that the write meets the same situation as the
    // read did.
    host->Wait(2s);
    ASSERT_EQ(host->frames[0x4E7].size(), 1u);
    EXPECT_NO_THROW(comms->SendBuffer(&led, 1, sim::kPageControl, sim::kLedAddress));
}

// An idle receiver keeps sending its status while a command it never heard
// is awaited: that is a lost frame, found within about the idle gap (not a
// busy receiver waited on for the whole busy limit), and a read asked again
// gets its answer.
TEST_F(ReceiverLinkTest, ACommandTheReceiverNeverHeardIsALostFrame) {
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        Start(sim::ReceiverOptions{});
        host->commandFramesToLose = 1;
        // Taken from the bus's own clock, so the limit checked below measures simulated waiting
        // and not how long the test runs.
        const sim::TimePoint began = host->now;
        Bytes bytes(2);
        std::exception_ptr failure;
        try {
            if (write)
                comms->SendBuffer(bytes.data(), 2, sim::kPageTest, 0);
            else
                comms->ReadBuffer(bytes.data(), 2, sim::kPageFirmware, 0);
        } catch (const ETQ5Comms& e) {
            // Kept as an exception_ptr, since LostFrame judges the exception in that form. It has
            // to be taken inside the handler, while the exception is still current.
            failure = std::current_exception();
            EXPECT_EQ(e.Code, ETQ5Comms::kUnheardCode);
            EXPECT_EQ(
                e.Message(),
                std::string("Comms Error : The receiver reports itself idle: the command did not reach it (") +
                    (write ? "SendBuffer() - checking response header)" : "ReadBuffer() - checking response header)"));
        }
        ASSERT_TRUE(failure) << "no lost command found";
        EXPECT_TRUE(tq5::LostFrame(failure));
        EXPECT_LT(host->now - began, 3s) << "waited as if the receiver were busy";
    }

    Start(sim::ReceiverOptions{});
    // The plain read above fails on one lost frame. Here the first request is lost in the same way
    // and the second is answered, so the caller sees just the two bytes.
    host->commandFramesToLose = 1;
    std::uint8_t version[2];
    EXPECT_EQ(tq5::ReadRetrying(*comms, version, 2, sim::kPageFirmware, 0), 2);
    EXPECT_EQ(version[0] << 8 | version[1], 105);
}

TEST_F(ReceiverLinkTest, FaultsSurfaceWithTheirCodesAndTheLinkRecovers) {
    struct Case {
        const char* name;
        std::function<void(sim::Faults&)> fault;
        bool write;
        int commsCode;  // 0: a CAN time-out; -1: no failure
        const char* message;
    };
    // Code -1 with an empty message marks a fault the link must ride out: busy replies are waited
    // through, and a damaged header CRC, which fails a read with code 9, does not fail a write.
    // The messages also name the step that failed, so they tell apart the two CRC errors, which
    // share code 9.
    const Case cases[] = {
        {"NAK", [](sim::Faults& f) { f.nakCode = 10, f.nakCount = 1; }, false, 10,
         "Comms Error : Bad Page (ReadBuffer() - checking response header [NAK])"},
        {"busy replies on a read", [](sim::Faults& f) { f.busyReplies = 3, f.busyCount = 1; }, false, -1, ""},
        {"busy replies on a write", [](sim::Faults& f) { f.busyReplies = 3, f.busyCount = 2; }, true, -1, ""},
        {"wrong sequence", [](sim::Faults& f) { f.wrongSequenceCount = 1; }, true, 8,
         "Comms Error : Bad Sequence Number (SendBuffer() - checking response header)"},
        {"wrong length", [](sim::Faults& f) { f.wrongLengthCount = 1; }, false, 5,
         "Comms Error : Bad Length (ReadBuffer() - checking response header)"},
        {"bad header CRC on a read", [](sim::Faults& f) { f.badHeaderCrcCount = 1; }, false, 9,
         "Comms Error : CRC Error (ReadBuffer() - checking response header)"},
        {"bad header CRC on a write", [](sim::Faults& f) { f.badHeaderCrcCount = 1; }, true, -1, ""},
        {"bad data CRC", [](sim::Faults& f) { f.badDataCrcCount = 1; }, false, 9,
         "Comms Error : CRC Error (ReadBuffer() - received data)"},
        {"dropped reply", [](sim::Faults& f) { f.dropReplyCount = 1; }, true, 0,
         "CAN Error: Timeout\n(SendBuffer() - reading command response header)"},
        {"extra frame", [](sim::Faults& f) { f.extraFrameCount = 1; }, false, 8,
         "Comms Error : Bad Sequence Number (ReadBuffer() - checking response header)"},
    };
    const Bytes data = Pattern(20, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(sim::ReceiverOptions{});
        // Purged before the exchange, so that the first reply taken belongs to the command and is
        // not the idle status frame.
        comms->PurgeResponse();
        c.fault(Faults());
        Bytes back(20);
        std::string message;
        // Stays -1 when nothing is thrown, which is what the rows without a failure expect.
        int code = -1;
        try {
            if (c.write)
                comms->SendBuffer(data.data(), 20, sim::kPageTest, 2);
            else
                comms->ReadBuffer(back.data(), 20, sim::kPageTest, 2);
        } catch (const ETQ5Comms& e) {
            code = e.Code;
            message = e.Message();
        } catch (const CANException& e) {
            // A time-out becomes 0, as in the table; another CAN error becomes 1000, which matches
            // no row and so fails the test.
            code = e.Code == CAN_ERR_TIMEOUT ? 0 : 1000;
            message = e.Message();
        }
        EXPECT_EQ(code, c.commsCode);
        EXPECT_EQ(message, c.message);

        // Once the receiver has given up an unfinished write (a second of
        // silence), the link works again.
        host->Wait(1500ms);
        // The same link goes on, not a new one. Frames that came in during the wait, or were left
        // over from the failed exchange, have to go before the next command.
        comms->PurgeResponse();
        ASSERT_NO_THROW(comms->SendBuffer(data.data(), 20, sim::kPageTest, 2));
        ASSERT_NO_THROW(comms->ReadBuffer(back.data(), 20, sim::kPageTest, 2));
        EXPECT_EQ(back, data);
    }
}

TEST_F(ReceiverLinkTest, SilentReceiverTimesOutAtTheFirstStep) {
    Faults().noAnswer = true;
    std::uint8_t version[2];
    try {
        comms->ReadBuffer(version, 2, sim::kPageFirmware, 0);
        // FAIL returns from the test at once; nothing after it would be worth checking.
        FAIL() << "no exception";
    } catch (const CANException& e) {
        EXPECT_EQ(e.Code, CAN_ERR_TIMEOUT);
        EXPECT_EQ(e.Message(), "CAN Error: Timeout\n(ReadBuffer() - reading response header)");
    }
}

}  // namespace

// Send Config's outcome and the steps it announces, against each way the
// receiver can end it.
TEST_F(ReceiverLinkTest, SendConfigOutcomesAndTheirSteps) {
    using Step = TQ5::SendConfigStep;
    using Outcome = TQ5::SendConfigOutcome;
    struct Case {
        const char* name;
        std::function<void(sim::Faults&)> fault;
        Outcome outcome;
        bool stores;   // the store was asked
        int lastPoll;  // the last poll announced; 0: none
    };
    const Case cases[] = {
        {"stored", [](sim::Faults&) {}, Outcome::Stored, true, 0},
        {"read back differs", [](sim::Faults& f) { f.readBackDiffers = true; }, Outcome::ReadBackDiffers, false, 0},
        {"store never reported", [](sim::Faults& f) { f.storeNeverSet = true; }, Outcome::StoreNotReported, true,
         TQ5::STORE_POLLS},
        {"store failed", [](sim::Faults& f) { f.storeFails = true; }, Outcome::NotStored, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(sim::ReceiverOptions{});
        // Set after Start, which would otherwise replace the receiver together with its fault.
        c.fault(Faults());
        std::vector<std::pair<Step, int>> steps;
        TQ5::CONFIG config{};
        config.beacon_output_mode = 3;
        config.beacon_output_id = 7;
        const TQ5::SendConfigResult result =
            TQ5::SendConfig(*comms, config, [&](Step step, int poll) { steps.emplace_back(step, poll); });
        EXPECT_EQ(result.outcome, c.outcome);

        // Writing and Checking are announced in every case, each with poll 0. The size is asserted
        // first because both entries are indexed.
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps[0], std::make_pair(Step::Writing, 0));
        EXPECT_EQ(steps[1], std::make_pair(Step::Checking, 0));
        if (!c.stores) {
            EXPECT_EQ(steps.size(), 2u) << "nothing stored after a read-back that differs";
            continue;
        }
        ASSERT_GT(steps.size(), 2u);
        // Polls are announced from 1, one after the other.
        for (std::size_t i = 2; i < steps.size(); ++i)
            EXPECT_EQ(steps[i], std::make_pair(Step::Storing, static_cast<int>(i - 1)));
        // With lastPoll 0 the number of polls is left open. A store that is never reported has to
        // use up all STORE_POLLS.
        if (c.lastPoll) {
            EXPECT_EQ(steps.back().second, c.lastPoll);
        }
    }
}

// The store's polls and result are reads: one whose reply lost a frame is
// asked again, as the read-back is, and the block is still reported stored.
TEST_F(ReceiverLinkTest, SendConfigAsksAStorePollAgainWhenAFrameIsLost) {
    // The write's header and 8 data frames, the read-back's command and the
    // store write's 2 frames reach the receiver; the first poll is lost.
    host->framesBeforeLoss = 12;
    host->commandFramesToLose = 1;
    TQ5::CONFIG config{};
    config.beacon_output_mode = 3;
    config.beacon_output_id = 7;
    EXPECT_EQ(TQ5::SendConfig(*comms, config).outcome, TQ5::SendConfigOutcome::Stored);
    // Shows that the loss did take place; without this check the test would also pass if the
    // exchange never reached the frame to be dropped.
    EXPECT_EQ(host->commandFramesToLose, 0) << "no frame was lost";
}

// The one connection path judges the firmware as the window does, and reads
// nothing but the version.
TEST_F(ReceiverLinkTest, ConnectingJudgesTheFirmware) {
    using Outcome = tq5::ConnectAttempt::Outcome;
    // Both edges of the supported range are tried from either side: 99 and 100, 109 and 110.
    const std::pair<std::uint16_t, Outcome> cases[] = {
        {99, Outcome::UnsupportedFirmware}, {100, Outcome::Connected},           {105, Outcome::Connected},
        {109, Outcome::Connected},          {110, Outcome::UnsupportedFirmware}, {200, Outcome::UnsupportedFirmware},
    };
    for (const auto& [firmware, outcome] : cases) {
        SCOPED_TRACE(firmware);
        sim::ReceiverOptions options;
        options.baseId = 0x1E4;
        options.firmwareVersion = firmware;
        Start(options);
        std::vector<std::string> log;
        host->receiver.SetLogger([&](const std::string& line) { log.push_back(line); });

        const tq5::ConnectAttempt found = tq5::ConnectOnce(*comms, 0);
        EXPECT_EQ(found.outcome, outcome);
        // Base and version are filled in for an unsupported firmware too, so a caller can say what
        // was found.
        EXPECT_EQ(found.base, 0x1E4u);
        EXPECT_EQ(found.firmware, firmware);
        // One exchange in all, whether the firmware is accepted or refused.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("read page 2 @0 len 2"), std::string::npos) << log[0];
    }

    sim::ReceiverOptions silent;
    silent.faults.noAnswer = true;
    Start(silent);
    const tq5::ConnectAttempt none = tq5::ConnectOnce(*comms, 0);
    EXPECT_EQ(none.outcome, Outcome::NotFound);
    EXPECT_EQ(none.base, 0u);
}
