// Where a link's frames travel and how its time passes: the CAN interface's
// driver in real time, or a test's bus in time of its own. The protocol core
// (protocol/transfer.h) runs over either unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "link/canvxd.h"
#include "protocol/transfer.h"

namespace tq5 {

class FramePort {
public:
    virtual ~FramePort() = default;

    virtual TimePoint Now() = 0;
    // How long one reply may be awaited: the interface's receive time-out.
    virtual Milliseconds ReplyTimeout() = 0;
    // Puts the frame on the bus (one of kFrameEndId puts nothing there);
    // throws CANException.
    virtual void Transmit(const CAN_TX_MSG& frame) = 0;

    struct Heard {
        std::optional<Frame> frame;             // one of the identifiers' frames
        std::uint32_t quietCode = kErrTimeout;  // else what the interface said of the quiet
        TimePoint now;                          // the time it came, or the time waited to
    };
    // Waits for a frame of one of the identifiers (none: just the time) until
    // `until`, or less: a caller asks again until its time has come. Throws
    // CANException for a failure of the interface.
    virtual Heard Await(const std::vector<std::uint32_t>& ids, TimePoint until) = 0;
};

// Over the driver's device-control path, in real time. Each wait lasts at
// most slice, so that a cancel request is seen within it.
std::unique_ptr<FramePort> MakeDriverPort(CANVxd& vxd, Milliseconds slice = Milliseconds(50));

}  // namespace tq5
