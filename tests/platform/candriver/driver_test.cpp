// The driver through DeviceIoControl over the simulated bus: records, codes,
// time-out, bus knobs, and the choice of bus.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <utility>

#include "protocol/crc16.h"
#include "platform/candriver/driver.h"
#include "platform/candriver/heldframes.h"
#include "platform/candriver/simbus.h"
#include "platform/win32/devices.h"
#include "sim/receiver.h"
#include "tests/platform/candriver/records.h"
#include "platform/candriver/settingsfile.h"

namespace candriver {
namespace {

using namespace std::chrono_literals;
using test::Handle;

// Exercises the driver on a simulated bus and then the rules that pick its bus, time-out and
// bitrate. Driver tests install one process-wide driver, open a handle, initialise it and exchange
// frames: commands go out on the base identifier plus 2, and replies are read on the base plus 3,
// so 0x4E6 and 0x4E7 here. Installation has to come first and the driver has to be removed
// afterwards, or one test's bus would reach the next. The choice tests mostly open no handle; they
// feed arguments, the TQ5_CAN variable and stored values to the choosing functions and compare the
// result or the exception text.
constexpr std::uint32_t kBase = 0x4E4;

// Installing is left to each test because the bus text and time-out differ, while removal is
// shared. Some tests uninstall in their own body as well, so UninstallDriver has to accept a
// second call with nothing installed.
class DriverTest : public ::testing::Test {
protected:
    void Install(const std::string& bus, std::chrono::milliseconds receiveTimeout = 250ms) {
        DriverSettings settings;
        settings.bus = bus;
        settings.receiveTimeout = receiveTimeout;
        InstallDriver(settings);
    }
    // gtest runs this even when an ASSERT ends the test body early, so a failed test does not
    // leave its driver installed for the one after it.
    void TearDown() override {
        UninstallDriver();
        win32::testing::Reset();
    }
};

// A command header as the tool sends it: type and sequence, page, address, length, CRC.
std::vector<std::uint8_t> Command(int type, int sequence, int page, int address, int length) {
    // The shift binds tighter than the OR, so the type fills the low four bits and the sequence
    // the high four: type 0 with sequence 3 gives 0x30. The cast keeps eight bits, so a sequence
    // above 15 would lose its upper part.
    std::vector<std::uint8_t> header = {static_cast<std::uint8_t>(type | sequence << 4),
                                        static_cast<std::uint8_t>(page),
                                        0,
                                        static_cast<std::uint8_t>(address >> 8),
                                        static_cast<std::uint8_t>(address),
                                        static_cast<std::uint8_t>(length)};
    // The CRC covers the six bytes present at this moment, so it has to be computed before
    // anything is appended. Its two bytes, high byte first, bring the header to eight, which is
    // exactly one classic CAN frame.
    const auto crc = tq5::Crc16(header.data(), header.size());
    header.push_back(static_cast<std::uint8_t>(crc >> 8));
    header.push_back(static_cast<std::uint8_t>(crc));
    return header;
}

// One call with its declared buffer sizes and the code it must fail with. The flag says whether
// the handle is initialised first, which separates size errors from calls made too early.
struct RecordCase {
    const char* name;
    DWORD code;
    DWORD inSize;
    DWORD outSize;
    bool initialised;
    DWORD expected;
};

TEST_F(DriverTest, RecordSizesAndCallsBeforeInitialise) {
    // Each size row is one byte off an accepted size: 32 in and 8 out to initialise, 4 and 24 to
    // receive, 20 and 8 to transmit. The two rows for calls before initialise use the right sizes,
    // so the missing initialise is the one thing left to complain about.
    const RecordCase cases[] = {
        {"initialise, short input", kIoctlInitialise, 31, 8, false, ERROR_INVALID_PARAMETER},
        {"initialise, long input", kIoctlInitialise, 33, 8, false, ERROR_INVALID_PARAMETER},
        {"initialise, short output", kIoctlInitialise, 32, 7, false, ERROR_INSUFFICIENT_BUFFER},
        {"receive, short input", kIoctlReceive, 3, 24, true, ERROR_INVALID_PARAMETER},
        {"receive, short output", kIoctlReceive, 4, 23, true, ERROR_INSUFFICIENT_BUFFER},
        {"transmit, short input", kIoctlTransmit, 19, 8, true, ERROR_INVALID_PARAMETER},
        {"transmit, short output", kIoctlTransmit, 20, 7, true, ERROR_INSUFFICIENT_BUFFER},
        {"receive before initialise", kIoctlReceive, 4, 24, false, kErrDefaultParams},
        {"transmit before initialise", kIoctlTransmit, 20, 8, false, kErrDefaultParams},
        {"unknown control code", 0x222004, 4, 24, true, kErrUnrecognisedFunction},
    };
    Install("sim:no-idle");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new handle per row, because an initialise done for one row would otherwise carry over
        // to rows that need an uninitialised handle.
        Handle handle;
        ASSERT_TRUE(handle.IsOpen());
        if (c.initialised) {
            ASSERT_EQ(handle.Initialise(), 0u);
        }
        // Both buffers are larger than the largest size declared in the table, 33, so a wrong size
        // is wrong in the call alone and the memory behind it is still there.
        std::vector<std::uint8_t> in(64, 0), out(64, 0);
        test::PutLe32(&in[0], 0x123);  // identifier, or the first word
        DWORD returned = 0;
        // The count starts at zero, so the check below holds whether a failing call writes zero or
        // leaves the count alone; what it rules out is a failure that reports output bytes.
        EXPECT_EQ(handle.Call(c.code, in.data(), c.inSize, out.data(), c.outSize, &returned), c.expected);
        EXPECT_EQ(returned, 0u);
    }
}

TEST_F(DriverTest, TransmitOfMoreThanEightBytesIsAMessageLengthError) {
    Install("sim:no-idle");
    Handle handle;
    ASSERT_EQ(handle.Initialise(), 0u);
    // The record holds the identifier at offset 0 and the data length at offset 8. The sizes are
    // correct here, so the call gets past the size checks and fails on the 9 in the length word.
    std::array<std::uint8_t, kTxMsgSize> msg{};
    test::PutLe32(&msg[0], kBase + 2);
    test::PutLe32(&msg[4], 1);
    test::PutLe32(&msg[8], 9);
    std::array<std::uint8_t, kReplySize> reply{};
    EXPECT_EQ(handle.Call(kIoctlTransmit, msg.data(), kTxMsgSize, reply.data(), kReplySize), kErrMessageLength);
    EXPECT_EQ(handle.Transmit(kBase + 2, {}), 0u) << "a failed call leaves the handle usable";
}

TEST_F(DriverTest, SimulatedReceiverAnswersAReadThroughTheRecords) {
    Install("sim:no-idle,firmware=0x1234");
    Handle handle;
    ASSERT_EQ(handle.Initialise(), 0u);

    // Asks for two bytes at address 0 of the firmware page with sequence 2, so the command's first
    // byte is 0x20. The reply keeps the 2 in its high four bits and puts the acknowledgement type
    // 2 in the low four, hence 0x22.
    ASSERT_EQ(handle.Transmit(kBase + 2, Command(0, 2, sim::kPageFirmware, 0, 2)), 0u);
    const auto header = handle.Receive(kBase + 3);
    ASSERT_EQ(header.code, 0u);
    ASSERT_EQ(header.length, 8u);
    EXPECT_EQ(header.data[0], 0x22) << "acknowledgement with the command's sequence number";
    EXPECT_EQ(header.data[5], 2);

    const auto data = handle.Receive(kBase + 3);
    ASSERT_EQ(data.code, 0u);
    ASSERT_EQ(data.length, 4u) << "two data bytes and their CRC";
    EXPECT_EQ(data.data[0], 0x12);
    EXPECT_EQ(data.data[1], 0x34);
    // The data CRC continues from the header's: the CRC of the first six header bytes is passed in
    // as the start value for the two data bytes. The header frame's own CRC bytes, 6 and 7, stay
    // out of it, and the result is sent high byte first.
    const auto crc = tq5::Crc16(data.data.data(), 2, tq5::Crc16(header.data.data(), 6));
    EXPECT_EQ(data.data[2] << 8 | data.data[3], crc);
}

TEST_F(DriverTest, SimulatedReceiverIsReachableForItsFaultsBeforeTheLinkOpens) {
    Install("sim:no-idle");
    // The callback reaches the receiver as soon as the driver is installed, before a handle
    // exists, so a fault can be in place for the very first command. The return value tells
    // whether there was a simulated receiver to call it with, which is why it turns false after
    // the uninstall below.
    EXPECT_TRUE(WithSimulatedReceiver([](sim::Receiver& receiver) {
        receiver.MutableFaults().nakCode = 10;
        receiver.MutableFaults().nakCount = 1;
    }));
    Handle handle;
    ASSERT_EQ(handle.Initialise(), 0u);
    ASSERT_EQ(handle.Transmit(kBase + 2, Command(0, 3, sim::kPageFirmware, 0, 2)), 0u);
    const auto reply = handle.Receive(kBase + 3);
    ASSERT_EQ(reply.code, 0u);
    // A reply's low four bits are its type, so the mask removes the sequence number. The byte
    // after it carries the code set in the faults above.
    EXPECT_EQ(reply.data[0] & 0x0F, 3) << "NAK";
    EXPECT_EQ(reply.data[1], 10);

    UninstallDriver();
    EXPECT_FALSE(WithSimulatedReceiver([](sim::Receiver&) {}));
}

TEST_F(DriverTest, ReceiveTimesOutAfterTheReceiveTimeout) {
    Install("sim:no-idle", 300ms);
    Handle handle;
    ASSERT_EQ(handle.Initialise(), 0u);
    // The clock starts before the call and is a steady one, so a change of system time cannot
    // shorten the measured wait. There is no upper bound to check, since a busy machine may return
    // later than 300 ms.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(handle.Receive(kBase + 3).code, kErrTimeout);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 300ms);
}

TEST_F(DriverTest, IdleFramesOfTheReceiverAreHeldForReceive) {
    // Leaving out no-idle lets the model send idle frames by itself, and moving the base to 0x1E4
    // moves its reply identifier to 0x1E7.
    Install("sim:base=0x1E4");
    Handle handle;
    ASSERT_EQ(handle.Initialise(), 0u);
    const auto idle = handle.Receive(0x1E7);
    ASSERT_EQ(idle.code, 0u);
    EXPECT_EQ(idle.data[0], 0x04);
    // 0xE7 is the low byte of 0x1E7. A driver that matched on eight bits would hand over an idle
    // frame here instead of timing out.
    EXPECT_EQ(handle.Receive(0xE7).code, kErrTimeout);
}

TEST(SimBusFrames, OnlyElevenBitDataFramesAreHeld) {
    // The time-out is short because four of the five cases have to run into it, 100 ms each.
    // Listening is switched on before the bus opens, as frames that arrive while it is off are not
    // held.
    auto held = std::make_shared<HeldFrames>(100ms, kMaxHeldPerId);
    held->SetListening(true);
    SimBus bus("base=0x4E4,bus-bitrate=0", held);
    ASSERT_EQ(bus.Open(1s), 0u);
    // Another receiver's reply id, so the model's own idle frames stay out of it.
    const auto kind = [](void (*mark)(Frame&)) {
        Frame f{0x1E7, 8, {0x04, 0, 0, 0, 0, 0, 0, 0}};
        mark(f);
        return f;
    };
    // The cases share one identifier, length and data and differ in a single flag, so a refusal
    // can only come from that flag.
    const struct {
        const char* name;
        Frame frame;
        bool held;
    } cases[] = {
        {"11-bit data", kind([](Frame&) {}), true},
        {"29-bit with the same low bits", kind([](Frame& f) { f.extended = true; }), false},
        {"remote request", kind([](Frame& f) { f.remote = true; }), false},
        {"error frame", kind([](Frame& f) { f.error = true; }), false},
        {"CAN FD", kind([](Frame& f) { f.fd = true; }), false},
    };
    for (const auto& c : cases) {
        bus.PutOtherNodesFrame(c.frame);
        Frame got;
        // Taking the accepted frame also empties the store, so it cannot be mistaken for one of
        // the later frames that must not be held.
        EXPECT_EQ(held->Take(0x1E7, got), c.held ? 0u : kErrTimeout) << c.name;
    }
}

TEST_F(DriverTest, OtherNodesTrafficDoesNotDisturbAnExchange) {
    Install("sim:base=0x4E4,bus-traffic=1000");
    Handle handle;
    ASSERT_EQ(handle.Initialise(), 0u);
    for (int sequence = 1; sequence <= 3; ++sequence) {
        // A different sequence number each round lets a reply be tied to its own command, so a
        // leftover from the round before would show up as a mismatch.
        ASSERT_EQ(handle.Transmit(kBase + 2, Command(0, sequence, 2, 0, 2)), 0u);
        // Busy or idle frames may come first; the acknowledgement follows.
        std::optional<test::Received> ack;
        // Skips up to 20 frames whose low four bits are 4, the busy and idle type, and stops at
        // the first of another type. The limit ends the test if the acknowledgement never comes
        // while other frames keep arriving.
        for (int i = 0; i < 20 && !ack; ++i) {
            const auto reply = handle.Receive(kBase + 3);
            ASSERT_EQ(reply.code, 0u);
            if ((reply.data[0] & 0x0F) != 0x04) ack = reply;
        }
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->data[0] >> 4, sequence) << "a look-alike frame was taken for the reply";
        EXPECT_EQ(ack->data[5], 2);
        handle.Receive(kBase + 3);  // the data frame
    }
}

