// The link over the real driver on its built-in simulated bus, in real time.
#include "link/readretry.h"
#include "link/tq5cancomms.h"
#include "platform/candriver/driver.h"
#include "platform/win32/devices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class LinkOverDriverTest : public ::testing::Test {
protected:
    void SetUp() override { Install("sim"); }
    void Install(const std::string& bus) {
        candriver::UninstallDriver();
        win32::testing::Reset();
        candriver::DriverSettings settings;
        settings.bus = bus;
        candriver::InstallDriver(settings);
    }
    void TearDown() override {
        candriver::UninstallDriver();
        win32::testing::Reset();
    }
};

TEST_F(LinkOverDriverTest, FindsTheReceiverAndReadsItsFirmware) {
    TQ5CanComms comms;
    const std::int32_t index = comms.FindBase({0xE4, 0x1E4, 0x4E4, 0x5E4});
    ASSERT_EQ(index, 2);
    comms.SetBase(0x4E4);
    comms.PurgeResponse();

    std::uint8_t version[2] = {};
    EXPECT_EQ(comms.ReadBuffer(version, 2, 2, 0), 2);
    EXPECT_EQ(version[0] << 8 | version[1], 105);
}

// A block written to the test page reads back whole: on a quiet receiver, and
// behind eight busy replies 20 ms apart before every reply (the link reads one
// per 50 ms, so each real reply waits longer than the 250 ms time-out).
TEST_F(LinkOverDriverTest, ABlockRoundTrips) {
    for (const char* bus : {"sim", "sim:no-idle,fault=busy:8:forever"}) {
        SCOPED_TRACE(bus);
        Install(bus);
        TQ5CanComms comms;
        comms.SetBase(0x4E4);
        std::uint8_t data[26], back[26] = {};
        for (int i = 0; i < 26; ++i) data[i] = static_cast<std::uint8_t>(i * 9 + 1);
        comms.SendBuffer(data, 26, 7, 0);
        EXPECT_EQ(comms.ReadBuffer(back, 26, 7, 0), 26);
        EXPECT_TRUE(std::equal(data, data + 26, back));
    }
}

TEST_F(LinkOverDriverTest, SilentBaseTimesOut) {
    TQ5CanComms comms;
    comms.SetBase(0x5E4);
    std::uint8_t version[2];
    try {
        comms.ReadBuffer(version, 2, 2, 0);
        FAIL() << "no exception";
    } catch (const CANException& e) {
        EXPECT_EQ(e.Code, CAN_ERR_TIMEOUT);
        EXPECT_EQ(e.Message(), "CAN Error: Timeout\n(ReadBuffer() - reading response header)");
    }
}

// What the controller said reaches the user with the failure it explains;
// error-passive alone never ends an exchange whose frames flow.
constexpr DWORD kProtocolError = 1;

struct ConditionCase {
    const char* name;
    const char* knob;     // after the receiver is found: its firmware read is frame 1 and 2
    DWORD code;           // 0: the read succeeds; kProtocolError: a reply that made no sense
    const char* problem;  // a part of InterfaceProblem() afterwards
};

class ControllerConditions : public LinkOverDriverTest, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(ControllerConditions, AreNamedWithTheFailureTheyExplain) {
    const ConditionCase& c = GetParam();
    Install(std::string("sim:no-idle,") + c.knob);
    TQ5CanComms comms;
    comms.SetBase(0x4E4);
    std::uint8_t block[59] = {};
    DWORD code = 0;
    try {
        comms.ReadBuffer(block, sizeof block, 10, 0);
    } catch (const CANException& e) {
        code = e.Code;
    } catch (const ETQ5Comms&) {
        code = kProtocolError;  // the frame after a lost one read in its place
    }
    EXPECT_EQ(code, c.code);
    EXPECT_NE(candriver::InterfaceProblem().find(c.problem), std::string::npos) << candriver::InterfaceProblem();
}

INSTANTIATE_TEST_SUITE_P(
    Bus, ControllerConditions,
    ::testing::Values(
        ConditionCase{"ErrorPassiveWhileFramesFlow", "bus-error-passive-after=1", 0, "error-passive"},
        ConditionCase{"NobodyAcknowledges", "bus-no-ack-after=1", CAN_ERR_TIMEOUT, "No other node acknowledged"},
        ConditionCase{"NobodyAcknowledgesUnreported", "bus-no-ack-unreported-after=1", tq5::kErrErrorPassive,
                      "Frames written have not left the interface"},
        ConditionCase{"QueueStaysFull", "bus-queue-full-after=1", CAN_ERR_TIMEOUT, "transmit queue stayed full"},
        ConditionCase{"ReceiveOverrun", "bus-overrun-after=1", kProtocolError, "receive overrun"},
        ConditionCase{"BusOff", "bus-off-after=1", tq5::kErrBusOff, "went bus-off"}),
    [](const auto& info) { return std::string(info.param.name); });

