// What a user reads about the controller's reports.
#include "platform/candriver/conditions.h"

#include <gtest/gtest.h>

namespace candriver {
namespace {

// Only a SocketCAN interface has commands to type, and they name it.
TEST(ConditionText, BusOffSaysHowToRestartTheController) {
    const std::string socketcan = ConditionText(Condition::BusOff, "socketcan:can1");
    EXPECT_NE(socketcan.find("sudo ip link set can1 up type can restart-ms 100"), std::string::npos) << socketcan;
    EXPECT_NE(socketcan.find("sudo ip link set can1 type can restart"), std::string::npos) << socketcan;
    const std::string other = ConditionText(Condition::BusOff, "peakcan:usb0");
    EXPECT_EQ(other.find("ip link"), std::string::npos) << other;
    EXPECT_NE(other.find("Restart the interface"), std::string::npos) << other;
}

TEST(RecentConditions, AreForgottenAfterTheirMemoryLikeliestCauseFirst) {
    using namespace std::chrono_literals;
    RecentConditions recent;
    const auto start = RecentConditions::Clock::time_point{} + 1h;
    recent.Note(Condition::ReceiveOverrun, start);
    recent.Note(Condition::NoAcknowledgement, start + 2s);
    EXPECT_EQ(recent.All(start + 5s),
              (std::vector<Condition>{Condition::NoAcknowledgement, Condition::ReceiveOverrun}));
    EXPECT_EQ(recent.All(start + 5s + 1ms), std::vector<Condition>{Condition::NoAcknowledgement});
    EXPECT_TRUE(recent.All(start + 8s).empty());
}

}  // namespace
}  // namespace candriver
