// How long the window's thread goes without handling its events while the
// user moves the tool from a bus that never answers to the built-in receiver:
// the longest gap between ticks of a 5 ms timer on that thread, from the
// first change to the end. The window repaints only between events, so this
// is the longest time it can stay unpainted.
//
//   $ XDG_CONFIG_HOME=$(mktemp -d) QT_QPA_PLATFORM=offscreen build/bench/busswitch_bench [ROUNDS]
//   dead bus, then sim (5 rounds): longest stall 12.4 ms, median 3.1 ms
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/mainform.h"
#include "app/startup.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// A bus nobody serves, on this machine: a loopback port this program holds
// without listening refuses the plugin's connection, and it tries again.
struct DeadBus {
    DeadBus() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            std::perror("busswitch_bench: a loopback port");
            std::exit(1);
        }
        bus = "virtualcan:tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/can0";
    }
    ~DeadBus() { ::close(fd); }
    int fd = -1;
    std::string bus;
};

struct Probe {
    Clock::time_point last = Clock::now();
    bool measuring = false;
    std::vector<double> stalls;  // per round, the longest gap
    double roundLongest = 0;

    void Tick() {
        const Clock::time_point now = Clock::now();
        if (measuring) roundLongest = std::max(roundLongest, Millis(now - last).count());
        last = now;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<char*> args{argv[0], const_cast<char*>("--can=sim")};
    int count = static_cast<int>(args.size());

    Probe probe;
    static const DeadBus deadBus;
    const auto hook = [&probe, rounds](const std::vector<std::string>&) {
        auto* ticker = new QTimer(QCoreApplication::instance());
        QObject::connect(ticker, &QTimer::timeout, [&probe] { probe.Tick(); });
        ticker->start(5);

        // One round: the dead bus, 1.5 s later sim, 1.5 s later the next round.
        auto* steps = new QTimer(QCoreApplication::instance());
        auto step = std::make_shared<int>(0);
        QObject::connect(steps, &QTimer::timeout, [&probe, steps, step, rounds] {
            const int n = (*step)++;
            if (n % 2 == 0) {
                if (n > 0) probe.stalls.push_back(std::exchange(probe.roundLongest, 0.0));
                if (n / 2 == rounds) {
                    steps->stop();
                    probe.measuring = false;
                    FormMain->Close();
                    return;
                }
                probe.measuring = true;
                probe.last = Clock::now();
                FormMain->UseBus(deadBus.bus);
            } else {
                FormMain->UseBus("sim");
            }
        });
        steps->start(1500);
    };
    const int status = RunApplication(count, args.data(), hook);

    std::vector<double> sorted = probe.stalls;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) {
        std::fprintf(stderr, "no round completed (status %d)\n", status);
        return 1;
    }
    std::printf("dead bus, then sim (%zu rounds): longest stall %.1f ms, median %.1f ms\n", sorted.size(),
                sorted.back(), sorted[sorted.size() / 2]);
    return status;
}
