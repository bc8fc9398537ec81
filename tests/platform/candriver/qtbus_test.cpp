// The QtSerialBus back end over virtualcan, on ports of this test's own.
// The first driver on a virtualcan port hosts its server, until it ends; a
// child of this process hosts one that the test can take away, and a dead
// port (taken, never answering) is a bus whose server is absent.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtNetwork/QTcpServer>
#include <QtSerialBus/QCanBus>
#include <QtSerialBus/QCanBusDevice>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A port where a connection is never made: its listener's backlog is full
// and never taken, so the kernel drops every further attempt. A virtualcan
// device stays "connecting" there, and no driver can host a server on it.
class DeadPort {
public:
    explicit DeadPort(int port = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;  // the port of a killed host still has connections winding down
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t length = sizeof address;
        constexpr int kBacklog = 1;  // holds two: the fillers
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, kBacklog) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        for (int& filler : fillers_) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(filler, reinterpret_cast<sockaddr*>(&address), length) != 0) return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~DeadPort() {
        for (const int fd : fillers_) ::close(fd);
        ::close(listener_);
    }
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;

    int Port() const { return port_; }  // 0: could not be had

private:
    int listener_ = -1;
    int fillers_[2] = {-1, -1};
    int port_ = 0;
};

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

// What a back end hands up, as tq5sim's receiver takes it. Whoever the loss
// wakes asks at once why: the reason must be there when the sink is told.
class FailureSink : public FrameSink {
public:
    void Push(const Frame&) override {}
    void Fail(std::uint32_t code) override {
        if (code != kErrCableNotConnected || failed_) return;
        std::lock_guard lock(mutex_);
        problemWhenTold_ = askProblem ? askProblem() : std::string();
        failed_ = true;
    }
    void Recover(std::uint32_t) override {}
    void Note(candriver::Condition) override {}
    bool Failed() const { return failed_; }
    std::string ProblemWhenTold() {
        std::lock_guard lock(mutex_);
        return problemWhenTold_;
    }
    std::function<std::string()> askProblem;  // set before the bus can fail

private:
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::string problemWhenTold_;
};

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

