// The QtSerialBus back end over virtualcan, on ports of this test's own.
// The first driver on a virtualcan port hosts its server, until it ends; a
// child of this process hosts one that the test can take away, and a dead
// port (taken, never answering) is a bus whose server is absent.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtSerialBus/QCanBus>
#include <QtSerialBus/QCanBusDevice>

#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/candriver/driver.h"
#include "platform/candriver/qtbus.h"
#include "platform/candriver/trace.h"
#include "tests/platform/candriver/qtbus_fixture.h"
#include "tests/platform/candriver/records.h"

namespace candriver {
namespace {

using namespace qtbustest;

// The server forwards a client's frames only once it has read that client's
// "connect" line, which a fresh peer cannot observe: send until one arrives.
test::Received SendUntilHeard(Node& from, Node& to, std::uint32_t id, const std::vector<std::uint8_t>& data) {
    test::Received received;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (from.Transmit(id, data) != 0) break;
        received = to.Receive(id);
        if (received.code != kErrTimeout) break;
    }
    return received;
}

// A virtualcan bus served by a driver that lives for the whole run.
const std::string& HomeBus() {
    static const std::string bus = VirtualBus(FreePort());
    return bus;
}

class QtBusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new Node(HomeBus());
        ASSERT_EQ(home_->Initialise(), 0u);
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }
    static Node* home_;
};
Node* QtBusTest::home_ = nullptr;

TEST_F(QtBusTest, TwoDriversExchangeFramesOverVirtualcan) {
    // Both drivers write the one trace: transmits from this thread, receives from the I/O thread.
    const std::string trace = ::testing::TempDir() + "qtbus_trace.log";
    std::remove(trace.c_str());  // a trace goes on at the end of what is there
    StartTrace(trace, HomeBus());
    Node other(HomeBus());
    ASSERT_EQ(other.Initialise(), 0u);

    const auto first = SendUntilHeard(*home_, other, 0x4E6, {0x10, 0x02, 0x00, 0x00, 0x00, 0x02, 0xAB, 0xCD});
    ASSERT_EQ(first.code, 0u);
    ASSERT_EQ(first.length, 8u);
    EXPECT_EQ(first.data[6], 0xAB);

    EXPECT_EQ(other.Transmit(kNoFrameId, {}), 0u);
    EXPECT_EQ(other.Transmit(0x1ABCDEF0, {1, 2, 3}), 0u) << "an extended identifier goes out as one";
    EXPECT_EQ(other.Transmit(0x4E7, {}), 0u);
    const auto empty = home_->Receive(0x4E7);
    ASSERT_EQ(empty.code, 0u);
    EXPECT_EQ(empty.length, 0u);
    EXPECT_EQ(home_->Receive(kNoFrameId).code, kErrTimeout) << "the no-frame transmit put nothing on the bus";

    StopTrace();
    std::ifstream in(trace);
    std::map<std::string, int> frames;
    for (std::string line; std::getline(in, line);) {
        ASSERT_EQ(line.find(") can0 "), 18u) << line;
        ++frames[line.substr(line.find(") can0 ") + 7)];
    }
    EXPECT_EQ(frames["1ABCDEF0#010203 T"], 1) << "sent by one driver";
    EXPECT_EQ(frames["1ABCDEF0#010203 R"], 1) << "received by the other, though never held for a receive";
    EXPECT_EQ(frames["4E7# T"], 1);
    EXPECT_EQ(frames["4E7# R"], 1);
    for (const auto& [frame, count] : frames) EXPECT_NE(frame.rfind("FFFFFFFF#", 0), 0u) << frame;
}

