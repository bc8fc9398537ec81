/*
 * Simulates a CAN bus in process, with a receiver model on it, optional faults and traffic from
 * other nodes. Frames enter through PutOnWireLocked and wait in wire_ until their due time. The
 * thread running Host takes them off in order, shows them to the model and pushes those for the
 * driver into the sink. The shared state is guarded by mutex_, and whoever adds a frame or may
 * move a deadline from outside notifies changed_, so that Host works out its next wake-up again.
 */
#include "platform/candriver/simbus.h"

#include "platform/candriver/trace.h"
#include "sim/optiontext.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace candriver {

namespace {

constexpr int kSmallestBitrate = 10000;
constexpr int kLargestBitrate = 1000000;
constexpr int kMaxFrameCount = 1000000;
constexpr int kMaxTrafficPerSecond = 1000;  // the host wakes at most once a millisecond
// An identifier of some other node's 11-bit traffic.
constexpr std::uint32_t kOtherNodeId = 0x100;

// Other nodes' frames, in turn: the look-alikes that must never count as the
// receiver's (29-bit with the reply id's low bits, a remote request on the
// reply id) and plain traffic of another node.
Frame TrafficFrame(int index, std::uint32_t replyId) {
    Frame frame;
    switch (index % 3) {
    case 0:
        frame.id = replyId;
        frame.extended = true;
        frame.length = 8;
        frame.data = {0xF2, 0, 0, 0, 0, 2, 0, 0};  // would pass for an acknowledgement
        break;
    case 1:
        frame.id = replyId;
        frame.remote = true;
        frame.length = 8;
        break;
    default:
        frame.id = kOtherNodeId;
        frame.length = 8;
        frame.data = {0x04, 0x0A, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(index)};
        break;
    }
    return frame;
}

}  // namespace

// Reads the bus's share of a text that also carries the receiver's options, and skips keys without
// the prefix. When a key comes twice, the later value overwrites the earlier one.
SimBusOptions ParseSimBusOptions(const std::string& text) {
    SimBusOptions options;
    for (const sim::OptionItem& option : sim::SplitOptionText(text)) {
        const std::string_view key = option.key;
        if (!key.starts_with("bus-")) continue;
        const bool hasValue = option.hasValue;
        if (key == "bus-absent") {
            if (hasValue) throw std::invalid_argument("bus option 'bus-absent' takes no value");
            options.absent = true;
            continue;
        }
        // CAN runs at 10 kbit/s to 1 Mbit/s; a frame at 1 bit/s would take minutes.
        const std::uint64_t largest = key == "bus-bitrate" ? kLargestBitrate : kMaxFrameCount;
        const int number = static_cast<int>(sim::ParseOptionNumber(option.value, 0, largest, option.text));
        if (key == "bus-bitrate") {
            // Zero must pass because it switches bus timing off: 0 and 10000 are accepted, 9999
            // throws.
            if (number != 0 && number < kSmallestBitrate)
                throw std::invalid_argument("bus option '" + std::string(option.text) +
                                            "': the bit rate is 0 (none) or " + std::to_string(kSmallestBitrate) +
                                            " to " + std::to_string(kLargestBitrate));
            options.bitrate = number;
        } else if (key == "bus-power-loss-after") {
            options.powerLossAfter = number;
        } else if (key == "bus-off-after") {
            options.busOffAfter = number;
        } else if (key == "bus-error-passive-after") {
            options.errorPassiveAfter = number;
        } else if (key == "bus-no-ack-after") {
            options.noAckAfter = number;
        } else if (key == "bus-no-ack-unreported-after") {
            options.noAckUnreportedAfter = number;
        } else if (key == "bus-queue-full-after") {
            options.queueFullAfter = number;
        } else if (key == "bus-overrun-after") {
            options.overrunAfter = number;
        } else if (key == "bus-traffic") {
            if (number > kMaxTrafficPerSecond)
                throw std::invalid_argument("bus option '" + std::string(option.text) + "': at most " +
                                            std::to_string(kMaxTrafficPerSecond) + " frames a second");
            options.trafficPerSecond = number;
        } else {
            throw std::invalid_argument("unknown bus option '" + std::string(key) +
                                        "' (known: bus-bitrate, bus-power-loss-after, bus-off-after, "
                                        "bus-error-passive-after, bus-no-ack-after, bus-no-ack-unreported-after, "
                                        "bus-queue-full-after, "
                                        "bus-overrun-after, bus-traffic, bus-absent)");
        }
    }
    return options;
}

