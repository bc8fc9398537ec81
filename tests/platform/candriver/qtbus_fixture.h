// What the QtSerialBus back end's tests share: virtualcan buses on ports of
// this test's own, driver handles of their own, and a dead port (taken,
// never answering) for a bus whose server is absent.
#pragma once

#include <QtNetwork/QTcpServer>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/candriver/bus.h"
#include "platform/candriver/driver.h"
#include "platform/win32/devices.h"
#include "tests/platform/candriver/records.h"

// Named, not anonymous: one definition for every source of the binary.
namespace candriver::qtbustest {

using namespace std::chrono_literals;
inline int FreePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

inline std::string VirtualBus(int port) { return "virtualcan:tcp://127.0.0.1:" + std::to_string(port) + "/can0"; }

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

inline DriverSettings SettingsFor(const std::string& bus, std::chrono::milliseconds connectTimeout = 5s) {
    DriverSettings settings;
    settings.bus = bus;
    settings.connectTimeout = connectTimeout;
    return settings;
}

}  // namespace candriver::qtbustest
