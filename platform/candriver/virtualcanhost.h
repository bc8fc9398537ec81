// A virtualcan bus server of the driver's own, for a bus on this machine.
// The plugin's own server is one per process, bound for good to the thread
// that first opened a device: it could neither be stopped with the driver
// that started it nor started again by the next one, so a replaced driver
// would leave its port dead. This one lives on the bus's I/O thread and ends
// with it; its clients, in this process or others, then drop to unconnected
// as when the hosting program exits. It speaks the plugin's line protocol.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace candriver {

// How a virtualcan interface text is reached: where the device connects, and
// the port to host when the bus is on this machine (the plugin is then told
// 0.0.0.0, which Linux connects to the local host and the plugin does not
// take for a loopback address, so it never starts its own server).
struct VirtualCanRoute {
    QString deviceInterface;
    std::optional<quint16> hostPort;
};
VirtualCanRoute RouteVirtualCan(const QString& interface);

// Its calls and its destruction belong to the thread that created it.
class VirtualCanHost {
public:
    explicit VirtualCanHost(quint16 port);
    ~VirtualCanHost();  // closes every client's connection
    VirtualCanHost(const VirtualCanHost&) = delete;
    VirtualCanHost& operator=(const VirtualCanHost&) = delete;

    // Listens unless it does already. When the port is taken, another
    // program serves the bus; worth asking again after a loss, as that
    // program may have gone.
    void Serve();

private:
    struct State;
    const std::unique_ptr<State> state_;
};

}  // namespace candriver
