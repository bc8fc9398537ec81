#include "platform/candriver/qtbus.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QVariant>
#include <QtNetwork/QTcpSocket>
#include <QtSerialBus/QCanBus>
#include <QtSerialBus/QCanBusDevice>
#include <QtSerialBus/QCanBusFrame>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/candriver/driver.h"
#include "platform/candriver/interfacestate.h"
#include "platform/candriver/pluginlog.h"
#include "platform/candriver/qtframe.h"
#include "platform/candriver/sentframes.h"
#include "platform/candriver/trace.h"
#include "platform/candriver/virtualcanhost.h"
#include "platform/handover/wakequeue.h"

namespace candriver {

std::mutex& CanBusMutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {

// A bus device call that has not come back in this time has hung; the caller
// gets an interface error rather than hanging with it.
constexpr std::chrono::seconds kIoCallLimit{2};

// Plugin loading can take seconds on a slow machine; it is not part of the
// connection attempt's time-out, but it must not hang a caller either.
constexpr std::chrono::seconds kPluginLoadLimit{20};

// An I/O thread still busy this long after it was told to stop is stuck in a
// plugin call: it is left behind rather than hanging whoever stops it.
constexpr std::chrono::seconds kStopLimit = kPluginLoadLimit + kIoCallLimit;
// How long a frame waits for room in a full transmit queue: the default
// receive time-out, the longest any reply would be waited for.
constexpr std::chrono::milliseconds kFullQueuePatience{250};
// While frames stay unsent, the condition is noted again this often, so that
// it stays recent for as long as it lasts.
constexpr std::chrono::seconds kUnsentRenewal{1};

QLoggingCategory::CategoryFilter previousLogFilter = nullptr;

// The virtualcan plugin reports every client step at info level.
void QuietVirtualCan(QLoggingCategory* category) {
    if (previousLogFilter) previousLogFilter(category);
    if (qstrcmp(category->categoryName(), "qt.canbus.plugins.virtualcan") == 0) category->setEnabled(QtInfoMsg, false);
}

std::atomic<int> g_runningIoThreads{0};

struct StartHook {
    std::mutex mutex;
    std::function<void()> hook;
};

StartHook& TheStartHook() {
    static auto* hook = new StartHook;
    return *hook;
}

}  // namespace

class QtBus::IoThread : public QThread {
public:
    // The queue's eventfd is made here, so a process out of descriptors
    // hears of it when the bus is made, not as a bus that never answers.
    explicit IoThread(const std::string& bus) { setObjectName(QString::fromStdString("CAN I/O " + bus)); }

    // Starts the thread unless it runs already; false without a
    // QCoreApplication, which a thread's event loop needs.
    bool Begin() {
        std::lock_guard lock(mutex_);
        if (started_) return true;
        if (!QCoreApplication::instance()) return false;
        static std::once_flag once;
        std::call_once(once, [] {
            previousLogFilter = QLoggingCategory::installFilter(QuietVirtualCan);
            KeepPluginMessages();
        });
        started_ = true;
        ++g_runningIoThreads;
        start();
        return true;
    }

    // False once the thread is stopping: fn will never run.
    bool Post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        jobs_.Push(std::move(fn));
        return true;
    }

    // Runs fn there and waits for it; false when it did not run in time.
    // fn must own what it touches: it may still run after a time-out.
    bool Run(std::function<void()> fn) {
        struct Done {
            std::mutex mutex;
            std::condition_variable changed;
            bool done = false;
        };
        auto done = std::make_shared<Done>();
        const bool posted = Post([done, fn = std::move(fn)] {
            fn();
            std::lock_guard lock(done->mutex);
            done->done = true;
            done->changed.notify_all();
        });
        if (!posted) return false;
        std::unique_lock lock(done->mutex);
        return done->changed.wait_for(lock, kIoCallLimit, [&] { return done->done; });
    }