TEST_F(DriverTest, AbsentInterfaceFailsInitialise) {
    Install("sim:bus-absent");
    Handle handle;
    EXPECT_EQ(handle.Initialise(), kErrCableNotConnected);
    // A failed initialise leaves the handle uninitialised, so Receive gives the same code as on a
    // handle that was never initialised, and not the cable error again.
    EXPECT_EQ(handle.Receive(kBase + 3).code, kErrDefaultParams);
}

struct KnobCase {
    const char* options;
    DWORD code;            // lasting: every later call fails with it too
    bool initialiseHeals;  // a new Initialise brings the bus back
};

// Derives from the driver fixture to reuse Install and the removal afterwards; the parameter adds
// the failing bus and what is expected of it.
class BusKnobTest : public DriverTest, public ::testing::WithParamInterface<KnobCase> {};

TEST_P(BusKnobTest, FailureAfterTheChosenFrameWakesAWaitingReceive) {
    const KnobCase& c = GetParam();
    // A long receive time-out: a Receive that was not woken would show as a hang.
    Install(std::string("sim:no-idle,") + c.options, 30s);
    Handle handle;
    ASSERT_EQ(handle.Initialise(), 0u);
    // The wait is on 0x123 while the frames below go out on 0x100, so no frame sent here can
    // satisfy it. The future is declared after the handle and therefore destroyed first; its
    // destructor waits for the thread, so the handle is still open for as long as the thread uses
    // it.
    auto waiting = std::async(std::launch::async, [&] { return handle.Receive(0x123).code; });

    // Three calls are more than the count of 2 in the options. If they counted, the bus would
    // already have failed before the first real frame.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(handle.Transmit(kNoFrameId, {}), 0u) << "no frame, so not counted";
    EXPECT_EQ(handle.Transmit(0x100, {1}), 0u);
    EXPECT_EQ(handle.Transmit(0x100, {2}), 0u) << "the second frame still goes out";
    // Ten seconds is well under the 30 second receive time-out, so a Receive that merely timed out
    // would not be ready yet and the test fails instead of passing late.
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), c.code);

    EXPECT_EQ(handle.Transmit(0x100, {3}), c.code);
    // Follows a failed transmit on purpose: the bus is down at this point, yet a call that sends
    // no frame still reports success.
    EXPECT_EQ(handle.Transmit(kNoFrameId, {}), 0u) << "puts nothing on the bus, so it cannot fail";
    EXPECT_EQ(handle.Receive(0x123).code, c.code);
    if (c.initialiseHeals) {
        EXPECT_EQ(handle.Initialise(), 0u);
        EXPECT_EQ(handle.Transmit(0x100, {4}), 0u);
    } else {
        EXPECT_EQ(handle.Initialise(), c.code);
    }
}

