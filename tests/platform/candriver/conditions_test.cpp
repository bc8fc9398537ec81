// What a user reads about the controller's reports.
#include "platform/candriver/conditions.h"

#include <gtest/gtest.h>

#include "platform/candriver/heldframes.h"
#include "protocol/drivercodes.h"

namespace candriver {
namespace {

// Only a SocketCAN interface has commands to type, and they name it.
TEST(ConditionText, BusOffSaysHowToRestartTheController) {
    const std::string socketcan = ConditionText(Condition::BusOff, "socketcan:can1");
    EXPECT_NE(socketcan.find("sudo ip link set can1 up type can restart-ms 100"), std::string::npos) << socketcan;
    EXPECT_NE(socketcan.find("sudo ip link set can1 type can restart"), std::string::npos) << socketcan;
    // vcan has no controller: only a program's error frame says bus-off there.
    const std::string virtualCan = ConditionText(Condition::BusOff, "socketcan:vcan0", true);
    EXPECT_EQ(virtualCan.find("ip link"), std::string::npos) << virtualCan;
    EXPECT_NE(virtualCan.find("a virtual interface without a controller"), std::string::npos) << virtualCan;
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

// Each reason once: frames unsent go unsaid beside no acknowledgement, a full
// queue beside frames unsent; what else was said stays, in its order.
TEST(ConditionsText, SaysEachReasonOnce) {
    const std::string bus = "socketcan:can0";
    const auto text = [&](Condition condition) { return ConditionText(condition, bus); };
    const struct {
        const char* name;
        std::vector<Condition> said;
        std::string text;
    } cases[] = {
        {"unsent alone", {Condition::Unsent}, text(Condition::Unsent)},
        {"unsent beside no acknowledgement",
         {Condition::NoAcknowledgement, Condition::Unsent, Condition::QueueFull},
         text(Condition::NoAcknowledgement) + " " + text(Condition::QueueFull)},
        {"a full queue beside unsent", {Condition::Unsent, Condition::QueueFull}, text(Condition::Unsent)},
        {"a full queue alone (frames leave, late)", {Condition::QueueFull}, text(Condition::QueueFull)},
        {"unsent and error-passive",
         {Condition::Unsent, Condition::ErrorPassive},
         text(Condition::Unsent) + " " + text(Condition::ErrorPassive)},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConditionsText(c.said, bus), c.text);
    }
}

// The state the kernel keeps joins what was said, once and in order.
TEST(WithStateOf, AddsTheControllersLastingState) {
    const struct {
        const char* state;
        std::vector<Condition> said;
        std::vector<Condition> all;
    } cases[] = {
        {"ERROR-ACTIVE", {Condition::Unsent}, {Condition::Unsent}},
        {"ERROR-PASSIVE", {Condition::Unsent}, {Condition::Unsent, Condition::ErrorPassive}},
        {"ERROR-PASSIVE", {Condition::ErrorPassive}, {Condition::ErrorPassive}},
        {"ERROR-WARNING", {Condition::ReceiveOverrun}, {Condition::ErrorWarning, Condition::ReceiveOverrun}},
        {"BUS-OFF", {}, {Condition::BusOff}},
        {"STOPPED", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(WithStateOf(c.said, c.state), c.all);
    }
}

TEST(RecentConditions, AnEndedConditionExplainsNothingLater) {
    const auto start = RecentConditions::Clock::time_point{} + std::chrono::hours(1);
    RecentConditions recent;
    recent.Note(Condition::Unsent, start);
    recent.Note(Condition::ErrorPassive, start);
    recent.Forget(Condition::Unsent);
    EXPECT_EQ(recent.All(start), std::vector<Condition>{Condition::ErrorPassive});
}

// A controller's error frames as the kernel sends them (class bits as the
// identifier, the controller's status in data byte 1) and the receive after
// them: bus-off ends it until the controller says it restarted, then the
// same driver goes on; the rest only name a reason.
TEST(TakeErrorFrame, BusOffLastsUntilTheControllerRestarts) {
    using namespace std::chrono_literals;
    const auto error = [](std::uint32_t classes, std::uint8_t status = 0) {
        Frame frame;
        frame.error = true;
        frame.id = classes;
        frame.length = 8;
        frame.data[1] = status;
        return frame;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        std::uint32_t take;  // the next receive's code
        std::vector<Condition> said;
    };
    const Case cases[] = {
        {"bus-off", {error(0x040)}, tq5::kErrBusOff, {Condition::BusOff}},
        {"restarted after bus-off", {error(0x040), error(0x100)}, 0, {Condition::BusOff}},
        {"restarted, error-active again", {error(0x040), error(0x104, 0x40)}, 0, {Condition::BusOff}},
        {"restarted before a later bus-off", {error(0x100), error(0x040)}, tq5::kErrBusOff, {Condition::BusOff}},
        {"error-passive while frames flow", {error(0x004, 0x30)}, 0, {Condition::ErrorPassive}},
        {"no acknowledgement", {error(0x020)}, 0, {Condition::NoAcknowledgement}},
        {"transmit time-out: nobody acknowledged in time", {error(0x001)}, 0, {Condition::NoAcknowledgement}},
        {"receive overrun", {error(0x004, 0x01)}, 0, {Condition::ReceiveOverrun}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldFrames held(250ms, 64);
        held.SetListening(true);
        for (const Frame& frame : c.frames) TakeErrorFrame(frame, held);
        Frame reply;
        reply.id = 0x4E7;
        reply.length = 8;
        held.Push(reply);
        Frame taken;
        EXPECT_EQ(held.Take(0x4E7, taken), c.take);
        EXPECT_EQ(held.Conditions(), c.said);
    }
}

}  // namespace
}  // namespace candriver
