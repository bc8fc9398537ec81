// The QtSerialBus back end over virtualcan, on ports of this test's own.
// The first program on a virtualcan port hosts its server; this process
// hosts one for its own ports, and a child of it hosts another that it can
// take away.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtNetwork/QTcpServer>
#include <QtSerialBus/QCanBus>
#include <QtSerialBus/QCanBusDevice>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "platform/candriver/driver.h"
#include "platform/candriver/qtbus.h"
#include "platform/candriver/trace.h"
#include "platform/win32/devices.h"
#include "tests/platform/candriver/records.h"

namespace candriver {
namespace {

using namespace std::chrono_literals;

int FreePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

std::string VirtualBus(int port) { return "virtualcan:tcp://127.0.0.1:" + std::to_string(port) + "/can0"; }

// A driver handle of its own, not registered, so that two can share a bus.
class Node {
public:
    explicit Node(const std::string& bus, std::chrono::milliseconds receiveTimeout = 2s,
                  std::chrono::milliseconds connectTimeout = 5s) {
        DriverSettings settings;
        settings.bus = bus;
        settings.receiveTimeout = receiveTimeout;
        settings.connectTimeout = connectTimeout;
        driver_ = CreateDriver(settings);
        DWORD error = 0;
        file_ = driver_->Open(&error);
        openError_ = error;
    }

    bool IsOpen() const { return file_ != nullptr; }
    DWORD OpenError() const { return openError_; }

    DWORD Initialise() {
        std::array<std::uint8_t, kInitParamsSize> params{};
        std::array<std::uint8_t, kReplySize> reply{};
        DWORD returned = 0;
        return file_->IoControl(kIoctlInitialise, params.data(), kInitParamsSize, reply.data(), kReplySize, &returned);
    }

    DWORD Transmit(std::uint32_t id, const std::vector<std::uint8_t>& data) {
        std::array<std::uint8_t, kTxMsgSize> msg{};
        test::PutLe32(&msg[0], id);
        test::PutLe32(&msg[4], 1);
        test::PutLe32(&msg[8], static_cast<std::uint32_t>(data.size()));
        std::copy(data.begin(), data.end(), msg.begin() + 12);
        std::array<std::uint8_t, kReplySize> reply{};
        DWORD returned = 0;
        return file_->IoControl(kIoctlTransmit, msg.data(), kTxMsgSize, reply.data(), kReplySize, &returned);
    }

