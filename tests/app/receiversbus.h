// Receivers (the model) on a bus of their own, in time of their own, for a
// window's link: its searches and listens take no real time. A receiver can
// be taken off the bus and put back, as a unit unplugged; the test's thread
// does that while the exchange thread uses the bus.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/canvxd.h"
#include "link/frameport.h"
#include "sim/receiver.h"

namespace apptest {

class ReceiversBus {
public:
    static constexpr std::chrono::milliseconds kReceiveTimeout{250};

    explicit ReceiversBus(const std::vector<sim::ReceiverOptions>& options) {
        for (const sim::ReceiverOptions& o : options) {
            auto node = std::make_unique<Node>(o);
            Node* n = node.get();
            // Called inside OnFrame or Advance, under the bus's lock.
            n->receiver.SetSender([this, n](const sim::Frame& frame) {
                if (n->plugged) held_[frame.id].push_back(frame);
            });
            n->receiver.SetLogger([n](const std::string& line) { n->log.push_back(line); });
            nodes_.push_back(std::move(node));
        }
    }

    std::unique_ptr<tq5::FramePort> Port();

    // Off: the receiver neither hears nor is heard. What it sent before stays
    // held until taken, as a driver holds frames already received.
    void Plug(std::size_t index, bool plugged) {
        std::lock_guard lock(mutex_);
        nodes_[index]->plugged = plugged;
    }
    // The lines the receiver's model logged, one per exchange it took part in.
    int Logged(std::size_t index, const std::string& prefix) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(nodes_[index]->log.begin(), nodes_[index]->log.end(),
                                              [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }
    tq5::TimePoint Now() {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void Transmit(const CAN_TX_MSG& msg) {
        if (msg.Id == tq5::kFrameEndId) return;
        std::lock_guard lock(mutex_);
        held_.clear();  // as the driver does: nothing from before a command is its reply
        sim::Frame frame;
        frame.id = msg.Id;
        frame.length = static_cast<std::uint8_t>(msg.Length);
        std::memcpy(frame.data.data(), msg.Data, std::min<std::size_t>(msg.Length, 8));
        for (auto& node : nodes_)
            if (node->plugged) node->receiver.OnFrame(frame, now_);
    }

    tq5::FramePort::Heard Await(const std::vector<std::uint32_t>& ids, tq5::TimePoint until) {
        std::lock_guard lock(mutex_);
        for (;;) {
            for (auto& node : nodes_) node->receiver.Advance(now_);
            for (const std::uint32_t id : ids) {
                auto found = held_.find(id);
                if (found == held_.end() || found->second.empty()) continue;
                const sim::Frame frame = found->second.front();
                found->second.pop_front();
                return {frame, tq5::kErrTimeout, now_};
            }
            sim::TimePoint next = sim::TimePoint::max();
            for (auto& node : nodes_) next = std::min(next, node->receiver.NextDeadline());
            if (next >= until) {
                now_ = std::max(now_, until);
                return {std::nullopt, tq5::kErrTimeout, now_};
            }
            now_ = std::max(now_, next);
        }
    }

private:
    struct Node {
        explicit Node(const sim::ReceiverOptions& o) : receiver(o), base(o.baseId) {}
        sim::Receiver receiver;
        std::uint32_t base;
        bool plugged = true;
        std::vector<std::string> log;
    };
    std::mutex mutex_;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::map<std::uint32_t, std::deque<sim::Frame>> held_;
    tq5::TimePoint now_ = tq5::TimePoint{} + std::chrono::hours(1);
};

class ReceiversBusPort : public tq5::FramePort {
public:
    explicit ReceiversBusPort(ReceiversBus& bus) : bus_(bus) {}
    tq5::TimePoint Now() override { return bus_.Now(); }
    tq5::Milliseconds ReplyTimeout() override { return ReceiversBus::kReceiveTimeout; }
    void Transmit(const CAN_TX_MSG& frame) override { bus_.Transmit(frame); }
    Heard Await(const std::vector<std::uint32_t>& ids, tq5::TimePoint until) override { return bus_.Await(ids, until); }

private:
    ReceiversBus& bus_;
};

inline std::unique_ptr<tq5::FramePort> ReceiversBus::Port() { return std::make_unique<ReceiversBusPort>(*this); }

}  // namespace apptest
