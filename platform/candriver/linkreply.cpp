/*
 * Walks the nested attributes of a netlink reply already in memory and picks out the link kind or
 * the CAN controller's state. Both public functions hand a callback to ForEachLinkInfo, which
 * descends from message to link attributes to the parts of IFLA_LINKINFO; the CAN state lies one
 * level deeper and takes another ForEachAttribute. Nothing is kept between calls, and a reply
 * without the wanted attribute gives an empty result.
 */
#include "platform/candriver/linkreply.h"

#include <cstdint>
#include <cstring>
#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

namespace candriver {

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
    // RTA_OK requires the whole attribute to fit in what is left, and RTA_NEXT steps by its length
    // rounded up to 4: with 20 bytes left, an attribute of length 6 advances 8 and leaves 12.
    for (; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) take(*attribute);
}

template <typename T>
bool Read(const rtattr& attribute, T& value) {
    // A payload that is too short leaves value untouched; a longer one is accepted and its first
    // bytes are used. The copy below spares the payload any alignment demand of T.
    if (RTA_PAYLOAD(&attribute) < sizeof value) return false;
    std::memcpy(&value, RTA_DATA(&attribute), sizeof value);
    return true;
}

// Each IFLA_LINKINFO part (IFLA_INFO_KIND, IFLA_INFO_DATA) of the reply, handed to take.
template <typename Take>
void ForEachLinkInfo(const std::vector<char>& reply, Take take) {
    auto* message = reinterpret_cast<const nlmsghdr*>(reply.data());
    auto left = static_cast<unsigned>(reply.size());
    for (; NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
        // Other types, such as the kernel's error answer, carry no ifinfomsg directly after the
        // header.
        if (message->nlmsg_type != RTM_NEWLINK) continue;
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
        ForEachAttribute(IFLA_RTA(info), IFLA_PAYLOAD(message), [&](const rtattr& link) {
            if (link.rta_type == IFLA_LINKINFO) ForEachAttribute(RTA_DATA(&link), RTA_PAYLOAD(&link), take);
        });
    }
}

}  // namespace

std::string LinkKindOf(const std::vector<char>& reply) {
    std::string kind;
    ForEachLinkInfo(reply, [&](const rtattr& part) {
        if (part.rta_type != IFLA_INFO_KIND) return;
        const char* text = static_cast<const char*>(RTA_DATA(&part));
        // The length is bounded by the payload and stops at the closing zero: "can" in a 4-byte
        // payload gives 3 characters.
        kind.assign(text, strnlen(text, RTA_PAYLOAD(&part)));
    });
    return kind;
}

std::optional<CanControllerState> CanControllerStateOf(const std::vector<char>& reply) {
    std::optional<CanControllerState> found;
    ForEachLinkInfo(reply, [&](const rtattr& part) {
        if (part.rta_type != IFLA_INFO_DATA) return;
        CanControllerState state;
        // Attributes may come in any order, so the values gather in state and count only if
        // IFLA_CAN_STATE was read by the end of the walk.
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
                    // Tells counters that really stand at 0 from counters the driver did not
                    // report.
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

}  // namespace candriver
