// What a user is told about a CAN interface that cannot be used.
#include "platform/candriver/interfacestate.h"

#include <gtest/gtest.h>

#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace candriver {
namespace {

using Bytes = std::vector<char>;

Bytes Attribute(unsigned short type, const void* data, std::size_t size) {
    rtattr header{};
    header.rta_type = type;
    header.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    Bytes out(RTA_SPACE(size));
    std::memcpy(out.data(), &header, sizeof header);
    std::memcpy(out.data() + RTA_LENGTH(0), data, size);
    return out;
}

template <typename T>
Bytes Attribute(unsigned short type, const T& value) {
    return Attribute(type, &value, sizeof value);
}

Bytes Nested(unsigned short type, const std::vector<Bytes>& parts) {
    Bytes payload;
    for (const Bytes& part : parts) payload.insert(payload.end(), part.begin(), part.end());
    return Attribute(type, payload.data(), payload.size());
}

// The kernel's answer to RTM_GETLINK for one interface of this kind, its
// IFLA_INFO_DATA made of can (none: no controller data at all).
Bytes NewLinkReply(const char* kind, const std::vector<Bytes>& can) {
    std::vector<Bytes> info{Attribute(IFLA_INFO_KIND, kind, std::strlen(kind) + 1)};
    if (!can.empty()) info.push_back(Nested(IFLA_INFO_DATA, can));
    const Bytes attributes = Nested(IFLA_LINKINFO, info);
    nlmsghdr header{};
    header.nlmsg_type = RTM_NEWLINK;
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_SPACE(sizeof(ifinfomsg)) + attributes.size());
    ifinfomsg link{};
    link.ifi_family = AF_UNSPEC;
    link.ifi_index = 7;
    Bytes reply(NLMSG_SPACE(sizeof(ifinfomsg)));
    std::memcpy(reply.data(), &header, sizeof header);
    std::memcpy(reply.data() + NLMSG_HDRLEN, &link, sizeof link);
    reply.insert(reply.end(), attributes.begin(), attributes.end());
    return reply;
}

Bytes CanState(std::uint32_t state) { return Attribute(IFLA_CAN_STATE, state); }

TEST(InterfaceState, TheSystemsOwnReasonForAnInterface) {
    // An empty string means no trouble, so callers can test the result for emptiness; any other
    // text is the system's error wording.
    EXPECT_EQ(NetworkInterfaceTrouble("lo"), "") << "loopback is there and up";
    EXPECT_EQ(NetworkInterfaceTrouble("tq5absent0"), "No such device");
    EXPECT_EQ(NetworkInterfaceTrouble(""), "No such device");
    // Linux interface names hold at most 15 characters and this one has 27, so it cannot exist. It
    // must get the same answer as an absent name, not a lookup of its shortened form.
    EXPECT_EQ(NetworkInterfaceTrouble("a-name-longer-than-ifnamsiz"), "No such device");
}

// A new network namespace's loopback is there but down. The namespace is
// made in a child, since a thread that shares its process cannot make one
// without privileges.
TEST(InterfaceState, ADownInterfaceIsNamedSo) {
    // Differs from the child's 0 (right text) and 1 (wrong text), so the parent can tell a machine
    // that forbids namespaces from a failed check.
    constexpr int kNoNamespace = 2;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        // The plain call needs privileges; the second try adds a user namespace, which grants them
        // inside it where the system allows that. _Exit keeps the child from running the parent's
        // exit handlers or flushing its copied output buffers.
        if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) std::_Exit(kNoNamespace);
        const std::string trouble = NetworkInterfaceTrouble("lo");
        std::fprintf(stderr, "down lo: \"%s\"\n", trouble.c_str());
        std::_Exit(trouble == "Network is down" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only after a normal exit, so a child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "this machine allows no network namespace of our own";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a down interface was taken for a working one";
}

// Only a CAN controller has a state; a controller's own state is read in the VM checks.
TEST(InterfaceState, AnInterfaceWithoutAControllerHasNoCanState) {
    EXPECT_FALSE(ReadCanControllerState("lo").has_value());
    EXPECT_FALSE(ReadCanControllerState("tq5absent0").has_value());
    EXPECT_FALSE(ReadCanControllerState("").has_value());
    EXPECT_EQ(NetworkInterfaceKind("tq5absent0"), "");
}

