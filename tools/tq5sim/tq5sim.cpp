// tq5sim: a simulated TQ5 receiver that joins a CAN bus and answers like a
// real one. One line per exchange on stdout.
//
//   $ tq5sim --can=virtualcan:tcp://127.0.0.1:35468/can0 --base=0x4E4
//   tq5sim: receiver at base 0x4E4, firmware 105, on virtualcan:tcp://127.0.0.1:35468/can0
//   11:31:54.109 read page 2 @0 len 2
//   11:31:54.273 size query page 13 -> 32
//   11:31:54.364 read page 10 @0 len 20
//   11:31:54.514 write page 7 @0 len 4
//   11:31:54.764 read page 99 @0 len 1
//   11:31:54.764 NAK 10 Bad Page
//   ^C
//   tq5sim: stopped
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtSerialBus/QCanBus>
#include <QtSerialBus/QCanBusDevice>
#include <QtSerialBus/QCanBusFrame>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/candriver/driver.h"
#include "platform/candriver/interfacestate.h"
#include "platform/candriver/pluginlog.h"
#include "platform/candriver/qtframe.h"
#include "platform/candriver/trace.h"
#include "platform/cmdline/cmdline.h"
#include "protocol/numbers.h"
#include "sim/receiver.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitBus = 2;
constexpr int kExitBusLost = 3;
constexpr std::chrono::seconds kJoinTimeout{3};

const char* const kUsage =
    "usage: tq5sim [--can=PLUGIN:INTERFACE] [--base=ID] [--firmware=N] [--page=PAGE:SIZE]... "
    "[--options=OPTIONS] [--bitrate=N] [--trace=FILE] [--trace-all]\n";

void PrintHelp() {
    std::printf(
        "%s"
        "\n"
        "A simulated TQ5 Beacon Receiver on a CAN bus (any QtSerialBus plugin), for\n"
        "demos, training and tests. It answers the block transfer protocol on ID + 2 /\n"
        "ID + 3 and sends idle status frames while nobody talks to it.\n"
        "\n"
        "  --can=BUS        the bus, e.g. virtualcan:can0, socketcan:can0,\n"
        "                   virtualcan:tcp://127.0.0.1:35468/can0 (default: TQ5_CAN,\n"
        "                   the settings file, then socketcan:can0)\n"
        "  --base=ID        base identifier (default 0x4E4)\n"
        "  --firmware=N     firmware version on page 2 (default 105)\n"
        "  --page=PAGE:SIZE an extra page of SIZE zero bytes, e.g. --page=20:512\n"
        "  --bitrate=N      the bus's bit rate in bit/s, where the plugin sets it (as\n"
        "                   the setting can/bitrate)\n"
        "  --trace=FILE     every frame sent or received, added to FILE in the candump\n"
        "                   log format (can-utils' log2asc and canplayer, python-can\n"
        "                   read it)\n"
        "  --trace-all      take (and trace) every frame on the bus, not only the\n"
        "                   receiver's commands\n"
        "  --options=TEXT   receiver options, comma-separated:\n"
        "%s"
        "  -h, --help       this text\n"
        "  --version        the program's version\n"
        "\n"
        "Options go anywhere on the line, as --opt=VALUE or --opt VALUE.\n"
        "\n"
        "Example (the first program on a virtualcan port hosts its server):\n"
        "  $ tq5sim --can=virtualcan:tcp://127.0.0.1:35468/can0 --base=0x4E4 &\n"
        "  tq5sim: receiver at base 0x4E4, firmware 105, on virtualcan:tcp://127.0.0.1:35468/can0\n"
        "  $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 version\n"
        "  11:31:54.109 read page 2 @0 len 2\n"
        "  105\n"
        "\n"
        "'tq5ctl buses' lists the plugins and interfaces as --can= texts.\n"
        "\n"
        "Exit status: 0 stopped by SIGINT or SIGTERM, 1 usage (also a bus whose plugin\n"
        "is not installed), 2 bus not joined, 3 bus lost.\n",
        kUsage, sim::ReceiverOptionsHelp().c_str());
}

int sigPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(sigPipe[1], &byte, 1);
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void Complain(const std::string& line) { std::fprintf(stderr, "tq5sim: %s\n", line.c_str()); }

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

struct Arguments {
    std::string bus;
    std::string options;  // receiver option text, --base and --firmware last
    std::string trace;
    bool traceAll = false;  // take every frame from the bus, not only the receiver's
    int bitrate = 0;  // 0: the plugin's own
    std::vector<std::pair<int, int>> pages;
    bool help = false;
    bool version = false;
};