    // last runs there after every job posted before it, as the thread's
    // last, and the thread ends; this waits for it. False when it did not end
    // within kStopLimit: the thread is stuck and must not be deleted.
    bool Stop(std::function<void()> last) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return !isRunning();
            stopping_ = true;
            if (!started_) return true;  // never ran: nothing of it to end
            jobs_.Push(std::move(last));
        }
        // Ends the loop without an event: once the application object has
        // gone (the window's program ends so), the loop delivers none.
        exit(0);
        if (!wait(QDeadlineTimer(kStopLimit))) return false;
        --g_runningIoThreads;
        return true;
    }

protected:
    void run() override {
        std::function<void()> hook;
        {
            StartHook& start = TheStartHook();
            std::lock_guard lock(start.mutex);
            hook = start.hook;
        }
        if (hook) hook();
        QSocketNotifier wake(jobs_.Fd(), QSocketNotifier::Read);
        QObject::connect(&wake, &QSocketNotifier::activated, &wake, [this] { RunJobs(); });
        RunJobs();  // anything posted before the notifier was there
        exec();
        RunJobs();  // what the loop did not get to, the last job among it
    }

private:
    void RunJobs() {
        for (auto& job : jobs_.Take()) job();
    }

    handover::WakeQueue<std::function<void()>> jobs_;
    std::mutex mutex_;
    bool started_ = false;
    bool stopping_ = false;
};

// The bus as the I/O thread keeps it. The device and the timer are created,
// used and deleted on the I/O thread only; the rest is shared with callers
// under the mutex.
struct QtBus::Keeper {
    // Between connection attempts, so that an absent adapter is not hammered.
    static constexpr std::chrono::milliseconds kRetryGap{500};

    Keeper(QString plugin, QString interface, int bitrate, std::shared_ptr<FrameSink> sink,
           std::chrono::milliseconds attemptTimeout, std::set<std::uint32_t> firstListened)
        : plugin(std::move(plugin)),
          interface(std::move(interface)),
          bitrate(bitrate),
          attemptTimeout(attemptTimeout),
          sink(std::move(sink)),
          route(this->plugin == QLatin1String("virtualcan") ? RouteVirtualCan(this->interface)
                                                            : VirtualCanRoute{this->interface, std::nullopt}),
          listened(std::move(firstListened)) {}

    const QString plugin;
    const QString interface;  // as the user wrote it, for messages
    const int bitrate;
    const std::chrono::milliseconds attemptTimeout;
    const std::shared_ptr<FrameSink> sink;
    const VirtualCanRoute route;  // what the plugin is told, and a port to host

    std::mutex mutex;
    std::condition_variable changed;
    bool up = false;
    bool loaded = false;     // the plugin is loaded (or could not be): the attempt's own time runs
    bool attempted = false;  // the first attempt has come to an end
    bool stopped = false;
    std::string problem;  // why the bus is down, for a user

    // I/O thread only.
    QCanBusDevice* device = nullptr;
    QTimer* timer = nullptr;  // time-out of an attempt, or the gap before the next
    // The system's word that an interface changed: the socketcan plugin does
    // not report an interface taken down under its open socket (its reads
    // just end), so the bus looks at its interface on each change.
    int linkEvents = -1;
    QSocketNotifier* linkWatch = nullptr;
    std::unique_ptr<VirtualCanHost> host;  // a virtualcan bus on this machine, while this one serves it
    std::set<std::uint32_t> listened;      // empty: every frame (only for a trace of everything)
    bool bitrateNoted = false;
    // SocketCAN gives this socket its own frames back once they have left:
    // the frames written and not yet back, and the identifiers the filter
    // lets through for their echoes only.
    SentFrames sent;
    std::set<std::uint32_t> echoIds;
    QTimer* unsentCheck = nullptr;

    bool Up() {
        std::lock_guard lock(mutex);
        return up;
    }

