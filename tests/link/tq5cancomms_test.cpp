// The receiver link: over the scripted driver only what needs the driver's
// control path and no receive; the rest over the receiver model on a bus in
// time of its own. The protocol's own rules are the core's tests
// (tests/protocol/transfer_test.cpp).
#include "link/tq5cancomms.h"

#include "protocol/crc16.h"
#include "sim/receiver.h"
#include "tests/link/fakedevice.h"
#include "tests/support/virtualbus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <ostream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using linktest::Bytes;

// Googletest takes only letters, digits and underscores in the name of a parameterised test, so
// "no reply" becomes no_reply. Two case names in one list must still differ after this
// replacement.
std::string TestName(std::string name) {
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

// Byte i is i * 7 + seed, cut to eight bits: seed 1 gives 1, 8, 15 and so on. Seeds 1 and 2 differ
// at every position, so two threads' data cannot be mistaken for one another.
Bytes Pattern(std::size_t length, int seed) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<BYTE>(i * 7 + seed);
    return bytes;
}

// What an operation threw.
struct Outcome {
    // None means that the operation returned without throwing, which a test expecting a failure
    // sees as a wrong kind.
    enum Kind { None, Comms, Can, Cancelled } kind = None;
    std::int64_t code = 0;
    std::string message;
    bool fromReceiver = false;
};

// Turns the link's three exception types into plain values, so that a test can compare kind, code
// and text in turn. An exception of another type passes through and fails the test. The receiver
// flag is filled from ETQ5Comms alone.
Outcome Attempt(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const ETQ5Comms& e) {
        return {Outcome::Comms, e.Code, e.Message(), e.FromReceiver};
    } catch (const CANException& e) {
        return {Outcome::Can, e.Code, e.Message()};
    } catch (const ETQ5Cancelled& e) {
        return {Outcome::Cancelled, 0, e.Message()};
    }
    return {};
}

// --- Over the scripted driver -------------------------------------------

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset drops what an earlier test left registered or open. The name registered next
        // is the one the link's constructor opens, as FailedOpenThrows shows by taking it away.
        win32::testing::Reset();
        win32::RegisterDevice("Lnk470", driver);
    }
    void TearDown() override { win32::testing::Reset(); }

    std::shared_ptr<linktest::FakeDriver> driver = std::make_shared<linktest::FakeDriver>();
    // Refers into the driver object, so it must stay declared after driver: members are
    // initialised in the order of their declaration.
    linktest::Script& script = *driver->script;
    tq5::SequenceNumber sequence;
};

// Takes just the first Length bytes, so what lies in the rest of Data plays no part in a
// comparison.
Bytes FrameBytes(const CAN_TX_MSG& frame) { return Bytes(frame.Data, frame.Data + frame.Length); }

TEST_F(DriverTest, ConstructorInitialisesWithTheFixedParameters) {
    TQ5CanComms comms(sequence);
    EXPECT_EQ(comms.Base(), 0);
    ASSERT_EQ(script.calls.size(), 1u);
    EXPECT_EQ(script.calls[0].code, IOCTL_CAN_INITIALISE);
    const DWORD words[8] = {10, 64, 72, 0, 0x14, 0x7FF, 0x1FFFFFFF, 0x7FF};
    Bytes expected(32);
    // Spells out the eight words as 32 bytes, least significant byte first: 0x7FF becomes FF 07 00
    // 00. The comparison thus fixes the byte layout as well as the values.
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b) expected[i * 4 + b] = static_cast<BYTE>(words[i] >> (8 * b));
    EXPECT_EQ(script.calls[0].in, expected);
}

TEST_F(DriverTest, FailedInitialiseClosesTheDriverBeforeThrowing) {
    script.initialiseResult = linktest::ErrorReply(CAN_ERR_NO_POWER);
    try {
        TQ5CanComms comms(sequence);
        FAIL() << "no exception";
    } catch (const CANException& e) {
        // The checks stand in the handler because the object never came to exist and its
        // destructor does not run: a handle still open here would stay open.
        EXPECT_EQ(e.Code, CAN_ERR_NO_POWER);
        EXPECT_EQ(e.Message(), "CAN Error: The CAN interface has no power");
        EXPECT_EQ(win32::OpenHandleCount(), 0);
        EXPECT_EQ(script.filesClosed, 1);
    }
}

