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
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/candriver/driver.h"
#include "platform/candriver/qtbus.h"
#include "platform/candriver/trace.h"
#include "platform/candriver/wakequeue.h"
#include "platform/cmdline/cmdline.h"
#include "platform/cmdline/stopsignals.h"
#include "platform/cmdline/runtimefolder.h"
#include "protocol/numbers.h"
#include "sim/receiver.h"

namespace {

constexpr int kExitUsage = 1;
// Also returned when the signal socket pair can't be made and for a std::exception caught after
// the arguments have passed, so it covers more than a failed join.
constexpr int kExitBus = 2;
constexpr int kExitBusLost = 3;
constexpr std::chrono::seconds kJoinTimeout{3};

// Printed in two places: as the head of the help text on stdout, and after the error message on
// stderr when the arguments are wrong.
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
        "The first program on a virtualcan port hosts the bus; when it ends, the\n"
        "others join again and one of them hosts it. tq5sim then says it rejoined\n"
        "and keeps its receiver (pages, configuration) as it was.\n"
        "\n"
        "Example (the first program on a virtualcan port hosts its server):\n"
        "  $ tq5sim --can=virtualcan:tcp://127.0.0.1:35468/can0 --base=0x4E4 > sim.log &\n"
        "  $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 version\n"
        "  105\n"
        "  $ cat sim.log\n"
        "  tq5sim: receiver at base 0x4E4, firmware 105, on virtualcan:tcp://127.0.0.1:35468/can0\n"
        "  11:31:54.109 read page 2 @0 len 2\n"
        "\n"
        "'tq5ctl buses' lists the plugins and interfaces as --can= texts.\n"
        "\n"
        "Exit status: 0 stopped by SIGINT or SIGTERM, 1 usage (also a bus whose plugin\n"
        "is not installed), 2 bus not joined, 3 bus lost (a virtualcan bus: not\n"
        "joined again within 3 s).\n",
        kUsage, sim::ReceiverOptionsHelp().c_str());
}

// Flushes after each line because stdout is block-buffered when it goes to a pipe or file, and a
// reader there would otherwise see the exchanges late.
void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void Complain(const std::string& line) { std::fprintf(stderr, "tq5sim: %s\n", line.c_str()); }

// The longest result, 0xFFFFFFFF, takes 10 characters and a terminator, so 16 bytes are enough.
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
    int bitrate = 0;        // 0: the plugin's own
    // Page number and size in bytes, in command-line order. A page given twice stays in the list
    // twice.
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
    // Returns before the other arguments are looked at, so --help works beside a malformed --page.
    // The bus and options are then still empty, which is why main tests these two flags first.
    if (parsed.help || parsed.version) return parsed;
    if (!line.operands.empty()) throw std::invalid_argument("unknown argument '" + line.operands.front() + "'");
    for (const std::string& pageSize : line.Values("page")) {
        // Splits at the first colon: "20:512" gives page 20 and size 512. The whole option text
        // goes into the error message, so the user sees which of several --page arguments was
        // wrong.
        const auto colon = pageSize.find(':');
        if (colon == std::string::npos) throw std::invalid_argument("--page needs PAGE:SIZE, not '" + pageSize + "'");
        const std::string option = "--page=" + pageSize;
        const auto page = tq5::ParseNumber(pageSize.substr(0, colon), 0, 255, "the page of " + option);
        const auto size = tq5::ParseNumber(pageSize.substr(colon + 1), 0, 0x10000, "the size of " + option);
        parsed.pages.emplace_back(static_cast<int>(page), static_cast<int>(size));
    }
    parsed.options = line.Value("options");
    // Joined on with a comma even when --options is absent: --base=0x4E4 alone gives
    // ",base=0x4E4", so the option parser has to accept an empty first item.
    if (line.Has("base")) parsed.options += ",base=" + line.Value("base");
    if (line.Has("firmware")) parsed.options += ",firmware=" + line.Value("firmware");
    // The bus, trace and bit rate are taken from the merged driver settings, not straight from the
    // line, because they may also come from outside the command line.
    const candriver::DriverSettings settings = candriver::LoadDriverSettings(cmdline::DriverArguments(line));
    parsed.bus = settings.bus;
    parsed.trace = settings.trace;
    parsed.traceAll = settings.traceAll;
    parsed.bitrate = settings.bitrate;
    return parsed;
}

