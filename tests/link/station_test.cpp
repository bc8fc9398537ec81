// The station against receivers that come and go on one bus, in time of its
// own: each unit is the receiver model, present from its arrival until it
// leaves (at a given time, or a while after the station last talked to it, as
// an operator unplugs a unit once it is done).
#include "link/station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/frameport.h"
#include "protocol/tq5protocol.h"
#include "sim/receiver.h"

namespace {

using namespace std::chrono_literals;
using tq5::StationUnit;
using Time = sim::TimePoint;

struct UnitPlan {
    sim::ReceiverOptions options;
    std::chrono::milliseconds arrives{0};
    // Far beyond the 24 hours after which the bus gives up, so by default a unit stays for the
    // whole test.
    std::chrono::milliseconds leaves = std::chrono::hours(1000);  // from the start
    // Once the unit has heard a command this replaces `leaves`, and each further command puts the
    // departure off again.
    std::chrono::milliseconds leavesAfterDone{-1};                // after the last command it heard; -1: at `leaves`
};

// Puts several receiver models on one simulated clock. Transmit hands a frame to the units present
// and takes no time; the clock moves on in Await alone, from one event to the next. Replies wait
// in held_ by frame id until Await takes them or the next request clears them.
class LineBus {
public:
    // An hour past the clock's zero, so a lastSent that was never set lies before any time on this
    // bus.
    static constexpr Time kStart = Time{} + 1h;
    // A station that waits for good ends here, so a test cannot hang.
    static constexpr Time kGiveUp = kStart + 24h;

    struct Unit {
        explicit Unit(const UnitPlan& plan) : plan(plan), receiver(plan.options) {}
        UnitPlan plan;
        sim::Receiver receiver;
        std::optional<Time> firstCommand, lastCommand;
        Time lastSent{};
        std::vector<std::string> log;
        Time Arrives() const { return kStart + plan.arrives; }
        // With a last command at 3 s and leavesAfterDone of 1500 ms the unit leaves at 4.5 s. A
        // unit that was never talked to leaves at its planned time.
        Time Leaves() const {
            if (plan.leavesAfterDone.count() >= 0 && lastCommand) return *lastCommand + plan.leavesAfterDone;
            return kStart + plan.leaves;
        }
        // The moment of arrival counts as present, the moment of leaving does not.
        bool Present(Time now) const { return now >= Arrives() && now < Leaves(); }
        int ConfigWrites() const {
            return static_cast<int>(std::ranges::count_if(log, [](const std::string& line) {
                // The space after the number keeps a page whose number merely begins with the same
                // digits from being counted.
                return line.starts_with("write page " + std::to_string(TQ5::page::EE_CONFIG) + " ");
            }));
        }
    };

    explicit LineBus(const std::vector<UnitPlan>& plans) {
        for (const UnitPlan& plan : plans) {
            // Units live on the heap, so the references the callbacks hold stay valid while the
            // vector grows. The callbacks hold `this` as well, so the bus must not be moved.
            auto& unit = *units.emplace_back(std::make_unique<Unit>(plan));
            unit.receiver.SetSender([this, &unit](const sim::Frame& frame) {
                // What the model sends while its unit is not on the bus is dropped.
                if (!unit.Present(now_)) return;
                held_[frame.id].push_back(frame);
                unit.lastSent = now_;
            });
            unit.receiver.SetLogger([&unit](const std::string& line) { unit.log.push_back(line); });
        }
    }

    tq5::TimePoint Now() const { return now_; }

    void Transmit(const CAN_TX_MSG& msg) {
        // This frame is no request: it reaches no unit and must not clear the replies being held.
        if (msg.Id == tq5::kFrameEndId) return;
        held_.clear();  // as the driver does: nothing from before a request is its reply
        sim::Frame frame;
        frame.id = msg.Id;
        frame.length = static_cast<std::uint8_t>(msg.Length);
        std::copy_n(msg.Data, msg.Length, frame.data.begin());
        for (auto& unit : units) {
            if (!unit->Present(now_)) continue;
            // Frames on the unit's own command id count as talking to it and set the times that
            // Leaves and the tests use. The model is still given every frame below and sorts them
            // out itself.
            if (frame.id == unit->receiver.BaseId() + TQ5::COMMAND_ID_OFFSET) {
                if (!unit->firstCommand) unit->firstCommand = now_;
                unit->lastCommand = now_;
            }
            unit->receiver.OnFrame(frame, now_);
        }
    }