TEST_F(DriverTest, FailedOpenThrows) {
    win32::UnregisterDevice("Lnk470");
    const Outcome outcome = Attempt([this] { TQ5CanComms comms(sequence); });
    EXPECT_EQ(outcome.kind, Outcome::Can);
    EXPECT_EQ(outcome.code, 2);
}

// The frame, its gap as a wait on no identifier, then the empty marker.
TEST_F(DriverTest, SendFrameEndsEveryFrameWithTheEmptyMarker) {
    TQ5CanComms comms(sequence);
    // Drops the initialise call made by the constructor, so that the indexes below count from the
    // send.
    script.calls.clear();
    comms.SendFrame(CAN_TX_MSG{0x4E6, 7, 3, {1, 2, 3}});
    ASSERT_EQ(script.transmitted.size(), 2u);
    EXPECT_EQ(script.transmitted[0].Id, 0x4E6u);
    EXPECT_EQ(FrameBytes(script.transmitted[0]), (Bytes{1, 2, 3}));
    EXPECT_EQ(script.transmitted[1].Id, 0xFFFFFFFFu);
    EXPECT_EQ(script.transmitted[1].FrameWord, 7u);
    EXPECT_EQ(script.transmitted[1].Length, 0u);
    ASSERT_EQ(script.calls.size(), 3u);
    EXPECT_EQ(script.calls[0].code, IOCTL_CAN_TRANSMIT);
    EXPECT_EQ(script.calls[1].code, tq5::kIoctlReceiveAny);
    EXPECT_EQ(script.calls[1].in, (Bytes{10, 0, 0, 0, 0, 0, 0, 0})) << "10 ms, no identifiers";
    EXPECT_EQ(script.calls[2].code, IOCTL_CAN_TRANSMIT);
    // Two transmits reached the driver, but the end marker is not counted as a frame.
    EXPECT_EQ(comms.FramesTaken(), 1u);

    // A frame the interface refuses gets no gap and no marker.
    script.failTransmitNumber = 2;
    // Transmits are numbered from 0 here: the first send used 0 for its frame and 1 for its
    // marker, so number 2 is the next frame itself.
    script.transmitFailure = linktest::ErrorReply(CAN_ERR_NO_POWER);
    const Outcome outcome = Attempt([&] { comms.SendFrame(CAN_TX_MSG{0x4E6, 1, 0, {}}); });
    EXPECT_EQ(outcome.kind, Outcome::Can);
    EXPECT_EQ(outcome.message, "CAN Error: The CAN interface has no power");
    // The refused attempt is recorded too, which makes three transmits and four calls. A gap or a
    // marker after the refusal would raise these counts.
    EXPECT_EQ(script.transmitted.size(), 3u);
    EXPECT_EQ(script.calls.size(), 4u);
}

// --- Over the receiver model ----------------------------------------------

const std::vector<DWORD> kBases = {0xE4, 0x1E4, 0x4E4, 0x5E4};

// The bus's port, with the interface failing from one frame on: that frame's
// transmit, or every wait once its gap has passed.
class FailingPort : public tq5::FramePort {
public:
    struct Fault {
        int frame;    // counted from 0, end markers not counted
        bool inWait;  // else the frame's transmit
        DWORD code;
    };

    FailingPort(tq5test::VirtualBus& bus, Fault fault) : bus_(bus), inner_(bus.Port()), fault_(fault) {}