// Both options fail after 2 frames because the test body sends exactly two before it expects the
// failure. A new case needs the same count.
INSTANTIATE_TEST_SUITE_P(Knobs, BusKnobTest,
                         ::testing::Values(KnobCase{"bus-power-loss-after=2", kErrNoPower, false},
                                           KnobCase{"bus-off-after=2", kErrBusOff, true}));

TEST_F(DriverTest, MalformedBusOrOptionsAreRefusedAtInstall) {
    // The first three each lack a part of PLUGIN:INTERFACE: the colon, the plugin, the interface.
    // Others sit one step outside a limit, with the neighbour inside it in the accepted list
    // below: 9999 against 10000, and 1000001 against 1000000.
    for (const char* bus : {"socketcan", ":can0", "socketcan:", "sim:bus-nonsense=1", "sim:bus-off-after=x",
                            "sim:base=zz", "sim:bus-bitrate=1", "sim:bus-bitrate=9999", "sim:bus-bitrate=1000001",
                            "sim:bus-off-after=1000001", "sim:fault=busy:2000000000"}) {
        SCOPED_TRACE(bus);
        DriverSettings settings;
        settings.bus = bus;
        EXPECT_THROW(InstallDriver(settings), std::invalid_argument);
    }
    for (const char* bus :
         {"sim:bus-bitrate=0", "sim:bus-bitrate=10000", "sim:bus-bitrate=1000000", "sim:bus-off-after=1000000"}) {
        SCOPED_TRACE(bus);
        DriverSettings settings;
        settings.bus = bus;
        EXPECT_NO_THROW(InstallDriver(settings));
        // Removes each accepted driver before the next install, so each text is tried with no
        // driver in place.
        UninstallDriver();
    }
}

