#include "platform/candriver/simbus.h"

#include "platform/candriver/trace.h"
#include "sim/optiontext.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace candriver {

namespace {

sim::Frame ToSim(const Frame& frame) {
    sim::Frame out;
    out.id = frame.id;
    out.length = frame.length;
    out.data = frame.data;
    return out;
}

constexpr int kSmallestBitrate = 10000;
constexpr int kLargestBitrate = 1000000;
constexpr int kMaxFrameCount = 1000000;

Frame FromSim(const sim::Frame& frame) {
    Frame out;
    out.id = frame.id;
    out.length = std::min<std::uint8_t>(frame.length, 8);
    out.data = frame.data;
    return out;
}

}  // namespace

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
            if (number != 0 && number < kSmallestBitrate)
                throw std::invalid_argument("bus option '" + std::string(option.text) + "': the bit rate is 0 (none) or " +
                                            std::to_string(kSmallestBitrate) + " to " +
                                            std::to_string(kLargestBitrate));
            options.bitrate = number;
        } else if (key == "bus-power-loss-after") {
            options.powerLossAfter = number;
        } else if (key == "bus-off-after") {
            options.busOffAfter = number;
        } else if (key == "bus-error-passive-after") {
            options.errorPassiveAfter = number;
        } else {
            throw std::invalid_argument("unknown bus option '" + std::string(key) +
                                        "' (known: bus-bitrate, bus-power-loss-after, bus-off-after, "
                                        "bus-error-passive-after, bus-absent)");
        }
    }
    return options;
}

std::string SimBusOptionsHelp() {
    return "bus-bitrate=N           bit rate of the simulated bus, 10000 to 1000000, 0 for none (default 500000)\n"
           "bus-power-loss-after=N  the interface loses power after N transmitted frames\n"
           "bus-off-after=N         the interface goes bus-off after N transmitted frames\n"
           "bus-error-passive-after=N  one error-passive report after N transmitted frames\n"
           "bus-absent              no interface: Initialise fails\n";
}

SimBus::SimBus(const std::string& optionText, std::shared_ptr<HeldFrames> sink)
    : options_(ParseSimBusOptions(optionText)),
      sink_(std::move(sink)),
      receiver_(sim::ParseReceiverOptions(optionText)) {
    // The model only sends from inside OnFrame and Advance, which run with mutex_ held.
    receiver_.SetSender([this](const sim::Frame& frame) { PutOnWireLocked(FromSim(frame), false); });
    host_ = std::thread([this] { Host(); });
}

SimBus::~SimBus() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    host_.join();
}

std::uint32_t SimBus::Open(std::chrono::milliseconds) {
    std::lock_guard lock(mutex_);
    if (options_.absent) return kErrCableNotConnected;
    if (powerLost_) return kErrNoPower;
    open_ = true;
    return 0;
}

std::uint32_t SimBus::Send(const Frame& frame) {
    {
        std::lock_guard lock(mutex_);
        if (powerLost_) return kErrNoPower;
        if (!open_) return kErrCableNotConnected;
        PutOnWireLocked(frame, true);
        ++sent_;
        if (sent_ == options_.powerLossAfter) {
            powerLost_ = true;
            sink_->Fail(kErrNoPower);
        } else if (sent_ == options_.busOffAfter) {
            sink_->Fail(kErrBusOff);
        } else if (sent_ == options_.errorPassiveAfter) {
            sink_->Warn(kErrErrorPassive);
        }
    }
    changed_.notify_all();
    return 0;
}

void SimBus::WithReceiver(const std::function<void(sim::Receiver&)>& fn) {
    {
        std::lock_guard lock(mutex_);
        fn(receiver_);
    }
    // The model's next deadline may have moved.
    changed_.notify_all();
}

void SimBus::PutOnWireLocked(const Frame& frame, bool toReceiver) {
    const auto now = sim::Clock::now();
    sim::TimePoint due = now;
    if (options_.bitrate > 0) {
        const auto onBus = std::chrono::nanoseconds(static_cast<std::int64_t>(FrameBits(frame.length)) *
                                                    1'000'000'000 / options_.bitrate);
        due = std::max(now, busFreeAt_) + onBus;
        busFreeAt_ = due;
    }
    wire_.push_back({due, frame, toReceiver});
}

void SimBus::Host() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = sim::Clock::now();
        while (!wire_.empty() && wire_.front().due <= now) {
            const OnWire item = wire_.front();
            wire_.pop_front();
            if (item.toReceiver) {
                receiver_.OnFrame(ToSim(item.frame), now);
            } else if (open_) {
                TraceFrame(item.frame);
                sink_->Push(item.frame);
            }
        }
        if (receiver_.NextDeadline() <= now) receiver_.Advance(now);

        auto next = receiver_.NextDeadline();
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