// Each of the kernel's controller states by the name ip link gives it: the
// neighbouring warning and passive levels call for different remedies.
TEST(LinkReply, NamesEachControllerStateAsTheKernelDoes) {
    const struct {
        std::uint32_t kernel;
        const char* named;
    } cases[] = {
        {CAN_STATE_ERROR_ACTIVE, "ERROR-ACTIVE"},
        {CAN_STATE_ERROR_WARNING, "ERROR-WARNING"},
        {CAN_STATE_ERROR_PASSIVE, "ERROR-PASSIVE"},
        {CAN_STATE_BUS_OFF, "BUS-OFF"},
        {CAN_STATE_STOPPED, "STOPPED"},
        {CAN_STATE_SLEEPING, "SLEEPING"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const auto state = CanControllerStateOf(NewLinkReply("can", {CanState(c.kernel)}));
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->state, c.named);
    }
}

TEST(LinkReply, ReadsTheControllersBitrateRestartAndCounters) {
    can_bittiming timing{};
    timing.bitrate = 250000;
    can_berr_counter counters{};
    counters.txerr = 128;
    counters.rxerr = 5;
    const Bytes reply = NewLinkReply(
        "can", {CanState(CAN_STATE_ERROR_PASSIVE), Attribute(IFLA_CAN_BITTIMING, timing),
                Attribute(IFLA_CAN_RESTART_MS, std::uint32_t{100}), Attribute(IFLA_CAN_BERR_COUNTER, counters)});
    EXPECT_EQ(LinkKindOf(reply), "can");
    const auto state = CanControllerStateOf(reply);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(CanControllerStateText(*state),
              "ERROR-PASSIVE, 250000 bit/s, restart-ms 100, error counters tx 128 rx 5");
}

// vcan has no controller: a kind, no state; nor has a reply without a state.
TEST(LinkReply, NoStateWithoutTheControllersOwn) {
    EXPECT_EQ(LinkKindOf(NewLinkReply("vcan", {})), "vcan");
    EXPECT_FALSE(CanControllerStateOf(NewLinkReply("vcan", {})).has_value());
    EXPECT_FALSE(CanControllerStateOf(NewLinkReply("can", {Attribute(IFLA_CAN_RESTART_MS, std::uint32_t{0})})));
    EXPECT_FALSE(CanControllerStateOf({}).has_value());
}

TEST(InterfaceState, ControllerStateTextSaysWhatIpLinkWould) {
    CanControllerState state{"ERROR-PASSIVE", 500000, 100, 128, 3, true};
    EXPECT_EQ(CanControllerStateText(state), "ERROR-PASSIVE, 500000 bit/s, restart-ms 100, error counters tx 128 rx 3");
    // A zero bit rate is left out, a zero restart-ms reads as no automatic restart, and the
    // counters are dropped when the last field is false.
    state = {"BUS-OFF", 0, 0, 0, 0, false};
    EXPECT_EQ(CanControllerStateText(state), "BUS-OFF, no automatic restart");
}

TEST(InterfaceState, ProblemTextNamesTheBusTheReasonAndWhereToLook) {
    struct Case {
        const char* plugin;
        const char* interface;
        const char* reason;
        std::vector<const char*> says;
        std::vector<const char*> saysNot;
    };
    // Only the socketcan cases expect 'ip link' advice, with the interface name filled into the
    // command. The peakcan case passes an empty reason, which the text must replace with words of
    // its own.
    const Case cases[] = {
        {"socketcan",
         "vcan9",
         "No such device",
         {"The CAN interface socketcan:vcan9 cannot be used: No such device.", "'ip link'", "sudo ip link set vcan9 up",
          "'tq5ctl buses'"},
         {}},
        {"socketcan",
         "can0",
         "Network is down",
         {"socketcan:can0 cannot be used: Network is down.", "ip link set can0 up"},
         {}},
        {"virtualcan",
         "tcp://127.0.0.1:1/can0",
         "Connection refused",
         {"virtualcan:tcp://127.0.0.1:1/can0 cannot be used: Connection refused.", "'tq5ctl buses'"},
         {"ip link"}},
        {"peakcan", "usb0", "", {"peakcan:usb0 cannot be used: the plugin gives no reason."}, {"ip link"}},
    };
    for (const Case& c : cases) {
        const std::string text = InterfaceProblemText(c.plugin, c.interface, c.reason);
        for (const char* part : c.says) EXPECT_NE(text.find(part), std::string::npos) << text << "\nlacks: " << part;
        for (const char* part : c.saysNot) EXPECT_EQ(text.find(part), std::string::npos) << text << "\nhas: " << part;
    }
}

}  // namespace
}  // namespace candriver
