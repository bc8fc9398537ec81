// Get Config, Send Config and Device Info as exchanges with the receiver,
// without a window: the main window and tq5ctl run these same steps.
// Failures of the link come through as CANException and ETQ5Comms.
#pragma once

#include <functional>
#include <string>

#include "link/tq5cancomms.h"
#include "protocol/tq5blocks.h"
#include "protocol/tq5protocol.h"

namespace TQ5 {

// The EE configuration block, host order, as read; read again when a frame
// of the reply was lost (link/readretry.h).
void ReadConfigBlock(TQ5CanComms& link, CONFIG& config);

struct GetConfigResult {
    CONFIG asRead;  // host order, as the receiver holds it
    CONFIG config;  // asRead when valid, else DefaultConfig
    bool valid;     // version and CRC good
};
GetConfigResult GetConfig(TQ5CanComms& link);

enum class SendConfigOutcome {
    Stored,            // the store result says the block is in EE
    ReadBackDiffers,   // nothing was stored: the block read back is not the one written
    StoreNotReported,  // the store byte stayed 0 through every poll
    NotStored,         // the store result says the store failed
};

struct SendConfigResult {
    SendConfigOutcome outcome;
    CONFIG sent;  // the sealed block, host order
    STORE_RESULT store;
};

// The step that an exchange is about to take, for a user waiting on it.
enum class SendConfigStep {
    Writing,   // the block goes to the EE configuration page
    Checking,  // it is read back and compared
    Storing,   // the store command, then poll n of STORE_POLLS
};
// Called on the exchange's thread before each step; poll counts from 1 for
// Storing (the first also covers the store command), 0 otherwise.
using SendConfigProgress = std::function<void(SendConfigStep step, int poll)>;

// Send Config's progress as a user sees it: the status text of a step and
// how many of kSendConfigSteps are done when it begins (writing, checking,
// then each poll of the store).
constexpr int kSendConfigSteps = 2 + STORE_POLLS;
struct SendConfigStatus {
    std::string text;
    int stepsDone;
};
SendConfigStatus SendConfigStepStatus(SendConfigStep step, int poll);

// Seals config (built in host order), writes it to the EE configuration page,
// reads it back and compares, then has the receiver store it in EE and polls
// for the store result.
SendConfigResult SendConfig(TQ5CanComms& link, const CONFIG& config, const SendConfigProgress& progress = {});

// Has the receiver store what it holds in EE: writes 0 to the store byte at
// storeAddress on the control page, polls it until it is no longer 0 and then
// reads the store result (each read asked again when its reply lost a
// frame). False when the byte stayed 0 through every poll.
// beforePoll (when given) sees the number of each poll, from 1, before its wait.
bool StoreInEe(TQ5CanComms& link, std::uint16_t storeAddress, STORE_RESULT& result,
               const std::function<void(int poll)>& beforePoll = {});

// What went wrong, in a few words; empty for Stored.
std::string SendConfigOutcomeText(SendConfigOutcome outcome);

// The device information text: up to its first zero byte, or the whole page.
// Each of its two reads is repeated when a frame of the reply was lost.
std::string ReadDeviceInfo(TQ5CanComms& link);

}  // namespace TQ5