// Threads of this process, the test's own included.
int ThreadCount() {
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Sends until a frame is heard, while a bus that just changed hands settles:
// calls may fail with an interface error until it is back.
template <class From, class To>
bool HeardWithin(From& from, To& to, std::uint32_t id, std::uint8_t marker, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (from.Transmit(id, {marker}) == 0) {
            const test::Received heard = to.Receive(id);
            if (heard.code == 0 && heard.data == std::vector<std::uint8_t>{marker}) return true;
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

DriverSettings SettingsFor(const std::string& bus, std::chrono::milliseconds connectTimeout = 5s) {
    DriverSettings settings;
    settings.bus = bus;
    settings.connectTimeout = connectTimeout;
    return settings;
}

// Every driver installed here is uninstalled, whatever the test's outcome.
class Installed : public ::testing::Test {
protected:
    // Qt looks up a network proxy with a thread of its own, started by the
    // process's first virtualcan connection and kept: it is there before any count.
    static void SetUpTestSuite() {
        Node first(VirtualBus(FreePort()));
        ASSERT_EQ(first.Initialise(), 0u);
    }
    void SetUp() override {
        ioThreads_ = testing::RunningIoThreads();
        threads_ = ThreadCount();
    }
    void TearDown() override {
        UninstallDriver();
        win32::testing::Reset();
    }
    // What runs now that did not when the test began.
    int NewIoThreads() const { return testing::RunningIoThreads() - ioThreads_; }
    // Threads of this process that have not ended, after a joined QThread
    // (Qt's threads are detached) has had a moment to leave.
    int NewThreads() const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (ThreadCount() > threads_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return ThreadCount() - threads_;
    }

private:
    int ioThreads_ = 0;
    int threads_ = 0;
};

// Each bus of a case is installed in turn, replacing the one before, and
// initialised through a handle; then the last is uninstalled.
TEST_F(Installed, UninstallStopsAndJoinsEveryThreadOfTheBusesItAndItsReplacementsStarted) {
    const std::string virtualBus = VirtualBus(FreePort());
    struct Step {
        std::string text;
        DWORD initialised;  // a bus replacing one on its own port opens once that one has let go
    };
    const Step virtualcan{virtualBus, 0};
    const Step simulated{"sim:no-idle", 0};
    const Step absent{"socketcan:tq5absent0", kErrCableNotConnected};
    struct Case {
        const char* name;
        std::vector<Step> buses;
        bool keepHandles;  // the handles stay open until after the uninstall, holding their drivers
    };
    const Case cases[] = {
        {"one virtual bus", {virtualcan}, false},
        {"a virtual bus replaced by the simulated one", {virtualcan, simulated}, false},
        {"the simulated bus replaced by a virtual one", {simulated, virtualcan}, false},
        {"a virtual bus replaced by itself, its handle still open", {virtualcan, virtualcan}, true},
        {"an absent interface, retrying, replaced", {absent, virtualcan, simulated}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<test::Handle>> handles;
        for (const Step& bus : c.buses) {
            InstallDriver(SettingsFor(bus.text));
            auto handle = std::make_unique<test::Handle>();
            ASSERT_TRUE(handle->IsOpen()) << bus.text;
            EXPECT_EQ(handle->Initialise(), bus.initialised) << bus.text;
            if (c.keepHandles) handles.push_back(std::move(handle));
        }
        UninstallDriver();
        EXPECT_EQ(NewIoThreads(), 0) << "an I/O thread was not joined";
        EXPECT_LE(NewThreads(), 0) << "a thread is left running";
        for (const auto& handle : handles) EXPECT_EQ(handle->Initialise(), kErrCableNotConnected) << "a bus lives on";
    }
}

// Holds the first I/O thread that starts from now on in its start hook,
// as a plugin call that does not come back would, until released.
class HeldIoThread {
public:
    HeldIoThread() : state_(std::make_shared<State>()) {
        testing::SetIoThreadStartHook([state = state_] {
            std::unique_lock lock(state->mutex);
            if (std::exchange(state->entered, true)) return;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
        });
    }
    ~HeldIoThread() {
        testing::SetIoThreadStartHook(nullptr);
        Release();
    }
    bool Entered() {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, 30s, [&] { return state_->entered; });
    }
    void Release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
    };
    const std::shared_ptr<State> state_;
};

// The window replaces the driver when the user picks another bus; the old
// bus here is a dead virtualcan port whose I/O thread does not answer, and a
// handle waits on it for a connection that would take an hour.
TEST_F(Installed, ReplacingABusThatHangsReturnsAtOnceAndEndsTheOldOneBehindIt) {
    const DeadPort dead;
    ASSERT_NE(dead.Port(), 0);
    HeldIoThread held;
    InstallDriver(SettingsFor(VirtualBus(dead.Port()), std::chrono::hours(1)));
    ASSERT_TRUE(held.Entered());
    test::Handle old;
    ASSERT_TRUE(old.IsOpen());
    auto waiting = std::async(std::launch::async, [&] { return old.Initialise(); });

    auto replacing = std::async(std::launch::async, [] { InstallDriver(SettingsFor("sim:no-idle")); });
    const bool replaced = replacing.wait_for(60s) == std::future_status::ready;
    // Its thread cannot end it, nor can an hour pass: the shutdown itself must wake it.
    const bool woken = waiting.wait_for(60s) == std::future_status::ready;
    EXPECT_EQ(NewIoThreads(), 1) << "the old bus's thread, still held";
    held.Release();
    ASSERT_TRUE(replaced) << "InstallDriver waited for the old bus";
    replacing.get();
    ASSERT_TRUE(woken) << "the old bus's first open waited for its thread";
    EXPECT_EQ(waiting.get(), kErrCableNotConnected);

    test::Handle now;
    EXPECT_EQ(now.Initialise(), 0u) << "the new bus works";
    UninstallDriver();
    EXPECT_EQ(NewIoThreads(), 0) << "the old bus's thread was left behind";
}

// The driver that hosts a virtualcan bus ends with its server; a client
// drops to an interface error, and a driver installed on the same port after
// it serves the bus again (the plugin's own server could not be started twice
// in one process: it would have left the port dead for good).
TEST_F(Installed, AVirtualBusHostedByAReplacedDriverIsServedAgain) {
    const std::string bus = VirtualBus(FreePort());
    InstallDriver(SettingsFor(bus));
    {
        test::Handle host;
        ASSERT_EQ(host.Initialise(), 0u);
        // A frame sent before the server has read the peer's "connect" line
        // is lost: the probes must not wait long for it.
        Node peer(bus, 5s);
        ASSERT_EQ(peer.Initialise(), 0u);
        ASSERT_TRUE(HeardWithin(host, peer, 0x4E6, 1)) << "the first driver never reached its peer";

        auto waiting = std::async(std::launch::async, [&] { return peer.Receive(0x4E7).code; });
        InstallDriver(SettingsFor(bus));
        ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(waiting.get(), kErrCableNotConnected) << "the peer never heard that its server went";

        test::Handle next;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (next.Initialise() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(HeardWithin(next, peer, 0x4E6, 2)) << "the new driver does not reach the peer";
        EXPECT_TRUE(HeardWithin(peer, next, 0x4E7, 3)) << "the peer does not reach the new driver";
    }
    UninstallDriver();
    EXPECT_EQ(NewIoThreads(), 0);
}

// The CAN Bus dialog checks a text as the user types it, while the I/O
// thread may be loading a plugin with the QCanBus mutex held: the check must
// neither wait for that nor make a driver, and must say what making one says.
TEST(ValidateBus, JudgesATextAsADriverMadeFromItWithoutStartingOrWaitingForAnything) {
    struct Case {
        const char* bus;
        bool accepted;
    };
    const Case cases[] = {
        {"sim", true},
        {"sim:base=0x4E4,bus-bitrate=0", true},
        {"virtualcan:can0", true},
        {"virtualcan:tcp://127.0.0.1:35468/can1", true},
        {"socketcan:can0", true},
        {"socketcan", false},
        {":can0", false},
        {"nosuchplugin:can0", false},
        {"virtualcn:can0", false},
        {"virtualcan:tcp://127.0.0.1/can0", false},
        {"virtualcan:tcp://127.0.0.1:PORT/can0", false},
        {"sim:bus-nonsense=1", false},
        {"sim:base=zz", false},
        {"sim:bus-bitrate=9999", false},
    };
    // What the dialog said before: the choice checked, then a driver made of it.
    std::vector<std::string> before;
    for (const Case& c : cases) {
        try {
            CheckBusChoice({c.bus, BusSource::BusDialog});
            CreateDriver(SettingsFor(c.bus));
            before.emplace_back();
        } catch (const std::invalid_argument& e) {
            before.emplace_back(e.what());
        }
    }

    const int ioThreads = testing::RunningIoThreads();
    auto started = std::make_shared<std::atomic<int>>(0);
    testing::SetIoThreadStartHook([started] { ++*started; });
    std::unique_lock loading(CanBusMutex());
    auto judged = std::async(std::launch::async, [&] {
        std::vector<std::string> said;
        for (const Case& c : cases) {
            try {
                ValidateBus({c.bus, BusSource::BusDialog});
                said.emplace_back();
            } catch (const std::invalid_argument& e) {
                said.emplace_back(e.what());
            }
        }
        return said;
    });
    const bool returned = judged.wait_for(30s) == std::future_status::ready;
    loading.unlock();
    testing::SetIoThreadStartHook(nullptr);
    ASSERT_TRUE(returned) << "ValidateBus waited for the QCanBus mutex";
    const std::vector<std::string> said = judged.get();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].bus);
        EXPECT_EQ(said[i].empty(), cases[i].accepted) << said[i];
        EXPECT_EQ(said[i], before[i]);
    }
    EXPECT_EQ(started->load(), 0) << "a bus was made";
    EXPECT_EQ(testing::RunningIoThreads(), ioThreads);
}