// The arguments after the program's name.
Arguments ParseArguments(const std::vector<std::string>& args) {
    const cmdline::CommandLine line = cmdline::Parse(cmdline::Program::Tq5sim, args);
    Arguments parsed;
    parsed.help = line.Has("help");
    parsed.version = line.Has("version");
    if (parsed.help || parsed.version) return parsed;
    if (!line.operands.empty()) throw std::invalid_argument("unknown argument '" + line.operands.front() + "'");
    for (const std::string& pageSize : line.Values("page")) {
        const auto colon = pageSize.find(':');
        if (colon == std::string::npos) throw std::invalid_argument("--page needs PAGE:SIZE, not '" + pageSize + "'");
        const std::string option = "--page=" + pageSize;
        const auto page = tq5::ParseNumber(pageSize.substr(0, colon), 0, 255, "the page of " + option);
        const auto size = tq5::ParseNumber(pageSize.substr(colon + 1), 0, 0x10000, "the size of " + option);
        parsed.pages.emplace_back(static_cast<int>(page), static_cast<int>(size));
    }
    parsed.options = line.Value("options");
    if (line.Has("base")) parsed.options += ",base=" + line.Value("base");
    if (line.Has("firmware")) parsed.options += ",firmware=" + line.Value("firmware");
    const candriver::DriverSettings settings = candriver::LoadDriverSettings(cmdline::DriverArguments(line));
    parsed.bus = settings.bus;
    parsed.trace = settings.trace;
    parsed.traceAll = settings.traceAll;
    parsed.bitrate = settings.bitrate;
    return parsed;
}

class SimulatedReceiver : public QObject {
public:
    SimulatedReceiver(const Arguments& args, QCanBusDevice* device)
        : bus_(args.bus), device_(device), receiver_(sim::ParseReceiverOptions(args.options)) {
        if (!args.traceAll && candriver::ParseBus(args.bus).plugin == "socketcan") ListenToCommandsOnly();
        for (const auto& [page, size] : args.pages) receiver_.SetPage(page, std::vector<std::uint8_t>(size, 0));
        receiver_.SetSender([this](const sim::Frame& frame) { Send(frame); });
        receiver_.SetLogger([](const std::string& line) {
            Say(QTime::currentTime().toString("HH:mm:ss.zzz").toStdString() + " " + line);
        });
        deadline_.setSingleShot(true);
        deadline_.setTimerType(Qt::PreciseTimer);
        connect(&deadline_, &QTimer::timeout, this, [this] {
            receiver_.Advance(sim::Clock::now());
            Schedule();
        });
        connect(device_, &QCanBusDevice::framesReceived, this, &SimulatedReceiver::TakeFrames);
        connect(device_, &QCanBusDevice::stateChanged, this, [this](QCanBusDevice::CanBusDeviceState state) {
            if (state == QCanBusDevice::ConnectedState && !joined_) Joined();
            // virtualcan drops to unconnected without an error when its server goes.
            if (state == QCanBusDevice::UnconnectedState && !stopping_) Lost();
        });
        connect(device_, &QCanBusDevice::errorOccurred, this, [this](QCanBusDevice::CanBusError error) {
            if (error == QCanBusDevice::ConnectionError && !stopping_) Lost();
        });
    }

    // The kernel (where the plugin can filter) passes only the 11-bit data
    // frames of the command identifier, so other nodes' traffic never
    // reaches this process.
    void ListenToCommandsOnly() {
        QCanBusDevice::Filter commands;
        commands.frameId = receiver_.BaseId() + sim::kCommandIdOffset;
        commands.frameIdMask = candriver::kLargestStandardId;
        commands.type = QCanBusFrame::DataFrame;
        commands.format = QCanBusDevice::Filter::MatchBaseFormat;
        device_->setConfigurationParameter(QCanBusDevice::RawFilterKey,
                                           QVariant::fromValue(QList<QCanBusDevice::Filter>{commands}));
    }

    void Start() {
        QTimer::singleShot(kJoinTimeout, this, [this] {
            if (joined_) return;
            Complain("could not join " + bus_ + " within " + std::to_string(kJoinTimeout.count()) + " s");
            QCoreApplication::exit(kExitBus);
        });
        if (!device_->connectDevice()) {
            Complain("could not join " + bus_ + ": " + device_->errorString().toStdString());
            QTimer::singleShot(0, [] { QCoreApplication::exit(kExitBus); });
            return;
        }
        // Some plugins connect inside connectDevice and have said so already.
        if (device_->state() == QCanBusDevice::ConnectedState && !joined_) Joined();
    }