std::string SimBusOptionsHelp() {
    return "bus-bitrate=N           bit rate of the simulated bus, 10000 to 1000000, 0 for none (default 500000)\n"
           "bus-power-loss-after=N  the interface loses power after N transmitted frames\n"
           "bus-off-after=N         the interface goes bus-off after N transmitted frames\n"
           "bus-error-passive-after=N  one error-passive report after N transmitted frames; frames still flow\n"
           "bus-no-ack-after=N      from the Nth transmitted frame on nobody acknowledges: the receiver is off\n"
           "                        the bus, frames reach no node and none comes from it\n"
           "bus-no-ack-unreported-after=N  the same, with the controller's bus-error reports off: frames\n"
           "                        stay unsent and the controller turns error-passive\n"
           "bus-queue-full-after=N  from the Nth transmitted frame on the transmit queue stays full\n"
           "bus-overrun-after=N     the first frame received after the Nth transmitted one is lost to an overrun\n"
           "bus-traffic=N           other nodes send N frames a second: 29-bit and remote frames on the\n"
           "                        receiver's reply id, 11-bit frames on 0x100 (none of them the receiver's)\n"
           "bus-absent              no interface: Initialise fails\n";
}

void CheckSimBusText(const std::string& optionText) {
    ParseSimBusOptions(optionText);
    sim::ParseReceiverOptions(optionText);
}

// A wrong text throws from the initialiser list, before the host thread exists. The sender
// callback must not lock mutex_, which is not recursive and is already held when the model sends.
SimBus::SimBus(const std::string& optionText, std::shared_ptr<HeldFrames> sink)
    : options_(ParseSimBusOptions(optionText)),
      sink_(std::move(sink)),
      receiver_(sim::ParseReceiverOptions(optionText)) {
    // The model only sends from inside OnFrame and Advance, which run with mutex_ held.
    receiver_.SetSender([this](const Frame& frame) { PutOnWireLocked(frame, Node::Receiver); });
    // Started last: Host uses the receiver, its sender and the other members at once, so they must
    // be ready.
    host_ = std::thread([this] { Host(); });
}

SimBus::~SimBus() { Shutdown(); }

// call_once lets the destructor follow an explicit Shutdown without joining the thread twice. The
// host thread must not call this, as it would wait for its own end.
void SimBus::Shutdown() {
    std::call_once(shutdown_, [this] {
        {
            // Set under the mutex so that Host cannot test stopping_, miss the change and then
            // sleep through the notification. The join comes after the unlock, since Host needs
            // the mutex to leave its wait.
            std::lock_guard lock(mutex_);
            stopping_ = true;
            open_ = false;
        }
        changed_.notify_all();
        host_.join();
    });
}

// The timeout plays no part, as the answer is known at once. Nothing resets powerLost_, so a power
// loss lasts for the life of the object, while a bus-off does not stop a later Open.
std::uint32_t SimBus::Open(std::chrono::milliseconds) {
    std::lock_guard lock(mutex_);
    if (options_.absent || stopping_) return kErrCableNotConnected;
    if (powerLost_) return kErrNoPower;
    open_ = true;
    return 0;
}

std::uint32_t SimBus::Send(const Frame& frame) {
    {
        std::lock_guard lock(mutex_);
        if (powerLost_) return kErrNoPower;
        if (!open_) return kErrCableNotConnected;
        // The number is provisional until the queue check has passed. With queueFullAfter 3 the
        // third call is refused and sent_ stays 2, so the next call is number 3 again and the
        // queue stays full.
        const int number = sent_ + 1;
        // As the Qt bus reports a queue that stayed full past its patience.
        if (options_.queueFullAfter > 0 && number >= options_.queueFullAfter) {
            sink_->Note(Condition::QueueFull);
            return kErrTimeout;
        }
        sent_ = number;
        // A threshold of 0 means off; otherwise it covers that frame and those after it. With 2,
        // frame 1 goes on the wire and frame 2 does not.
        const auto from = [&](int after) { return after != 0 && number >= after; };
        if (from(options_.noAckAfter)) {
            // Stays set from here on and makes Host drop the model's frames, including replies
            // already on the wire.
            receiverGone_ = true;
            sink_->Note(Condition::NoAcknowledgement);
        } else if (from(options_.noAckUnreportedAfter)) {
            receiverGone_ = true;
            // As the Qt bus notes a frame whose echo does not come back.
            sink_->Note(Condition::Unsent);
            sink_->Note(Condition::ErrorPassive);
        } else {
            PutOnWireLocked(frame, Node::Driver);
        }
        TraceFrame(frame, Direction::Sent);  // before the host, which needs the lock, can trace a reply
        if (number == options_.overrunAfter) overrunPending_ = true;
        // When several thresholds name the same frame, power loss wins over bus-off, and bus-off
        // over error-passive. The frame itself was accepted, so this call still returns 0; after a
        // power loss the next one gets kErrNoPower.
        if (number == options_.powerLossAfter) {
            powerLost_ = true;
            sink_->Fail(kErrNoPower);
        } else if (number == options_.busOffAfter) {
            sink_->Note(Condition::BusOff);
            sink_->Fail(kErrBusOff);
        } else if (number == options_.errorPassiveAfter) {
            sink_->Note(Condition::ErrorPassive);
        }
    }
    changed_.notify_all();
    return 0;
}