    // Runs on the I/O thread from Open's first call on.
    void Start() {
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
        }
        timer = new QTimer;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [this] {
            if (device) {
                // An attempt that did not connect in time.
                Lost(device, "no connection within " + std::to_string(attemptTimeout.count()) + " ms");
            } else {
                Attempt();
            }
        });
        unsentCheck = new QTimer;
        unsentCheck->setSingleShot(true);
        QObject::connect(unsentCheck, &QTimer::timeout, unsentCheck, [this] { CheckUnsent(); });
        if (SocketCan() && (linkEvents = OpenLinkEvents()) >= 0) {
            linkWatch = new QSocketNotifier(linkEvents, QSocketNotifier::Read);
            QObject::connect(linkWatch, &QSocketNotifier::activated, linkWatch, [this] {
                DrainLinkEvents(linkEvents);
                CheckInterface();
            });
        }
        Attempt();
    }

    bool SocketCan() const { return plugin == QLatin1String("socketcan"); }

    void Attempt() {
        // A SocketCAN interface that is missing or down is the system's to
        // explain; the plugin would open it anyway, or fail with less to say.
        if (SocketCan()) {
            if (const std::string trouble = NetworkInterfaceTrouble(interface.toStdString()); !trouble.empty()) {
                MarkLoaded();
                return Lost(nullptr, trouble);
            }
        }
        // The first program on a virtualcan port serves it; after a loss
        // the server may have gone, and this one takes over.
        if (route.hostPort) {
            if (!host) host = std::make_unique<VirtualCanHost>(*route.hostPort);
            host->Serve();
        }
        QCanBusDevice* created = nullptr;
        QString createError;
        {
            std::lock_guard lock(CanBusMutex());
            created = QCanBus::instance()->createDevice(plugin, route.deviceInterface, &createError);
        }
        MarkLoaded();
        if (!created) return Lost(nullptr, createError.toStdString());
        device = created;
        // A plugin that rejects the interface name says so here, not in connectDevice.
        if (created->error() != QCanBusDevice::NoError) return Lost(created, created->errorString().toStdString());
        ApplyBitrate(created);
        if (SocketCan()) {
            created->setConfigurationParameter(
                QCanBusDevice::ErrorFilterKey,
                QVariant::fromValue(QCanBusFrame::FrameErrors(
                    QCanBusFrame::BusOffError | QCanBusFrame::ControllerError | QCanBusFrame::ControllerRestartError |
                    QCanBusFrame::MissingAcknowledgmentError | QCanBusFrame::TransmissionTimeoutError)));
            created->setConfigurationParameter(QCanBusDevice::ReceiveOwnKey, QVariant(true));
            ApplyFilter();
        }
        QObject::connect(created, &QCanBusDevice::stateChanged, created,
                         [this, created](QCanBusDevice::CanBusDeviceState state) {
                             if (state == QCanBusDevice::ConnectedState) Connected(created);
                             // virtualcan drops to unconnected without an error when its server goes.
                             if (state == QCanBusDevice::UnconnectedState)
                                 Lost(created, created->errorString().toStdString(),
                                      "the plugin closed the connection without an error");
                         });
        QObject::connect(created, &QCanBusDevice::errorOccurred, created,
                         [this, created](QCanBusDevice::CanBusError error) {
                             if (error == QCanBusDevice::ConnectionError || error == QCanBusDevice::ReadError)
                                 Lost(created, created->errorString().toStdString());
                         });
        QObject::connect(created, &QCanBusDevice::framesReceived, created, [this, created] { TakeFrames(created); });
        timer->start(attemptTimeout);
        if (!created->connectDevice()) return Lost(created, created->errorString().toStdString());
        if (created->state() == QCanBusDevice::ConnectedState) Connected(created);
    }

    void MarkLoaded() {
        std::lock_guard lock(mutex);
        loaded = true;
        changed.notify_all();
    }

    // The bitrate goes only where the user asked for one and the plugin sets
    // it; a SocketCAN interface has the bitrate ip link gave it.
    void ApplyBitrate(QCanBusDevice* created) {
        if (bitrate <= 0) return;
        if (SocketCan()) {
            if (!std::exchange(bitrateNoted, true))
                std::fprintf(stderr,
                             "CAN driver: the bitrate %d is not applied to socketcan:%s; a SocketCAN interface "
                             "has the bitrate that 'ip link set %s type can bitrate N' gave it\n",
                             bitrate, qPrintable(interface), qPrintable(interface));
            return;
        }
        created->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant(bitrate));
    }

    // Only the listened identifiers' 11-bit data frames get through the
    // kernel, so other nodes' traffic never reaches this process.
    void ApplyFilter() {
        if (!device || !SocketCan() || listened.empty()) return;
        QList<QCanBusDevice::Filter> filters;
        std::set<std::uint32_t> passed = listened;
        passed.insert(echoIds.begin(), echoIds.end());
        for (const std::uint32_t id : passed) {
            QCanBusDevice::Filter filter;
            filter.frameId = id;
            filter.frameIdMask = kLargestStandardId;
            filter.type = QCanBusFrame::DataFrame;
            filter.format = QCanBusDevice::Filter::MatchBaseFormat;
            filters.append(filter);
        }
        device->setConfigurationParameter(QCanBusDevice::RawFilterKey, QVariant::fromValue(filters));
    }

    // Only 11-bit data frames are tracked: the filter passes no other echo.
    // Its identifier gets through the filter before the frame is written.
    bool TracksEchoOf(const Frame& frame) {
        if (!SocketCan() || !IsStandardDataFrame(frame)) return false;
        if (!listened.empty() && !listened.count(frame.id) && echoIds.insert(frame.id).second) ApplyFilter();
        return true;
    }

    // Another node's frame that got through the filter only because this
    // program writes that identifier: nobody here waits for it.
    bool OnlyForEchoes(const Frame& frame) const {
        return IsStandardDataFrame(frame) && !listened.empty() && !listened.count(frame.id) && echoIds.count(frame.id);
    }

    void Echoed(const QCanBusFrame& echo) {
        if (sent.Echoed(FrameFromQt(echo), std::chrono::steady_clock::now())) sink->Ended(Condition::Unsent);
        ArmUnsentCheck();
    }

    void ArmUnsentCheck() {
        const auto next = sent.NextCheck();
        if (!next) return unsentCheck->stop();
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
        unsentCheck->start(std::max(wait, std::chrono::milliseconds(0)));
    }

    void CheckUnsent() {
        if (!sent.Unsent(std::chrono::steady_clock::now())) return ArmUnsentCheck();
        sink->Note(Condition::Unsent);
        unsentCheck->start(kUnsentRenewal);
    }

    void Listen(std::set<std::uint32_t> ids) {
        listened = std::move(ids);
        ApplyFilter();
    }

    // A SocketCAN interface taken down or removed under the open socket ends
    // the bus as a lost connection would. Asked on each interface change, and
    // at once when a write fails (also where no change is ever told).
    void CheckInterface() {
        if (!device || !SocketCan()) return;
        if (const std::string trouble = NetworkInterfaceTrouble(interface.toStdString()); !trouble.empty())
            Lost(device, trouble);
    }

    void Connected(QCanBusDevice* which) {
        if (which != device) return;
        timer->stop();
        // A virtualcan device talks to its server over TCP: without low delay
        // each multi-frame reply waits for a delayed acknowledgement.
        for (QTcpSocket* socket : which->findChildren<QTcpSocket*>())
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        sink->Recover(kErrCableNotConnected);
        TakePluginMessages();  // the plugin's words on the way up matter no longer
        std::lock_guard lock(mutex);
        up = true;
        attempted = true;
        problem.clear();
        changed.notify_all();
    }

    // The device failed to connect or went away: every call fails at once
    // until the next attempt connects.
    void Lost(QCanBusDevice* which, std::string reason, const char* unexplained = "") {
        if (which != device) return;
        DropDevice();
        if (reason.empty()) {
            // What the plugin logged on the way is all there is to say.
            for (const std::string& line : TakePluginMessages()) reason += (reason.empty() ? "" : "; ") + line;
        }
        if (reason.empty()) reason = unexplained;
        {
            std::lock_guard lock(mutex);
            up = false;
            attempted = true;
            problem = InterfaceProblemText(plugin.toStdString(), interface.toStdString(), reason);
            changed.notify_all();
        }
        // Last, so that whoever the sink wakes finds the problem told.
        sink->Fail(kErrCableNotConnected);
        // Each attempt of a plugin whose devices cannot be ended would leave
        // another thread running: its failure stands until the program ends.
        if (!PluginKeepsThreads()) timer->start(kRetryGap);
    }

    // The passthrucan plugin starts a thread of its own when it opens and
    // ends it only on a close after a successful open: a device whose open
    // failed still runs it, and destroying the device then ends the program
    // ("QThread: Destroyed while thread is still running"). Such a device is
    // kept for the program's life instead.
    bool PluginKeepsThreads() const { return plugin == QLatin1String("passthrucan"); }
    bool KeepsItsThreadAfterAFailedOpen(const QCanBusDevice* gone) const {
        return PluginKeepsThreads() && gone->state() != QCanBusDevice::ConnectedState;
    }
    static void Park(QCanBusDevice* gone) {
        static auto* parked = new std::vector<QCanBusDevice*>;  // never destroyed: their threads still run
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        parked->push_back(gone);
    }

    // Lost runs inside the device's own signals, so there it goes later;
    // Stop runs as a job of its own and deletes it at once. A device going
    // later is not disconnected first: the socketcan plugin would close its
    // socket under its still-armed notifier, which Qt then complains of.
    // Its destructor closes both together.
    void DropDevice(bool now = false) {
        QCanBusDevice* gone = std::exchange(device, nullptr);
        if (!gone) return;
        sent.Clear();
        if (unsentCheck) unsentCheck->stop();
        QObject::disconnect(gone, nullptr, nullptr, nullptr);
        if (KeepsItsThreadAfterAFailedOpen(gone)) {
            Park(gone);
            return;
        }
        if (now) {
            if (gone->state() == QCanBusDevice::ConnectedState) gone->disconnectDevice();
            delete gone;
        } else {
            gone->deleteLater();
        }
    }

    void Stop() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
            up = false;
            changed.notify_all();
        }
        DropDevice(true);
        host.reset();  // after the device, one of its clients
        delete std::exchange(timer, nullptr);
        delete std::exchange(unsentCheck, nullptr);
        delete std::exchange(linkWatch, nullptr);
        if (linkEvents >= 0) ::close(std::exchange(linkEvents, -1));
    }

    void TakeFrames(QCanBusDevice* which) {
        if (which != device) return;
        while (device && device->framesAvailable() > 0) {
            const QCanBusFrame frame = device->readFrame();
            if (frame.hasLocalEcho()) {  // traced when it was sent
                Echoed(frame);
                continue;
            }
            if (frame.frameType() == QCanBusFrame::InvalidFrame) continue;
            const Frame received = FrameFromQt(frame);
            if (OnlyForEchoes(received)) continue;
            TraceFrame(received, Direction::Received);
            if (received.error) {
                TakeErrorFrame(received, *sink);
            } else {
                sink->Push(received);  // which keeps the kinds it wants
            }
        }
    }

    // A write refused because the interface's queue is full: worth trying
    // again, unlike any other refusal.
    static bool QueueFull(const QCanBusDevice& device) {
        if (device.error() != QCanBusDevice::WriteError) return false;
        const QString reason = device.errorString();
        return reason == qt_error_string(ENOBUFS) || reason == qt_error_string(EAGAIN);
    }
};