    tq5::TimePoint Now() override { return inner_->Now(); }
    tq5::Milliseconds ReplyTimeout() override { return inner_->ReplyTimeout(); }
    // Arms the fault before passing the frame on. A transmit fault must be set before its own
    // frame goes out. A wait fault is set at the end marker, since the gap before it is also a
    // wait and would otherwise fail first. By then frames_ has moved on: for frame 0 the marker
    // finds 1, hence the + 1.
    void Transmit(const CAN_TX_MSG& frame) override {
        if (frame.Id == tq5::kFrameEndId) {
            if (fault_.inWait && frames_ == fault_.frame + 1) bus_.interfaceError = fault_.code;
        } else {
            if (!fault_.inWait && frames_ == fault_.frame) bus_.transmitError = fault_.code;
            ++frames_;
        }
        inner_->Transmit(frame);
    }
    Heard Await(const std::vector<std::uint32_t>& ids, tq5::TimePoint until) override {
        return inner_->Await(ids, until);
    }

private:
    tq5test::VirtualBus& bus_;
    std::unique_ptr<tq5::FramePort> inner_;
    const Fault fault_;
    int frames_ = 0;
};

// A link at the model's base, with a counter of its own.
struct Link {
    // The port is chosen before the link is built, because the link takes ownership of it. Without
    // a fault the link talks to the bus's own port.
    explicit Link(sim::ReceiverOptions options = {}, std::optional<FailingPort::Fault> fault = {})
        : bus(std::move(options)) {
        std::unique_ptr<tq5::FramePort> port;
        if (fault)
            port = std::make_unique<FailingPort>(bus, *fault);
        else
            port = bus.Port();
        comms = std::make_unique<TQ5CanComms>(std::move(port), sequence);
        // The link must address the model it shares the bus with: commands go out at the base plus
        // 2, so base 0x4E4 gives identifier 0x4E6.
        comms->SetBase(static_cast<std::int32_t>(bus.receiver.BaseId()));
    }

    // A reference into the live model, so a test can set faults after the link is built and before
    // the transfer starts.
    sim::Faults& Faults() { return bus.receiver.MutableFaults(); }
    // A write of one byte puts two frames on the bus: frame 0 is the header, frame 1 holds the
    // byte and its two CRC bytes. The fault numbers in the case tables rely on this.
    void WriteOneByte() {
        const BYTE byte = 0x5A;
        comms->SendBuffer(&byte, 1, sim::kPageTest, 0);
    }
    // A read sends its header and nothing more, so frame 0 is the sole frame that a transmit fault
    // can hit.
    void ReadTwoBytes() {
        BYTE version[2];
        comms->ReadBuffer(version, 2, sim::kPageFirmware, 0);
    }

    // The bus and the counter are declared before the link that uses them, so they are destroyed
    // after it.
    tq5test::VirtualBus bus;
    tq5::SequenceNumber sequence;
    std::unique_ptr<TQ5CanComms> comms;
};

// A model that does not answer leaves the frames placed by AlreadyHeard as the ones to be found,
// and lets a wait run to its full length.
sim::ReceiverOptions Quiet() {
    sim::ReceiverOptions options;
    options.faults.noAnswer = true;
    return options;
}

sim::ReceiverOptions At(DWORD base) {
    sim::ReceiverOptions options;
    options.baseId = base;
    return options;
}

// Another receiver's frame, held by the interface since msAgo.
void AlreadyHeard(tq5test::VirtualBus& bus, DWORD base, int msAgo) {
    sim::Frame frame;
    frame.id = base + TQ5::REPLY_ID_OFFSET;
    frame.length = 8;
    frame.data[0] = TQ5::packet_BUSY;
    // Puts the frame straight into the bus's store under its own identifier, with a time stamp in
    // the past, so it is there before the link begins to listen.
    bus.frames[frame.id].push_back({frame, bus.now - std::chrono::milliseconds(msAgo), false});
}

// Builds the eight header bytes independently of the link: type in the low half of the first byte
// and sequence in the high half, then page, a zero, address with its high byte first, length, and
// the CRC of these six, high byte first. Type 1 with sequence 2 gives 0x21. The sequence must fit
// in four bits.
Bytes Header(int type, int sequence, int page, int address, int length) {
    Bytes header = {
        static_cast<BYTE>(type | sequence << 4), static_cast<BYTE>(page),           0,
        static_cast<BYTE>(address >> 8),         static_cast<BYTE>(address & 0xFF), static_cast<BYTE>(length)};
    const std::uint16_t crc = tq5::Crc16(header.data(), 6);
    header.push_back(static_cast<BYTE>(crc >> 8));
    header.push_back(static_cast<BYTE>(crc & 0xFF));
    return header;
}

