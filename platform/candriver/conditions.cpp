/*
 * Keeps track of what a CAN controller reports and turns it into advice for a user. TakeErrorFrame
 * decodes an error frame into notes, failures and recoveries on a FrameSink; RecentConditions
 * remembers when each condition was last noted and forgets it after kMemory. WithStateOf merges
 * such a list with the interface's state, and ConditionsText words the result, leaving out
 * sentences that another one covers. The arrays here are indexed by the value of Condition, so its
 * enumerators must run from 0 to kConditionCount - 1 without gaps.
 */
#include "platform/candriver/conditions.h"

#include <algorithm>

#include "platform/candriver/bus.h"
#include "protocol/drivercodes.h"

namespace candriver {

namespace {

constexpr const char* kSocketCan = "socketcan:";

std::size_t Index(Condition condition) { return static_cast<std::size_t>(condition); }

// The kernel's name of a SocketCAN interface, or empty for any other plugin.
std::string SocketCanInterface(const std::string& bus) {
    // rfind with position 0 tests the start of the text only, so "socketcan:" further in does not
    // match.
    if (bus.rfind(kSocketCan, 0) != 0) return {};
    return bus.substr(std::char_traits<char>::length(kSocketCan));
}

const char* const kWiring =
    "a bitrate that differs from the other nodes', a loose or missing wire, or a bus "
    "without its two 120 ohm terminations";

}  // namespace

// bus is the --can= text, from which the SocketCAN interface name is taken for the commands shown.
// bus and virtualInterface change only the bus-off text.
std::string ConditionText(Condition condition, const std::string& bus, bool virtualInterface) {
    const std::string interface = SocketCanInterface(bus);
    switch (condition) {
    case Condition::NoAcknowledgement:
        return "No other node acknowledged the frames sent: the receiver is off or not on this bus, the bus is not "
               "connected or not terminated, or its bitrate differs from this interface's.";
    case Condition::QueueFull:
        return "The interface's transmit queue stayed full, so frames could not leave: no node acknowledges "
               "them, or other traffic keeps the bus busy.";
    case Condition::Unsent:
        return "Frames written have not left the interface: no other node acknowledges them (the receiver is off "
               "or not on this bus, the bus is not connected or not terminated, or its bitrate differs from this "
               "interface's), or other traffic keeps the bus busy.";
    case Condition::ErrorWarning:
        return std::string("The CAN controller counts many errors on the bus (error warning): ") + kWiring + ".";
    case Condition::ErrorPassive:
        return std::string("The CAN controller is error-passive after many errors on the bus: ") + kWiring + ".";
    case Condition::BusOff: {
        std::string text = std::string(
                               "The CAN controller went bus-off after too many errors and sends nothing "
                               "until it restarts. Usual causes: ") +
                           kWiring + ". ";
        // Tested before virtualInterface, so that flag matters only for a SocketCAN interface.
        // Other plugins get advice without ip link commands, which need the kernel's interface
        // name.
        if (interface.empty()) return text + "Restart the interface: unplug it, or choose the bus again.";
        if (virtualInterface)
            return "A program on this computer reported bus-off on " + interface +
                   ", a virtual interface without a controller: nothing there restarts, and the next exchange "
                   "goes on once a restart is reported or the bus is opened again (run the command again, or "
                   "choose the bus again).";
        return text + "Let the kernel restart it: sudo ip link set " + interface + " down; sudo ip link set " +
               interface + " up type can restart-ms 100 (or once: sudo ip link set " + interface +
               " type can restart).";
    }
    case Condition::ReceiveOverrun:
        return "The CAN controller lost received frames (receive overrun): the interface or this computer could "
               "not keep up with the bus.";
    }
    return {};
}

// Joins the texts in the order given, with one space between them; an empty list gives an empty
// text.
std::string ConditionsText(const std::vector<Condition>& conditions, const std::string& bus, bool virtualInterface) {
    const auto has = [&](Condition condition) {
        return std::find(conditions.begin(), conditions.end(), condition) != conditions.end();
    };
    std::string text;
    for (const Condition condition : conditions) {
        // NoAcknowledgement already explains why frames stay unsent, so Unsent would repeat it.
        if (condition == Condition::Unsent && has(Condition::NoAcknowledgement)) continue;
        // QueueFull gives way only to an Unsent that is itself shown. For QueueFull and Unsent the
        // text is Unsent's alone; with NoAcknowledgement as well, Unsent is the one dropped and
        // QueueFull stays.
        if (condition == Condition::QueueFull && has(Condition::Unsent) && !has(Condition::NoAcknowledgement)) continue;
        // Appended piece by piece: GCC 12 at -O2 warns (-Wrestrict) on "" + text.
        if (!text.empty()) text += ' ';
        text += ConditionText(condition, bus, virtualInterface);
    }
    return text;
}

// Marks each condition in a table and reads it back in enumerator order, so duplicates merge:
// BusOff already in said plus the state "BUS-OFF" gives it once. Any state text other than the
// three below adds nothing.
std::vector<Condition> WithStateOf(const std::vector<Condition>& said, const std::string& state) {
    std::array<bool, kConditionCount> present{};
    for (const Condition condition : said) present[Index(condition)] = true;
    if (state == "ERROR-WARNING") present[Index(Condition::ErrorWarning)] = true;
    if (state == "ERROR-PASSIVE") present[Index(Condition::ErrorPassive)] = true;
    if (state == "BUS-OFF") present[Index(Condition::BusOff)] = true;
    std::vector<Condition> all;
    for (int i = 0; i < kConditionCount; ++i)
        if (present[static_cast<std::size_t>(i)]) all.push_back(static_cast<Condition>(i));
    return all;
}

void RecentConditions::Note(Condition condition, Clock::time_point now) {
    // A repeated note restarts the condition's time, so one that keeps being reported stays
    // recent.
    noted_[Index(condition)] = now;
    seen_[Index(condition)] = true;
}

// A condition exactly kMemory old still counts. seen_ is tested first, because the stored time
// means nothing before the first Note or after Forget.
bool RecentConditions::Recent(Condition condition, Clock::time_point now) const {
    return seen_[Index(condition)] && now - noted_[Index(condition)] <= kMemory;
}

// Clearing the flag is enough: the old time is not looked at again until Note replaces it.
void RecentConditions::Forget(Condition condition) { seen_[Index(condition)] = false; }

std::vector<Condition> RecentConditions::All(Clock::time_point now) const {
    std::vector<Condition> recent;
    for (int i = 0; i < kConditionCount; ++i)
        if (Recent(static_cast<Condition>(i), now)) recent.push_back(static_cast<Condition>(i));
    return recent;
}

// One frame may carry several class bits, so each is tested on its own and a single call can reach
// the sink several times.
void TakeErrorFrame(const Frame& frame, FrameSink& sink) {
    // Error classes (the identifier) and controller status bits (data byte 1)
    // as linux/can/error.h numbers them; Qt's error flags are the same bits.
    constexpr std::uint32_t kTxTimeout = 0x001;
    constexpr std::uint32_t kControllerStatus = 0x004;
    constexpr std::uint32_t kNoAck = 0x020;
    constexpr std::uint32_t kBusOff = 0x040;
    constexpr std::uint32_t kRestarted = 0x100;
    constexpr std::uint8_t kRxOverflow = 0x01;
    constexpr std::uint8_t kTxOverflow = 0x02;
    constexpr std::uint8_t kRxWarning = 0x04;
    constexpr std::uint8_t kTxWarning = 0x08;
    constexpr std::uint8_t kRxPassive = 0x10;
    constexpr std::uint8_t kTxPassive = 0x20;
    if (frame.id & (kNoAck | kTxTimeout)) sink.Note(Condition::NoAcknowledgement);
    if (frame.id & kBusOff) {
        // The reason goes up before the failure, so the sink already has it when Fail arrives.
        sink.Note(Condition::BusOff);
        sink.Fail(tq5::kErrBusOff);
    }
    // Comes after the bus-off test, so a frame with both bits (0x140) fails the bus and then
    // recovers it, leaving it usable.
    if (frame.id & kRestarted) sink.Recover(tq5::kErrBusOff);
    // The status is the second data byte, so a shorter frame has none to read. The class bits
    // above have been handled by then.
    if (!(frame.id & kControllerStatus) || frame.length < 2) return;
    const std::uint8_t status = frame.data[1];
    if (status & (kRxOverflow | kTxOverflow)) sink.Note(Condition::ReceiveOverrun);
    // Passive is the worse state and hides the warning: status 0x14 has both the receive warning
    // (0x04) and receive passive (0x10) bits and notes only ErrorPassive.
    if (status & (kRxPassive | kTxPassive)) {
        sink.Note(Condition::ErrorPassive);
    } else if (status & (kRxWarning | kTxWarning)) {
        sink.Note(Condition::ErrorWarning);
    }
}

}  // namespace candriver
