#include "app/connectioncycle.h"

#include <stdexcept>

#include "link/buslock.h"
#include "link/canvxd.h"
#include "link/configexchange.h"
#include "link/connect.h"
#include "platform/candriver/driver.h"
#include "platform/candriver/interfacestate.h"
#include "platform/vcl/sysutils.h"

using vcl::Format;

namespace tq5 {

namespace {

// Windows' "access denied": another program holds the CAN interface.
constexpr DWORD kErrorAccessDenied = 5;

const char* const kLockHolder = "tq5config";

// A receiver that gives no device information is still connected: the
// text only names it in the history.
std::string ConnectedDeviceInfo(TQ5CanComms& link) {
    try {
        return TQ5::ReadDeviceInfo(link);
    } catch (const CANException&) {
    } catch (const ETQ5Comms&) {
    }
    return {};
}

// Where the Communication Error box sends the user for the buses there are:
// to its own Bus... button, not to tq5ctl.
std::string WithTheWindowsAdvice(std::string text) {
    const std::string::size_type tq5ctl = text.find("\n'tq5ctl buses'");
    if (tq5ctl != std::string::npos) text.replace(tq5ctl, std::string::npos, "\n" + candriver::BusListingAdvice());
    return text;
}

}  // namespace

std::string LockedBus(const std::string& bus) {
    try {
        if (candriver::ParseBus(bus).simulated) return {};
    } catch (const std::invalid_argument&) {
        // The link's opening names what is wrong with the text.
    }
    return bus;
}

void AttemptConnection(ConnectionAttempt& a, TQ5CanComms* existing, const std::string& lockedBus) {
    try {
        TQ5CanComms* link = existing;
        if (!link) {
            a.created = std::make_unique<TQ5CanComms>();
            link = a.created.get();
            if (!lockedBus.empty()) link->SetBusLock(std::make_unique<BusLock>(lockedBus, kLockHolder));
        }
        const auto held = link->Hold();
        if (a.baseId == 0) {
            a.searched = true;
            std::vector<DWORD> heard;
            try {
                heard = ListenForReceivers(*link, BaseCandidates(), kWindowSearch);
            } catch (const CANException&) {
                // As the search always took it: an interface that fails finds nobody.
            }
            if (heard.size() > 1) {
                a.choices = DescribeReceivers(*link, heard);
                return;
            }
            if (!heard.empty()) a.baseId = heard.front();
        }
        const ConnectAttempt found =
            a.baseId == 0 ? ConnectAttempt{} : ConnectOnce(*link, static_cast<DWORD>(a.baseId));
        a.baseId = found.base;
        a.firmware = found.firmware;
        switch (found.outcome) {
        case ConnectAttempt::Outcome::NotFound:
            a.text = "Cannot find Beacon Receiver.\nCheck that the CAN cable is properly connected.";
            break;
        case ConnectAttempt::Outcome::UnsupportedFirmware:
            a.text = "The firmware version does not match the version of this software.\n" +
                     FirmwareFoundText(found.firmware);
            break;
        case ConnectAttempt::Outcome::Connected: a.success = true; break;
        }
        if (a.success && a.deviceInfo.empty()) a.deviceInfo = ConnectedDeviceInfo(*link);
    } catch (const CANException& e) {
        switch (e.Code) {
        case CAN_ERR_NO_POWER:
        case CAN_ERR_TIMEOUT: a.text = CanWarningText(e.Code); break;
        case kErrorAccessDenied:
            a.text = "The CAN interface is being used by another program.";
            // Another tq5 program's exchange: which one, on which bus.
            if (dynamic_cast<const BusInUse*>(&e)) a.text += "\n" + e.Message();
            break;
        default: a.text = e.Message(); break;
        }
    }
    if (!a.success) a.problem = candriver::InterfaceProblem();
    if (!a.success && a.problem.empty()) a.problem = WithTheWindowsAdvice(BusProblem(a.bus));
}

std::string BusProblem(const candriver::BusChoice& bus) {
    try {
        candriver::ValidateBus(bus);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return {};
}

std::string ReceiverChoiceLine(const ReceiverHeard& receiver) {
    std::string line = Format("0x%X", static_cast<unsigned>(receiver.base));
    line += receiver.firmware ? "   firmware " + std::to_string(*receiver.firmware) : "   firmware not read";
    if (!receiver.deviceInfo.empty()) line += "   " + receiver.deviceInfo;
    return line;
}

const char* const kSharedBaseHint =
    "Two Beacon Receivers at one base answer like this too: if more than one is on this bus, give each its own base "
    "or connect one at a time.";

void AddSharedBaseHint(ETQ5Comms& error) {
    // The link's own codes (below zero) are waits, not replies.
    if (error.FromReceiver || error.Code < 0) return;
    error.SetMessage(error.Message() + "\n\n" + kSharedBaseHint);
}

void AddInterfaceProblem(ETQ5Comms& error) {
    if (error.FromReceiver) return;
    if (const std::string problem = candriver::InterfaceProblem(); !problem.empty())
        error.SetMessage(error.Message() + "\n\n" + problem);
}

}  // namespace tq5