// A read whose reply lost a frame is asked again; one whose every frame is
// lost gives up after its attempts, naming each repeat.
TEST_F(LinkOverDriverTest, AReadSurvivesALostFrame) {
    struct Case {
        const char* bus;
        bool read;
        std::vector<int> repeats;
    };
    // On a slow bus the rest of a reply whose header was lost is still on its
    // way when the read is asked again: it must not pass for the new reply.
    for (const Case& c : {Case{"sim:no-idle,bus-overrun-after=1", true, {2}},
                          Case{"sim:no-idle,bus-bitrate=10000,bus-overrun-after=1", true, {2}},
                          Case{"sim:no-idle,bus-no-ack-after=1", false, {2, 3}}}) {
        SCOPED_TRACE(c.bus);
        Install(c.bus);
        TQ5CanComms comms;
        comms.SetBase(0x4E4);
        std::uint8_t block[59] = {};
        std::vector<int> repeats;
        const auto repeated = [&](int attempt, const std::string&) { repeats.push_back(attempt); };
        if (c.read) {
            EXPECT_EQ(tq5::ReadRetrying(comms, block, sizeof block, 10, 0, repeated), 59);
            EXPECT_EQ(block[1], 105) << "the block itself, version 105";
        } else {
            EXPECT_THROW(tq5::ReadRetrying(comms, block, sizeof block, 10, 0, repeated), CANException);
        }
        EXPECT_EQ(repeats, c.repeats);
    }
}

TEST(LostFrame, OnlyWhatABusLosesIsWorthAnotherRead) {
    ETQ5Comms nak(TQ5::nak_CRC_ERROR, "ReadBuffer() - checking response header [NAK]");
    nak.FromReceiver = true;
    const struct {
        const char* name;
        std::exception_ptr failure;
        bool lost;
    } cases[] = {
        {"timeout", std::make_exception_ptr(CANException(CAN_ERR_TIMEOUT)), true},
        {"timeout_while_error_passive", std::make_exception_ptr(CANException(tq5::kErrErrorPassive)), true},
        {"sequence", std::make_exception_ptr(ETQ5Comms(TQ5::nak_BAD_SEQUENCE_NUMBER)), true},
        {"crc", std::make_exception_ptr(ETQ5Comms(TQ5::nak_CRC_ERROR)), true},
        {"too_few_bytes", std::make_exception_ptr(ETQ5Comms(TQ5::nak_BAD_LENGTH)), true},
        {"receivers_nak", std::make_exception_ptr(nak), false},
        {"no_cable", std::make_exception_ptr(CANException(CAN_ERR_CABLE_NOT_CONNECTED)), false},
        {"bus_off", std::make_exception_ptr(CANException(tq5::kErrBusOff)), false},
        {"given_up", std::make_exception_ptr(ETQ5Cancelled()), false},
        {"other", std::make_exception_ptr(std::runtime_error("x")), false},
    };
    for (const auto& c : cases) EXPECT_EQ(tq5::LostFrame(c.failure), c.lost) << c.name;
}

}  // namespace

namespace {

// The trace of one read of the configuration block, taken apart line by line.
TEST(LinkTrace, OneReadIsTracedFrameByFrameInTheCandumpLogFormat) {
    const std::string path = ::testing::TempDir() + "link_trace.log";
    std::remove(path.c_str());  // a trace goes on at the end of what is there
    win32::testing::Reset();
    candriver::DriverSettings settings;
    settings.bus = "sim:no-idle";
    settings.trace = path;
    candriver::InstallDriver(settings);
    std::uint8_t block[59] = {};
    {
        tq5::SequenceNumber sequence;  // its first header carries 2
        TQ5CanComms comms(sequence);
        comms.SetBase(0x4E4);
        ASSERT_EQ(comms.ReadBuffer(block, sizeof block, 10, 0), 59);
    }
    candriver::UninstallDriver();
    win32::testing::Reset();

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Command header, response header, then 61 bytes of data and CRC in 8 frames.
    ASSERT_EQ(lines.size(), 10u);
    const std::regex format(R"(\((\d{10,})\.(\d{6})\) sim ([0-9A-F]{3})#((?:[0-9A-F]{2}){0,8}) ([TR]))");
    std::string data;
    long long previous = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(lines[i], parts, format));
        const long long micros = std::stoll(parts[1]) * 1000000 + std::stoll(parts[2]);
        EXPECT_GE(micros, previous) << "in time order";
        previous = micros;
        EXPECT_EQ(parts[3].str(), i == 0 ? "4E6" : "4E7");
        EXPECT_EQ(parts[5].str(), i == 0 ? "T" : "R") << "sent, then received";
        if (i >= 2) data += parts[4].str();
    }
    // Read request, sequence 2 (the first after start), page 10, address 0, 59 bytes.
    EXPECT_EQ(lines[0].substr(lines[0].find('#') + 1), "200A0000003BF49E T");
    EXPECT_EQ(lines[1].substr(lines[1].find('#') + 1, 1), "2") << "answered with the same sequence number";
    std::string expected;
    for (const std::uint8_t byte : block) expected += vcl::Format("%.2X", byte);
    ASSERT_EQ(data.size(), 61u * 2);
    EXPECT_EQ(data.substr(0, 118), expected);
}

}  // namespace