// Another node on the bus that sends any kind of frame, as can-utils' cangen would.
class OtherNode {
public:
    explicit OtherNode(const std::string& bus) {
        const BusSpec parsed = ParseBus(bus);
        device_.reset(QCanBus::instance()->createDevice(QString::fromStdString(parsed.plugin),
                                                        QString::fromStdString(parsed.interface)));
        if (device_ && device_->connectDevice())
            Pump([&] { return device_->state() == QCanBusDevice::ConnectedState; });
    }
    bool Connected() const { return device_ && device_->state() == QCanBusDevice::ConnectedState; }
    void Write(const QCanBusFrame& frame) {
        device_->writeFrame(frame);
        Pump([] { return false; }, 100ms);  // this thread's event loop carries it to the server
    }

private:
    template <class Done>
    static void Pump(Done done, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    std::unique_ptr<QCanBusDevice> device_;
};

TEST_F(QtBusTest, OnlyElevenBitDataFramesAreTheReceivers) {
    const std::string trace = ::testing::TempDir() + "qtbus_kinds.log";
    std::remove(trace.c_str());
    StartTrace(trace, HomeBus());
    OtherNode other(HomeBus());
    ASSERT_TRUE(other.Connected());

    const auto frame = [](std::uint32_t id, bool extended, QCanBusFrame::FrameType type) {
        QCanBusFrame out(id, QByteArray("\x04\x00", 2));
        out.setExtendedFrameFormat(extended);
        out.setFrameType(type);
        return out;
    };
    struct Case {
        const char* name;
        QCanBusFrame frame;
        bool held;
        const char* traced;
    };
    // The 11-bit frame first: the server forwards a fresh client's frames
    // once it has read its connect line, so it is sent until it arrives.
    const Case cases[] = {
        {"11-bit data on the reply id", frame(0x4E7, false, QCanBusFrame::DataFrame), true, "4E7#0400 R"},
        {"29-bit with the reply id's low bits", frame(0x4E7, true, QCanBusFrame::DataFrame), false, "000004E7#0400 R"},
        {"remote request on the reply id", frame(0x4E7, false, QCanBusFrame::RemoteRequestFrame), false, "4E7#R2 R"},
    };
    // Sent behind a frame that must not be held: frames keep their order, so
    // once the marker is taken the frame before it has been traced (or held).
    const QCanBusFrame marker(0x4E7, QByteArray("\x05", 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Received received;
        if (c.held) {
            for (int attempt = 0; attempt < 10; ++attempt) {
                other.Write(c.frame);
                received = home_->Receive(0x4E7);
                if (received.code == 0) break;
            }
            ASSERT_EQ(received.code, 0u);
            EXPECT_EQ(received.data.at(0), 0x04);
            continue;
        }
        other.Write(c.frame);
        other.Write(marker);
        received = home_->Receive(0x4E7);
        ASSERT_EQ(received.code, 0u);
        EXPECT_EQ(received.data.at(0), 0x05) << "the frame before the marker was held";
    }
    StopTrace();
    std::ifstream in(trace);
    std::set<std::string> traced;
    for (std::string line; std::getline(in, line);) traced.insert(line.substr(line.find(") can0 ") + 7));
    for (const Case& c : cases)
        EXPECT_TRUE(traced.count(c.traced)) << c.name << ": " << c.traced << " not in the trace";
}

TEST_F(QtBusTest, OpenWithNoServerFailsWithinTheConnectTimeout) {
    const DeadPort dead;
    ASSERT_NE(dead.Port(), 0);
    Node lonely(VirtualBus(dead.Port()), 2s, 500ms);
    EXPECT_EQ(lonely.Initialise(), kErrCableNotConnected);
    EXPECT_EQ(lonely.Receive(0x4E7).code, kErrDefaultParams);
}

// A virtualcan server in a child process, on a port of its own: a driver's
// own, or (pluginServer) the plugin's, as any other Qt program hosts one.
class HostProcess {
public:
    explicit HostProcess(int port, bool pluginServer = false) {
        process_.start(QCoreApplication::applicationFilePath(),
                       {QString(pluginServer ? "--host-plugin-bus=%1" : "--host-bus=%1").arg(port)});
    }
    ~HostProcess() { Kill(); }
    bool Ready() {
        return process_.waitForStarted(10000) && process_.waitForReadyRead(20000) &&
               process_.readLine().trimmed() == "ready";
    }
    bool Kill() {
        if (process_.state() == QProcess::NotRunning) return true;
        process_.kill();
        return process_.waitForFinished(10000);
    }

private:
    QProcess process_;
};

TEST_F(QtBusTest, LossOfTheServerProcessBecomesAnInterfaceError) {
    const int port = FreePort();
    HostProcess host(port);
    ASSERT_TRUE(host.Ready()) << "the host process did not report its bus";

    // A long receive time-out: a Receive the loss did not wake would show as a hang.
    Node client(VirtualBus(port), 60s);
    ASSERT_EQ(client.Initialise(), 0u);
    auto waiting = std::async(std::launch::async, [&] { return client.Receive(0x4E7).code; });
    ASSERT_TRUE(host.Kill());
    // Before the client's next attempt, which would host the bus itself.
    const DeadPort gone(port);
    ASSERT_EQ(gone.Port(), port);

    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), kErrCableNotConnected);
    EXPECT_EQ(client.Transmit(0x4E6, {1}), kErrCableNotConnected);
    EXPECT_EQ(client.Receive(0x4E7).code, kErrCableNotConnected);
}