Bytes FrameBytes(const sim::Frame& frame) { return Bytes(frame.data.begin(), frame.data.begin() + frame.length); }

// Each failure of a transfer reaches the caller as its exception, with its message.
struct FailureCase {
    const char* name;
    // Runs after the link has been built and given its base, just before the transfer.
    std::function<void(Link&)> arrange;
    bool write;  // else a read of two bytes
    Outcome expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Where a case leaves out the last member of its outcome, the failure is one the link found itself
// and fromReceiver stays false. The two refusals set it, because there the receiver's own reply
// reports the failure.
std::vector<FailureCase> FailureCases() {
    return {
        {"refused",
         [](Link& l) {
             l.Faults().nakCode = 10;
             l.Faults().nakCount = 1;
         },
         false,
         {Outcome::Comms, 10, "Comms Error : Bad Page (ReadBuffer() - checking response header [NAK])", true}},
        {"refused without an error code",
         [](Link& l) {
             // Answers in place of the model: the reply identifier is one above the command's, and
             // the command's sequence is copied into the high half of the first byte, so that the
             // reply belongs to this command. No error code is filled in.
             l.bus.answer = [](const sim::Frame& sent) {
                 sim::Frame nak;
                 nak.id = sent.id + 1;
                 nak.length = 8;
                 nak.data[0] = static_cast<std::uint8_t>(TQ5::packet_NAK | (sent.data[0] & 0xF0));
                 return std::optional<sim::Frame>(nak);
             };
         },
         false,
         {Outcome::Comms, 0,
          "Comms Error : The receiver refused the command without an error code (ReadBuffer() - checking response "
          "header [NAK])",
          true}},
        {"reply of another sequence",
         [](Link& l) { l.Faults().wrongSequenceCount = 1; },
         false,
         {Outcome::Comms, 8, "Comms Error : Bad Sequence Number (ReadBuffer() - checking response header)"}},
        {"data CRC wrong",
         [](Link& l) { l.Faults().badDataCrcCount = 1; },
         false,
         {Outcome::Comms, 9, "Comms Error : CRC Error (ReadBuffer() - received data)"}},
        {"no reply",
         [](Link& l) { l.Faults().dropReplyCount = 1; },
         false,
         {Outcome::Can, CAN_ERR_TIMEOUT, "CAN Error: Timeout\n(ReadBuffer() - reading response header)"}},
        {"no reply while the controller is error passive",
         [](Link& l) {
             l.Faults().dropReplyCount = 1;
             // With the reply dropped, the wait ends with this code in place of the time-out, and
             // the exception must carry it through.
             l.bus.quietCode = tq5::kErrErrorPassive;
         },
         true,
         {Outcome::Can, tq5::kErrErrorPassive,
          "CAN Error: Large number of errors occurring on CAN bus\n(SendBuffer() - reading command response header)"}},
        {"stays busy",
         [](Link& l) {
             l.Faults().busyReplies = 1000;
             l.Faults().busyCount = -1;
             // The limit is set on the link, not on the model, and its length comes back in the
             // message. The busy replies must outlast it, or the write would go through.
             l.comms->SetBusyLimit(200ms);
         },
         true,
         {Outcome::Comms, ETQ5Comms::kStayedBusyCode,
          "Comms Error : The receiver stayed busy for 200 ms (SendBuffer() - checking response header)"}},
        {"command lost",
         [](Link& l) { l.bus.commandFramesToLose = 1; },
         false,
         {Outcome::Comms, ETQ5Comms::kUnheardCode,
          "Comms Error : The receiver reports itself idle: the command did not reach it (ReadBuffer() - checking "
          "response header)"}},
    };
}

class Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ReachTheCallerAsTheirExceptions) {
    const FailureCase& c = GetParam();
    Link link;
    c.arrange(link);
    const Outcome outcome = Attempt([&] { c.write ? link.WriteOneByte() : link.ReadTwoBytes(); });
    EXPECT_EQ(outcome.kind, c.expected.kind);
    EXPECT_EQ(outcome.code, c.expected.code);
    // The whole text is compared, including the name of the step, so a change of wording in the
    // link has to be made in the table too.
    EXPECT_EQ(outcome.message, c.expected.message);
    EXPECT_EQ(outcome.fromReceiver, c.expected.fromReceiver);
}

