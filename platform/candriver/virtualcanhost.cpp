/*
 * Relays frames between virtualcan clients over a loopback TCP port, and decides from an interface
 * text whether such a server is wanted. Serve opens the port; after that Qt's signals drive the
 * work on the owning thread: Accept adds a client, Read handles its lines and Drop removes it.
 * These steps share the list of clients, so a pointer into it must not be kept across a call that
 * can change it.
 */
#include "platform/candriver/virtualcanhost.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <algorithm>
#include <set>
#include <vector>

namespace candriver {

namespace {

// The plugin's port for an interface that names none ("virtualcan:can0").
constexpr quint16 kDefaultPort = 35468;

}  // namespace

VirtualCanRoute RouteVirtualCan(const QString& interface) {
    const QUrl url(interface);
    const QString host = url.host();
    // A name the plugin refuses is left for it to refuse in the user's words.
    static const QRegularExpression channel(QStringLiteral("^can\\d$"));
    if ((!host.isEmpty() && !QHostAddress(host).isLoopback()) || !channel.match(url.fileName()).hasMatch())
        return {interface, std::nullopt};
    const auto port = static_cast<quint16>(url.port(kDefaultPort));
    return {QStringLiteral("tcp://0.0.0.0:%1/%2").arg(port).arg(url.fileName()), port};
}

struct VirtualCanHost::State {
    struct Client {
        QTcpSocket* socket;
        std::set<QByteArray> channels;  // those it joined with "connect:canN"
    };

    explicit State(quint16 port) : port(port) {}

    ~State() {
        // Signals are cut first, since close can emit disconnected and Drop would then run on a
        // State being destroyed. This body runs before the server member goes, which as the
        // sockets' parent would otherwise delete them itself.
        for (const Client& client : std::exchange(clients, {})) {
            QObject::disconnect(client.socket, nullptr, nullptr, nullptr);
            client.socket->close();
            delete client.socket;
        }
    }

    void Serve() {
        if (server) return;
        auto listening = std::make_unique<QTcpServer>();
        // Where the plugin's server would listen, so that only one of the two can.
        if (!listening->listen(QHostAddress::LocalHost, port)) return;
        // Kept once it listens: after a failed attempt server stays null and the next Serve tries
        // again.
        server = std::move(listening);
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [this] { Accept(); });
    }

    void Accept() {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            clients.push_back({socket, {}});
            QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] { Read(socket); });
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this, socket] { Drop(socket); });
        }
    }

    Client* Find(QTcpSocket* socket) {
        const auto it =
            std::find_if(clients.begin(), clients.end(), [&](const Client& c) { return c.socket == socket; });
        return it == clients.end() ? nullptr : &*it;
    }

    // "connect:canN", "disconnect:canN", or "canN:FRAME", which goes as
    // "FRAME" to every other client on canN.
    void Read(QTcpSocket* from) {
        // An unfinished line stays in the socket's buffer until more data arrives. The client is
        // looked up for each line because a disconnect in the line before may already have dropped
        // it.
        while (from->canReadLine()) {
            const QByteArray line = from->readLine().trimmed();
            Client* client = Find(from);
            if (!client) return;
            if (line.startsWith("connect:")) {
                client->channels.insert(line.mid(8));
            } else if (line.startsWith("disconnect:")) {
                client->channels.erase(line.mid(11));
                from->disconnectFromHost();
            } else if (const auto colon = line.indexOf(':'); colon > 0) {
                // The line can0:123#00 goes out as 123#00, with the line end that trimmed took off
                // put back.
                const QByteArray channel = line.left(colon);
                const QByteArray frame = line.mid(colon + 1) + '\n';
                for (const Client& other : clients)
                    if (other.socket != from && other.channels.count(channel)) other.socket->write(frame);
            }
        }
    }

    void Drop(QTcpSocket* gone) {
        clients.erase(std::remove_if(clients.begin(), clients.end(), [&](const Client& c) { return c.socket == gone; }),
                      clients.end());
        // Drop runs from the socket's own signal, so the socket cannot be deleted on the spot.
        gone->deleteLater();
    }

    const quint16 port;
    std::unique_ptr<QTcpServer> server;
    std::vector<Client> clients;
};

VirtualCanHost::VirtualCanHost(quint16 port) : state_(std::make_unique<State>(port)) {}

// Defined here, where State is complete, as unique_ptr needs in order to delete it.
VirtualCanHost::~VirtualCanHost() = default;

void VirtualCanHost::Serve() { state_->Serve(); }

}  // namespace candriver
