// The link over the real driver on its built-in simulated bus, in real time.
#include "link/tq5cancomms.h"
#include "platform/candriver/driver.h"
#include "platform/win32/devices.h"

#include <gtest/gtest.h>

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

TEST_F(LinkOverDriverTest, FindsTheReceiverAndMovesBlocks) {
    TQ5CanComms comms;
    const std::int32_t index = comms.FindBase({0xE4, 0x1E4, 0x4E4, 0x5E4});
    ASSERT_EQ(index, 2);
    comms.SetBase(0x4E4);
    comms.PurgeResponse();

    std::uint8_t version[2] = {};
    EXPECT_EQ(comms.ReadBuffer(version, 2, 2, 0), 2);
    EXPECT_EQ(version[0] << 8 | version[1], 105);

    std::uint8_t data[26], back[26] = {};
    for (int i = 0; i < 26; ++i) data[i] = static_cast<std::uint8_t>(i * 9 + 1);
    comms.SendBuffer(data, 26, 7, 0);
    EXPECT_EQ(comms.ReadBuffer(back, 26, 7, 0), 26);
    EXPECT_TRUE(std::equal(data, data + 26, back));
}

TEST_F(LinkOverDriverTest, ReplyBehindEightBusyRepliesIsWaitedFor) {
    // Eight busy replies 20 ms apart before every reply: the link reads one
    // per 50 ms, so each real reply waits longer than the 250 ms time-out.
    Install("sim:no-idle,fault=busy:8:forever");
    TQ5CanComms comms;
    comms.SetBase(0x4E4);
    std::uint8_t data[26], back[26] = {};
    for (int i = 0; i < 26; ++i) data[i] = static_cast<std::uint8_t>(i * 5 + 2);
    comms.SendBuffer(data, 26, 7, 0);
    EXPECT_EQ(comms.ReadBuffer(back, 26, 7, 0), 26);
    EXPECT_TRUE(std::equal(data, data + 26, back));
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

}  // namespace