    // Returns the first held frame for one of the ids, or nothing once `until` is reached. Each
    // round lets the units act at the present time, looks for a frame, then jumps to the next
    // event. With a unit arriving at 500 ms, a wait until 250 ms ends empty at 250 ms; one until
    // 750 ms stops at 500 ms to let the unit act.
    tq5::FramePort::Heard Await(const std::vector<std::uint32_t>& ids, tq5::TimePoint until) {
        for (;;) {
            if (now_ >= kGiveUp) throw CANException(CAN_ERR_CABLE_NOT_CONNECTED);
            // Units act before the queues are looked at, so a frame due at this very moment is
            // found in this round.
            for (auto& unit : units)
                if (unit->Present(now_)) unit->receiver.Advance(now_);
            // Ids are served in the order given, not in order of arrival; within one id the oldest
            // frame goes first.
            for (const std::uint32_t id : ids) {
                auto& queue = held_[id];
                if (queue.empty()) continue;
                const sim::Frame frame = queue.front();
                queue.pop_front();
                return {frame, tq5::kErrTimeout, now_};
            }
            Time next = Time::max();
            for (const auto& unit : units) {
                if (now_ < unit->Arrives()) next = std::min(next, unit->Arrives());
                // A departure is an event too: the clock stops there, and from then on the unit is
                // no longer advanced.
                if (unit->Present(now_)) next = std::min({next, unit->receiver.NextDeadline(), unit->Leaves()});
            }
            // An event that falls exactly on `until` is left for the next wait. The max keeps the
            // clock from going back when `until` has already passed.
            if (next >= until) {
                now_ = std::max(now_, until);
                return {std::nullopt, tq5::kErrTimeout, now_};
            }
            now_ = std::max(now_, next);
        }
    }

