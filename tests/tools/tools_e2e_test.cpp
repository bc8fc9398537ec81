// tq5ctl processes against a tq5sim process on a virtualcan bus of this
// test's own; tq5sim, first on the port, hosts the bus server.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>

#include <string>

#include "link/crc16.h"
#include "tests/support/processes.h"

namespace {

using processtest::FreePort;
using processtest::HexLines;
using processtest::kStartMs;
using processtest::Result;

class Simulator {
public:
    Simulator(const QString& bus, const QStringList& extra) {
        process_.start(TQ5SIM_PATH, QStringList{"--can=" + bus} + extra);
    }
    ~Simulator() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kStartMs);
        }
    }

    // Its first line says it joined the bus.
    std::string WaitForBanner() {
        if (!process_.waitForStarted(kStartMs)) return "did not start";
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(kStartMs)) return "no banner: " + process_.readAllStandardError().toStdString();
        }
        return process_.readLine().trimmed().toStdString();
    }

    Result Stop() {
        process_.terminate();
        Result result;
        if (process_.waitForFinished(kStartMs) && process_.exitStatus() == QProcess::NormalExit)
            result.exitCode = process_.exitCode();
        result.out = process_.readAllStandardOutput().toStdString();
        result.err = process_.readAllStandardError().toStdString();
        return result;
    }

private:
    QProcess process_;
};

Result Control(const QString& bus, const QStringList& arguments) {
    return processtest::RunToEnd(TQ5CTL_PATH, QStringList{"--can=" + bus} + arguments);
}

QStringList HexWords(const std::vector<int>& bytes) {
    QStringList words;
    for (const int b : bytes) words << QString::asprintf("%02x", b);
    return words;
}

TEST(Tools, Tq5ctlTalksToTq5simOverVirtualcan) {
    const char* const bases[] = {"0xE4", "0x1E4", "0x4E4", "0x5E4"};
    for (const char* base : bases) {
        SCOPED_TRACE(base);
        const QString bus = processtest::VirtualBus(FreePort());
        Simulator sim(bus, {QString("--base=") + base, "--firmware=107", "--page=20:512",
                            "--options=info=Workshop unit 7"});
        ASSERT_EQ(sim.WaitForBanner(), "tq5sim: receiver at base " + std::string(base) + ", firmware 107, on " +
                                           bus.toStdString());

        const Result found = Control(bus, {"find"});
        EXPECT_EQ(found.exitCode, 0) << found.err;
        EXPECT_EQ(found.out, "receiver at base " + std::string(base) + "\n");

        if (std::string(base) == "0x4E4") {
            const Result version = Control(bus, {"version"});
            EXPECT_EQ(version.exitCode, 0) << version.err;
            EXPECT_EQ(version.out, "107\n");

            const QStringList at = {QString("--base=") + base};
            const Result size = Control(bus, at + QStringList{"size", "13"});
            EXPECT_EQ(size.out, "16\n") << size.err;
            const Result info = Control(bus, at + QStringList{"read", "13", "0", "16"});
            EXPECT_EQ(info.out, HexLines(std::vector<int>{'W', 'o', 'r', 'k', 's', 'h', 'o', 'p', ' ', 'u', 'n', 'i', 't', ' ', '7', 0}));

            const Result one = Control(bus, at + QStringList{"write", "20", "0x1FF", "A5"});
            EXPECT_EQ(one.exitCode, 0) << one.err;
            EXPECT_EQ(one.out, "wrote 1 bytes\n");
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

    // A receiver that never stops being busy: about ten seconds, then a plain error.
    Simulator busy(bus, {"--options=fault=busy:1000:forever"});
    ASSERT_NE(busy.WaitForBanner().find("tq5sim: receiver at base 0x4E4"), std::string::npos);
    const Result gaveUp = Control(bus, {"write", "7", "0", "01"});
    EXPECT_EQ(gaveUp.exitCode, 3);
    EXPECT_EQ(gaveUp.err, "Comms Error : The receiver stayed busy for 10 s (SendBuffer() - checking response header)\n");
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