// What the bus brings, from the CAN I/O thread to the receiver's thread.
class BusInbox : public candriver::FrameSink {
public:
    struct Event {
        enum class Kind { Frame, Lost, Back } kind;
        sim::Frame frame;
    };

    int WakeFd() const { return events_.Fd(); }
    std::deque<Event> Take() { return events_.Take(); }

    void Push(const sim::Frame& frame) override { events_.Push({Event::Kind::Frame, frame}); }
    void Fail(std::uint32_t code) override {
        // Bus-off and the like are traced; the receiver goes on as a real one would.
        if (code == candriver::kErrCableNotConnected) events_.Push({Event::Kind::Lost, {}});
    }
    void Recover(std::uint32_t code) override {
        if (code == candriver::kErrCableNotConnected) events_.Push({Event::Kind::Back, {}});
    }
    void Note(candriver::Condition) override {}

private:
    candriver::WakeQueue<Event> events_;
};

class SimulatedReceiver : public QObject {
public:
    SimulatedReceiver(const Arguments& args, const candriver::BusSpec& bus)
        : bus_(args.bus),
          // The driver keeps trying a lost virtualcan bus: it joins whoever
          // hosts it now, or hosts it itself.
          rejoins_(bus.plugin == "virtualcan"),
          receiver_(sim::ParseReceiverOptions(args.options)),
          inbox_(std::make_shared<BusInbox>()),
          // The kernel (where the plugin can filter) passes only the 11-bit
          // data frames of the command identifier, so other nodes' traffic
          // never reaches this process.
          device_(bus.plugin, bus.interface, args.bitrate, inbox_, kJoinTimeout,
                  args.traceAll ? std::set<std::uint32_t>{}
                                : std::set<std::uint32_t>{receiver_.BaseId() + sim::kCommandIdOffset}),
          inboxNotifier_(inbox_->WakeFd(), QSocketNotifier::Read) {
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
        connect(&inboxNotifier_, &QSocketNotifier::activated, this, &SimulatedReceiver::TakeEvents);
        rejoinLimit_.setSingleShot(true);
        connect(&rejoinLimit_, &QTimer::timeout, this, [this] { Lost(); });
    }

    // False when the bus could not be joined (said why).
    bool Join() {
        // Zero means joined. If the device has no text for the failure, a general message with the
        // 3 s limit is used.
        if (device_.Open(kJoinTimeout) != 0) {
            const std::string problem = device_.Problem();
            Complain(problem.empty()
                         ? "could not join " + bus_ + " within " + std::to_string(kJoinTimeout.count()) + " s"
                         : problem);
            return false;
        }
        // Must be set before the Schedule call below, which does nothing until the bus is joined.
        joined_ = true;
        const auto& options = receiver_.Options();
        Say("tq5sim: receiver at base " + Hex(options.baseId) + ", firmware " +
            std::to_string(options.firmwareVersion) + ", on " + bus_);
        receiver_.Advance(sim::Clock::now());
        Schedule();
        return true;
    }

    void Stop() {
        stopping_ = true;
        deadline_.stop();
        rejoinLimit_.stop();
        Say("tq5sim: stopped");
        QCoreApplication::exit(0);
    }

private:
    void TakeEvents() {
        for (const BusInbox::Event& event : inbox_->Take()) {
            if (stopping_ || lost_) return;
            if (event.kind == BusInbox::Event::Kind::Lost) {
                if (!rejoins_) {
                    Lost();
                    return;
                }
                Rejoin();
                continue;
            }
            if (event.kind == BusInbox::Event::Kind::Back) {
                Rejoined();
                continue;
            }
            receiver_.OnFrame(event.frame, sim::Clock::now());  // which answers only its own kind of frame
        }
        Schedule();
    }