QtBus::QtBus(std::string plugin, const std::string& interface, int bitrate, std::shared_ptr<FrameSink> sink,
             std::chrono::milliseconds attemptTimeout, std::set<std::uint32_t> firstListened)
    : plugin_(std::move(plugin)),
      keeper_(std::make_shared<Keeper>(QString::fromStdString(plugin_), QString::fromStdString(interface), bitrate,
                                       std::move(sink), attemptTimeout, std::move(firstListened))) {
    // A thread left running (stuck in a plugin call) is never deleted.
    io_.reset(new IoThread(plugin_ + ":" + interface), [](IoThread* io) {
        if (!io->isRunning()) delete io;
    });
    io_->Begin();
}

QtBus::~QtBus() { Shutdown(); }

void QtBus::Shutdown() {
    std::call_once(shutdown_, [this] {
        {
            std::lock_guard lock(keeper_->mutex);
            keeper_->stopped = true;
            keeper_->up = false;
            keeper_->changed.notify_all();
        }
        std::shared_ptr<IoThread> io;
        {
            std::lock_guard lock(ioMutex_);
            io = std::exchange(io_, nullptr);
        }
        if (!io->Stop([keeper = keeper_] { keeper->Stop(); }))
            std::fprintf(stderr, "CAN driver: the I/O thread of %s:%s did not stop within %lld s and is left behind\n",
                         plugin_.c_str(), keeper_->interface.toStdString().c_str(),
                         static_cast<long long>(kStopLimit.count()));
    });
}

