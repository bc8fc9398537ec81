// Why a CAN interface cannot be used, in the system's own words, and the
// text that tells a user what to do about it.
#pragma once

#include <optional>
#include <string>

#include "platform/candriver/linkreply.h"

namespace candriver {

// "" while the network interface exists and is up; else the system's reason:
// "No such device", "Network is down", or what the query failed with.
std::string NetworkInterfaceTrouble(const std::string& name);

// A socket that becomes readable whenever a network interface changes (goes
// down or up, appears or goes away), or -1 where the system offers none.
// The caller closes it. DrainLinkEvents reads what is waiting, so that the
// socket is quiet again until the next change.
int OpenLinkEvents();
void DrainLinkEvents(int socket);

// The kernel's kind of the network interface: "can" for a controller's,
// "vcan" for a virtual one; empty when it names none or has no such interface.
std::string NetworkInterfaceKind(const std::string& name);

// Empty for an interface that is not a CAN controller with state (vcan, lo)
// or that the kernel does not know.
std::optional<CanControllerState> ReadCanControllerState(const std::string& name);
// "ERROR-ACTIVE, 500000 bit/s, restart-ms 100, error counters tx 0 rx 0".
std::string CanControllerStateText(const CanControllerState& state);

// The user's text for a bus that cannot be used, e.g.
// "The CAN interface socketcan:vcan9 cannot be used: No such device. ..."
// naming the bus, the reason and where to look (ip link for SocketCAN,
// tq5ctl buses for every plugin).
std::string InterfaceProblemText(const std::string& plugin, const std::string& interface, std::string reason);
// Where that text sends the user for the interfaces there are, in place of
// "'tq5ctl buses' lists ...": the window has a button of its own for it.
void SetBusListingAdvice(const std::string& advice);
std::string BusListingAdvice();

}  // namespace candriver