INSTANTIATE_TEST_SUITE_P(Link, Failures, testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return TestName(info.param.name); });

TEST(LinkCancel, ARequestMadeBeforeTheTransferEndsIt) {
    Link link;
    TCancelRequest cancel;
    cancel.Set();
    // The scope needs a name: an unnamed temporary would end with this statement, before the write
    // starts.
    const TCancelScope scope(cancel);
    const Outcome outcome = Attempt([&] { link.WriteOneByte(); });
    EXPECT_EQ(outcome.kind, Outcome::Cancelled);
    EXPECT_EQ(outcome.message, "The exchange with the receiver was cancelled");
    // A full one-byte write takes two frames, so at most the header may have gone out before the
    // cancellation took effect.
    EXPECT_LE(link.bus.transmitted.size(), 1u);
}

// A CAN failure gets the step under way appended.
struct CanFailureCase {
    const char* name;
    bool write;  // else a read of two bytes
    // Frame 0 is the header of either transfer, frame 1 the data of a write.
    FailingPort::Fault fault;
    std::function<void(Link&)> arrange;
    std::string message;
};

void PrintTo(const CanFailureCase& c, std::ostream* os) { *os << c.name; }

std::vector<CanFailureCase> CanFailureCases() {
    // Both prefixes end in a line break and an open parenthesis, and each case adds its step and
    // the closing one.
    const std::string noPower = "CAN Error: The CAN interface has no power\n(";
    const std::string noCable = "CAN Error: The interface cable is not connected to the PC\n(";
    // The test calls arrange for every case, and calling an empty std::function would throw, so
    // cases with nothing to prepare pass this.
    const auto nothing = [](Link&) {};
    return {
        {"write header not sent",
         true,
         {0, false, CAN_ERR_NO_POWER},
         nothing,
         noPower + "SendBuffer() - sending command header)"},
        {"write data not sent", true, {1, false, CAN_ERR_NO_POWER}, nothing, noPower + "SendBuffer() - sending data)"},
        {"read header not sent",
         false,
         {0, false, CAN_ERR_NO_POWER},
         nothing,
         noPower + "ReadBuffer() - sending command header)"},
        {"interface lost awaiting a read's reply",
         false,
         {0, true, CAN_ERR_CABLE_NOT_CONNECTED},
         [](Link& l) { l.Faults().dropReplyCount = 1; },
         noCable + "ReadBuffer() - reading response header)"},
        {"interface lost before the header's acknowledgement",
         true,
         {0, true, CAN_ERR_CABLE_NOT_CONNECTED},
         nothing,
         noCable + "SendBuffer() - reading command response header)"},
        {"interface lost before a data frame's acknowledgement",
         true,
         {1, true, CAN_ERR_CABLE_NOT_CONNECTED},
         nothing,
         noCable + "SendBuffer - reading data response header)"},
    };
}

class CanFailures : public testing::TestWithParam<CanFailureCase> {};