// Uses no fixture, so it uninstalls and resets by itself at the end. The inner block exists to
// destroy both handles while the driver is still installed: the open count is 2 inside it and must
// be 0 right after it.
TEST(DriverHandles, ClosingTheLastHandleReleasesTheBus) {
    DriverSettings settings;
    settings.bus = "sim:no-idle,bus-power-loss-after=1";
    InstallDriver(settings);
    {
        Handle first;
        Handle second;
        ASSERT_EQ(first.Initialise(), 0u);
        ASSERT_EQ(second.Initialise(), 0u);
        EXPECT_EQ(second.Receive(0x123).code, kErrTimeout);
        EXPECT_EQ(win32::OpenHandleCount(), 2);
    }
    EXPECT_EQ(win32::OpenHandleCount(), 0);
    UninstallDriver();
    win32::testing::Reset();
}

// Bus choice: first found wins, --can, then TQ5_CAN, then the settings file.
class BusChoiceTest : public ::testing::Test {
protected:
    // Sends the settings file to a temporary folder so that the user's own is neither read nor
    // changed. The path applies to QSettings objects created later, so it has to be set before a
    // test opens the file. TQ5_CAN is copied into a string before it is unset, since the pointer
    // from getenv may not outlive that.
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder_.path());
        if (const char* env = std::getenv("TQ5_CAN")) savedEnv_ = env;
        unsetenv("TQ5_CAN");
    }
    void TearDown() override {
        if (savedEnv_) setenv("TQ5_CAN", savedEnv_->c_str(), 1);
    }
    // The settings object is destroyed on return, which writes the value out, so a load that
    // follows in the test finds it in the file.
    static void Store(const char* key, const QVariant& value) {
        QSettings settings = candriver::OpenSettingsFile();
        settings.setValue(key, value);
    }

    QTemporaryDir folder_;
    // Has no value when TQ5_CAN was not set at the start; the teardown then has nothing to put
    // back.
    std::optional<std::string> savedEnv_;
};

TEST_F(BusChoiceTest, FirstFoundWins) {
    // A null env or stored means that source is absent. The rows go down the order of precedence,
    // and two more pin the parsing: of two --can options the last one counts, and -can with a
    // single dash is not the option, so the default socketcan:can0 results.
    struct Case {
        std::vector<std::string> arguments;
        const char* env;
        const char* stored;
        const char* bus;
        BusSource source;
    };
    const Case cases[] = {
        {{"tq5config", "/b2", "--can=virtualcan:can0"},
         "sim",
         "peakcan:usb0",
         "virtualcan:can0",
         BusSource::CommandLine},
        {{"tq5config", "--can=sim", "--can=sim:base=0xE4"}, nullptr, nullptr, "sim:base=0xE4", BusSource::CommandLine},
        {{"tq5config"}, "sim:base=0x1E4", "peakcan:usb0", "sim:base=0x1E4", BusSource::Environment},
        {{"tq5config"}, "", "peakcan:usb0", "peakcan:usb0", BusSource::Settings},
        {{"tq5config", "-can=sim"}, nullptr, nullptr, "socketcan:can0", BusSource::Default},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bus);
        if (c.env) {
            setenv("TQ5_CAN", c.env, 1);
        } else {
            unsetenv("TQ5_CAN");
        }
        // The settings file lasts through the whole loop, so an absent value has to be stored as
        // an empty variant, or the bus of the row before would still be found.
        Store("can/bus", c.stored ? QVariant(c.stored) : QVariant());
        const BusChoice choice = ChooseBus(c.arguments);
        EXPECT_EQ(choice.bus, c.bus);
        EXPECT_EQ(choice.source, c.source);
    }
}

