// The "sim" back end: the receiver model on an in-process bus, hosted by a
// thread that hands it frames and calls Advance when it is due.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/candriver/bus.h"
#include "platform/candriver/driver.h"
#include "platform/candriver/heldframes.h"
#include "sim/receiver.h"

namespace candriver {

// The bus's own knobs, keys starting with "bus-" in the sim option text.
struct SimBusOptions {
    int bitrate = kNominalBitrate;  // 0: frames take no time on the bus
    int powerLossAfter = 0;         // after this many transmitted frames the interface has no power
    int busOffAfter = 0;            // ... goes bus-off (until the next Initialise)
    int errorPassiveAfter = 0;      // ... reports error-passive once; frames still flow
    int noAckAfter = 0;             // from this transmitted frame on, nobody acknowledges: it reaches no node
    int noAckUnreportedAfter = 0;   // the same, bus-error reports off (the default): unsent, error-passive
    int queueFullAfter = 0;         // from this transmitted frame on, the transmit queue stays full
    int overrunAfter = 0;           // the first frame to the driver after this one is lost to an overrun
    int trafficPerSecond = 0;       // other nodes' frames, none of them the receiver's
    bool absent = false;            // no interface: Initialise fails
};
SimBusOptions ParseSimBusOptions(const std::string& text);
std::string SimBusOptionsHelp();
// Throws std::invalid_argument, as a SimBus made from the text would, when
// the bus's or the receiver's options in it are wrong.
void CheckSimBusText(const std::string& optionText);

class SimBus : public BusBackend {
public:
    SimBus(const std::string& optionText, std::shared_ptr<HeldFrames> sink);
    ~SimBus() override;

    std::uint32_t Open(std::chrono::milliseconds timeout) override;
    std::uint32_t Send(const Frame& frame) override;
    void Shutdown() override;

    // Another node on the bus sends this frame; the receiver and the driver see it.
    void PutOtherNodesFrame(const Frame& frame);
    void WithReceiver(const std::function<void(sim::Receiver&)>& fn);

private:
    // Who put a frame on the bus: every other node sees it.
    enum class Node { Driver, Receiver, Other };
    struct OnWire {
        sim::TimePoint due;
        Frame frame;
        Node from;
    };

    void Host();
    void PutOnWireLocked(const Frame& frame, Node from);

    const SimBusOptions options_;
    const std::shared_ptr<HeldFrames> sink_;
    std::mutex mutex_;
    std::condition_variable changed_;
    sim::Receiver receiver_;
    std::deque<OnWire> wire_;  // in order of arrival; the bus carries one frame at a time
    sim::TimePoint busFreeAt_{};
    bool open_ = false;
    bool powerLost_ = false;
    int sent_ = 0;
    bool overrunPending_ = false;  // the next frame to the driver is lost
    // Nobody acknowledges: the receiver is off the bus, so nothing of it
    // reaches the driver either (its controller would acknowledge otherwise).
    bool receiverGone_ = false;
    sim::TimePoint nextTraffic_{};
    int trafficSent_ = 0;
    bool stopping_ = false;
    std::once_flag shutdown_;
    std::thread host_;
};

}  // namespace candriver
