#include "platform/candriver/qtbuskeeper.h"

#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtCore/QVariant>
#include <QtNetwork/QTcpSocket>
#include <QtSerialBus/QCanBus>
#include <QtSerialBus/QCanBusDevice>
#include <QtSerialBus/QCanBusFrame>

#include <cerrno>
#include <utility>
#include <vector>

#include <unistd.h>

#include "platform/candriver/driver.h"
#include "platform/candriver/interfacestate.h"
#include "platform/candriver/pluginlog.h"
#include "platform/candriver/qtframe.h"
#include "platform/candriver/trace.h"

namespace candriver {

QtBus::Keeper::Keeper(QString plugin, QString interface, int bitrate, std::shared_ptr<FrameSink> sink,
                      std::chrono::milliseconds attemptTimeout, std::set<std::uint32_t> firstListened)
    : plugin(std::move(plugin)),
      interface(std::move(interface)),
      bitrate(bitrate),
      attemptTimeout(attemptTimeout),
      sink(std::move(sink)),
      route(this->plugin == QLatin1String("virtualcan") ? RouteVirtualCan(this->interface)
                                                        : VirtualCanRoute{this->interface, std::nullopt}),
      unapplied(UnappliedSettings(this->plugin.toStdString(), this->interface.toStdString(), bitrate)),
      listened(std::move(firstListened)) {}

bool QtBus::Keeper::Up() {
    std::lock_guard lock(mutex);
    return up;
}

void QtBus::Keeper::Start() {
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
    WatchInterface();
    Attempt();
}

void QtBus::Keeper::Attempt() {
    // A SocketCAN interface that is missing or down is the system's to
    // explain; the plugin would open it anyway, or fail with less to say.
    if (const std::string trouble = InterfaceTrouble(); !trouble.empty()) {
        MarkLoaded();
        return Lost(nullptr, trouble);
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
    ConfigureSocketCan(created);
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

void QtBus::Keeper::MarkLoaded() {
    std::lock_guard lock(mutex);
    loaded = true;
    changed.notify_all();
}

// The bitrate goes only where the user asked for one and the plugin sets it;
// a SocketCAN interface has the bitrate ip link gave it, which unapplied tells.
void QtBus::Keeper::ApplyBitrate(QCanBusDevice* created) {
    if (bitrate <= 0 || SocketCan()) return;
    created->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant(bitrate));
}

void QtBus::Keeper::Connected(QCanBusDevice* which) {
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
void QtBus::Keeper::Lost(QCanBusDevice* which, std::string reason, const char* unexplained) {
    if (which != device) return;
    DropDevice();
    if (reason.empty()) {
        // What the plugin logged on the way is all there is to say.
        for (const std::string& line : TakePluginMessages()) reason += (reason.empty() ? "" : "; ") + line;
    }
    if (reason.empty()) reason = unexplained;
    // The plugin names the address the bus was routed to; the user typed the interface.
    if (route.deviceInterface != interface)
        reason = QString::fromStdString(reason).replace(route.deviceInterface, interface).toStdString();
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
bool QtBus::Keeper::PluginKeepsThreads() const { return plugin == QLatin1String("passthrucan"); }

bool QtBus::Keeper::KeepsItsThreadAfterAFailedOpen(const QCanBusDevice* gone) const {
    return PluginKeepsThreads() && gone->state() != QCanBusDevice::ConnectedState;
}

void QtBus::Keeper::Park(QCanBusDevice* gone) {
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
void QtBus::Keeper::DropDevice(bool now) {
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

void QtBus::Keeper::Stop() {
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

void QtBus::Keeper::TakeFrames(QCanBusDevice* which) {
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
bool QtBus::Keeper::QueueFull(const QCanBusDevice& device) {
    if (device.error() != QCanBusDevice::WriteError) return false;
    const QString reason = device.errorString();
    return reason == qt_error_string(ENOBUFS) || reason == qt_error_string(EAGAIN);
}

}  // namespace candriver
