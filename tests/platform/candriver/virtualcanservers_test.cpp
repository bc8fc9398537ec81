// Finding virtualcan servers: the loopback ports listening in the kernel's
// tables, and which of them a virtualcan server answers on (the driver's own
// server, as tq5sim hosts it), not a listener that says nothing or a closed port.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/candriver/virtualcanhost.h"
#include "platform/candriver/virtualcanservers.h"
#include "tests/support/processes.h"

namespace candriver {
namespace {

// The heading the kernel prints above its rows. Each case puts it in front of its own rows, so
// LoopbackListeningPorts has to take no port from this line.
constexpr const char* kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST(VirtualCanServers, OnlyLoopbackListenersCount) {
    struct Case {
        const char* name;
        std::string rows;
        std::vector<std::uint16_t> ports;
    };
    const Case cases[] = {
        {"loopback listeners, sorted, once each",
         "   0: 0100007F:E17B 00000000:0000 0A 0 0\n   1: 0100007F:8A4C 00000000:0000 0A 0 0\n"
         "   2: 0200007F:8A4C 00000000:0000 0A 0 0\n",
         {0x8A4C, 0xE17B}},
        {"a connection is no listener", "   0: 0100007F:DA00 0100007F:E17B 01 0 0\n", {}},
        {"every address or another host's is not loopback",
         "   0: 00000000:1F90 00000000:0000 0A 0 0\n   1: 0101A8C0:1F91 00000000:0000 0A 0 0\n",
         {}},
        {"IPv4 loopback in the IPv6 table",
         "   0: 0000000000000000FFFF00000100007F:9C40 00000000000000000000000000000000:0000 0A 0 0\n",
         {0x9C40}},
        {"IPv6 loopback alone is not reached over IPv4",
         "   0: 00000000000000000000000001000000:9C41 00000000000000000000000000000000:0000 0A 0 0\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoopbackListeningPorts(kHeading + c.rows), c.ports);
    }
}

// The driver's server on a thread of its own with an event loop, as a
// program's bus I/O thread hosts it.
class HostedBus {
public:
    // The host is made on the new thread, so its sockets belong to the loop that runs there.
    // `ready` is captured by reference, which holds because the constructor waits for it. loop_ is
    // stored before the promise is set, so the destructor finds it filled in.
    explicit HostedBus(std::uint16_t port) {
        std::promise<void> ready;
        thread_.reset(QThread::create([this, port, &ready] {
            QEventLoop loop;
            VirtualCanHost host(port);
            host.Serve();
            loop_ = &loop;
            ready.set_value();
            loop.exec();
        }));
        thread_->start();
        ready.get_future().wait();
    }
    ~HostedBus() {
        // Queued, so quit() runs inside the loop's own thread. If exec() has not begun yet the
        // call waits for it, where a direct quit() would be lost. The wait after it matters
        // because a QThread may not be destroyed while it runs.
        QMetaObject::invokeMethod(loop_.load(), &QEventLoop::quit, Qt::QueuedConnection);
        thread_->wait();
    }

private:
    std::unique_ptr<QThread> thread_;
    // Points at a local of the thread's function, so it is valid until that loop ends.
    std::atomic<QEventLoop*> loop_ = nullptr;
};

// Accepts connections in the kernel and never says or closes anything.
class SilentListener {
public:
    SilentListener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The port is still zero here, so the kernel picks a free one and getsockname() reads it
        // back. If a call fails, port_ stays 0, which the test checks. Without an accept() the
        // kernel still completes up to the backlog's connections, so a client connects and then
        // hears nothing.
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(socket_, 4) == 0 &&
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(socket_); }
    std::uint16_t Port() const { return port_; }

private:
    int socket_;
    std::uint16_t port_ = 0;
};

TEST(VirtualCanServers, AServerIsToldFromAListenerThatSaysNothingAndAClosedPort) {
    const auto busPort = static_cast<std::uint16_t>(processtest::FreePort());
    const auto closedPort = static_cast<std::uint16_t>(processtest::FreePort());
    ASSERT_NE(busPort, 0);
    HostedBus bus(busPort);
    SilentListener silent;
    ASSERT_NE(silent.Port(), 0);

    EXPECT_EQ(VirtualCanServersAmong({busPort, silent.Port(), closedPort}, 2000), std::vector<std::uint16_t>{busPort});
    // This searches the whole machine, where other servers may be running, so the checks ask about
    // single ports and not for an exact list.
    const std::vector<std::uint16_t> found = FindVirtualCanServers();
    EXPECT_NE(std::find(found.begin(), found.end(), busPort), found.end()) << "from /proc/net/tcp";
    EXPECT_EQ(std::find(found.begin(), found.end(), silent.Port()), found.end());
}

}  // namespace
}  // namespace candriver

int main(int argc, char** argv) {
    // Made before the tests and alive until they end, since Qt's event loops expect an application
    // object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
