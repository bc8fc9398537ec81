/*
 * Asks the kernel about one network interface and turns its answers into text for the user. The up
 * flag comes from an ioctl, while the link kind and CAN state each come from an RTM_GETLINK
 * exchange on a socket opened for that call, whose raw bytes go to the parsers in linkreply. The
 * link event socket is the caller's to keep and drain. The only state that outlives a call is the
 * listing advice, which its mutex guards.
 */
#include "platform/candriver/interfacestate.h"
#include "protocol/systemerror.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace candriver {

std::string NetworkInterfaceTrouble(const std::string& name) {
    ifreq request{};
    // The copy below needs room for a closing zero, which the zeroed request supplies: with a
    // 16-byte field, 15 characters fit, and 16 are answered like an unknown device.
    if (name.empty() || name.size() >= sizeof request.ifr_name) return tq5::SystemErrorText(ENODEV);
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return tq5::SystemErrorText(errno);
    const int result = ::ioctl(probe, SIOCGIFFLAGS, &request);
    // Taken before close, which may overwrite errno.
    const int error = errno;
    ::close(probe);
    if (result != 0) return tq5::SystemErrorText(error);
    if (!(request.ifr_flags & IFF_UP)) return tq5::SystemErrorText(ENETDOWN);
    return {};
}

namespace {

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
    // Without a dump flag the kernel answers for the one interface whose index is set below.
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
    // A time-out or a failed send leaves got at -1, so the caller sees an empty reply. A kernel
    // error message is not empty; it is returned as it came, and the parsers pass over it by its
    // type.
    reply.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return reply;
}

}  // namespace

std::string NetworkInterfaceKind(const std::string& name) { return LinkKindOf(QueryLink(name)); }

std::optional<CanControllerState> ReadCanControllerState(const std::string& name) {
    const std::vector<char> reply = QueryLink(name);
    if (reply.empty()) return std::nullopt;
    return CanControllerStateOf(reply);
}

std::string CanControllerStateText(const CanControllerState& state) {
    std::string text = state.state;
    // Values the driver did not give are left out: STOPPED with zeros and unknown counters reads
    // "STOPPED, no automatic restart".
    if (state.bitrate) text += ", " + std::to_string(state.bitrate) + " bit/s";
    text += state.restartMs ? ", restart-ms " + std::to_string(state.restartMs) : ", no automatic restart";
    if (state.countersKnown)
        text += ", error counters tx " + std::to_string(state.txErrors) + " rx " + std::to_string(state.rxErrors);
    return text;
}

int OpenLinkEvents() {
    // Non-blocking matters to DrainLinkEvents: its loop ends when recv finds nothing waiting and
    // fails instead of sleeping.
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

namespace {

std::mutex g_adviceMutex;
std::string g_listingAdvice = "'tq5ctl buses' lists the interfaces the CAN plugins see.";

}  // namespace

void SetBusListingAdvice(const std::string& advice) {
    std::lock_guard lock(g_adviceMutex);
    g_listingAdvice = advice;
}

std::string BusListingAdvice() {
    std::lock_guard lock(g_adviceMutex);
    return g_listingAdvice;
}

std::string InterfaceProblemText(const std::string& plugin, const std::string& interface, std::string reason) {
    // A plugin's reason may end in a full stop of its own.
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
    // A reason "No such device. " has become "No such device" here, so the sentence ends in one
    // full stop; a reason of only stops and spaces counts as none.
    std::string text = "The CAN interface " + plugin + ":" + interface +
                       " cannot be used: " + (reason.empty() ? std::string("the plugin gives no reason") : reason) +
                       ".";
    if (plugin == "socketcan") {
        text += " 'ip link' lists the interfaces; one must exist and be up (sudo ip link set " + interface +
                " up, with 'type can bitrate N' for an adapter).";
    }
    std::lock_guard lock(g_adviceMutex);
    return text + " " + g_listingAdvice;
}

}  // namespace candriver