// The window's program ends so: its application object goes first, then the
// driver, whose thread's loop then delivers no more events.
TEST(ProgramEnd, UninstallAfterTheApplicationObjectHasGoneEndsTheBusQuietly) {
    for (const std::string& bus : {VirtualBus(FreePort()), std::string("socketcan:tq5absent0")}) {
        SCOPED_TRACE(bus);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromStdString("--end-after-application=" + bus)});
        ASSERT_TRUE(child.waitForFinished(120000));
        EXPECT_EQ(child.exitCode(), 0) << "an I/O thread is left";
        EXPECT_EQ(child.readAllStandardError().toStdString(), "");
    }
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

// The passthrucan plugin leaves a thread of its own running when its open
// fails; destroying that device would end the program. Refused with the
// reason instead, the bus shut down, and the next install works.
TEST(QtBusOpen, APluginWhoseFailedOpenLeavesAThreadIsRefusedWithItsReason) {
    const std::vector<std::string> installed = InstalledPlugins();
    if (std::find(installed.begin(), installed.end(), "passthrucan") == installed.end())
        GTEST_SKIP() << "the passthrucan plugin is not installed";
    for (int round = 0; round < 2; ++round) {
        DriverSettings settings;
        settings.bus = "passthrucan:tq5-no-such-library";
        InstallDriver(settings);
        test::Handle handle;
        ASSERT_TRUE(handle.IsOpen());
        EXPECT_EQ(handle.Initialise(), kErrCableNotConnected);
        const std::string problem = InterfaceProblem();
        EXPECT_NE(problem.find("passthrucan:tq5-no-such-library"), std::string::npos) << problem;
        EXPECT_NE(problem.find("tq5-no-such-library"), std::string::npos) << problem;
        UninstallDriver();
        win32::testing::Reset();
    }
}

