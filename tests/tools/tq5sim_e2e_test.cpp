// tq5sim on a virtualcan bus of the test's own: tq5ctl talks to it, finds
// every receiver on the bus, two sends at once take turns, and a bus whose
// host ends is joined again.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/crc16.h"
#include "link/configfile.h"
#include "tests/support/isolatedhome.h"
#include "tests/support/processes.h"
#include "tests/tools/toolstest.h"

namespace {

using processtest::FreePort;
using processtest::HexLines;
using processtest::Result;
using toolstest::Control;
using toolstest::HexWords;
using toolstest::ReadFile;
using toolstest::Simulator;
using toolstest::WriteFile;

TEST(Tools, Tq5ctlTalksToTq5simOverVirtualcan) {
    const char* const bases[] = {"0xE4", "0x1E4", "0x4E4", "0x5E4"};
    for (const char* base : bases) {
        SCOPED_TRACE(base);
        const QString bus = processtest::VirtualBus(FreePort());
        // A padded page number is decimal: 020 is the page 20 read below.
        Simulator sim(
            bus, {QString("--base=") + base, "--firmware=107", "--page=020:512", "--options=info=Workshop unit 7"});
        ASSERT_EQ(sim.WaitForBanner(),
                  "tq5sim: receiver at base " + std::string(base) + ", firmware 107, on " + bus.toStdString());

        const Result found = Control(bus, {"find"});
        EXPECT_EQ(found.exitCode, 0) << found.err;
        EXPECT_EQ(found.out, "receiver at base " + std::string(base) + " (firmware 107, Workshop unit 7)\n");

        if (std::string(base) == "0x4E4") {
            const Result version = Control(bus, {"version"});
            EXPECT_EQ(version.exitCode, 0) << version.err;
            EXPECT_EQ(version.out, "107\n");

            const QStringList at = {QString("--base=") + base};
            const Result size = Control(bus, at + QStringList{"size", "13"});
            EXPECT_EQ(size.out, "16\n") << size.err;
            const Result info = Control(bus, at + QStringList{"read", "13", "0", "16"});
            EXPECT_EQ(info.out, HexLines(std::vector<int>{'W', 'o', 'r', 'k', 's', 'h', 'o', 'p', ' ', 'u', 'n', 'i',
                                                          't', ' ', '7', 0}));

            const Result one = Control(bus, at + QStringList{"write", "20", "0x1FF", "A5"});
            EXPECT_EQ(one.exitCode, 0) << one.err;
            EXPECT_EQ(one.out, "wrote 1 byte\n");
            EXPECT_EQ(Control(bus, at + QStringList{"read", "20", "511", "1"}).out, "A5\n");

            std::vector<int> block(300);
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int>((i * 7 + 3) % 256);
            const Result written = Control(bus, at + QStringList{"write", "20", "100"} + HexWords(block));
            EXPECT_EQ(written.exitCode, 0) << written.err;
            EXPECT_EQ(written.out, "wrote 300 bytes\n");
            const Result read = Control(bus, at + QStringList{"read", "20", "100", "300"});
            EXPECT_EQ(read.exitCode, 0) << read.err;
            EXPECT_EQ(read.out, HexLines(block));

            const Result bad = Control(bus, at + QStringList{"read", "99", "0", "1"});
            EXPECT_EQ(bad.exitCode, 3);
            EXPECT_EQ(bad.out, "");
            EXPECT_EQ(bad.err, "Comms Error : Bad Page (ReadBuffer() - checking response header [NAK])\n");
        }

        const Result stopped = sim.Stop();
        EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
        EXPECT_NE(stopped.out.find("tq5sim: stopped"), std::string::npos) << stopped.out;
        if (std::string(base) == "0x4E4") {
            EXPECT_NE(stopped.out.find("write page 20 @356 len 44"), std::string::npos) << "the third chunk\n"
                                                                                        << stopped.out;
        }
    }
}

TEST(Tools, BusyRepliesOfTq5simAreWaitedOutThenReportedPlainly) {
    const QString bus = processtest::VirtualBus(FreePort());
    // Eight busy replies 20 ms apart before every reply: each reply waits
    // behind them longer than one receive time-out.
    Simulator sim(bus, {"--options=fault=busy:8:forever"});
    ASSERT_NE(sim.WaitForBanner().find("tq5sim: receiver at base 0x4E4"), std::string::npos);
    std::vector<int> data(26);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int>(i * 11 + 1) % 256;
    const Result written = Control(bus, QStringList{"write", "7", "0"} + HexWords(data));
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(written.out, "wrote 26 bytes\n");
    const Result read = Control(bus, {"read", "7", "0", "26"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, HexLines(data));
    EXPECT_EQ(sim.Stop().exitCode, 0);

    // A receiver that never stops being busy: about ten seconds, then a plain
    // error, at the firmware read that comes before any write.
    Simulator busy(bus, {"--options=fault=busy:1000:forever"});
    ASSERT_NE(busy.WaitForBanner().find("tq5sim: receiver at base 0x4E4"), std::string::npos);
    const Result gaveUp = Control(bus, {"write", "7", "0", "01"});
    EXPECT_EQ(gaveUp.exitCode, 3);
    EXPECT_EQ(gaveUp.err,
              "Comms Error : The receiver stayed busy for 10 s (ReadBuffer() - checking response header)\n"
              "The receiver's firmware could not be read first; nothing was written.\n");
}

TEST(Tools, DataThatLooksLikeACommandHeaderIsWrittenIntact) {
    const QString bus = processtest::VirtualBus(FreePort());
    Simulator sim(bus, {});
    ASSERT_NE(sim.WaitForBanner().find("tq5sim: receiver at base 0x4E4"), std::string::npos);
    // The command header of a read of the configuration page, sequence 2.
    std::uint8_t header[8] = {0x20, 10, 0, 0, 0, 59, 0, 0};
    const std::uint16_t crc = tq5::Crc16(header, 6);
    header[6] = static_cast<std::uint8_t>(crc >> 8);
    header[7] = static_cast<std::uint8_t>(crc & 0xFF);
    const std::vector<int> data(header, header + 8);
    const Result written = Control(bus, QStringList{"write", "7", "0"} + HexWords(data));
    EXPECT_EQ(written.exitCode, 0) << written.err;
    const Result read = Control(bus, {"read", "7", "0", "8"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, HexLines(data));
}

// tq5sim's status tells a bus it never joined (2) from one it lost (3); its
// words name the bus and the reason. A virtualcan bus whose host ends is
// joined again, the receiver as it was; lost is one nobody hosts again.
TEST(Tools, Tq5simTellsABusItCouldNotJoinFromOneItLost) {
    const Result missing = processtest::RunToEnd(TQ5SIM_PATH, {"--can=socketcan:tq5none0"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("socketcan:tq5none0 cannot be used: No such device"), std::string::npos) << missing.err;

    const QString bus = processtest::VirtualBus(FreePort());
    Simulator host(bus, {"--base=0x1E4"});
    ASSERT_NE(host.WaitForBanner().find("receiver at base 0x1E4"), std::string::npos);
    // Two clients, who then race to host the bus; the first with a page to find again.
    Simulator client(bus, {"--page=20:4"});
    ASSERT_NE(client.WaitForBanner().find("receiver at base 0x4E4"), std::string::npos);
    Simulator other(bus, {"--base=0x5E4"});
    ASSERT_NE(other.WaitForBanner().find("receiver at base 0x5E4"), std::string::npos);
    ASSERT_EQ(Control(bus, {"--base=0x4E4", "write", "20", "3", "A5"}).exitCode, 0);
    EXPECT_EQ(host.Stop().exitCode, 0);  // the bus's virtualcan server goes with it
    const std::string rejoined = "tq5sim: the bus's host went away; rejoined " + bus.toStdString();
    EXPECT_EQ(client.WaitForLineWith("tq5sim: "), rejoined);
    EXPECT_EQ(other.WaitForLineWith("tq5sim: "), rejoined);
    const Result found = Control(bus, {"find"});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(found.out,
              "receiver at base 0x4E4 (firmware 105, TQ5 Beacon Receiver (simulated))\n"
              "receiver at base 0x5E4 (firmware 105, TQ5 Beacon Receiver (simulated))\n");
    EXPECT_EQ(Control(bus, {"--base=0x4E4", "read", "20", "0", "4"}).out, "00 00 00 A5\n") << "the same receiver";
    const Result stopped = client.Stop();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_EQ(stopped.err, "");

    // 0.0.0.0 is this machine, but a bus of that address only ever joins:
    // once its host ends, nobody hosts it again.
    const int port = FreePort();
    Simulator last(processtest::VirtualBus(port), {"--base=0x1E4"});
    ASSERT_NE(last.WaitForBanner().find("receiver at base 0x1E4"), std::string::npos);
    Simulator joiner(QString("virtualcan:tcp://0.0.0.0:%1/can0").arg(port), {});
    ASSERT_NE(joiner.WaitForBanner().find("receiver at base 0x4E4"), std::string::npos);
    EXPECT_EQ(last.Stop().exitCode, 0);
    const Result lost = joiner.WaitForEnd();
    EXPECT_EQ(lost.exitCode, 3);
    EXPECT_EQ(lost.out.find("rejoined"), std::string::npos) << lost.out;
    EXPECT_NE(lost.err.find("tq5sim: lost the bus and could not join it again within 3 s. The CAN interface "
                            "virtualcan:tcp://0.0.0.0:" +
                            std::to_string(port) + "/can0 cannot be used: "),
              std::string::npos)
        << lost.err;
}

// Whether a program listens on the loopback port, asked until one does.
bool SomeoneListensOn(int port) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(processtest::kStartMs);
    do {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        if (probe.waitForConnected(processtest::kStartMs)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < giveUp);
    return false;
}

// A program other than tq5sim hosts the bus, as the window does: its end
// leaves the receiver on the bus.
TEST(Tools, Tq5simStaysOnTheBusWhenTheProgramThatHostedItEnds) {
    const int port = FreePort();
    const QString bus = processtest::VirtualBus(port);
    QProcess waiting;  // first on the port: the host, until it hears a receiver
    waiting.start(TQ5CTL_PATH, {"--can=" + bus, "--no-history", "wait", "--timeout=60"});
    ASSERT_TRUE(waiting.waitForStarted(processtest::kStartMs));
    ASSERT_TRUE(SomeoneListensOn(port)) << waiting.readAllStandardError().toStdString();
    Simulator sim(bus, {});
    ASSERT_NE(sim.WaitForBanner().find("receiver at base 0x4E4"), std::string::npos);
    ASSERT_TRUE(waiting.waitForFinished(processtest::kRunMs));
    EXPECT_EQ(waiting.exitCode(), 0) << waiting.readAllStandardError().toStdString();
    EXPECT_EQ(waiting.readAllStandardOutput().toStdString(), "0x4E4\n");
    EXPECT_EQ(sim.WaitForLineWith("tq5sim: "), "tq5sim: the bus's host went away; rejoined " + bus.toStdString());
    const Result found = Control(bus, {"find"});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(found.out, "receiver at base 0x4E4 (firmware 105, TQ5 Beacon Receiver (simulated))\n");
    EXPECT_EQ(sim.Stop().exitCode, 0);
}

TEST(Tools, FindNamesEveryReceiverOnTheBus) {
    const QString bus = processtest::VirtualBus(FreePort());
    Simulator first(bus, {"--base=0x1E4"});
    ASSERT_EQ(first.WaitForBanner(), "tq5sim: receiver at base 0x1E4, firmware 105, on " + bus.toStdString());
    Simulator second(bus, {"--base", "0x4E4"});
    ASSERT_EQ(second.WaitForBanner(), "tq5sim: receiver at base 0x4E4, firmware 105, on " + bus.toStdString());

    const Result found = Control(bus, {"find"});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(found.out,
              "receiver at base 0x1E4 (firmware 105, TQ5 Beacon Receiver (simulated))\n"
              "receiver at base 0x4E4 (firmware 105, TQ5 Beacon Receiver (simulated))\n");
    // Right after a command the receiver is silent for a second: --base listens as long.
    ASSERT_EQ(Control(bus, {"--base=0x4E4", "version"}).exitCode, 0);
    const Result there = Control(bus, {"find", "--base=0x4E4"});
    EXPECT_EQ(there.exitCode, 0) << there.err;
    EXPECT_EQ(there.out, "receiver at base 0x4E4 (firmware 105, TQ5 Beacon Receiver (simulated))\n");
    // Any other command needs --base when more than one answers: both are
    // named and nothing is written.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("two.json");
    WriteFile(file, "{\"output\": \"switched\", \"mode\": 14, \"id\": 31, \"pairs\": []}");
    const Result refused = Control(bus, {"send", file});
    EXPECT_EQ(refused.exitCode, 7);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "More than one receiver answers: 0x1E4 (firmware 105), 0x4E4 (firmware 105).\n"
              "Choose one with --base (e.g. --base=0x1E4); nothing was read or written.\n");
    const Result sent = Control(bus, {"--base=0x4E4", "send", file});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(first.Stop().out.find("write page"), std::string::npos) << "the receiver not chosen was written";
    EXPECT_NE(second.Stop().out.find("write page 10"), std::string::npos);
}

// The times of the first and the last frame a trace shows sent.
std::pair<double, double> SendingTimes(const std::string& trace) {
    std::pair<double, double> times{0, 0};
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (!line.ends_with(" T")) continue;
        const double at = std::stod(line.substr(1));
        if (times.first == 0) times.first = at;
        times.second = at;
    }
    return times;
}

// Two scripts on one machine and bus: the second waits for the first, both
// end, and the receiver holds one of the two blocks exactly.
TEST(Tools, TwoSendsAtOnceTakeTurns) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString bus = processtest::VirtualBus(FreePort());
    Simulator sim(bus, {"--base=0x4E4", "--options=store-delay=300"});
    ASSERT_EQ(sim.WaitForBanner(), "tq5sim: receiver at base 0x4E4, firmware 105, on " + bus.toStdString());

    const std::string texts[] = {"{\"output\": \"switched\", \"mode\": 3, \"id\": 7, \"pairs\": []}",
                                 "{\"output\": \"switched\", \"mode\": 14, \"id\": 31, \"pairs\": []}"};
    QProcess senders[2];
    QString traces[2];
    for (int i = 0; i < 2; ++i) {
        const QString file = folder.filePath(QString("send-%1.json").arg(i));
        WriteFile(file, texts[i]);
        traces[i] = folder.filePath(QString("send-%1.log").arg(i));
        senders[i].start(TQ5CTL_PATH, {"--can=" + bus, "--base=0x4E4", "--trace=" + traces[i], "send", file});
    }
    for (QProcess& sender : senders) {
        ASSERT_TRUE(sender.waitForFinished(processtest::kRunMs));
        EXPECT_EQ(sender.exitCode(), 0) << sender.readAllStandardError().toStdString();
    }
    const auto one = SendingTimes(ReadFile(traces[0]));
    const auto two = SendingTimes(ReadFile(traces[1]));
    EXPECT_TRUE(one.second < two.first || two.second < one.first)
        << "the two sends overlapped: " << one.first << "-" << one.second << " and " << two.first << "-" << two.second;

    const Result ee = Control(bus, {"--base=0x4E4", "read", "10", "0", "59"});
    ASSERT_EQ(ee.exitCode, 0) << ee.err;
    std::vector<std::string> sealed;
    for (const std::string& text : texts) {
        TQ5::CONFIG block = TQ5::ParseConfigFile(text, "send");
        TQ5::SealConfig(block);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&block);
        sealed.push_back(HexLines(std::vector<std::uint8_t>(bytes, bytes + sizeof block)));
    }
    EXPECT_TRUE(ee.out == sealed[0] || ee.out == sealed[1]) << ee.out;
}

}  // namespace

int main(int argc, char** argv) { return tq5test::RunTestsInAHomeOfTheirOwn(argc, argv); }