std::shared_ptr<QtBus::IoThread> QtBus::Io() {
    std::lock_guard lock(ioMutex_);
    return io_;
}

std::uint32_t QtBus::Probe() {
    const std::vector<std::string> installed = InstalledPlugins();
    return std::find(installed.begin(), installed.end(), plugin_) != installed.end() ? 0 : 2;
}

std::uint32_t QtBus::Open(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(ioMutex_);
        if (!io_) return kErrCableNotConnected;  // shut down
        if (!started_) {
            if (!io_->Begin()) {
                std::fprintf(stderr, "CAN driver: the %s bus needs a QCoreApplication\n", plugin_.c_str());
                return kErrCableNotConnected;
            }
            // Posted once: the thread takes every job until it is shut down.
            io_->Post([keeper = keeper_, after = after_] {
                if (after.valid()) after.wait_for(kStopLimit);
                keeper->Start();
            });
            started_ = true;
        }
    }
    std::unique_lock lock(keeper_->mutex);
    keeper_->changed.wait_for(lock, kPluginLoadLimit, [&] { return keeper_->loaded || keeper_->stopped; });
    keeper_->changed.wait_for(lock, timeout, [&] { return keeper_->attempted || keeper_->stopped; });
    return keeper_->up ? 0 : kErrCableNotConnected;
}