TEST_F(QtBusTest, DriversReachEachOtherThroughTheServerOfAnotherQtProgram) {
    const int port = FreePort();
    HostProcess host(port, true);
    ASSERT_TRUE(host.Ready()) << "the host process did not report its bus";
    Node a(VirtualBus(port));
    Node b(VirtualBus(port));
    ASSERT_EQ(a.Initialise(), 0u);
    ASSERT_EQ(b.Initialise(), 0u);
    const auto heard = SendUntilHeard(a, b, 0x4E6, {7});
    ASSERT_EQ(heard.code, 0u);
    EXPECT_EQ(heard.data, (std::vector<std::uint8_t>{7}));
}

TEST_F(QtBusTest, ALostBusTellsItsSinkAndSaysWhy) {
    const int port = FreePort();
    HostProcess host(port);
    ASSERT_TRUE(host.Ready());
    auto sink = std::make_shared<FailureSink>();
    QtBus bus("virtualcan", "tcp://127.0.0.1:" + std::to_string(port) + "/can0", 0, sink, 5s, {});
    sink->askProblem = [&bus] { return bus.Problem(); };
    ASSERT_EQ(bus.Open(5s), 0u);
    EXPECT_EQ(bus.Problem(), "");

    ASSERT_TRUE(host.Kill());
    const DeadPort gone(port);  // nobody serves the bus again while the test looks
    ASSERT_EQ(gone.Port(), port);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!sink->Failed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(sink->Failed()) << "the sink never heard of the loss";
    const std::string problem = sink->ProblemWhenTold();
    EXPECT_NE(problem.find("virtualcan:tcp://127.0.0.1:" + std::to_string(port) + "/can0 cannot be used: "),
              std::string::npos)
        << problem;
    EXPECT_EQ(problem.find("gives no reason"), std::string::npos) << problem;
}

TEST_F(QtBusTest, BusThatComesBackWorksAgainWithoutANewInitialise) {
    const int port = FreePort();
    auto host = std::make_unique<HostProcess>(port);
    ASSERT_TRUE(host->Ready());
    Node a(VirtualBus(port), 2s, 5s);
    Node b(VirtualBus(port), 2s, 5s);
    ASSERT_EQ(a.Initialise(), 0u);
    ASSERT_EQ(b.Initialise(), 0u);
    ASSERT_EQ(SendUntilHeard(a, b, 0x4E6, {1}).code, 0u);

    ASSERT_TRUE(host->Kill());
    host = std::make_unique<HostProcess>(port);  // the same port, as a restarted tq5sim
    ASSERT_TRUE(host->Ready());

    // The driver reconnects by itself; until then every call fails at once.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    test::Received heard;
    heard.code = kErrCableNotConnected;
    do {
        const DWORD sent = a.Transmit(0x4E6, {2});
        if (sent == 0) {
            heard = b.Receive(0x4E6);
            if (heard.code == 0) break;
        } else {
            EXPECT_EQ(sent, kErrCableNotConnected);
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(heard.code, 0u) << "the bus came back but the driver did not";
    EXPECT_EQ(heard.data, (std::vector<std::uint8_t>{2}));
}

TEST_F(QtBusTest, BusThatIsDownFailsAtOnceAfterTheFirstAttempt) {
    // Nothing answers on a dead port: each connection attempt runs its whole time-out.
    constexpr auto attempt = 3s;
    const DeadPort dead;
    ASSERT_NE(dead.Port(), 0);
    Node lonely(VirtualBus(dead.Port()), 2s, attempt);
    EXPECT_EQ(lonely.Initialise(), kErrCableNotConnected) << "the first attempt waited for";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lonely.Initialise(), kErrCableNotConnected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, attempt) << "later calls must not wait for an attempt";
}

}  // namespace
}  // namespace candriver