    std::vector<std::unique_ptr<Unit>> units;

private:
    Time now_ = kStart;
    std::map<std::uint32_t, std::deque<sim::Frame>> held_;
};

// A link's port onto the bus; the bus outlives it.
class PortOf : public tq5::FramePort {
public:
    explicit PortOf(LineBus& bus) : bus_(bus) {}
    tq5::TimePoint Now() override { return bus_.Now(); }
    tq5::Milliseconds ReplyTimeout() override { return 250ms; }
    void Transmit(const CAN_TX_MSG& frame) override { bus_.Transmit(frame); }
    Heard Await(const std::vector<std::uint32_t>& ids, tq5::TimePoint until) override { return bus_.Await(ids, until); }

private:
    LineBus& bus_;
};

TQ5::CONFIG Golden() {
    TQ5::CONFIG golden = TQ5::DefaultConfig;
    golden.can_beacon = 0;
    golden.beacon_output_mode = 3;
    golden.beacon_output_id = 7;
    return golden;
}

struct StationRun {
    std::vector<StationUnit> units;
    std::vector<std::vector<DWORD>> several;
    std::vector<std::uint8_t> golden;
};

// Runs a station for the given number of units and copies out what the tests compare. Ask for no
// more units than the bus will bring: Next would wait on until the bus gives up and throws.
StationRun RunStation(LineBus& bus, int units) {
    tq5::SequenceNumber sequence;
    TQ5CanComms link(std::make_unique<PortOf>(bus), sequence);
    StationRun run;
    tq5::Station::Events events;
    events.several = [&run](const std::vector<DWORD>& bases) { run.several.push_back(bases); };
    tq5::StationSettings settings;
    settings.golden = Golden();
    tq5::Station station(link, settings, events);
    run.golden = station.GoldenBytes();
    for (int i = 0; i < units; ++i) run.units.push_back(station.Next());
    return run;
}

sim::ReceiverOptions Receiver(std::uint32_t base, std::uint16_t firmware, const std::string& info,
                              bool storeFails = false) {
    sim::ReceiverOptions options;
    options.baseId = base;
    options.firmwareVersion = firmware;
    options.deviceInfo = info;
    options.storeDelay = 300ms;
    options.faults.storeFails = storeFails;
    return options;
}

struct UnitCase {
    // Becomes part of the test's name, where GoogleTest accepts letters, digits and underscores,
    // so no spaces here.
    const char* name;
    sim::ReceiverOptions options;
    bool passed;
    tq5::Outcome outcome;
    std::string reason;
    int exitStatus;
    int configWrites;
};

class OneUnit : public testing::TestWithParam<UnitCase> {};

TEST_P(OneUnit, IsConfiguredCheckedAndRecorded) {
    const UnitCase& c = GetParam();
    LineBus bus({{.options = c.options, .arrives = 500ms, .leavesAfterDone = 1500ms}});
    const StationRun run = RunStation(bus, 1);
    const StationUnit& unit = run.units.at(0);
    EXPECT_EQ(unit.number, 1);
    EXPECT_EQ(unit.base, c.options.baseId);
    EXPECT_EQ(unit.firmware, c.options.firmwareVersion);
    EXPECT_EQ(unit.passed, c.passed);
    EXPECT_EQ(unit.outcome, c.outcome);
    EXPECT_EQ(unit.reason, c.reason);
    EXPECT_EQ(unit.exitStatus, c.exitStatus);
    EXPECT_EQ(bus.units[0]->ConfigWrites(), c.configWrites);
    EXPECT_TRUE(run.several.empty());
    // Holds for the refused firmware too: its device information is read although nothing is
    // written.
    EXPECT_EQ(unit.deviceInfo, c.options.deviceInfo);
    if (c.passed) {
        EXPECT_EQ(unit.readBack, run.golden);
        // Looks at the model's own page as well, so the result does not rest on the station's
        // report alone.
        EXPECT_EQ(bus.units[0]->receiver.Page(TQ5::page::EE_CONFIG), run.golden);
        EXPECT_EQ(unit.before, sim::Receiver::DefaultConfigBlock());
    }
    EXPECT_GT(unit.took.count(), 0);
}

// A failed store still counts one write, as the block was sent before the store was refused.
// Version 110, the first above the range, must cause none.
INSTANTIATE_TEST_SUITE_P(
    Station, OneUnit,
    testing::Values(UnitCase{"passes", Receiver(0x4E4, 105, "unit A"), true, tq5::Outcome::Stored, "", 0, 1},
                    UnitCase{"store_fails", Receiver(0x1E4, 105, "unit B", true), false, tq5::Outcome::Failed,
                             "the receiver reports that the block was not stored", 5, 1},
                    UnitCase{"firmware_110", Receiver(0x4E4, 110, "unit C"), false, tq5::Outcome::Failed,
                             "Firmware version 110 found; this software supports 100 to 109. Nothing was written.", 6,
                             0}),
    [](const testing::TestParamInfo<UnitCase>& info) { return info.param.name; });

// Two at once are named and never written; the one that stays is taken once
// the other has been silent for the gone time.
TEST(Station, TwoAtOnceAreWaitedOut) {
    // Both units are present from 0.6 s until the first leaves at 8 s; after that the second is
    // alone.
    LineBus bus({{.options = Receiver(0x1E4, 105, "unit D"), .arrives = 500ms, .leaves = 8s},
                 {.options = Receiver(0x4E4, 105, "unit E"), .arrives = 600ms, .leavesAfterDone = 1500ms}});
    const StationRun run = RunStation(bus, 1);
    // The pair is announced once, not again on each round while both stay.
    ASSERT_EQ(run.several.size(), 1U);
    EXPECT_EQ(run.several[0], (std::vector<DWORD>{0x1E4, 0x4E4}));
    EXPECT_FALSE(bus.units[0]->firstCommand) << "a unit among several was talked to";
    EXPECT_TRUE(run.units.at(0).passed) << run.units[0].reason;
    EXPECT_EQ(run.units[0].base, 0x4E4U);
    ASSERT_TRUE(bus.units[1]->firstCommand);
    EXPECT_GE(*bus.units[1]->firstCommand, bus.units[0]->lastSent + tq5::StationSettings{}.gone);
}

// A unit that fails and stays is not written again; the next unit, at the
// same base once the first has left, is.
TEST(Station, AUnitThatFailedIsNotWrittenAgainUntilItHasLeft) {
    // Both units use the same base, so the station can tell them apart just by the silence between
    // 60 s and 70 s.
    LineBus bus({{.options = Receiver(0x4E4, 105, "unit F", true), .arrives = 500ms, .leaves = 60s},
                 {.options = Receiver(0x4E4, 105, "unit G"), .arrives = 70s, .leavesAfterDone = 1500ms}});
    const StationRun run = RunStation(bus, 2);
    EXPECT_FALSE(run.units.at(0).passed);
    EXPECT_EQ(bus.units[0]->ConfigWrites(), 1);
    ASSERT_TRUE(bus.units[0]->lastCommand);
    // The unit stays until 60 s, so this leaves at least half a minute in which a renewed attempt
    // would show up.
    EXPECT_LT(*bus.units[0]->lastCommand, LineBus::kStart + 30s) << "written again while it stayed";
    EXPECT_TRUE(run.units.at(1).passed) << run.units[1].reason;
    // A failed unit uses up its number, so the next one is 2.
    EXPECT_EQ(run.units[1].number, 2);
    EXPECT_EQ(bus.units[1]->ConfigWrites(), 1);
    EXPECT_EQ(bus.units[1]->receiver.Page(TQ5::page::EE_CONFIG), run.golden);
}

}  // namespace
