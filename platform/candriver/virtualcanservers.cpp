/*
 * Finds virtualcan servers on this machine by asking its listening loopback ports. The kernel's
 * TCP tables give the candidates, and each is sent a line that such a server answers by closing
 * the connection without a word. The probes run side by side on non-blocking sockets under one
 * deadline, so several silent ports cost no more than one wait. The search blocks its thread: a
 * server whose event loop runs on that same thread cannot answer it.
 */
#include "platform/candriver/virtualcanservers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

namespace candriver {

namespace {

constexpr std::uint16_t kPluginDefaultPort = 35468;
constexpr int kPatienceMs = 300;
constexpr const char* kListenState = "0A";
// A line the server answers by closing the connection; it joins nothing.
constexpr char kFarewell[] = "disconnect:can0\n";

// Addresses as the kernel prints them: four bytes of 127.x.x.x (low byte
// first), or ::ffff:127.x.x.x. A server on ::1 alone is left out: the
// plugin reaches a bus on this machine over IPv4.
bool Loopback(const std::string& address) {
    if (address.size() == 8) return address.substr(6) == "7F";
    return address.size() == 32 && address.starts_with("0000000000000000FFFF0000") && address.substr(30) == "7F";
}

// A file that cannot be opened gives an empty string, and so no ports.
std::string ReadWhole(const char* path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A probe connects, sends its line, then waits for the close. A socket of -1 marks it as finished,
// with answered holding the verdict.
struct Probe {
    std::uint16_t port;
    int socket = -1;
    bool sent = false;
    bool answered = false;  // closed the connection without a word
};

int Connect(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is the normal case for a non-blocking connect; the outcome shows later through
    // poll. The caller owns the returned socket.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(s);
        return -1;
    }
    return s;
}

}  // namespace

std::vector<std::uint16_t> LoopbackListeningPorts(const std::string& table) {
    std::vector<std::uint16_t> ports;
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state) || state != kListenState) continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos || !Loopback(local.substr(0, colon))) continue;
        // The port is in hexadecimal: 0100007F:8A8C is port 35468.
        const unsigned long port = std::stoul(local.substr(colon + 1), nullptr, 16);
        if (port > 0 && port <= 0xFFFF) ports.push_back(static_cast<std::uint16_t>(port));
    }
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

std::vector<std::uint16_t> VirtualCanServersAmong(const std::vector<std::uint16_t>& ports, int patienceMs) {
    std::vector<Probe> probes;
    for (const std::uint16_t port : ports)
        if (const int s = Connect(port); s >= 0) probes.push_back({port, s});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    for (;;) {
        std::vector<pollfd> waiting;
        // owners[i] belongs to waiting[i]. The pointers hold because probes no longer grows once
        // the loop starts.
        std::vector<Probe*> owners;
        for (Probe& probe : probes) {
            if (probe.socket < 0) continue;
            waiting.push_back({probe.socket, static_cast<short>(probe.sent ? POLLIN : POLLOUT), 0});
            owners.push_back(&probe);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (waiting.empty() || left <= 0) break;
        // After EINTR the revents are still zero, so no probe moves on and the next round waits
        // for the time that is left.
        if (::poll(waiting.data(), waiting.size(), static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Probe& probe = *owners[i];
            if (!waiting[i].revents) continue;
            bool done = false;
            if (!probe.sent) {
                // A socket turns writable when connecting fails as well as when it succeeds, so
                // SO_ERROR has to tell the two apart.
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(probe.socket, SOL_SOCKET, SO_ERROR, &error, &size);
                // A server that speaks first (mail, ssh) is no virtualcan server.
                char first = 0;
                const bool greeted = ::recv(probe.socket, &first, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
                // The count leaves out the terminating null: 16 bytes. A partial send counts as a
                // failure and ends the probe.
                probe.sent = error == 0 && !greeted &&
                             ::send(probe.socket, kFarewell, sizeof kFarewell - 1, MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(sizeof kFarewell - 1);
                done = !probe.sent;
            } else {
                char byte = 0;
                // Zero bytes means the peer closed, which is the expected answer. A byte means it
                // talks, which also catches a greeting that came too late for the check above.
                // With nothing to read yet the probe stays open.
                const ssize_t got = ::recv(probe.socket, &byte, 1, MSG_DONTWAIT);
                probe.answered = got == 0;
                done = got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            }
            if (done) {
                ::close(probe.socket);
                probe.socket = -1;
            }
        }
    }
    std::vector<std::uint16_t> servers;
    for (Probe& probe : probes) {
        if (probe.socket >= 0) ::close(probe.socket);
        if (probe.answered) servers.push_back(probe.port);
    }
    return servers;
}

std::vector<std::uint16_t> FindVirtualCanServers() {
    std::vector<std::uint16_t> ports = LoopbackListeningPorts(ReadWhole("/proc/net/tcp"));
    const std::vector<std::uint16_t> six = LoopbackListeningPorts(ReadWhole("/proc/net/tcp6"));
    ports.insert(ports.end(), six.begin(), six.end());
    // Where /proc says nothing, the plugin's own port is still worth asking.
    ports.push_back(kPluginDefaultPort);
    // The default port may also be in a table, and a port may be in both, so duplicates go before
    // the probing.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return VirtualCanServersAmong(ports, kPatienceMs);
}

}  // namespace candriver
