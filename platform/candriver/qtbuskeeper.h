// The bus as its I/O thread keeps it: the connection state machine (an
// attempt, connected, lost, the next attempt after a gap) in qtbuskeeper.cpp,
// and what SocketCAN adds (the kernel's filter, the echoes of sent frames,
// the interface's own word) in qtbussocketcan.cpp. The device and the timers
// are created, used and deleted on the I/O thread only; the rest is shared
// with callers under the mutex.
#pragma once

#include <QtCore/QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/candriver/qtbus.h"
#include "platform/candriver/sentframes.h"
#include "platform/candriver/virtualcanhost.h"

class QCanBusDevice;
class QCanBusFrame;
class QSocketNotifier;
class QTimer;

namespace candriver {

struct QtBus::Keeper {
    // Between connection attempts, so that an absent adapter is not hammered.
    static constexpr std::chrono::milliseconds kRetryGap{500};

    Keeper(QString plugin, QString interface, int bitrate, std::shared_ptr<FrameSink> sink,
           std::chrono::milliseconds attemptTimeout, std::set<std::uint32_t> firstListened);

    const QString plugin;
    const QString interface;  // as the user wrote it, for messages
    const int bitrate;
    const std::chrono::milliseconds attemptTimeout;
    const std::shared_ptr<FrameSink> sink;
    const VirtualCanRoute route;  // what the plugin is told, and a port to host
    const std::string unapplied;  // the settings the plugin is not given, for a user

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
    // SocketCAN gives this socket its own frames back once they have left:
    // the frames written and not yet back, and the identifiers the filter
    // lets through for their echoes only.
    SentFrames sent;
    std::set<std::uint32_t> echoIds;
    QTimer* unsentCheck = nullptr;

    bool Up();

    // The connection state machine (qtbuskeeper.cpp).
    void Start();  // on the I/O thread from Open's first call on
    void Attempt();
    void MarkLoaded();
    void ApplyBitrate(QCanBusDevice* created);
    void Connected(QCanBusDevice* which);
    void Lost(QCanBusDevice* which, std::string reason, const char* unexplained = "");
    bool PluginKeepsThreads() const;
    bool KeepsItsThreadAfterAFailedOpen(const QCanBusDevice* gone) const;
    static void Park(QCanBusDevice* gone);
    void DropDevice(bool now = false);
    void Stop();
    void TakeFrames(QCanBusDevice* which);
    static bool QueueFull(const QCanBusDevice& device);

    // What SocketCAN adds (qtbussocketcan.cpp).
    bool SocketCan() const;
    void WatchInterface();
    std::string InterfaceTrouble() const;
    void ConfigureSocketCan(QCanBusDevice* created);
    void ApplyFilter();
    bool TracksEchoOf(const Frame& frame);
    bool OnlyForEchoes(const Frame& frame) const;
    void Echoed(const QCanBusFrame& echo);
    void ArmUnsentCheck();
    void CheckUnsent();
    void Listen(std::set<std::uint32_t> ids);
    void CheckInterface();
};

// The settings a bus of this plugin is not given, for a user; empty when
// every one is applied. A SocketCAN interface has the bitrate ip link gave it.
std::string UnappliedSettings(const std::string& plugin, const std::string& interface, int bitrate);

}  // namespace candriver