TEST_P(CanFailures, NameTheStepUnderWay) {
    const CanFailureCase& c = GetParam();
    Link link({}, c.fault);
    c.arrange(link);
    const Outcome outcome = Attempt([&] { c.write ? link.WriteOneByte() : link.ReadTwoBytes(); });
    EXPECT_EQ(outcome.kind, Outcome::Can);
    // The step is added to the text alone; the interface's code must arrive unchanged, since
    // callers can tell the failures apart by it.
    EXPECT_EQ(outcome.code, c.fault.code);
    EXPECT_EQ(outcome.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(Link, CanFailures, testing::ValuesIn(CanFailureCases()),
                         [](const auto& info) { return TestName(info.param.name); });

// The frames the link puts on the bus are the transfer's; the counter given
// to the link is the one every link shares.
TEST(LinkOverBus, PutsTheTransfersFramesOnTheBusAndSharesTheCounter) {
    Link link;
    const Bytes data = Pattern(10, 1);
    link.comms->SendBuffer(data.data(), 10, sim::kPageTest, 3);
    // A fresh counter gives 2 first. The read below then takes 3, and the second link 4.
    const Bytes header = Header(1, 2, sim::kPageTest, 3, 10);
    Bytes block = data;
    // The data CRC starts from the header's CRC instead of the default, so it ties the block to
    // its header: the same data behind another header would not match.
    const std::uint16_t crc = tq5::Crc16(data.data(), data.size(), tq5::Crc16(header.data(), 6));
    block.push_back(static_cast<BYTE>(crc >> 8));
    block.push_back(static_cast<BYTE>(crc & 0xFF));
    // Ten data bytes and two CRC bytes make twelve, sent as frames of eight and four behind the
    // header.
    ASSERT_EQ(link.bus.transmitted.size(), 3u);
    for (const sim::Frame& frame : link.bus.transmitted) EXPECT_EQ(frame.id, 0x4E6u);
    EXPECT_EQ(FrameBytes(link.bus.transmitted[0]), header);
    EXPECT_EQ(FrameBytes(link.bus.transmitted[1]), Bytes(block.begin(), block.begin() + 8));
    EXPECT_EQ(FrameBytes(link.bus.transmitted[2]), Bytes(block.begin() + 8, block.end()));

    // One byte more than is read: the last 0xEE must survive, which shows that the read stays
    // within the length asked for.
    Bytes back(11, 0xEE);
    EXPECT_EQ(link.comms->ReadBuffer(back.data(), 10, sim::kPageTest, 3), 10);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 10), data);
    EXPECT_EQ(back[10], 0xEE);
    ASSERT_EQ(link.bus.transmitted.size(), 4u);
    EXPECT_EQ(FrameBytes(link.bus.transmitted[3]), Header(0, 3, sim::kPageTest, 3, 10));
    // Three frames of the write and one of the read; end markers are left out.
    EXPECT_EQ(link.comms->FramesTaken(), 4u);

    // A second link on the same bus with the same counter. It must go on with 4; a count of its
    // own would start again at 2.
    TQ5CanComms other(link.bus.Port(), link.sequence);
    other.SetBase(0x4E4);
    // With a null buffer and length 0 the read stores nothing and returns the size of the page.
    EXPECT_EQ(other.ReadBuffer(nullptr, 0, sim::kPageDeviceInfo, 0),
              static_cast<std::int32_t>(link.bus.receiver.Page(sim::kPageDeviceInfo).size()));
    EXPECT_EQ(FrameBytes(link.bus.transmitted.back()), Header(0, 4, sim::kPageDeviceInfo, 0, 0));
}

struct FindBaseCase {
    const char* name;
    std::vector<DWORD> candidates;
    sim::ReceiverOptions receiver;
    std::vector<std::pair<DWORD, int>> alreadyHeard;  // bases, ms ago
    DWORD interfaceError;
    // Position in candidates, or -1 when none was heard.
    int expected;
    // Counted on the bus's own clock, so the comparison can be exact.
    int waitedMs;
};

void PrintTo(const FindBaseCase& c, std::ostream* os) { *os << c.name; }

// The order of the list decides, not the age of a frame: with 0x5E4 held for 2 ms and 0x4E4 for 1
// ms, 0x4E4 wins at position 2. Silence costs 250 ms for two candidates and for four alike, while
// a frame already there, an empty list or a failed interface ends the search at once.
std::vector<FindBaseCase> FindBaseCases() {
    return {
        {"empty list", {}, At(0x4E4), {}, 0, -1, 0},
        {"the only receiver", kBases, At(0x4E4), {}, 0, 2, 0},
        {"the first in the list of those heard wins", kBases, At(0x1E4), {{0x5E4, 2}}, 0, 1, 0},
        {"the first in the list of those held wins", kBases, Quiet(), {{0x5E4, 2}, {0x4E4, 1}}, 0, 2, 0},
        {"a receiver at a base not asked", {0xE4, 0x1E4}, At(0x4E4), {}, 0, -1, 250},
        {"nobody there", kBases, Quiet(), {}, 0, -1, 250},
        {"the interface fails", kBases, At(0x4E4), {}, CAN_ERR_CABLE_NOT_CONNECTED, -1, 0},
    };
}