    test::Received Receive(std::uint32_t id) {
        std::array<std::uint8_t, 4> in{};
        test::PutLe32(in.data(), id);
        std::array<std::uint8_t, kRxMsgSize> msg{};
        DWORD returned = 0;
        test::Received received;
        received.code = file_->IoControl(kIoctlReceive, in.data(), 4, msg.data(), kRxMsgSize, &returned);
        received.length = test::GetLe32(&msg[4]);
        received.data.assign(msg.begin() + 16, msg.begin() + 16 + std::min<std::uint32_t>(received.length, 8));
        return received;
    }

private:
    std::shared_ptr<win32::DeviceDriver> driver_;
    std::unique_ptr<win32::DeviceFile> file_;
    DWORD openError_ = 0;
};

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

// This process's own virtualcan server, on a port kept for the whole run:
// afterwards no other port of this process gets one.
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
        if (device_ && device_->connectDevice()) Pump([&] { return device_->state() == QCanBusDevice::ConnectedState; });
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
        while (!done() && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
    const Case cases[] = {
        {"29-bit with the reply id's low bits", frame(0x4E7, true, QCanBusFrame::DataFrame), false, "000004E7#0400 R"},
        {"remote request on the reply id", frame(0x4E7, false, QCanBusFrame::RemoteRequestFrame), false, "4E7#R2 R"},
        {"11-bit data on the reply id", frame(0x4E7, false, QCanBusFrame::DataFrame), true, "4E7#0400 R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server forwards a fresh client's frames once it has read its connect line.
        test::Received received;
        for (int attempt = 0; attempt < (c.held ? 10 : 1); ++attempt) {
            other.Write(c.frame);
            received = home_->Receive(0x4E7);
            if (received.code == 0) break;
        }
        EXPECT_EQ(received.code, c.held ? 0u : kErrTimeout);
    }
    StopTrace();
    std::ifstream in(trace);
    std::set<std::string> traced;
    for (std::string line; std::getline(in, line);) traced.insert(line.substr(line.find(") can0 ") + 7));
    for (const Case& c : cases) EXPECT_TRUE(traced.count(c.traced)) << c.name << ": " << c.traced << " not in the trace";
}

TEST_F(QtBusTest, OpenWithNoServerFailsWithinTheConnectTimeout) {
    // This process's server already listens on its home port, so nothing
    // answers on a fresh one and virtualcan stays "connecting".
    Node lonely(VirtualBus(FreePort()), 2s, 500ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lonely.Initialise(), kErrCableNotConnected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(lonely.Receive(0x4E7).code, kErrDefaultParams);
}

// A virtualcan server in a child process, on a port of its own.
class HostProcess {
public:
    explicit HostProcess(int port) {
        process_.start(QCoreApplication::applicationFilePath(), {QString("--host-bus=%1").arg(port)});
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

    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), kErrCableNotConnected);
    EXPECT_EQ(client.Transmit(0x4E6, {1}), kErrCableNotConnected);
    EXPECT_EQ(client.Receive(0x4E7).code, kErrCableNotConnected);
}

// What a back end hands up, as tq5sim's receiver takes it.
class FailureSink : public FrameSink {
public:
    void Push(const Frame&) override {}
    void Fail(std::uint32_t code) override { failed_ = failed_ || code == kErrCableNotConnected; }
    void Recover(std::uint32_t) override {}
    void Warn(std::uint32_t) override {}
    bool Failed() const { return failed_; }

private:
    std::atomic<bool> failed_{false};
};

TEST_F(QtBusTest, ALostBusTellsItsSinkAndSaysWhy) {
    const int port = FreePort();
    HostProcess host(port);
    ASSERT_TRUE(host.Ready());
    auto sink = std::make_shared<FailureSink>();
    QtBus bus("virtualcan", "tcp://127.0.0.1:" + std::to_string(port) + "/can0", 0, sink, 5s, {});
    ASSERT_EQ(bus.Open(5s), 0u);
    EXPECT_EQ(bus.Problem(), "");

    ASSERT_TRUE(host.Kill());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!sink->Failed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(sink->Failed()) << "the sink never heard of the loss";
    const std::string problem = bus.Problem();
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
    // Nothing answers on a fresh port (this process already hosts its
    // server): each connection attempt runs its whole time-out.
    constexpr auto attempt = 3s;
    Node lonely(VirtualBus(FreePort()), 2s, attempt);
    EXPECT_EQ(lonely.Initialise(), kErrCableNotConnected) << "the first attempt waited for";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lonely.Initialise(), kErrCableNotConnected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, attempt) << "later calls must not wait for an attempt";
}

TEST(QtBusOpen, UnknownPluginFailsTheOpenWithFileNotFound) {
    DriverSettings settings;
    settings.bus = "nosuchplugin:can0";
    InstallDriver(settings);
    test::Handle handle;
    EXPECT_FALSE(handle.IsOpen());
    EXPECT_EQ(handle.OpenError(), 2u);
    UninstallDriver();
    win32::testing::Reset();
}

TEST(QtBusOpen, AbsentSocketcanInterfaceFailsInitialiseNamingTheBusAndTheReason) {
    DriverSettings settings;
    settings.bus = "socketcan:tq5absent0";
    InstallDriver(settings);
    test::Handle absent;
    ASSERT_TRUE(absent.IsOpen());
    EXPECT_EQ(absent.Initialise(), kErrCableNotConnected);
    const std::string problem = InterfaceProblem();
    EXPECT_NE(problem.find("socketcan:tq5absent0"), std::string::npos) << problem;
    EXPECT_NE(problem.find("No such device"), std::string::npos) << problem;
    EXPECT_NE(problem.find("ip link"), std::string::npos) << problem;
    UninstallDriver();
    win32::testing::Reset();
    EXPECT_EQ(InterfaceProblem(), "") << "nothing installed, nothing to say";
}

// Hosts a virtualcan server on the port until killed or stdin closes.
int HostBus(const std::string& port) {
    int argc = 1;
    char name[] = "host";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Node node(VirtualBus(std::stoi(port)));
    if (!node.IsOpen() || node.Initialise() != 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

}  // namespace
}  // namespace candriver

int main(int argc, char** argv) {
    const std::string hostOption = "--host-bus=";
    if (argc == 2 && std::string(argv[1]).starts_with(hostOption))
        return candriver::HostBus(std::string(argv[1]).substr(hostOption.size()));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
