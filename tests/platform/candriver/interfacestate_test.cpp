// What a user is told about a CAN interface that cannot be used.
#include "platform/candriver/interfacestate.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace candriver {
namespace {

TEST(InterfaceState, TheSystemsOwnReasonForAnInterface) {
    EXPECT_EQ(NetworkInterfaceTrouble("lo"), "") << "loopback is there and up";
    EXPECT_EQ(NetworkInterfaceTrouble("tq5absent0"), "No such device");
    EXPECT_EQ(NetworkInterfaceTrouble(""), "No such device");
    EXPECT_EQ(NetworkInterfaceTrouble("a-name-longer-than-ifnamsiz"), "No such device");
}

// A new network namespace's loopback is there but down. The namespace is
// made in a child, since a thread that shares its process cannot make one
// without privileges.
TEST(InterfaceState, ADownInterfaceIsNamedSo) {
    constexpr int kNoNamespace = 2;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) std::_Exit(kNoNamespace);
        const std::string trouble = NetworkInterfaceTrouble("lo");
        std::fprintf(stderr, "down lo: \"%s\"\n", trouble.c_str());
        std::_Exit(trouble == "Network is down" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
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

TEST(InterfaceState, ControllerStateTextSaysWhatIpLinkWould) {
    CanControllerState state{"ERROR-PASSIVE", 500000, 100, 128, 3, true};
    EXPECT_EQ(CanControllerStateText(state), "ERROR-PASSIVE, 500000 bit/s, restart-ms 100, error counters tx 128 rx 3");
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