    // The same receiver waits, its pages and configuration kept, while the
    // driver joins the bus again; each failed attempt is another loss.
    void Rejoin() {
        if (rejoinLimit_.isActive()) return;
        deadline_.stop();
        rejoinLimit_.start(kJoinTimeout);
    }

    // The driver says so at the first connection too; only a rejoin is told.
    void Rejoined() {
        if (!rejoinLimit_.isActive()) return;
        rejoinLimit_.stop();
        Say("tq5sim: the bus's host went away; rejoined " + bus_);
        receiver_.Advance(sim::Clock::now());
    }

    // After a rejoin that did not come, the driver's problem is that of its last attempt.
    void Lost() {
        lost_ = true;
        const std::string problem = device_.Problem();
        if (!rejoins_) {
            Complain(problem.empty() ? "lost the bus " + bus_ : "lost the bus. " + problem);
        } else {
            const std::string lost =
                "lost the bus and could not join it again within " + std::to_string(kJoinTimeout.count()) + " s";
            Complain(problem.empty() ? lost + ": " + bus_ : lost + ". " + problem);
        }
        QCoreApplication::exit(kExitBusLost);
    }

    void Send(const sim::Frame& frame) {
        const std::uint32_t result = device_.Send(frame);
        // virtualcan refuses a frame only once the bus is gone; the loss, on
        // its way, tells that and the rejoin.
        if (result == candriver::kErrCableNotConnected && rejoins_) return;
        if (result != 0) {
            const std::string problem = device_.Problem();
            Complain("frame " + Hex(frame.id) + " not sent" + (problem.empty() ? std::string() : ": " + problem));
        }
    }

    void Schedule() {
        if (!joined_ || stopping_ || rejoinLimit_.isActive()) return;
        const auto next = receiver_.NextDeadline();
        if (next == sim::TimePoint::max()) {
            deadline_.stop();
            return;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - sim::Clock::now());
        deadline_.start(std::max(wait, std::chrono::milliseconds(0)));
    }

    const std::string bus_;
    const bool rejoins_;
    sim::Receiver receiver_;
    const std::shared_ptr<BusInbox> inbox_;
    candriver::QtBus device_;
    QSocketNotifier inboxNotifier_;
    QTimer deadline_;
    QTimer rejoinLimit_;  // runs while the bus is joined again
    bool joined_ = false;
    bool stopping_ = false;
    bool lost_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    // Until the receiver is on the bus, a signal ends the program as it would
    // by default; from then on it stops the receiver on its own thread.
    std::atomic<SimulatedReceiver*> stopTarget{nullptr};
    const cmdline::StopSignals stopSignals([&stopTarget](int signal) {
        SimulatedReceiver* receiver = stopTarget.exchange(nullptr);
        if (!receiver) std::_Exit(128 + signal);
        QMetaObject::invokeMethod(
            receiver, [receiver] { receiver->Stop(); }, Qt::QueuedConnection);
    });
    cmdline::UsePrivateRuntimeFolder();  // the same bus lock folder as the other programs
    QCoreApplication app(argc, argv);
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

    // Whatever goes wrong from here on ends the program with its text, not
    // with an abort.
    try {
        SimulatedReceiver receiver(parsed, bus);
        stopTarget = &receiver;
        if (!receiver.Join()) {
            stopTarget = nullptr;
            return kExitBus;
        }
        const int status = app.exec();
        stopTarget = nullptr;
        return status;
    } catch (const std::exception& e) {
        Complain(e.what());
        return kExitBus;
    }
}
