// What a CAN controller reports about the bus besides frames: no node
// acknowledges, a transmit queue that stays full, the error states, a
// receive overrun. None of them alone says an exchange failed; each is the
// reason a failing exchange names.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace candriver {

enum class Condition {
    NoAcknowledgement,  // frames sent that no other node acknowledged
    Unsent,             // frames written have not left the interface (no echo came back)
    QueueFull,          // the interface's transmit queue stayed full
    ErrorWarning,       // the controller's error counters passed the warning level
    ErrorPassive,
    BusOff,
    ReceiveOverrun,  // frames lost before they could be read
};
constexpr int kConditionCount = 7;

// For a technician: what the controller said, the usual causes and what to
// do. bus is the driver's bus text ("socketcan:can0"), for the commands to
// type; virtualInterface: a SocketCAN interface without a controller (vcan),
// where only a program's error frame says bus-off and nothing restarts.
std::string ConditionText(Condition condition, const std::string& bus, bool virtualInterface = false);
// The texts of these conditions, one after the other, without saying a thing
// twice: frames unsent go unsaid beside no acknowledgement, which says why,
// and a full queue beside frames unsent, which says more (frames that leave
// late fill a queue too; frames that do not leave at all are the sign that
// nobody acknowledges them).
std::string ConditionsText(const std::vector<Condition>& conditions, const std::string& bus,
                           bool virtualInterface = false);

// said with the condition of the controller's state as the kernel names it
// ("ERROR-PASSIVE", "ERROR-WARNING", "BUS-OFF"; any other adds none), each
// once, in the order of the enumeration.
std::vector<Condition> WithStateOf(const std::vector<Condition>& said, const std::string& state);

// When each condition was last reported; what is older than the memory no
// longer explains a failure.
class RecentConditions {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kMemory{5};

    void Note(Condition condition, Clock::time_point now);
    bool Recent(Condition condition, Clock::time_point now) const;
    // The condition has ended (frames leave again): it explains nothing later.
    void Forget(Condition condition);
    // In the order of the enumeration: the likeliest cause first.
    std::vector<Condition> All(Clock::time_point now) const;

private:
    std::array<Clock::time_point, kConditionCount> noted_{};
    std::array<bool, kConditionCount> seen_{};
};

}  // namespace candriver