class FindBase : public testing::TestWithParam<FindBaseCase> {};

// All candidates are listened to in one wait of one receive time-out.
TEST_P(FindBase, GivesTheFirstCandidateHeardInOneWait) {
    const FindBaseCase& c = GetParam();
    Link link(c.receiver);
    // A base that is no case's result, so the last check shows that the search leaves the link's
    // base alone.
    link.comms->SetBase(0x5E4);
    for (const auto& [base, ago] : c.alreadyHeard) AlreadyHeard(link.bus, base, ago);
    link.bus.interfaceError = c.interfaceError;
    const auto start = link.bus.now;
    EXPECT_EQ(link.comms->FindBase(c.candidates), c.expected);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(link.bus.now - start).count(), c.waitedMs);
    // The search asks nothing: it relies on frames that receivers send unprompted or that are
    // already held.
    EXPECT_TRUE(link.bus.transmitted.empty());
    EXPECT_EQ(link.comms->Base(), 0x5E4);
}

INSTANTIATE_TEST_SUITE_P(Candidates, FindBase, testing::ValuesIn(FindBaseCases()),
                         [](const auto& info) { return TestName(info.param.name); });

TEST(LinkOverBus, PurgeResponseTakesAHeldReplyAndNeverWaits) {
    struct Case {
        const char* name;
        std::vector<DWORD> heldAt;
        DWORD interfaceError;
        // Expected results of successive calls; their number is also the number of calls made. A
        // held reply gives true once and then false, because the first call takes it.
        std::vector<bool> purges;
    };
    const Case cases[] = {
        {"a reply held", {0x4E4}, 0, {true, false}},
        {"nothing held", {}, 0, {false}},
        {"only another base's frame held", {0x1E4}, 0, {false}},
        {"the interface restarted", {}, CAN_ERR_REINITIALISED, {true}},
        {"the interface fails otherwise", {0x4E4}, CAN_ERR_NO_POWER, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Link link(Quiet());
        for (const DWORD base : c.heldAt) AlreadyHeard(link.bus, base, 1);
        // A restart of the interface counts as a purge, any other failure gives false, and neither
        // may throw: an exception here would fail the test.
        link.bus.interfaceError = c.interfaceError;
        const auto start = link.bus.now;
        std::vector<bool> purges;
        for (std::size_t i = 0; i < c.purges.size(); ++i) purges.push_back(link.comms->PurgeResponse());
        EXPECT_EQ(purges, c.purges);
        // The bus clock has not moved, so no call waited, not even one that found nothing.
        EXPECT_EQ(link.bus.now, start);
        EXPECT_TRUE(link.bus.transmitted.empty());
    }
}

// Each thread holds the link across a write and its read-back of the same
// bytes: the other's write never comes between, and no frame of one lands
// inside the other's transfer.
TEST(LinkOverBus, ExchangesFromTwoThreadsDoNotOverlap) {
    Link link;
    constexpr int kRounds = 100;
    std::atomic<int> failures{0};
    std::atomic<int> readOther{0};
    std::atomic<int> ready{0};
    // Runs in both threads and reports through atomic counters. The link's exceptions are caught
    // inside, because one that left the thread function would end the program.
    const auto worker = [&](int seed) {
        const Bytes data = Pattern(20, seed);
        // Both start together, or the first could be done before the second begins.
        ++ready;
        while (ready < 2) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            try {
                // Kept until the end of the try block, so it covers both transfers and is released
                // on an exception too. The transfers run on the thread that already holds the link
                // and must not block on it.
                const auto held = link.comms->Hold();
                link.comms->SendBuffer(data.data(), 20, sim::kPageTest, 4);
                // Invites the other thread in between the write and the read-back, where a missing
                // hold would show as foreign data.
                std::this_thread::yield();
                Bytes back(20);
                link.comms->ReadBuffer(back.data(), 20, sim::kPageTest, 4);
                if (back != data) ++readOther;
            } catch (const vcl::Exception&) {
                ++failures;
            }
            // The link is free again here, which gives the other thread a chance to take its turn.
            std::this_thread::yield();
        }
    };
    std::thread a(worker, 1), b(worker, 2);
    // Both threads use locals of this test by reference, and the checks below read the bus without
    // a lock, so both must have finished first.
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(readOther, 0);

    // Every header in turn, each write's data block right behind its header.
    tq5::SequenceNumber expected;
    int headers = 0;
    const auto& frames = link.bus.transmitted;
    // Each pass starts at a header and moves i past the whole transfer; the loop itself counts the
    // headers, reads included.
    for (std::size_t i = 0; i < frames.size(); ++headers) {
        SCOPED_TRACE(i);
        const auto& d = frames[i].data;
        ASSERT_EQ(frames[i].length, 8);
        const std::uint16_t headerCrc = tq5::Crc16(d.data(), 6);
        ASSERT_EQ(headerCrc, d[6] << 8 | d[7]);
        // A second counter replays the numbers the link should have used. It wraps as the link's
        // does, so the four-bit values stay comparable over all 400 headers.
        ASSERT_EQ(d[0] >> 4, expected.Next());
        ++i;
        // A read has no data block from this side, so the next frame must be a header again.
        if ((d[0] & 0x0F) != TQ5::packet_WRITE) continue;
        Bytes block;
        // The length byte leaves out the CRC: for 20 bytes the block is 22, gathered from frames
        // of 8, 8 and 6.
        while (block.size() < d[5] + 2u && i < frames.size()) {
            const Bytes bytes = FrameBytes(frames[i++]);
            block.insert(block.end(), bytes.begin(), bytes.end());
        }
        // A foreign frame in the block would make it overrun this size or break the CRC checked
        // next.
        ASSERT_EQ(block.size(), d[5] + 2u);
        ASSERT_EQ(tq5::Crc16(block.data(), d[5], headerCrc), block[d[5]] << 8 | block[d[5] + 1u]);
    }
    // Two threads, a write and a read in each round, 100 rounds: 400 headers.
    EXPECT_EQ(headers, 2 * 2 * kRounds);
}