TEST_F(BusChoiceTest, MalformedBusNamesTheAcceptedForms) {
    for (const char* bad : {"--can=socketcan", "--can=", "--can=:can0", "--can=peak can:usb0"}) {
        SCOPED_TRACE(bad);
        // A plain throw check would not do, because the message matters too: it has to show the
        // accepted forms and say which source held the bad text. The space inside the plugin name
        // makes the last text malformed, not merely unknown.
        try {
            ChooseBus({"tq5ctl", bad});
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("use sim, sim:OPTIONS or PLUGIN:INTERFACE"), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("command line"), std::string::npos) << e.what();
        }
    }
}

TEST_F(BusChoiceTest, UnknownPluginIsRefusedNamingWhereTheChoiceCameFrom) {
    struct Case {
        std::vector<std::string> arguments;
        const char* env;
        const char* stored;
        std::string source;
        // Null means that no plugin name is close enough, and the message must then offer no
        // suggestion at all.
        const char* suggestion;
    };
    // Asked for at run time because the path lies in this test's temporary folder, and the message
    // is expected to contain it in full.
    const std::string file = candriver::OpenSettingsFile().fileName().toStdString();
    // The lower sources hold a usable sim in the first two rows, so a bad choice has to be refused
    // where it stands and not passed over for the next source. VirtualCAN differs from the real
    // name in case alone and is still refused, with the right spelling suggested.
    const Case cases[] = {
        {{"tq5ctl", "--can=socketcn:can0"},
         "sim",
         "sim",
         "from the command line",
         "did you mean --can=socketcan:can0?"},
        {{"tq5ctl"},
         "VirtualCAN:can1",
         "sim",
         "from the environment variable TQ5_CAN",
         "did you mean --can=virtualcan:can1?"},
        {{"tq5ctl"}, nullptr, "nosuch:usb0", "from the settings file " + file, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        if (c.env) {
            setenv("TQ5_CAN", c.env, 1);
        } else {
            unsetenv("TQ5_CAN");
        }
        Store("can/bus", c.stored);
        try {
            ChooseBus(c.arguments);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.source + ": there is no CAN plugin '"), std::string::npos) << text;
            EXPECT_NE(text.find("Installed plugins: "), std::string::npos) << text;
            // The comma is part of the search, so this needs virtualcan to be installed and
            // another plugin to be listed after it.
            EXPECT_NE(text.find("virtualcan, "), std::string::npos) << text;
            EXPECT_NE(text.find("'tq5ctl buses'"), std::string::npos) << text;
            if (c.suggestion)
                EXPECT_NE(text.find(c.suggestion), std::string::npos) << text;
            else
                EXPECT_EQ(text.find("did you mean"), std::string::npos) << text;
        }
    }
    // An installed plugin passes whatever its interface: the adapter may come later.
    unsetenv("TQ5_CAN");
    EXPECT_EQ(ChooseBus({"tq5ctl", "--can=socketcan:nosuch9"}).bus, "socketcan:nosuch9");
}

