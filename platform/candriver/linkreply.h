// What the kernel's RTM_NEWLINK reply says of one network interface, read
// from the reply's bytes alone: the socket that asks is interfacestate's.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace candriver {

// What the kernel says of a SocketCAN controller: its error state, bit rate,
// automatic restart and error counters.
struct CanControllerState {
    std::string state;       // "ERROR-ACTIVE", "ERROR-WARNING", "ERROR-PASSIVE", "BUS-OFF", "STOPPED", "SLEEPING"
    unsigned bitrate = 0;    // bit/s; 0 when the driver has none (vcan)
    unsigned restartMs = 0;  // 0: no automatic restart after bus-off
    unsigned txErrors = 0, rxErrors = 0;
    bool countersKnown = false;
};

// The interface's kind as the reply names it (IFLA_INFO_KIND): "can", "vcan";
// empty when it names none.
std::string LinkKindOf(const std::vector<char>& reply);

// The CAN controller's state in the reply (IFLA_INFO_DATA with IFLA_CAN_STATE);
// empty when the reply has none.
std::optional<CanControllerState> CanControllerStateOf(const std::vector<char>& reply);

}  // namespace candriver
