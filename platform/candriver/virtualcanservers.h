// The virtualcan bus servers running on this machine's loopback ports, so
// that a bus on a port of its own can be offered as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace candriver {

// The ports of the TCP sockets listening on an IPv4 loopback address in a
// kernel table (the text of /proc/net/tcp, or /proc/net/tcp6 with its
// ::ffff:127.x.x.x), ascending, each once.
std::vector<std::uint16_t> LoopbackListeningPorts(const std::string& table);

// Which of these loopback ports a virtualcan server listens on: a server
// that greets nobody and closes the connection at once on "disconnect:can0",
// as the plugin's server and the driver's own do. All are asked at once,
// for no longer than patienceMs together.
std::vector<std::uint16_t> VirtualCanServersAmong(const std::vector<std::uint16_t>& ports, int patienceMs);

// The loopback ports listening now (and the plugin's default port) that a
// virtualcan server answers on. Takes up to a few hundred milliseconds.
std::vector<std::uint16_t> FindVirtualCanServers();

}  // namespace candriver