TEST(ETQ5CommsTest, Messages) {
    struct Case {
        int code;
        const char* text;
        // The code is kept as a signed byte: 200 becomes 200 - 256 = -56, and the message shows
        // the stored value.
        int storedCode;
        const char* message;
    };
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
        EXPECT_FALSE(e.FromReceiver);
        // Catching an exception by value copies it, so the copy must keep the full text.
        const ETQ5Comms copy = e;
        EXPECT_EQ(copy.Message(), c.message);
    }
}

TEST(ETQ5CommsTest, StayedBusyAndUnheardSayWhatHappened) {
    struct Case {
        int waitedMs;
        const char* how;
    };
    // Below 1000 ms the time is given in milliseconds, from there on in whole seconds rounded to
    // the nearest, halves upwards: 1499 gives 1 s, 1500 gives 2 s.
    const Case cases[] = {{200, "200 ms"}, {999, "999 ms"}, {1000, "1 s"},
                          {1499, "1 s"},   {1500, "2 s"},   {10000, "10 s"}};
    for (const Case& c : cases) {
        const ETQ5Comms e = ETQ5Comms::StayedBusy(std::chrono::milliseconds(c.waitedMs), "step");
        EXPECT_EQ(e.Code, ETQ5Comms::kStayedBusyCode);
        EXPECT_EQ(e.Message(), std::string("Comms Error : The receiver stayed busy for ") + c.how + " (step)");
    }
    const ETQ5Comms unheard = ETQ5Comms::Unheard("step");
    EXPECT_EQ(unheard.Code, ETQ5Comms::kUnheardCode);
    EXPECT_EQ(unheard.Message(), "Comms Error : The receiver reports itself idle: the command did not reach it (step)");
}

}  // namespace
