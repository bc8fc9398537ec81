// link_bench: how close 59-byte reads and writes (the configuration block)
// come to the protocol's own minimum, and what CPU they burn while waiting.
//
// The bus time of a frame mostly passes during the protocol's own waits, so a
// read can beat "waits + bus"; the ratio to the waits alone shows the overhead.
//
//   $ link_bench --count=20
//   link_bench: 59 bytes on page 11, bus sim, nominal 500000 bit/s, 135 bits per 8-byte frame
//   write   20 x  wall mean   544.43 ms (min   542.74, max   551.37)  protocol minimum   544.80 ms
//     (waits 540 + bus 4.80)  ratio 0.999 (to the waits alone 1.008)  CPU 2.29 ms per exchange (0.4% of wall)
//   read    20 x  wall mean    10.19 ms (min    10.08, max    10.87)  protocol minimum    12.64 ms
//     (waits 10 + bus 2.64)  ratio 0.806 (to the waits alone 1.019)  CPU 0.41 ms per exchange (4.0% of wall)
//
// With --can=virtualcan:tcp://127.0.0.1:PORT/can0 --base=ID it measures a tq5sim on that bus instead;
// with --trace=FILE it writes the frame trace meanwhile, to show what that costs.
#include <QtCore/QCoreApplication>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/tq5cancomms.h"
#include "protocol/numbers.h"
#include "protocol/tq5protocol.h"
#include "platform/candriver/driver.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr std::uint8_t kRamConfigPage = TQ5::page::RAM_CONFIG;
constexpr std::uint16_t kBlockSize = 59;
constexpr double kSendFrameWaitMs = TQ5::FRAME_GAP_MS;  // inside SendFrame
constexpr double kAckWaitMs = TQ5::ACK_WAIT_MS;         // before each acknowledgement of a write

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double BusMs(const std::vector<int>& frameLengths, int bitrate) {
    double bits = 0;
    for (const int length : frameLengths) bits += candriver::FrameBits(length);
    return bits * 1000.0 / bitrate;
}

// Data frames of a block of n bytes and its CRC: 8 bytes each, the rest last.
std::vector<int> DataFrames(int n) {
    std::vector<int> lengths;
    for (int left = n + 2; left > 0; left -= 8) lengths.push_back(std::min(left, 8));
    return lengths;
}

struct Protocol {
    double waitsMs;  // the protocol's own waits
    double busMs;    // every frame of the exchange, one after another, at the nominal bit rate
};

Protocol WriteMinimum(int n, int bitrate) {
    std::vector<int> frames = {8};
    const auto data = DataFrames(n);
    frames.insert(frames.end(), data.begin(), data.end());
    const auto sent = static_cast<double>(frames.size());
    frames.insert(frames.end(), data.size() + 1, 8);  // one acknowledgement each
    return {sent * (kSendFrameWaitMs + kAckWaitMs), BusMs(frames, bitrate)};
}

Protocol ReadMinimum(int n, int bitrate) {
    std::vector<int> frames = {8, 8};  // command header, response header
    const auto data = DataFrames(n);
    frames.insert(frames.end(), data.begin(), data.end());
    return {kSendFrameWaitMs, BusMs(frames, bitrate)};
}

struct Samples {
    std::vector<double> wallMs;
    double cpuMs = 0;
};

void Report(const char* name, const Samples& samples, const Protocol& minimum) {
    const double mean = [&] {
        double sum = 0;
        for (const double w : samples.wallMs) sum += w;
        return sum / static_cast<double>(samples.wallMs.size());
    }();
    const double best = *std::min_element(samples.wallMs.begin(), samples.wallMs.end());
    const double worst = *std::max_element(samples.wallMs.begin(), samples.wallMs.end());
    const double floor = minimum.waitsMs + minimum.busMs;
    const double cpu = samples.cpuMs / static_cast<double>(samples.wallMs.size());
    std::printf(
        "%-6s %3zu x  wall mean %8.2f ms (min %8.2f, max %8.2f)  protocol minimum %8.2f ms "
        "(waits %.0f + bus %.2f)  ratio %.3f (to the waits alone %.3f)  CPU %.2f ms per exchange "
        "(%.1f%% of wall)\n",
        name, samples.wallMs.size(), mean, best, worst, floor, minimum.waitsMs, minimum.busMs, mean / floor,
        mean / minimum.waitsMs, cpu, 100.0 * cpu / mean);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // for a QtSerialBus bus given with --can
    std::vector<std::string> args(argv, argv + argc);
    int count = 20;
    std::int32_t base = 0x4E4;
    bool busGiven = false;
    try {
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i].starts_with("--count="))
                count = static_cast<int>(tq5::ParseNumber(args[i].substr(8), 1, 1'000'000, "--count"));
            else if (args[i].starts_with("--base="))
                base = static_cast<std::int32_t>(tq5::ParseNumber(args[i].substr(7), 0, 0x7FC, "--base"));
            else if (args[i].starts_with("--can="))
                busGiven = true;
            else if (args[i].starts_with("--trace="))
                continue;  // LoadDriverSettings takes it
            else
                throw std::invalid_argument("unknown argument '" + args[i] + "'");
        }
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr,
                     "link_bench: %s\nusage: link_bench [--count=N] [--can=BUS] [--base=ID] [--trace=FILE]  (default "
                     "bus: sim)\n",
                     e.what());
        return 1;
    }
    candriver::DriverSettings settings = candriver::LoadDriverSettings(args);
    if (!busGiven) settings.bus = "sim";
    candriver::InstallDriver(settings);
    const int bitrate = settings.bitrate > 0 ? settings.bitrate : candriver::kNominalBitrate;

    int status = 0;
    try {
        TQ5CanComms comms;
        comms.SetBase(base);
        std::vector<BYTE> block(kBlockSize);
        comms.ReadBuffer(block.data(), kBlockSize, kRamConfigPage, 0);  // what the receiver holds

        Samples reads, writes;
        for (int i = 0; i < count; ++i) {
            const double cpuBeforeWrite = CpuMs();
            const auto beforeWrite = Clock::now();
            comms.SendBuffer(block.data(), kBlockSize, kRamConfigPage, 0);
            writes.wallMs.push_back(Ms(Clock::now() - beforeWrite).count());
            writes.cpuMs += CpuMs() - cpuBeforeWrite;

            const double cpuBeforeRead = CpuMs();
            const auto beforeRead = Clock::now();
            comms.ReadBuffer(block.data(), kBlockSize, kRamConfigPage, 0);
            reads.wallMs.push_back(Ms(Clock::now() - beforeRead).count());
            reads.cpuMs += CpuMs() - cpuBeforeRead;
        }
        std::printf("link_bench: %d bytes on page %d, bus %s, nominal %d bit/s, %d bits per 8-byte frame\n", kBlockSize,
                    kRamConfigPage, settings.bus.c_str(), bitrate, candriver::FrameBits(8));
        Report("write", writes, WriteMinimum(kBlockSize, bitrate));
        Report("read", reads, ReadMinimum(kBlockSize, bitrate));
    } catch (const vcl::Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        status = 2;
    }
    candriver::UninstallDriver();
    return status;
}
