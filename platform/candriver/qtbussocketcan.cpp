// What SocketCAN adds to a QtSerialBus bus: the interface's own word when it
// is missing, down or taken away, the kernel's filter, and the echoes that
// tell frames that left from frames that never did.
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtCore/QVariant>
#include <QtSerialBus/QCanBusDevice>
#include <QtSerialBus/QCanBusFrame>

#include <algorithm>

#include "platform/candriver/interfacestate.h"
#include "platform/candriver/qtbuskeeper.h"
#include "platform/candriver/qtframe.h"

namespace candriver {

namespace {

// While frames stay unsent, the condition is noted again this often, so that
// it stays recent for as long as it lasts.
constexpr std::chrono::seconds kUnsentRenewal{1};

}  // namespace

std::string UnappliedSettings(const std::string& plugin, const std::string& interface, int bitrate) {
    if (bitrate <= 0 || plugin != "socketcan") return {};
    return "The bitrate " + std::to_string(bitrate) + " is not applied to socketcan:" + interface +
           ": a SocketCAN interface has the bitrate that 'ip link set " + interface + " type can bitrate N' gave it.";
}

bool QtBus::Keeper::SocketCan() const { return plugin == QLatin1String("socketcan"); }

void QtBus::Keeper::WatchInterface() {
    if (SocketCan() && (linkEvents = OpenLinkEvents()) >= 0) {
        linkWatch = new QSocketNotifier(linkEvents, QSocketNotifier::Read);
        QObject::connect(linkWatch, &QSocketNotifier::activated, linkWatch, [this] {
            DrainLinkEvents(linkEvents);
            CheckInterface();
        });
    }
}

std::string QtBus::Keeper::InterfaceTrouble() const {
    return SocketCan() ? NetworkInterfaceTrouble(interface.toStdString()) : std::string();
}

void QtBus::Keeper::ConfigureSocketCan(QCanBusDevice* created) {
    if (!SocketCan()) return;
    created->setConfigurationParameter(
        QCanBusDevice::ErrorFilterKey,
        QVariant::fromValue(QCanBusFrame::FrameErrors(
            QCanBusFrame::BusOffError | QCanBusFrame::ControllerError | QCanBusFrame::ControllerRestartError |
            QCanBusFrame::MissingAcknowledgmentError | QCanBusFrame::TransmissionTimeoutError)));
    created->setConfigurationParameter(QCanBusDevice::ReceiveOwnKey, QVariant(true));
    ApplyFilter();
}

// Only the listened identifiers' 11-bit data frames get through the kernel,
// so other nodes' traffic never reaches this process.
void QtBus::Keeper::ApplyFilter() {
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

// Only 11-bit data frames are tracked: the filter passes no other echo. Its
// identifier gets through the filter before the frame is written.
bool QtBus::Keeper::TracksEchoOf(const Frame& frame) {
    if (!SocketCan() || !IsStandardDataFrame(frame)) return false;
    if (!listened.empty() && !listened.count(frame.id) && echoIds.insert(frame.id).second) ApplyFilter();
    return true;
}

// Another node's frame that got through the filter only because this
// program writes that identifier: nobody here waits for it.
bool QtBus::Keeper::OnlyForEchoes(const Frame& frame) const {
    return IsStandardDataFrame(frame) && !listened.empty() && !listened.count(frame.id) && echoIds.count(frame.id);
}

void QtBus::Keeper::Echoed(const QCanBusFrame& echo) {
    if (sent.Echoed(FrameFromQt(echo), std::chrono::steady_clock::now())) sink->Ended(Condition::Unsent);
    ArmUnsentCheck();
}

void QtBus::Keeper::ArmUnsentCheck() {
    const auto next = sent.NextCheck();
    if (!next) return unsentCheck->stop();
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
    unsentCheck->start(std::max(wait, std::chrono::milliseconds(0)));
}

void QtBus::Keeper::CheckUnsent() {
    if (!sent.Unsent(std::chrono::steady_clock::now())) return ArmUnsentCheck();
    sink->Note(Condition::Unsent);
    unsentCheck->start(kUnsentRenewal);
}

void QtBus::Keeper::Listen(std::set<std::uint32_t> ids) {
    listened = std::move(ids);
    ApplyFilter();
}

// A SocketCAN interface taken down or removed under the open socket ends the
// bus as a lost connection would. Asked on each interface change, and at once
// when a write fails (also where no change is ever told).
void QtBus::Keeper::CheckInterface() {
    if (!device || !SocketCan()) return;
    if (const std::string trouble = NetworkInterfaceTrouble(interface.toStdString()); !trouble.empty())
        Lost(device, trouble);
}

}  // namespace candriver