void SimBus::PutOtherNodesFrame(const Frame& frame) {
    {
        std::lock_guard lock(mutex_);
        PutOnWireLocked(frame, Node::Other);
    }
    changed_.notify_all();
}

void SimBus::WithReceiver(const std::function<void(sim::Receiver&)>& fn) {
    {
        std::lock_guard lock(mutex_);
        // fn runs with mutex_ held, so it must not call Send, Open or another method that locks
        // it.
        fn(receiver_);
    }
    // The model's next deadline may have moved.
    changed_.notify_all();
}

// Gives the frame the time at which it has fully passed. With a bit rate set, due times do not
// decrease along wire_, which is why Host need only look at the front.
void SimBus::PutOnWireLocked(const Frame& frame, Node from) {
    const auto now = sim::Clock::now();
    sim::TimePoint due = now;
    if (options_.bitrate > 0) {
        // Widened to 64 bits before multiplying: 100 bits at 500000 bit/s make 100000000000 /
        // 500000 = 200000 ns, and that product would not fit in 32 bits.
        const auto onBus = std::chrono::nanoseconds(static_cast<std::int64_t>(FrameBits(frame.length)) * 1'000'000'000 /
                                                    options_.bitrate);
        // A frame starts when the one before it has ended: if the bus is busy for another 50 µs, a
        // 200 µs frame is due in 250 µs.
        due = std::max(now, busFreeAt_) + onBus;
        busFreeAt_ = due;
    }
    wire_.push_back({due, frame, from});
}

void SimBus::Host() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = sim::Clock::now();
        // On the first pass nextTraffic_ is still zero, so this just sets the schedule and the
        // first frame comes one period later.
        if (options_.trafficPerSecond > 0 && now >= nextTraffic_) {
            if (nextTraffic_ != sim::TimePoint{})
                PutOnWireLocked(TrafficFrame(trafficSent_++, receiver_.BaseId() + sim::kReplyIdOffset), Node::Other);
            // Counted from now and not from the missed time, so a late wake-up sends one frame
            // instead of a burst. At 300 a second the period is 3333 µs.
            nextTraffic_ = now + std::chrono::microseconds(1'000'000 / options_.trafficPerSecond);
        }
        while (!wire_.empty() && wire_.front().due <= now) {
            const OnWire item = wire_.front();
            wire_.pop_front();
            // The driver's own frame goes on the bus now: nothing held from before it can be its reply.
            if (item.from == Node::Driver) sink_->Transmitting();
            if (item.from != Node::Receiver) receiver_.OnFrame(item.frame, now);
            if (item.from == Node::Receiver && receiverGone_) continue;
            if (open_ && item.from != Node::Driver) {
                // Reached for frames the driver would have received, so those passing while the
                // bus is closed do not use up the overrun.
                if (overrunPending_) {
                    overrunPending_ = false;
                    sink_->Note(Condition::ReceiveOverrun);
                    continue;
                }
                TraceFrame(item.frame, Direction::Received);
                sink_->Push(item.frame);
            }
        }
        if (receiver_.NextDeadline() <= now) receiver_.Advance(now);

        // Picks the earliest of the model's deadline, the next traffic and the front of the wire.
        // The wire is compared after the one-millisecond floor, so a frame due in 0.2 ms is not
        // held up, while an overdue deadline waits 1 ms.
        auto next = receiver_.NextDeadline();
        if (options_.trafficPerSecond > 0) next = std::min(next, nextTraffic_);
        // A deadline that Advance left in the past must not turn this into a busy loop.
        next = std::max(next, now + std::chrono::milliseconds(1));
        if (!wire_.empty()) next = std::min(next, wire_.front().due);
        if (next == sim::TimePoint::max()) {
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, next);
        }
    }
}

}  // namespace candriver