// The virtualcan plugin joins its default port when it cannot read the one
// given: a bus text naming another port must be refused by every route.
TEST_F(BusChoiceTest, AVirtualCanAddressMustNameAPortItCanUse) {
    const std::string badPort = "the port must be a number from 1 to 65535";
    const std::string form = "is written virtualcan:tcp://HOST:PORT/canN";
    struct Case {
        std::string bus;
        std::string problem;  // empty: valid
    };
    // Ports are tried on both sides of the limits: 1 and 65535 pass, 0 and 65536 do not. Leading
    // zeros are accepted, while a sign, a blank or trailing letters are not. In [::1]/can0 the
    // colons belong to the bracketed address, so the text counts as having no port.
    const Case cases[] = {
        {"virtualcan:can0", ""},
        {"virtualcan:tcp://127.0.0.1:35468/can0", ""},
        {"virtualcan:tcp://127.0.0.1:1/can0", ""},
        {"virtualcan:tcp://127.0.0.1:65535/can1", ""},
        {"virtualcan:tcp://127.0.0.1:0000035468/can0", ""},
        {"virtualcan:tcp://[::1]:5000/can0", ""},
        {"socketcan:can0", ""},
        {"sim", ""},
        {"virtualcan:tcp://127.0.0.1:PORT/can0", badPort},
        {"virtualcan:tcp://127.0.0.1:99999/can0", badPort},
        {"virtualcan:tcp://127.0.0.1:0/can0", badPort},
        {"virtualcan:tcp://127.0.0.1:65536/can0", badPort},
        {"virtualcan:tcp://127.0.0.1:100000/can0", badPort},
        {"virtualcan:tcp://127.0.0.1:abc/can0", badPort},
        {"virtualcan:tcp://127.0.0.1:+80/can0", badPort},
        {"virtualcan:tcp://127.0.0.1: 80/can0", badPort},
        {"virtualcan:tcp://127.0.0.1:/can0", badPort},
        {"virtualcan:tcp://127.0.0.1:80x/can0", badPort},
        {"virtualcan:tcp://[::1]/can0", "it names no port"},
        {"virtualcan:tcp://127.0.0.1/can0", "it names no port"},
        // Read by the plugin as a scheme and a path: its default port.
        {"virtualcan:127.0.0.1:5000/can0", form},
        {"virtualcan:localhost:5000/can0", form},
        {"virtualcan:a:b://127.0.0.1:5000/can0", form},
        // The plugin's URL ends its host at '?' and takes the rest for a query.
        {"virtualcan:tcp://127.0.0.1?:5000/can0", "the virtualcan plugin cannot read port 5000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus);
        // Each route a bus text comes by, with the words naming it.
        const std::pair<std::string, std::function<std::string()>> routes[] = {
            {"the command line",
             [&] {
                 return ChooseBus({"tq5ctl", "--can=" + c.bus}).bus;
             }},
            {"the environment variable TQ5_CAN",
             [&] {
                 // When ChooseBus throws, the unset below is skipped and the catch block of the
                 // loop does it instead. A variable left set would win over the settings file in
                 // the next route, and the message would name the wrong source.
                 setenv("TQ5_CAN", c.bus.c_str(), 1);
                 const std::string bus = ChooseBus({"tq5ctl"}).bus;
                 unsetenv("TQ5_CAN");
                 return bus;
             }},
            {"the settings file given.ini",
             [&] {
                 return DriverSettingsFrom({"tq5ctl"}, {QString::fromStdString(c.bus), {}, {}, "given.ini"}).bus;
             }},
            {"the CAN Bus dialog",
             [&] {
                 // The check returns no text to compare, so the route hands back the input, and
                 // the loop can treat it like the others.
                 CheckBusChoice({c.bus, BusSource::BusDialog});
                 return c.bus;
             }},
        };
        for (const auto& [source, choose] : routes) {
            SCOPED_TRACE(source);
            try {
                EXPECT_EQ(choose(), c.bus);
                EXPECT_EQ(c.problem, "") << "accepted";
            } catch (const std::invalid_argument& e) {
                unsetenv("TQ5_CAN");
                const std::string message = e.what();
                ASSERT_NE(c.problem, "") << message;
                // Searching backwards from position 0 can match only at the very start, so this
                // tests that the message begins with the text.
                EXPECT_EQ(message.rfind("CAN bus '" + c.bus + "' is not valid: ", 0), 0u) << message;
                EXPECT_NE(message.find(c.problem), std::string::npos) << message;
                EXPECT_NE(message.find("; it came from " + source), std::string::npos) << message;
            }
        }
        // Valid texts stop here. For the others, creating a driver directly, without any of the
        // routes above, has to throw as well.
        if (c.problem.empty()) continue;
        // A driver made straight from the text (as tq5sim's is) refuses it too.
        DriverSettings settings;
        settings.bus = c.bus;
        EXPECT_THROW(CreateDriver(settings), std::invalid_argument);
    }
}

TEST_F(DriverTest, OnlyFramesThatWentOutAreTracedAsSent) {
    const std::string trace = ::testing::TempDir() + "refused_trace.log";
    // The temporary directory is shared between runs, and a file left by an earlier one could add
    // lines to the comparison.
    std::remove(trace.c_str());
    DriverSettings settings;
    settings.bus = "sim:no-idle,bus-power-loss-after=1";
    settings.trace = trace;
    InstallDriver(settings);
    Handle handle;
    ASSERT_EQ(handle.Initialise(), 0u);
    EXPECT_EQ(handle.Transmit(0x123, {0xAA}), 0u);
    EXPECT_EQ(handle.Transmit(0x123, {0xBB}), kErrNoPower);
    // Done before the file is read, so that the driver has finished with the trace by then.
    UninstallDriver();
    std::ifstream in(trace);
    std::vector<std::string> lines;
    // Keeps what follows the six characters \") sim \", which drops the varying start of the line.
    // The first frame leaves 123#AA T; the second was refused after the power loss and must leave
    // no line.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(") sim ") + 6));
    EXPECT_EQ(lines, std::vector<std::string>{"123#AA T"});
}

TEST_F(BusChoiceTest, TraceFileComesFromItsOption) {
    EXPECT_EQ(LoadDriverSettings({"tq5ctl", "--can=sim"}).trace, "");
    EXPECT_EQ(LoadDriverSettings({"tq5ctl", "--can=sim", "--trace=/tmp/t.log"}).trace, "/tmp/t.log");
    EXPECT_THROW(LoadDriverSettings({"tq5ctl", "--can=sim", "--trace="}), std::invalid_argument);
    DriverSettings settings;
    settings.bus = "sim";
    settings.trace = "/nonexistent-folder/t.log";
    // The folder does not exist, so the trace cannot be opened and the install itself has to fail.
    // No driver is in place afterwards, which is why this fixture needs no uninstall.
    EXPECT_THROW(InstallDriver(settings), std::invalid_argument);
}

TEST_F(BusChoiceTest, SettingsGiveReceiveTimeoutAndBitrate) {
    Store("can/receiveTimeoutMs", 400);
    Store("can/bitrate", 250000);
    DriverSettings settings = LoadDriverSettings({"tq5ctl", "--can=sim"});
    EXPECT_EQ(settings.bus, "sim");
    EXPECT_EQ(settings.receiveTimeout, 400ms);
    EXPECT_EQ(settings.bitrate, 250000);

    Store("can/receiveTimeoutMs", QVariant());
    // A useless bitrate in the file is not an error: it reads as 0, and the time-out cleared just
    // above falls back to 250 ms.
    Store("can/bitrate", -5);
    settings = LoadDriverSettings({"tq5ctl", "--can=sim"});
    EXPECT_EQ(settings.receiveTimeout, 250ms);
    EXPECT_EQ(settings.bitrate, 0);

    Store("can/receiveTimeoutMs", 100);
    EXPECT_EQ(LoadDriverSettings({"tq5ctl", "--can=sim"}).receiveTimeout, 100ms) << "the smallest value";

    Store("can/bitrate", 250000);
    settings = LoadDriverSettings({"tq5ctl", "--can=sim", "--bitrate=125000", "--trace-all"});
    EXPECT_EQ(settings.bitrate, 125000) << "the command line over the settings file";
    EXPECT_TRUE(settings.traceAll);
    EXPECT_FALSE(LoadDriverSettings({"tq5ctl", "--can=sim"}).traceAll);
    // The file still holds a good 250000 here. A bad value on the command line has to be refused,
    // not quietly replaced by the stored one.
    for (const char* bad : {"--bitrate=", "--bitrate=0", "--bitrate=fast", "--bitrate=-1"})
        EXPECT_THROW(LoadDriverSettings({"tq5ctl", "--can=sim", bad}), std::invalid_argument) << bad;
}

TEST_F(BusChoiceTest, ReceiveTimeoutOutsideWhatTheProtocolCanUseIsRefused) {
    // 99 and 10001 are the nearest values outside the range of 100 to 10000. The last one does not
    // fit an int, and the message must still quote it as it was written.
    for (const QVariant& bad : {QVariant(99), QVariant(50), QVariant(0), QVariant(-250), QVariant("soon"),
                                QVariant(10001), QVariant(2147483647), QVariant("99999999999999")}) {
        SCOPED_TRACE(bad.toString().toStdString());
        Store("can/receiveTimeoutMs", bad);
        try {
            LoadDriverSettings({"tq5ctl", "--can=sim"});
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("can/receiveTimeoutMs is '" + bad.toString().toStdString() + "'"), std::string::npos)
                << message;
            EXPECT_NE(message.find("it takes 100 to 10000"), std::string::npos) << message;
        }
    }
}