    void Stop() {
        stopping_ = true;
        deadline_.stop();
        if (device_->state() == QCanBusDevice::ConnectedState) device_->disconnectDevice();
        Say("tq5sim: stopped");
        QCoreApplication::exit(0);
    }

private:
    void Joined() {
        joined_ = true;
        const auto& options = receiver_.Options();
        Say("tq5sim: receiver at base " + Hex(options.baseId) + ", firmware " +
            std::to_string(options.firmwareVersion) + ", on " + bus_);
        receiver_.Advance(sim::Clock::now());
        Schedule();
    }

    void Lost() {
        if (lost_) return;
        lost_ = true;
        Complain("lost the bus " + bus_);
        QCoreApplication::exit(joined_ ? kExitBusLost : kExitBus);
    }

    void TakeFrames() {
        while (device_->framesAvailable() > 0) {
            const QCanBusFrame in = device_->readFrame();
            if (in.hasLocalEcho() || in.frameType() == QCanBusFrame::InvalidFrame) continue;
            const sim::Frame frame = candriver::FrameFromQt(in);
            candriver::TraceFrame(frame, candriver::Direction::Received);
            receiver_.OnFrame(frame, sim::Clock::now());  // which answers only its own kind of frame
        }
        Schedule();
    }

    void Send(const sim::Frame& frame) {
        if (!device_->writeFrame(candriver::FrameToQt(frame))) {
            Complain("frame " + Hex(frame.id) + " not sent: " + device_->errorString().toStdString());
            return;
        }
        candriver::TraceFrame(frame, candriver::Direction::Sent);
    }

    void Schedule() {
        if (!joined_ || stopping_) return;
        const auto next = receiver_.NextDeadline();
        if (next == sim::TimePoint::max()) {
            deadline_.stop();
            return;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - sim::Clock::now());
        deadline_.start(std::max(wait, std::chrono::milliseconds(0)));
    }

    const std::string bus_;
    QCanBusDevice* device_;
    sim::Receiver receiver_;
    QTimer deadline_;
    bool joined_ = false;
    bool stopping_ = false;
    bool lost_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.virtualcan.info=false"));
    candriver::KeepPluginMessages();
    Arguments parsed;
    candriver::BusSpec bus;
    try {
        parsed = ParseArguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
        if (parsed.help) {
            PrintHelp();
            return 0;
        }
        if (parsed.version) {
            Say(cmdline::VersionText(cmdline::Program::Tq5sim));
            return 0;
        }
        sim::ParseReceiverOptions(parsed.options);
        bus = candriver::ParseBus(parsed.bus);
        if (bus.simulated)
            throw std::invalid_argument("tq5sim joins a real bus; 'sim' is the driver's own in-process bus");
        candriver::StartTrace(parsed.trace, parsed.bus);
    } catch (const std::invalid_argument& e) {
        Complain(e.what());
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }

    if (bus.plugin == "socketcan") {
        if (const std::string trouble = candriver::NetworkInterfaceTrouble(bus.interface); !trouble.empty()) {
            Complain(candriver::InterfaceProblemText(bus.plugin, bus.interface, trouble));
            return kExitBus;
        }
    }
    const QString plugin = QString::fromStdString(bus.plugin);  // ChooseBus found it installed
    QString error;
    std::unique_ptr<QCanBusDevice> device(
        QCanBus::instance()->createDevice(plugin, QString::fromStdString(bus.interface), &error));
    if (!device || device->error() != QCanBusDevice::NoError) {
        if (device) error = device->errorString();
        Complain("could not create the " + parsed.bus + " device: " + error.toStdString());
        return kExitBus;
    }
    // As the driver does: a SocketCAN interface has the bitrate ip link gave it.
    if (parsed.bitrate > 0 && bus.plugin == "socketcan")
        Complain("the bitrate " + std::to_string(parsed.bitrate) + " is not applied to " + parsed.bus +
                 "; a SocketCAN interface has the bitrate that 'ip link set " + bus.interface +
                 " type can bitrate N' gave it");
    else if (parsed.bitrate > 0)
        device->setConfigurationParameter(QCanBusDevice::BitRateKey, parsed.bitrate);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sigPipe) != 0) {
        Complain("no signal pipe");
        return kExitBus;
    }
    SimulatedReceiver receiver(parsed, device.get());
    QSocketNotifier signalNotifier(sigPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &receiver, [&] {
        char byte;
        [[maybe_unused]] const auto got = ::read(sigPipe[0], &byte, 1);
        signalNotifier.setEnabled(false);
        receiver.Stop();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    receiver.Start();
    return app.exec();
}
