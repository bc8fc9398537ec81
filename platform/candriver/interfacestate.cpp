#include "platform/candriver/interfacestate.h"
#include "protocol/systemerror.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace candriver {

std::string NetworkInterfaceTrouble(const std::string& name) {
    ifreq request{};
    if (name.empty() || name.size() >= sizeof request.ifr_name) return tq5::SystemErrorText(ENODEV);
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return tq5::SystemErrorText(errno);
    const int result = ::ioctl(probe, SIOCGIFFLAGS, &request);
    const int error = errno;
    ::close(probe);
    if (result != 0) return tq5::SystemErrorText(error);
    if (!(request.ifr_flags & IFF_UP)) return tq5::SystemErrorText(ENETDOWN);
    return {};
}

int OpenLinkEvents() {
    const int events = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (events < 0) return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK;
    if (::bind(events, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(events);
        return -1;
    }
    return events;
}

void DrainLinkEvents(int socket) {
    char buffer[8192];
    while (::recv(socket, buffer, sizeof buffer, 0) > 0) {
    }
}

std::string InterfaceProblemText(const std::string& plugin, const std::string& interface, const std::string& reason) {
    std::string text = "The CAN interface " + plugin + ":" + interface + " cannot be used: " +
                       (reason.empty() ? std::string("the plugin gives no reason") : reason) + ".";
    if (plugin == "socketcan") {
        text += " 'ip link' lists the interfaces; one must exist and be up (sudo ip link set " + interface +
                " up, with 'type can bitrate N' for an adapter).";
    }
    return text + " 'tq5ctl buses' lists the interfaces the CAN plugins see.";
}

}  // namespace candriver