TEST_F(BusChoiceTest, GivenSettingsValuesCountInsteadOfTheFilesOwn) {
    // The file's own values would all fail or differ: none of them may count.
    Store("can/bus", "nosuch:usb0");
    Store("can/receiveTimeoutMs", 50);
    Store("can/bitrate", 125000);
    struct Case {
        // Built in the order bus, receive time-out, bitrate, file name. The name is used in
        // messages only here: no given.ini is created, so the values must come from this struct.
        StoredDriverSettings stored;
        const char* bus;  // nullptr: refused with error
        std::chrono::milliseconds receiveTimeout;
        int bitrate;
        const char* error;
    };
    // In the refused rows the time-out and bitrate are fillers that are not compared. A list is
    // joined again with commas, so {300, nothing} is quoted as '300,' and refused as a number.
    const Case cases[] = {
        {{"sim:base=0xE4", "400", QByteArray("250000"), "given.ini"}, "sim:base=0xE4", 400ms, 250000, nullptr},
        {{{}, {}, {}, "given.ini"}, "socketcan:can0", 250ms, 0, nullptr},
        {{"sim", "99", {}, "given.ini"},
         nullptr,
         {},
         0,
         "The setting can/receiveTimeoutMs is '99' in given.ini; it takes 100 to 10000 (milliseconds)"},
        {{"nosuch:usb0", {}, {}, "given.ini"},
         nullptr,
         {},
         0,
         "from the settings file given.ini: there is no CAN plugin 'nosuch'"},
        {{"socketcan", {}, {}, "given.ini"}, nullptr, {}, 0, "; it came from the settings file given.ini"},
        // A value written without quotes reads as a list at its commas.
        {{QStringList{"sim:base=0xE4", "no-idle"}, {}, {}, "given.ini"}, "sim:base=0xE4,no-idle", 250ms, 0, nullptr},
        {{"sim", QStringList{"300", ""}, {}, "given.ini"}, nullptr, {}, 0, "receiveTimeoutMs is '300,' in given.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.bus.toString().toStdString());
        try {
            const DriverSettings settings = DriverSettingsFrom({"tq5ctl"}, c.stored);
            // Has to be an ASSERT, as comparing a string with a null pointer on the next line
            // would be undefined. The same holds for the expected error in the catch block.
            ASSERT_NE(c.bus, nullptr) << "accepted";
            EXPECT_EQ(settings.bus, c.bus);
            EXPECT_EQ(settings.receiveTimeout, c.receiveTimeout);
            EXPECT_EQ(settings.bitrate, c.bitrate);
        } catch (const std::invalid_argument& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

// The bitrate and the receive time-out read as every other number the user
// types: decimal or 0x hexadecimal, a leading 0 still decimal, no sign, no blanks.
TEST_F(BusChoiceTest, BitrateAndReceiveTimeoutTakeTheNumbersOfEveryOtherOption) {
    const char* const kBitrateRefused = "--bitrate=N takes bits per second, e.g. 500000, not '";
    const char* const kTimeoutRefused = "The setting can/receiveTimeoutMs is '";
    struct Case {
        const char* argument;  // nullptr: no --bitrate
        QVariant fileBitrate;  // can/bitrate
        QVariant fileTimeout;  // can/receiveTimeoutMs
        int bitrate;
        std::chrono::milliseconds receiveTimeout;
        std::string error;  // empty: accepted
    };
    // Hexadecimal rows have known decimal twins: 0x7A120 is 500000, 0x3D090 is 250000, 0x190 is
    // 400. 010 gives 10 and not 8, since a leading zero does not mean octal. 2147483647 is the
    // largest int and passes; one more is refused. An unreadable bitrate in the file becomes 0,
    // whereas an unreadable time-out is an error.
    const Case cases[] = {
        {"--bitrate=500000", {}, {}, 500000, 250ms, ""},
        {"--bitrate=0x7A120", {}, {}, 500000, 250ms, ""},
        {"--bitrate=0X7a120", {}, {}, 500000, 250ms, ""},
        {"--bitrate=0125000", {}, {}, 125000, 250ms, ""},
        {"--bitrate=2147483647", {}, {}, 2147483647, 250ms, ""},
        {"--bitrate=2147483648", {}, {}, 0, {}, std::string(kBitrateRefused) + "2147483648'"},
        {"--bitrate=0x0", {}, {}, 0, {}, std::string(kBitrateRefused) + "0x0'"},
        {"--bitrate=0x", {}, {}, 0, {}, std::string(kBitrateRefused) + "0x'"},
        {"--bitrate=+500000", {}, {}, 0, {}, std::string(kBitrateRefused) + "+500000'"},
        {"--bitrate= 500000", {}, {}, 0, {}, std::string(kBitrateRefused) + " 500000'"},
        {"--bitrate=500k", {}, {}, 0, {}, std::string(kBitrateRefused) + "500k'"},
        {"--bitrate=010", "0x3D090", {}, 10, 250ms, ""},  // the command line over the file
        {nullptr, "0x3D090", {}, 250000, 250ms, ""},
        {nullptr, "0250000", {}, 250000, 250ms, ""},
        {nullptr, QByteArray("0x7A120"), {}, 500000, 250ms, ""},
        {nullptr, "250 kbit/s", {}, 0, 250ms, ""},  // the plugin's own bitrate stays
        {nullptr, "0x", {}, 0, 250ms, ""},
        {nullptr, {}, "0x190", 0, 400ms, ""},
        {nullptr, {}, "0400", 0, 400ms, ""},
        {nullptr, {}, "0x64", 0, 100ms, ""},
        {nullptr, {}, "0x63", 0, {}, std::string(kTimeoutRefused) + "0x63' in given.ini; it takes 100 to 10000"},
        {nullptr, {}, "+400", 0, {}, std::string(kTimeoutRefused) + "+400' in given.ini"},
        {nullptr, {}, "400ms", 0, {}, std::string(kTimeoutRefused) + "400ms' in given.ini"},
        {nullptr, {}, "2147483648", 0, {}, std::string(kTimeoutRefused) + "2147483648' in given.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.argument ? c.argument : "-") + " / " + c.fileBitrate.toString().toStdString() +
                     " / " + c.fileTimeout.toString().toStdString());
        std::vector<std::string> arguments{"tq5ctl"};
        if (c.argument) arguments.emplace_back(c.argument);
        try {
            // The bus is a fixed sim, so a refusal can come only from one of the two numbers under
            // test.
            const DriverSettings settings =
                DriverSettingsFrom(arguments, {"sim", c.fileTimeout, c.fileBitrate, "given.ini"});
            ASSERT_TRUE(c.error.empty()) << "accepted";
            EXPECT_EQ(settings.bitrate, c.bitrate);
            EXPECT_EQ(settings.receiveTimeout, c.receiveTimeout);
        } catch (const std::invalid_argument& e) {
            ASSERT_FALSE(c.error.empty()) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

// A hand-edited file, as a user writes it: no quotes around a value with commas.
TEST_F(BusChoiceTest, AHandWrittenBusWithCommasIsTheBusWritten) {
    QFile file(QString::fromStdString(SettingsFilePath()));
    // The temporary folder starts empty, and opening a file for writing does not create the
    // folders above it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Written as raw bytes because storing through QSettings would add the quotes this test has to
    // do without. Unquoted, the value is read as a list of two, and joining it gives the bus text
    // without the blank after the comma.
    file.write("[can]\nbus=sim:base=0xE4, no-idle\n");
    file.close();
    EXPECT_EQ(LoadDriverSettings({"tq5ctl"}).bus, "sim:base=0xE4,no-idle");
}

}  // namespace
}  // namespace candriver
