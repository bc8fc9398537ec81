#include "platform/candriver/interfacestate.h"
#include "protocol/systemerror.h"

#include <cerrno>
#include <cstring>
#include <vector>
#include <linux/can/netlink.h>
#include <linux/if_link.h>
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

namespace {

const char* StateName(std::uint32_t state) {
    switch (state) {
    case CAN_STATE_ERROR_ACTIVE: return "ERROR-ACTIVE";
    case CAN_STATE_ERROR_WARNING: return "ERROR-WARNING";
    case CAN_STATE_ERROR_PASSIVE: return "ERROR-PASSIVE";
    case CAN_STATE_BUS_OFF: return "BUS-OFF";
    case CAN_STATE_STOPPED: return "STOPPED";
    case CAN_STATE_SLEEPING: return "SLEEPING";
    default: return "UNKNOWN";
    }
}

// The attributes nested in one attribute's payload, each handed to take.
template <typename Take>
void ForEachAttribute(const void* data, std::size_t length, Take take) {
    auto* attribute = static_cast<const rtattr*>(data);
    auto left = static_cast<unsigned>(length);
    for (; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) take(*attribute);
}

template <typename T>
bool Read(const rtattr& attribute, T& value) {
    if (RTA_PAYLOAD(&attribute) < sizeof value) return false;
    std::memcpy(&value, RTA_DATA(&attribute), sizeof value);
    return true;
}

// The kernel's RTM_NEWLINK message of one interface, with its attributes;
// empty when it has no such interface or does not answer.
std::vector<char> QueryLink(const std::string& name) {
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) return {};
    const int query = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (query < 0) return {};
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.info.ifi_family = AF_UNSPEC;
    request.info.ifi_index = static_cast<int>(index);
    std::vector<char> reply(16384);
    ssize_t got = -1;
    if (::send(query, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
        timeval patience{1, 0};  // the kernel answers at once; never wait long for it
        ::setsockopt(query, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        got = ::recv(query, reply.data(), reply.size(), 0);
    }
    ::close(query);
    reply.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return reply;
}

// Each IFLA_LINKINFO part (IFLA_INFO_KIND, IFLA_INFO_DATA) of the reply, handed to take.
template <typename Take>
void ForEachLinkInfo(const std::vector<char>& reply, Take take) {
    auto* message = reinterpret_cast<const nlmsghdr*>(reply.data());
    auto left = static_cast<unsigned>(reply.size());
    for (; NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
        if (message->nlmsg_type != RTM_NEWLINK) continue;
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
        ForEachAttribute(IFLA_RTA(info), IFLA_PAYLOAD(message), [&](const rtattr& link) {
            if (link.rta_type == IFLA_LINKINFO) ForEachAttribute(RTA_DATA(&link), RTA_PAYLOAD(&link), take);
        });
    }
}

}  // namespace

std::string NetworkInterfaceKind(const std::string& name) {
    std::string kind;
    ForEachLinkInfo(QueryLink(name), [&](const rtattr& part) {
        if (part.rta_type != IFLA_INFO_KIND) return;
        const char* text = static_cast<const char*>(RTA_DATA(&part));
        kind.assign(text, strnlen(text, RTA_PAYLOAD(&part)));
    });
    return kind;
}

std::optional<CanControllerState> ReadCanControllerState(const std::string& name) {
    const std::vector<char> reply = QueryLink(name);
    if (reply.empty()) return std::nullopt;
    std::optional<CanControllerState> found;
    ForEachLinkInfo(reply, [&](const rtattr& part) {
        if (part.rta_type != IFLA_INFO_DATA) return;
        CanControllerState state;
        bool hasState = false;
        ForEachAttribute(RTA_DATA(&part), RTA_PAYLOAD(&part), [&](const rtattr& can) {
            std::uint32_t number = 0;
            can_bittiming timing{};
            can_berr_counter counter{};
            switch (can.rta_type) {
            case IFLA_CAN_STATE:
                if (Read(can, number)) {
                    state.state = StateName(number);
                    hasState = true;
                }
                break;
            case IFLA_CAN_BITTIMING:
                if (Read(can, timing)) state.bitrate = timing.bitrate;
                break;
            case IFLA_CAN_RESTART_MS:
                if (Read(can, number)) state.restartMs = number;
                break;
            case IFLA_CAN_BERR_COUNTER:
                if (Read(can, counter)) {
                    state.txErrors = counter.txerr;
                    state.rxErrors = counter.rxerr;
                    state.countersKnown = true;
                }
                break;
            default: break;
            }
        });
        if (hasState) found = state;
    });
    return found;
}

std::string CanControllerStateText(const CanControllerState& state) {
    std::string text = state.state;
    if (state.bitrate) text += ", " + std::to_string(state.bitrate) + " bit/s";
    text += state.restartMs ? ", restart-ms " + std::to_string(state.restartMs) : ", no automatic restart";
    if (state.countersKnown)
        text += ", error counters tx " + std::to_string(state.txErrors) + " rx " + std::to_string(state.rxErrors);
    return text;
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
    std::string text = "The CAN interface " + plugin + ":" + interface +
                       " cannot be used: " + (reason.empty() ? std::string("the plugin gives no reason") : reason) +
                       ".";
    if (plugin == "socketcan") {
        text += " 'ip link' lists the interfaces; one must exist and be up (sudo ip link set " + interface +
                " up, with 'type can bitrate N' for an adapter).";
    }
    return text + " 'tq5ctl buses' lists the interfaces the CAN plugins see.";
}

}  // namespace candriver
