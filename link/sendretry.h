// Sends that survive a frame the wire lost. A write frame never repeats on
// its own (it could land twice), so a send that lost one is repeated from its
// start: the same block, written, read back and stored again.
#pragma once

#include <exception>
#include <functional>

#include "link/configexchange.h"
#include "link/tq5cancomms.h"

namespace tq5 {

// The repeats of a send that failed on the wire, unless told otherwise; at most kMaxSendRetries.
constexpr int kDefaultSendRetries = 2;
constexpr int kMaxSendRetries = 10;

// What the controller says of the bus that a repeat cannot cure.
struct ControllerSays {
    bool noAcknowledgement = false;
    bool queueFull = false;
    bool unsent = false;                 // frames written have not left the interface
    bool errorPassiveOrWarning = false;  // the controller's error state
};

// A frame the bus lost, not frames that never left or reached nobody: while
// the controller says nobody acknowledges or its queue stays full, a repeat
// would only fail again later. Frames that do not leave while the controller
// is error-passive are how nobody acknowledging shows when the controller
// reports no acknowledgement errors (the kernel's default); frames unsent
// alone may have been dropped on the way, which a repeat does cure.
// controller is asked only for a failure that lost a frame (LostFrame).
bool LostOnTheWire(const std::exception_ptr& failure, const std::function<ControllerSays()>& controller);

// Before a send is repeated: a receiver that took part of a write gives it up
// after a second without command frames and then sends its idle status again.
// Heard, the repeat's command header cannot be taken for the old write's data.
void AwaitReceiverIdle(TQ5CanComms& link);

// Told before each repeat: its number (2, 3, ...), of how many, and why the one before failed.
using SendRepeated = std::function<void(int attempt, int attempts, const std::exception_ptr& why)>;

// SendConfig, repeated from its start up to retries times while it failed on
// the wire (after AwaitReceiverIdle); the last failure passes through.
TQ5::SendConfigResult SendConfigRetrying(TQ5CanComms& link, const TQ5::CONFIG& config, int retries,
                                         const std::function<ControllerSays()>& controller,
                                         const SendRepeated& repeated = {},
                                         const TQ5::SendConfigProgress& progress = {});

}  // namespace tq5