// A SocketCAN interface keeps the bitrate ip link gave it: one asked for is
// named for the user's problem text, with what sets it; other plugins take it.
TEST(QtBusOpen, ABitrateSocketcanDoesNotTakeIsNamedForTheUser) {
    const auto sink = std::make_shared<FailureSink>();
    QtBus asked("socketcan", "tq5absent0", 500000, sink, 100ms, {});
    const std::string said = asked.Unapplied();
    EXPECT_NE(said.find("500000"), std::string::npos) << said;
    EXPECT_NE(said.find("'ip link set tq5absent0 type can bitrate N'"), std::string::npos) << said;
    EXPECT_EQ(QtBus("socketcan", "tq5absent0", 0, sink, 100ms, {}).Unapplied(), "");
    EXPECT_EQ(QtBus("peakcan", "usb0", 500000, sink, 100ms, {}).Unapplied(), "");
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

// Hosts the plugin's own server, started by the first device of a program
// that is not a driver, until killed.
int HostPluginBus(const std::string& port) {
    int argc = 1;
    char name[] = "host";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::unique_ptr<QCanBusDevice> device(
        QCanBus::instance()->createDevice("virtualcan", QString::fromStdString("tcp://127.0.0.1:" + port + "/can0")));
    if (!device) return 1;
    QObject::connect(device.get(), &QCanBusDevice::stateChanged, [](QCanBusDevice::CanBusDeviceState state) {
        if (state != QCanBusDevice::ConnectedState) return;
        std::printf("ready\n");
        std::fflush(stdout);
    });
    if (!device->connectDevice()) return 1;
    return app.exec();
}

// The bus installed, opened, replaced and opened again; the application
// object destroyed; then the driver uninstalled. 0 when no I/O thread is left.
int EndAfterApplication(const std::string& bus) {
    {
        int argc = 1;
        char name[] = "program";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        for (int install = 0; install < 2; ++install) {
            InstallDriver(SettingsFor(bus));
            test::Handle handle;
            handle.Initialise();
        }
    }
    UninstallDriver();
    return testing::RunningIoThreads() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace candriver

int main(int argc, char** argv) {
    const std::string endOption = "--end-after-application=";
    if (argc == 2 && std::string(argv[1]).starts_with(endOption))
        return candriver::EndAfterApplication(std::string(argv[1]).substr(endOption.size()));
    const std::string hostOption = "--host-bus=";
    const std::string pluginHostOption = "--host-plugin-bus=";
    if (argc == 2 && std::string(argv[1]).starts_with(hostOption))
        return candriver::HostBus(std::string(argv[1]).substr(hostOption.size()));
    if (argc == 2 && std::string(argv[1]).starts_with(pluginHostOption))
        return candriver::HostPluginBus(std::string(argv[1]).substr(pluginHostOption.size()));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
