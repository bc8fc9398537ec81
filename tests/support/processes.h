// Helpers for tests that run the programs as separate processes on a
// virtualcan bus of their own.
#pragma once

#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtNetwork/QTcpServer>

#include <cstdio>
#include <string>
#include <vector>

namespace processtest {

constexpr int kStartMs = 20000;
constexpr int kRunMs = 90000;

// A loopback port nobody listens on right now.
inline int FreePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

inline QString VirtualBus(int port) { return QString("virtualcan:tcp://127.0.0.1:%1/can0").arg(port); }

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end (killed after kRunMs).
inline Result RunToEnd(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    Result result;
    if (!process.waitForFinished(kRunMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(kStartMs);
        result.err = program.toStdString() + " did not finish";
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

// tq5ctl's layout of bytes: two hexadecimal digits each, 16 to a line.
template <class Byte>
std::string HexLines(const std::vector<Byte>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(bytes[i]) & 0xFF);
        text += byte;
        text += (i % 16 == 15 || i + 1 == bytes.size()) ? "\n" : " ";
    }
    return text;
}

}  // namespace processtest
