// The receiver model on a bus of its own, in time of its own: a link over
// Port() runs whole exchanges (a Send Config with its store polls, a
// calibration) in microseconds. A wait that finds nothing moves the clock to
// the model's next deadline or to the wait's end; the held frames behave as
// the driver's do (dropped as a frame goes out, aged only while unused).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "link/canvxd.h"
#include "link/frameport.h"
#include "sim/receiver.h"

namespace tq5test {

using namespace std::chrono_literals;

class VirtualBus {
public:
    static constexpr std::chrono::milliseconds kReceiveTimeout{250};
    static constexpr std::size_t kMaxHeld = 64;

    explicit VirtualBus(sim::ReceiverOptions options = {}) : receiver(std::move(options)) {
        receiver.SetSender([this](const sim::Frame& frame) {
            sent.push_back(frame);
            auto& queue = frames[frame.id];
            queue.push_back({frame, now, now - lastUse > kReceiveTimeout});
            if (queue.size() > kMaxHeld) queue.pop_front();
        });
    }

    // The clock moves on by time, and the model with it.
    void Wait(std::chrono::milliseconds time) {
        now += time;
        receiver.Advance(now);
    }

    // A port over this bus for a link; the bus must outlive it.
    std::unique_ptr<tq5::FramePort> Port();

    void Transmit(const CAN_TX_MSG& msg) {
        if (msg.Length > 8) throw CANException(tq5::kErrMessageLength);
        if (msg.Id == tq5::kFrameEndId) return;
        if (transmitError != 0) throw CANException(transmitError);
        // As the driver does: nothing held from before a request is its reply.
        frames.clear();
        lastUse = now;
        sim::Frame frame;
        frame.id = msg.Id;
        frame.length = static_cast<std::uint8_t>(msg.Length);
        std::memcpy(frame.data.data(), msg.Data, msg.Length);
        transmitted.push_back(frame);
        // A test's own answer, in place of the model's.
        if (answer) {
            if (const auto reply = answer(frame)) {
                auto& queue = frames[reply->id];
                queue.push_back({*reply, now, false});
                return;
            }
        }
        if (framesBeforeLoss > 0) {
            --framesBeforeLoss;
        } else if (commandFramesToLose > 0) {
            --commandFramesToLose;
            return;  // sent, and lost on the bus
        }
        receiver.OnFrame(frame, now);
    }

    tq5::FramePort::Heard Await(const std::vector<std::uint32_t>& ids, tq5::TimePoint until) {
        if (interfaceError != 0) throw CANException(interfaceError);
        AgeOut();
        lastUse = now;
        for (;;) {
            receiver.Advance(now);
            if (auto frame = TakeOldest(ids)) {
                lastUse = now;
                return {frame, tq5::kErrTimeout, now};
            }
            const sim::TimePoint next = receiver.NextDeadline();
            if (next >= until) {
                now = std::max(now, until);
                lastUse = now;
                return {std::nullopt, quietCode, now};
            }
            now = std::max(now, next);
        }
    }

    struct Held {
        sim::Frame frame;
        sim::TimePoint at;
        bool ages;
    };
    sim::Receiver receiver;
    sim::TimePoint now = sim::TimePoint{} + 1h;
    sim::TimePoint lastUse{};
    std::map<std::uint32_t, std::deque<Held>> frames;
    std::vector<sim::Frame> transmitted;  // every frame the link put on the bus
    std::vector<sim::Frame> sent;         // every frame the receiver sent
    std::uint32_t interfaceError = 0;     // every wait fails with it, as a lost interface does
    std::uint32_t transmitError = 0;      // every transmit fails with it
    std::uint32_t quietCode = tq5::kErrTimeout;
    // Given each frame the link sends; a frame it returns is the reply, and
    // the model never sees the command.
    std::function<std::optional<sim::Frame>(const sim::Frame& sent)> answer;
    int commandFramesToLose = 0;  // the next frames the tool sends never reach the receiver
    int framesBeforeLoss = 0;     // ... after this many more have reached it

private:
    std::optional<sim::Frame> TakeOldest(const std::vector<std::uint32_t>& ids) {
        std::deque<Held>* oldest = nullptr;
        for (const std::uint32_t id : ids) {
            auto found = frames.find(id);
            if (found == frames.end() || found->second.empty()) continue;
            if (!oldest || found->second.front().at < oldest->front().at) oldest = &found->second;
        }
        if (!oldest) return std::nullopt;
        const sim::Frame frame = oldest->front().frame;
        oldest->pop_front();
        return frame;
    }

    // Frames that came while nobody used the bus age, as the driver's do.
    void AgeOut() {
        if (now - lastUse <= kReceiveTimeout) return;
        for (auto& [id, queue] : frames)
            std::erase_if(queue, [&](const Held& held) { return held.ages && now - held.at > kReceiveTimeout; });
    }
};

class VirtualBusPort : public tq5::FramePort {
public:
    explicit VirtualBusPort(VirtualBus& bus) : bus_(bus) {}
    tq5::TimePoint Now() override { return bus_.now; }
    tq5::Milliseconds ReplyTimeout() override { return VirtualBus::kReceiveTimeout; }
    void Transmit(const CAN_TX_MSG& frame) override { bus_.Transmit(frame); }
    Heard Await(const std::vector<std::uint32_t>& ids, tq5::TimePoint until) override { return bus_.Await(ids, until); }

private:
    VirtualBus& bus_;
};

inline std::unique_ptr<tq5::FramePort> VirtualBus::Port() { return std::make_unique<VirtualBusPort>(*this); }

}  // namespace tq5test