void QtBus::OpenAfter(std::shared_future<void> released) {
    std::lock_guard lock(ioMutex_);
    after_ = std::move(released);
}

void QtBus::Listen(const std::set<std::uint32_t>& ids) {
    if (const auto io = Io()) io->Post([keeper = keeper_, ids] { keeper->Listen(ids); });
}

std::string QtBus::Problem() {
    std::lock_guard lock(keeper_->mutex);
    return keeper_->up ? std::string() : keeper_->problem;
}

std::uint32_t QtBus::Send(const Frame& frame) {
    if (!keeper_->Up()) return kErrCableNotConnected;
    const auto io = Io();
    auto result = std::make_shared<std::atomic<std::uint32_t>>(kErrCableNotConnected);
    const bool ran = io && io->Run([keeper = keeper_, frame, result] {
        QCanBusDevice* device = keeper->device;
        if (!device || device->state() != QCanBusDevice::ConnectedState) return;
        // What came in before this frame goes out can never be its reply:
        // take it in now, then let it go.
        keeper->TakeFrames(device);
        keeper->sink->Transmitting();
        const bool tracked = keeper->TracksEchoOf(frame);
        // A full queue empties as the bus takes frames: try again for a while,
        // reading meanwhile. A refused frame never went, so none goes twice.
        const auto giveUp = std::chrono::steady_clock::now() + kFullQueuePatience;
        auto pause = std::chrono::milliseconds(1);
        while (!device->writeFrame(FrameToQt(frame))) {
            if (!Keeper::QueueFull(*device)) {
                keeper->CheckInterface();
                return;
            }
            if (std::chrono::steady_clock::now() >= giveUp) {
                keeper->sink->Note(Condition::QueueFull);
                result->store(kErrTimeout);
                return;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
            keeper->TakeFrames(device);
            if (keeper->device != device) return;  // lost meanwhile
        }
        TraceFrame(frame, Direction::Sent);
        if (tracked) {
            keeper->sent.Sent(frame, std::chrono::steady_clock::now());
            keeper->ArmUnsentCheck();
        }
        result->store(0);
    });
    return ran ? result->load() : kErrCableNotConnected;
}

namespace testing {

int RunningIoThreads() { return g_runningIoThreads.load(); }

void SetIoThreadStartHook(std::function<void()> hook) {
    StartHook& start = TheStartHook();
    std::lock_guard lock(start.mutex);
    start.hook = std::move(hook);
}

}  // namespace testing

}  // namespace candriver
