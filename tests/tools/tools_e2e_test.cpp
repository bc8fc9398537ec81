// tq5ctl processes against a tq5sim process on a virtualcan bus of this
// test's own; tq5sim, first on the port, hosts the bus server.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <regex>
#include <thread>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "protocol/crc16.h"
#include "link/configfile.h"
#include "tests/support/isolatedhome.h"
#include "tests/support/processes.h"

namespace {

using processtest::FreePort;
using processtest::HexLines;
using processtest::kStartMs;
using processtest::Result;

// Owns one tq5sim process. A test that checks its log or status calls Stop or WaitForEnd, which
// collect both; a test that leaves early relies on the destructor, so that no simulator stays
// behind on the port.
class Simulator {
public:
    Simulator(const QString& bus, const QStringList& extra) {
        // start returns before the process runs, and well before it has joined the bus.
        // WaitForBanner has to come before the first command, or tq5ctl could reach the port first
        // and host the server itself.
        process_.start(TQ5SIM_PATH, QStringList{"--can=" + bus} + extra);
    }
    ~Simulator() {
        // After Stop or WaitForEnd the process is normally gone and nothing is left to do.
        // Otherwise it is killed outright, as nobody will read its output any more, and waited for
        // so that QProcess is not destroyed while it runs.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kStartMs);
        }
    }

    // Its first line says it joined the bus.
    std::string WaitForBanner() {
        // A failure comes back as text that no expected banner equals, so the caller's comparison
        // fails and prints the reason beside what it wanted.
        if (!process_.waitForStarted(kStartMs)) return "did not start";
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(kStartMs))
                return "no banner: " + process_.readAllStandardError().toStdString();
        }
        // Reading the line takes it out of the buffer: the output that Stop returns later starts
        // after the banner.
        return process_.readLine().trimmed().toStdString();
    }

    Result Stop() {
        // terminate asks politely (SIGTERM), which lets the simulator write its last lines and
        // give a status of its own, where kill would leave neither.
        process_.terminate();
        return WaitForEnd();
    }

    // Its end, when it stops by itself (or was told to).
    Result WaitForEnd() {
        Result result;
        // The exit code is filled in only after a normal end. After a time-out or a crash the
        // result keeps its default code, while the output gathered so far is still returned for
        // the failure message.
        if (process_.waitForFinished(kStartMs) && process_.exitStatus() == QProcess::NormalExit)
            result.exitCode = process_.exitCode();
        result.out = process_.readAllStandardOutput().toStdString();
        result.err = process_.readAllStandardError().toStdString();
        return result;
    }

private:
    QProcess process_;
};

// Puts the bus before the caller's arguments, so that each call names just its command and
// options, and waits until tq5ctl has ended.
Result Control(const QString& bus, const QStringList& arguments) {
    return processtest::RunToEnd(TQ5CTL_PATH, QStringList{"--can=" + bus} + arguments);
}

// Two digits per byte and one argument per byte, as the write command takes them here: 10 becomes
// "0a". The values are expected to be 0 to 255.
QStringList HexWords(const std::vector<int>& bytes) {
    QStringList words;
    for (const int b : bytes) words << QString::asprintf("%02x", b);
    return words;
}

TEST(Tools, Tq5ctlTalksToTq5simOverVirtualcan) {
    const char* const bases[] = {"0xE4", "0x1E4", "0x4E4", "0x5E4"};
    for (const char* base : bases) {
        SCOPED_TRACE(base);
        // Each base gets a port of its own, so a receiver of the round before cannot be heard in
        // this one.
        const QString bus = processtest::VirtualBus(FreePort());
        // A padded page number is decimal: 020 is the page 20 read below.
        Simulator sim(
            bus, {QString("--base=") + base, "--firmware=107", "--page=020:512", "--options=info=Workshop unit 7"});
        ASSERT_EQ(sim.WaitForBanner(),
                  "tq5sim: receiver at base " + std::string(base) + ", firmware 107, on " + bus.toStdString());

        const Result found = Control(bus, {"find"});
        EXPECT_EQ(found.exitCode, 0) << found.err;
        EXPECT_EQ(found.out, "receiver at base " + std::string(base) + " (firmware 107, Workshop unit 7)\n");

        // Finding is checked for every base; the reads and writes below run against one receiver
        // only. The same condition guards the check of the write log after the simulator has
        // stopped.
        if (std::string(base) == "0x4E4") {
            const Result version = Control(bus, {"version"});
            EXPECT_EQ(version.exitCode, 0) << version.err;
            EXPECT_EQ(version.out, "107\n");

            const QStringList at = {QString("--base=") + base};
            // "Workshop unit 7" has 15 characters, and with the zero byte that ends it the page is
            // 16 bytes long; the read below asks for just those 16.
            const Result size = Control(bus, at + QStringList{"size", "13"});
            EXPECT_EQ(size.out, "16\n") << size.err;
            const Result info = Control(bus, at + QStringList{"read", "13", "0", "16"});
            EXPECT_EQ(info.out, HexLines(std::vector<int>{'W', 'o', 'r', 'k', 's', 'h', 'o', 'p', ' ', 'u', 'n', 'i',
                                                          't', ' ', '7', 0}));

            // The page was made 512 bytes long, so 0x1FF (511) is its last byte. It is written
            // with a hexadecimal offset and read back with a decimal one, which checks both
            // notations against each other.
            const Result one = Control(bus, at + QStringList{"write", "20", "0x1FF", "A5"});
            EXPECT_EQ(one.exitCode, 0) << one.err;
            EXPECT_EQ(one.out, "wrote 1 byte\n");
            EXPECT_EQ(Control(bus, at + QStringList{"read", "20", "511", "1"}).out, "A5\n");

            std::vector<int> block(300);
            // The step of 7 has no factor in common with 256, so a value comes back only after 256
            // bytes. A chunk stored at a wrong offset or in the wrong order would therefore read
            // back differently. The first values are 3, 10 and 17.
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int>((i * 7 + 3) % 256);
            const Result written = Control(bus, at + QStringList{"write", "20", "100"} + HexWords(block));
            EXPECT_EQ(written.exitCode, 0) << written.err;
            EXPECT_EQ(written.out, "wrote 300 bytes\n");
            const Result read = Control(bus, at + QStringList{"read", "20", "100", "300"});
            EXPECT_EQ(read.exitCode, 0) << read.err;
            EXPECT_EQ(read.out, HexLines(block));

            const Result bad = Control(bus, at + QStringList{"read", "99", "0", "1"});
            // The receiver's refusal gives status 3, and the text goes to standard error alone, so
            // a script that captures the bytes gets an empty string.
            EXPECT_EQ(bad.exitCode, 3);
            EXPECT_EQ(bad.out, "");
            EXPECT_EQ(bad.err, "Comms Error : Bad Page (ReadBuffer() - checking response header [NAK])\n");
        }

        const Result stopped = sim.Stop();
        EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
        EXPECT_NE(stopped.out.find("tq5sim: stopped"), std::string::npos) << stopped.out;
        if (std::string(base) == "0x4E4") {
            // The 300 bytes start at offset 100. Two chunks have carried 256 of them when the
            // third begins, so it starts at 100 + 256 = 356 and holds the remaining 300 - 256 =
            // 44.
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
    // Each reply of this write and of the read after it comes about 8 x 20 = 160 ms late. With the
    // data compared afterwards, the test shows that the waiting neither loses nor doubles a chunk.
    const Result written = Control(bus, QStringList{"write", "7", "0"} + HexWords(data));
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(written.out, "wrote 26 bytes\n");
    const Result read = Control(bus, {"read", "7", "0", "26"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, HexLines(data));
    // The first simulator must be off the bus before the second starts: both use base 0x4E4, and
    // two receivers there would answer the same command.
    EXPECT_EQ(sim.Stop().exitCode, 0);

    // A receiver that never stops being busy: about ten seconds, then a plain
    // error, at the firmware read that comes before any write.
    Simulator busy(bus, {"--options=fault=busy:1000:forever"});
    ASSERT_NE(busy.WaitForBanner().find("tq5sim: receiver at base 0x4E4"), std::string::npos);
    // At 20 ms each, 1000 busy replies would last some 20 s, longer than the 10 s after which
    // tq5ctl gives up. The wait ends in the error and not in a late success.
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
    // The CRC covers the six bytes before it and is stored high byte first. With it the eight data
    // bytes are a complete, valid header, so a receiver that took them for a command would find
    // nothing wrong with them.
    const std::uint16_t crc = tq5::Crc16(header, 6);
    header[6] = static_cast<std::uint8_t>(crc >> 8);
    header[7] = static_cast<std::uint8_t>(crc & 0xFF);
    const std::vector<int> data(header, header + 8);
    const Result written = Control(bus, QStringList{"write", "7", "0"} + HexWords(data));
    EXPECT_EQ(written.exitCode, 0) << written.err;
    const Result read = Control(bus, {"read", "7", "0", "8"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    // Had the receiver answered the bytes as a command instead of storing them, page 7 would not
    // hold them now.
    EXPECT_EQ(read.out, HexLines(data));
}

// A file that does not exist yet reads as an empty string. The loops that poll a trace depend on
// it, since they may look before tq5ctl has created the file.
std::string ReadFile(const QString& path) {
    std::ifstream in(path.toStdString());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The stream is a temporary, closed when the statement ends, so a
// process started afterwards reads the complete text.
void WriteFile(const QString& path, const std::string& text) { std::ofstream(path.toStdString()) << text; }

// A newline at the very end adds no empty line, and an empty text gives no lines at all: "a\nb\n"
// gives two. The counts in the tests are based on this.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// can-utils' log2asc turns each trace line it understands into one frame line.
void ExpectLog2ascReadsEveryLine(const QString& trace, const std::string& interface) {
    // can-utils is optional on the machine: without log2asc this check is left out with a note,
    // and the test that called it goes on.
    const QString log2asc = QStandardPaths::findExecutable("log2asc");
    if (log2asc.isEmpty()) {
        std::printf("log2asc not installed: the trace is not checked with can-utils\n");
        return;
    }
    const Result converted = processtest::RunToEnd(log2asc, {"-I", trace, QString::fromStdString(interface)});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    int frames = 0;
    // A data frame's line in the converted text has a " d " column, and each such line adds one.
    // If log2asc skipped a trace line it did not understand, the sum would fall below the number
    // of lines in the trace.
    for (const std::string& line : Lines(converted.out)) frames += line.find(" d ") != std::string::npos;
    EXPECT_EQ(frames, static_cast<int>(Lines(ReadFile(trace)).size())) << converted.out;
}

// tq5sim's status tells a bus it never joined (2) from one it lost (3); its
// words name the bus and the reason.
TEST(Tools, Tq5simTellsABusItCouldNotJoinFromOneItLost) {
    // No interface of this name exists, so the simulator ends at once and RunToEnd can collect it.
    // Standard output stays empty because the banner is printed after joining.
    const Result missing = processtest::RunToEnd(TQ5SIM_PATH, {"--can=socketcan:tq5none0"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("socketcan:tq5none0 cannot be used: No such device"), std::string::npos) << missing.err;

    const QString bus = processtest::VirtualBus(FreePort());
    // The order matters: the first process on the port hosts the bus server, and the second is its
    // client. Only then does stopping the first take the bus away from the second.
    Simulator host(bus, {"--base=0x1E4"});
    ASSERT_NE(host.WaitForBanner().find("receiver at base 0x1E4"), std::string::npos);
    Simulator client(bus, {});
    ASSERT_NE(client.WaitForBanner().find("receiver at base 0x4E4"), std::string::npos);
    EXPECT_EQ(host.Stop().exitCode, 0);  // the bus's virtualcan server goes with it
    // No signal is sent to this one. It has to notice the loss and end by itself, and the status 3
    // below is its own.
    const Result lost = client.WaitForEnd();
    EXPECT_EQ(lost.exitCode, 3);
    EXPECT_NE(lost.err.find("tq5sim: lost the bus"), std::string::npos) << lost.err;
}

TEST(Tools, AnUnknownPluginIsAUsageErrorThatSaysWhatToType) {
    for (const QString& program : {QString(TQ5CTL_PATH), QString(TQ5SIM_PATH)}) {
        SCOPED_TRACE(program.toStdString());
        // tq5ctl needs a command after the bus, tq5sim takes none. Without the command, tq5ctl
        // could complain about that instead of the plugin.
        const QStringList arguments = program.endsWith("tq5ctl") ? QStringList{"--can=virtualcn:can0", "find"}
                                                                 : QStringList{"--can=virtualcn:can0"};
        const Result result = processtest::RunToEnd(program, arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        // Only pieces of the message are compared, because the list of installed plugins differs
        // from machine to machine.
        for (const char* expected :
             {"CAN bus 'virtualcn:can0' from the command line: there is no CAN plugin 'virtualcn'",
              "did you mean --can=virtualcan:can0?", "Installed plugins: ", "socketcan, ", "'tq5ctl buses'"})
            EXPECT_NE(result.err.find(expected), std::string::npos) << expected << " missing in:\n" << result.err;
    }
}

TEST(Tools, BusesListsEveryPluginsInterfacesAndTheBusInUse) {
    const QString bus = processtest::VirtualBus(FreePort());
    // Nobody is on this bus. The listing does not need a receiver, so the status is 0 all the
    // same.
    const Result listed = Control(bus, {"buses"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    for (const char* expected : {"  virtualcan  --can=virtualcan:can0",
                                 "--can=virtualcan:tcp://127.0.0.1:PORT/can0 a virtual bus on a port of its own "
                                 "(type a port for PORT)\n",
                                 "  sim         --can=sim "})
        EXPECT_NE(listed.out.find(expected), std::string::npos) << expected << " missing in:\n" << listed.out;
    EXPECT_NE(listed.out.find("\nThe bus now: --can=" + bus.toStdString() + ", from --can on the command line\n"),
              std::string::npos)
        << listed.out;

    // A user who mistyped the bus turns to this command to find the right one, so it still lists
    // everything with status 0 and tells what is wrong with the bus as part of its output.
    const Result typo = Control("nosuch:can0", {"buses"});
    EXPECT_EQ(typo.exitCode, 0) << typo.err;
    EXPECT_NE(typo.out.find("It cannot be used: CAN bus 'nosuch:can0' from the command line: there is no CAN plugin"),
              std::string::npos)
        << typo.out;
}

TEST(Tools, GetThenSendAnEditedFileStoresItsBlockInEe) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString bus = processtest::VirtualBus(FreePort());
    const QString simTrace = folder.filePath("sim.log");
    const QString ctlTrace = folder.filePath("ctl.log");
    // Both ends write a trace, so the frames can be checked as tq5ctl logged them and as the
    // simulator did. The store delay makes the receiver report the store some time after it was
    // asked for.
    Simulator sim(bus, {"--base=0x1E4", "--options=store-delay=300", "--trace=" + simTrace});
    ASSERT_EQ(sim.WaitForBanner(), "tq5sim: receiver at base 0x1E4, firmware 105, on " + bus.toStdString());

    const QString file = folder.filePath("a.json");
    // No --base is given: get searches and finds the receiver at 0x1E4 by itself. The block it
    // reads is the receiver's default one.
    const Result got = Control(bus, {"--trace=" + ctlTrace, "get", "-o", file});
    ASSERT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, "Configuration read OK: " + file.toStdString() + "\n");
    EXPECT_EQ(ReadFile(file),
              "{\n  \"output\": \"can\",\n  \"mode\": \"any\",\n  \"id\": \"any\",\n  \"pairs\": []\n}\n");
    ExpectLog2ascReadsEveryLine(ctlTrace, "can0");

    const std::string edited =
        "{\"output\": \"switched\", \"mode\": \"any\", \"id\": \"any\", \"pairs\": [{\"mode\": 3, \"id\": 7}, "
        "{\"mode\": 15, \"id\": 2}]}";
    WriteFile(file, edited);
    // The text was written by hand on one line, in a layout that get does not use; send has to go
    // by its meaning and not by its form.
    const Result sent = Control(bus, {"send", file});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(sent.out,
              "Configuration sent OK to the receiver at base 0x1E4 (firmware 105, TQ5 Beacon Receiver (simulated))\n");

    // The EE page holds the file's block, sealed.
    TQ5::CONFIG expected = TQ5::ParseConfigFile(edited, "a.json");
    // Sealing brings the block into the form the receiver stores, check value included, so its raw
    // bytes can be compared with page 10. The read asks for the 59 bytes of the whole block.
    TQ5::SealConfig(expected);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&expected);
    const Result ee = Control(bus, {"--base=0x1E4", "read", "10", "0", "59"});
    EXPECT_EQ(ee.out, HexLines(std::vector<std::uint8_t>(bytes, bytes + sizeof expected))) << ee.err;

    // What get prints now is what was sent.
    const Result again = Control(bus, {"get"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // Compared as configurations and not as text, since get lays its file out differently from the
    // line that was sent.
    EXPECT_TRUE(TQ5::SameConfig(TQ5::ParseConfigFile(again.out, "again"), TQ5::ParseConfigFile(edited, "a.json")))
        << again.out;

    // An unedited get and send keep every byte: the debug flag, the reserved
    // bytes and the pair slots after the pairs too.
    TQ5::CONFIG kept = expected;
    // The sealed block is turned back to host order before it is edited, and sealed again
    // afterwards so that its CRC fits the changed bytes. A block with the old CRC would be refused
    // by get.
    TQ5::ConfigToHostOrder(kept);
    kept.debug_enabled = 1;
    kept.reserved[0] = 0xA5;
    kept.reserved[17] = 0x5A;
    // The file has two pairs, so slot 15 lies beyond those in use. Its content does not show in
    // the configuration, and it would be lost if get and send rebuilt the block from the visible
    // fields alone.
    kept.aliases[15] = {9, 9};
    TQ5::SealConfig(kept);
    const auto* keptBytes = reinterpret_cast<const std::uint8_t*>(&kept);
    const std::vector<int> keptBlock(keptBytes, keptBytes + sizeof kept);
    // Written raw to page 10, since the ordinary file text has no place for these bytes. The get
    // and the send after it must then bring back the same 59 bytes.
    ASSERT_EQ(Control(bus, QStringList{"--base=0x1E4", "write", "10", "0"} + HexWords(keptBlock)).exitCode, 0);
    const QString keptFile = folder.filePath("k.json");
    const Result gotKept = Control(bus, {"get", "-o", keptFile});
    ASSERT_EQ(gotKept.exitCode, 0) << gotKept.err;
    const Result sentKept = Control(bus, {"send", keptFile});
    EXPECT_EQ(sentKept.exitCode, 0) << sentKept.err;
    EXPECT_EQ(Control(bus, {"--base=0x1E4", "read", "10", "0", "59"}).out, HexLines(keptBlock)) << ReadFile(keptFile);

    // A block with a bad CRC is reported, and nothing is printed.
    const Result spoilt = Control(bus, {"--base=0x1E4", "write", "10", "4", "07"});
    ASSERT_EQ(spoilt.exitCode, 0) << spoilt.err;
    const Result bad = Control(bus, {"get", "-o", file});
    EXPECT_EQ(bad.exitCode, 3);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("Version and/or CRC incorrect"), std::string::npos) << bad.err;
    // The file still holds the text sent earlier, which shows that get checks the block before it
    // replaces anything at the path given with -o.
    EXPECT_EQ(ReadFile(file), edited) << "the file is left as it was";

    // Stopped before its trace is read, so that the last frames are in the file too.
    sim.Stop();
    ExpectLog2ascReadsEveryLine(simTrace, "can0");
    // Commands go to the receiver on the identifier two above its base: 0x1E4 + 2 = 0x1E6.
    EXPECT_NE(ReadFile(simTrace).find(" can0 1E6#"), std::string::npos);
}

TEST(Tools, SendClaimsNothingUnlessTheReceiverReportsTheBlockStored) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("b.json");
    WriteFile(file, "{\"output\": \"switched\", \"mode\": 14, \"id\": 31, \"pairs\": []}");
    const std::pair<const char*, const char*> cases[] = {
        {"sim:fault=store-never", "the receiver did not report the block stored"},
        {"sim:fault=readback-differs", "the block read back differs from the one written; nothing was stored"},
    };
    for (const auto& [bus, reason] : cases) {
        SCOPED_TRACE(bus);
        const Result sent = Control(bus, {"send", file});
        // Both faults strike after the write has begun, so the status is 5, "not stored", although
        // the connection itself worked to the end.
        EXPECT_EQ(sent.exitCode, 5);
        EXPECT_EQ(sent.out, "");
        EXPECT_EQ(sent.err, std::string("Configuration could not be sent, please try again: ") + reason + "\n");
    }

    // A file that breaks a rule is refused before the bus is touched.
    WriteFile(file, "{\"output\": \"switched\", \"mode\": 14, \"id\": 32, \"pairs\": []}");
    const QString trace = folder.filePath("none.log");
    // The limit for an ID in mode 14 is 31, so 32 is one too many. The trace path serves as the
    // witness: with the bus in use the file would exist.
    const Result refused = Control("sim", {"--trace=" + trace, "send", file});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "tq5ctl: " + file.toStdString() +
                               ": id: 32 is not a whole number 0 to 31 (the limit for mode 14) or \"any\"\n");
    EXPECT_FALSE(QFile::exists(trace)) << "nothing was sent";
}

// Each program's own version, and an option it does not know refused with
// its usage and status 1 before anything else happens.
// tq5ctl's command-line rules have their table in tq5ctl_rules_test.
TEST(Tools, VersionAndUnknownOptions) {
    struct Case {
        QString program;
        QStringList arguments;
        int exitCode;
        std::string out;
        std::string err;  // its start
    };
    // Wrong names, wrong values and values out of range, for both programs. --version wins even
    // after a complete command, as the second row shows: find is not run.
    const Case cases[] = {
        {TQ5CTL_PATH, {"--version"}, 0, "tq5ctl " TQ5_VERSION "\n", ""},
        {TQ5CTL_PATH, {"find", "--can=sim", "--version"}, 0, "tq5ctl " TQ5_VERSION "\n", ""},
        {TQ5SIM_PATH, {"--version"}, 0, "tq5sim " TQ5_VERSION "\n", ""},
        {TQ5CTL_PATH, {"--versoin"}, 1, "", "tq5ctl: unknown option '--versoin'\nusage: tq5ctl [OPTION]... COMMAND"},
        {TQ5CTL_PATH, {"find", "--can", "sim", "-x"}, 1, "", "tq5ctl: unknown option '-x'\nusage: tq5ctl"},
        {TQ5SIM_PATH,
         {"--can=virtualcan:can0", "--versoin"},
         1,
         "",
         "tq5sim: unknown option '--versoin'\nusage: tq5sim"},
        {TQ5CTL_PATH,
         {"version", "--can=sim", "--bitrate=fast"},
         1,
         "",
         "tq5ctl: --bitrate=N takes bits per second, e.g. 500000, not 'fast'"},
        {TQ5SIM_PATH,
         {"--can=virtualcan:can0", "--bitrate=0"},
         1,
         "",
         "tq5sim: --bitrate=N takes bits per second, e.g. 500000, not '0'"},
        {TQ5CTL_PATH, {"read", "256", "0", "1", "--can=sim"}, 1, "", "tq5ctl: the page: 256 is not in 0 to 255"},
        {TQ5SIM_PATH,
         {"--can=virtualcan:can0", "--page=20:08x"},
         1,
         "",
         "tq5sim: bad number '08x' in the size of --page=20:08x"},
        {TQ5SIM_PATH,
         {"--can=virtualcan:can0", "--page=256:1"},
         1,
         "",
         "tq5sim: the page of --page=256:1: 256 is not in 0 to 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.program + " " + c.arguments.join(' ')).toStdString());
        const Result result = processtest::RunToEnd(c.program, c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        // Only the start is compared, as the usage text that may follow is long. In the rows with
        // an empty text this holds whatever standard error says, so there the status and the
        // output decide.
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << result.err;
    }
}

// tq5ctl's exit status against the built-in receiver and its faults: a script
// tells "not stored" from "no receiver" from "interface" by the status alone.
TEST(Tools, ExitStatusTellsWhatFailed) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("c.json");
    WriteFile(file, "{\"output\": \"switched\", \"mode\": 3, \"id\": 7, \"pairs\": []}");
    struct Case {
        QStringList arguments;
        int exitCode;
        std::string err;  // its start
    };
    // Each run has a simulated receiver inside its own process, so no row sees what another one
    // wrote. The statuses: 1 for the command line, 2 for the interface, 3 for the exchange, 4 for
    // no receiver, 5 for not stored, 6 for a firmware that is not supported.
    const Case cases[] = {
        {{"--can=sim", "version"}, 0, ""},
        {{"--can=sim", "send", file}, 0, ""},
        // The interface cannot be opened: every command, the search too.
        {{"--can=sim:bus-absent", "find"}, 2, "CAN Error: "},
        {{"--can=sim:bus-absent", "version"}, 2, "CAN Error: "},
        {{"--can=sim:bus-absent", "get"}, 2, "CAN Error: "},
        {{"--can=sim:bus-absent", "send", file}, 2, "CAN Error: "},
        {{"--can=sim:bus-absent", "--base=0x4E4", "read", "10", "0", "1"}, 2, "CAN Error: "},
        {{"--can=sim:fault=nak:10", "version"}, 3, "Comms Error : Bad Page"},
        {{"--can=sim:fault=nak:10", "info"}, 3, "The device information could not be read\nComms Error : Bad Page"},
        {{"--can=sim:fault=silent", "find"}, 4, "Cannot find Beacon Receiver."},
        {{"--can=sim:fault=silent", "get"}, 4, "Cannot find Beacon Receiver."},
        {{"--can=sim", "find", "--base=0x1E4"}, 4, "Cannot find Beacon Receiver."},
        {{"--can=sim", "get", "--base=0x1E4"}, 4, "Cannot find Beacon Receiver."},
        {{"--can=sim", "send", file, "--base=0x1E4"}, 4, "Cannot find Beacon Receiver."},
        {{"--can=sim", "version", "--base=0x1E4"}, 4, "Cannot find Beacon Receiver."},
        // Failures at the firmware read, before any write: what failed, not "not stored".
        // A lost reply is asked again twice, so the fault lasts three times.
        {{"--can=sim:fault=drop:3", "--base=0x4E4", "send", file},
         2,
         "Check that the CAN cable is properly connected.\nCAN Error: Timeout\n(ReadBuffer() - reading response "
         "header)"},
        {{"--can=sim:fault=wrong-seq:3", "send", file},
         3,
         "Configuration could not be sent, please try again.\nComms Error : Bad Sequence Number (ReadBuffer()"},
        // Failures once the write began: not stored, whatever the cause.
        {{"--can=sim:bus-power-loss-after=7", "send", file},
         5,
         "Configuration could not be sent, please try again.\nThe CAN interface has no power\nCAN Error: "},
        {{"--can=sim:fault=store-never", "send", file},
         5,
         "Configuration could not be sent, please try again: the receiver did not report the block stored"},
        {{"--can=sim:fault=store-fails", "send", file},
         5,
         "Configuration could not be sent, please try again: the receiver reports that the block was not stored"},
        {{"--can=sim:fault=store-never", "send", "--dry-run", file}, 0, ""},
        // The receiver's acknowledgement of the write's header is lost once: the
        // send is repeated from its start, the repeat named; --retries=0 is one attempt.
        {{"--can=sim:bus-overrun-after=5", "send", file},
         0,
         "send attempt 2 of 3 after: CAN Error: Timeout (SendBuffer() - reading command response header); "},
        {{"--can=sim:bus-overrun-after=5", "send", "--retries=0", file},
         5,
         "Configuration could not be sent, please try again.\nCheck that the CAN cable is properly connected.\n"},
        // What a repeat cannot cure is reported after the first attempt.
        {{"--can=sim:bus-no-ack-after=7", "send", file},
         5,
         "Configuration could not be sent, please try again.\nCheck that the CAN cable is properly connected.\n"},
        // Nobody acknowledges, said the kernel's default way: error-passive
        // and frames that do not leave. Not repeated either.
        {{"--can=sim:bus-no-ack-unreported-after=7", "send", file},
         5,
         "Configuration could not be sent, please try again.\nCAN Error: Large number of errors occurring on CAN "
         "bus\n(SendBuffer - reading data response header)\nFrames written have not left the interface"},
        {{"--can=sim:bus-off-after=7", "send", file},
         5,
         "Configuration could not be sent, please try again.\nCAN Error: "},
        // The write's header never left (the queue stayed full): nothing was
        // written, an interface failure; its first data frame: not stored.
        {{"--can=sim:bus-queue-full-after=5", "send", file},
         2,
         "Configuration could not be sent, please try again.\nCheck that the CAN cable is properly connected.\nCAN "
         "Error: Timeout\n(SendBuffer() - sending command header)\nThe interface's transmit queue stayed full"},
        {{"--can=sim:bus-queue-full-after=6", "send", file},
         5,
         "Configuration could not be sent, please try again.\nCheck that the CAN cable is properly connected.\nCAN "
         "Error: Timeout\n(SendBuffer() - sending data)\n"},
        // Raw reads are asked again after a lost frame, as get is.
        {{"--can=sim:bus-overrun-after=2", "--base=0x4E4", "read", "10", "0", "4"}, 0, ""},
        {{"--can=sim:bus-overrun-after=2", "--base=0x4E4", "size", "13"}, 0, ""},
        {{"--can=sim:firmware=110", "diff", file},
         6,
         "The firmware version does not match the version of this software.\nFirmware version 110 found; this "
         "software supports 100 to 109.\nNothing was read.\n"},
        // A raw write is refused on it too, to any page.
        {{"--can=sim:firmware=110", "--base=0x4E4", "write", "7", "0", "01"},
         6,
         "The firmware version does not match the version of this software.\nFirmware version 110 found; this "
         "software supports 100 to 109.\nNothing was written.\n"},
        {{"--can=sim", "restore", "999"}, 1, "tq5ctl: no entry 999 in the history at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Result result = processtest::RunToEnd(TQ5CTL_PATH, c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        // Compares the start only, so a row can leave out advice or details that follow. A
        // successful send that had to be repeated is checked here as well: its status is 0 and yet
        // standard error names the second attempt.
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << result.err;
        // Whatever the failure, nothing may reach standard output, where a script would take it
        // for a result.
        if (c.exitCode != 0) {
            EXPECT_EQ(result.out, "");
        }
    }
}

TEST(Tools, FindNamesEveryReceiverOnTheBus) {
    const QString bus = processtest::VirtualBus(FreePort());
    Simulator first(bus, {"--base=0x1E4"});
    ASSERT_EQ(first.WaitForBanner(), "tq5sim: receiver at base 0x1E4, firmware 105, on " + bus.toStdString());
    Simulator second(bus, {"--base", "0x4E4"});
    ASSERT_EQ(second.WaitForBanner(), "tq5sim: receiver at base 0x4E4, firmware 105, on " + bus.toStdString());

    const Result found = Control(bus, {"find"});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    // Each receiver has its own line, and find succeeds with several of them; it is the one
    // command here that does not need to choose.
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
    // Status 7 stands for a choice that is left to the user. The message lists both bases, so the
    // next command can be typed from it.
    EXPECT_EQ(refused.exitCode, 7);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "More than one receiver answers: 0x1E4 (firmware 105), 0x4E4 (firmware 105).\n"
              "Choose one with --base (e.g. --base=0x1E4); nothing was read or written.\n");
    const Result sent = Control(bus, {"--base=0x4E4", "send", file});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    // The first simulator hosts the bus server, so stopping it can end the second one as well.
    // That is why just the second one's log is checked afterwards and not its exit status.
    EXPECT_EQ(first.Stop().out.find("write page"), std::string::npos) << "the receiver not chosen was written";
    EXPECT_NE(second.Stop().out.find("write page 10"), std::string::npos);
}

// Commands that sent a write command header (packet type 1) to the
// built-in receiver at 0x4E4, from the trace of tq5ctl.
bool TraceShowsAWrite(const std::string& trace) {
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // The pattern begins at the space before the identifier and is five characters long, so
        // the data's first hex digit is at + 5 and the second at + 6.
        const std::size_t at = line.find(" 4E6#");
        // The line's closing T marks a frame that was sent. The first data byte holds the sequence
        // in its high digit and the packet type in its low one: "4E6#21" is a write and counts,
        // "4E6#20" is a read and does not. The length is tested before the digit is taken.
        if (at != std::string::npos && line.ends_with(" T") && line.size() > at + 6 && line[at + 6] == '1') return true;
    }
    return false;
}

// The firmware is judged as the window judges it; a refused receiver is
// never written.
TEST(Tools, SendWritesOnlyTheFirmwareItKnows) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("f.json");
    WriteFile(file, "{\"output\": \"switched\", \"mode\": 3, \"id\": 7, \"pairs\": []}");
    // 99 and 110 lie just outside the supported range, 100 and 109 are its two ends, and 105 and
    // 200 lie well inside and well outside.
    for (const int firmware : {99, 100, 105, 109, 110, 200}) {
        SCOPED_TRACE(firmware);
        const bool supported = firmware >= 100 && firmware <= 109;
        const QString trace = folder.filePath(QString("trace-%1.log").arg(firmware));
        const QString bus = QString("sim:firmware=%1").arg(firmware);
        const Result sent = Control(bus, {"--trace=" + trace, "send", file});
        // Checked in both directions: a refused firmware must show no write, and a supported one
        // must show one. The second half proves that the search in the trace does find a write
        // when there is one.
        EXPECT_EQ(TraceShowsAWrite(ReadFile(trace)), supported);
        if (supported) {
            EXPECT_EQ(sent.exitCode, 0) << sent.err;
            continue;
        }
        EXPECT_EQ(sent.exitCode, 6);
        EXPECT_EQ(sent.err, "The firmware version does not match the version of this software.\nFirmware version " +
                                std::to_string(firmware) +
                                " found; this software supports 100 to 109.\nNothing was written.\n");
        // version still tells it.
        const Result version = Control(bus, {"version"});
        // Reading the version is not refused, since a user who was turned away needs it to find
        // out what the receiver runs.
        EXPECT_EQ(version.exitCode, 0) << version.err;
        EXPECT_EQ(version.out, std::to_string(firmware) + "\n");
    }
}

// The times of the first and the last frame a trace shows sent.
std::pair<double, double> SendingTimes(const std::string& trace) {
    // Zero means that no sent frame has been seen yet; a trace without any leaves both times at
    // zero.
    std::pair<double, double> times{0, 0};
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (!line.ends_with(" T")) continue;
        // A line starts with its time in brackets, "(1797398065.208029) can0 ...". The opening
        // bracket is skipped, and stod stops by itself at the closing one.
        const double at = std::stod(line.substr(1));
        if (times.first == 0) times.first = at;
        times.second = at;
    }
    return times;
}

// Two scripts on one machine and bus: the second waits for the first, both
// end, and the receiver holds one of the two blocks exactly.
// Ctrl+C during a send ends it at the exchange's next step and says what
// is known: here the store had been asked for, so the block may be either.
TEST(Tools, CtrlCDuringASendSaysWhatTheReceiverMayHold) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("c.json");
    WriteFile(file, "{\"output\": \"switched\", \"mode\": 3, \"id\": 7, \"pairs\": []}");
    const QString trace = folder.filePath("c.log");
    QProcess sender;
    // The store's ten polls take five seconds: long enough to be interrupted in.
    sender.start(TQ5CTL_PATH, {"--can=sim:store-delay=60000", "--no-history", "--trace=" + trace, "send", file});
    ASSERT_TRUE(sender.waitForStarted(processtest::kStartMs));
    // The store command: a write (type 1) to the control page, 3.
    const std::regex storeAsked(R"(4E6#[0-9A-F]103)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(processtest::kRunMs);
    // The signal must arrive after the store was asked for, or the message would be a different
    // one. The trace is read again every 20 ms; a process that ended or a deadline that passed
    // leaves the loop too, and the two checks below tell these cases apart.
    while (!std::regex_search(ReadFile(trace), storeAsked) && std::chrono::steady_clock::now() < deadline &&
           sender.state() == QProcess::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(sender.state(), QProcess::Running) << sender.readAllStandardError().toStdString();
    ASSERT_TRUE(std::regex_search(ReadFile(trace), storeAsked)) << ReadFile(trace);
    ::kill(static_cast<pid_t>(sender.processId()), SIGINT);
    ASSERT_TRUE(sender.waitForFinished(processtest::kRunMs));
    EXPECT_EQ(sender.exitStatus(), QProcess::NormalExit) << "ended by itself, not by the signal";
    // 130 is 128 plus 2, the number of SIGINT, as a shell would report it. Here the program
    // returns it itself, which the normal exit in the check above shows.
    EXPECT_EQ(sender.exitCode(), 130);
    EXPECT_EQ(sender.readAllStandardError().toStdString(),
              "tq5ctl: interrupted after the write began: the receiver may hold the old configuration, or the new "
              "one without having stored it in EE, and then the old one returns at its next power-up; send the "
              "file again to be sure ('tq5ctl get' reads what was written, stored or not)\n");
}

// The result is printed, then the record waits for a history another
// connection holds: Ctrl+C then keeps the result's status, and the record
// waits in the pending file.
TEST(Tools, CtrlCWhileTheHistoryIsWrittenKeepsTheResultAndTheRecord) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString history = folder.filePath("h.sqlite");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The pending file lies under this folder when the history cannot be written, so the test can
    // look for it without meeting the records of other tests.
    environment.insert("XDG_DATA_HOME", folder.filePath("data"));
    const QStringList arguments = {"--can=sim", "--base=0x4E4", "--history=" + history, "get"};
    {
        // The database has to exist before it can be held: this undisturbed run creates it, and
        // its success shows that the arguments are right when the same run is interrupted later.
        QProcess first;  // makes the history
        first.setProcessEnvironment(environment);
        first.start(TQ5CTL_PATH, arguments);
        ASSERT_TRUE(first.waitForFinished(processtest::kRunMs));
        ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    }
    const QString connection = QStringLiteral("tools_e2e_holder");
    {
        // Database and query live in a block of their own, because both must be destroyed before
        // the connection is removed below.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        holder.setDatabaseName(history);
        ASSERT_TRUE(holder.open());
        QSqlQuery query(holder);
        // From here until the ROLLBACK no other connection can write to the file, so the getter's
        // record has to wait.
        ASSERT_TRUE(query.exec(QStringLiteral("BEGIN EXCLUSIVE"))) << query.lastError().text().toStdString();

        QProcess getter;
        getter.setProcessEnvironment(environment);
        getter.start(TQ5CTL_PATH, arguments);
        ASSERT_TRUE(getter.waitForStarted(processtest::kStartMs));
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(processtest::kRunMs);
        // Waits for the closing brace, which ends the printed configuration; with an empty list of
        // pairs it is the only one. A signal sent earlier would interrupt the read itself and not
        // the writing of the record.
        while (out.find('}') == std::string::npos && std::chrono::steady_clock::now() < deadline &&
               getter.state() == QProcess::Running) {
            getter.waitForReadyRead(20);
            out += getter.readAllStandardOutput().toStdString();
        }
        ASSERT_NE(out.find("\"output\""), std::string::npos) << "no result printed";
        ::kill(static_cast<pid_t>(getter.processId()), SIGINT);
        ASSERT_TRUE(getter.waitForFinished(processtest::kRunMs));
        // The configuration was read and printed in full, so the status is that of the result and
        // not the 130 of an interrupted command.
        EXPECT_EQ(getter.exitCode(), 0) << "the result's status";
        const std::string err = getter.readAllStandardError().toStdString();
        EXPECT_NE(err.find("interrupted while the history was written"), std::string::npos) << err;
        EXPECT_NE(err.find("until it can be"), std::string::npos) << err;
        query.exec(QStringLiteral("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase(connection);
    // The record that the locked database did not take is kept beside the default history,
    // although --history pointed somewhere else.
    EXPECT_TRUE(QFile::exists(folder.filePath("data/tq5/history-pending.sqlite"))) << "the record waits nowhere";
}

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
        // Both are started without a wait in between, so that they really compete for the
        // receiver. Each has a trace of its own, from which the times are taken afterwards.
        senders[i].start(TQ5CTL_PATH, {"--can=" + bus, "--base=0x4E4", "--trace=" + traces[i], "send", file});
    }
    for (QProcess& sender : senders) {
        ASSERT_TRUE(sender.waitForFinished(processtest::kRunMs));
        EXPECT_EQ(sender.exitCode(), 0) << sender.readAllStandardError().toStdString();
    }
    const auto one = SendingTimes(ReadFile(traces[0]));
    const auto two = SendingTimes(ReadFile(traces[1]));
    // Either of the two may go first, so both orders are accepted: the last frame of one has to
    // lie before the first frame of the other.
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
    // Which block remains depends on who came second. It must be one of them in full; a mixture of
    // both would equal neither text.
    EXPECT_TRUE(ee.out == sealed[0] || ee.out == sealed[1]) << ee.out;
}

QJsonObject JsonOf(const Result& result) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(result.out), &error);
    // The whole of standard output has to be one document: a stray line before or after it is a
    // parse error here.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << result.out;
    EXPECT_TRUE(document.isObject()) << result.out;
    return document.object();
}

TEST(Tools, JsonDocumentsReadBack) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("j.json");
    WriteFile(file, "{\"output\": \"switched\", \"mode\": 14, \"id\": 31, \"pairs\": []}");
    // Adds the bus and --json and expects success. The runs that are meant to fail are started
    // directly further down, since this helper would count their status as an error.
    const auto json = [](QStringList arguments) {
        const Result result =
            processtest::RunToEnd(TQ5CTL_PATH, QStringList{"--can=sim:base=0x1E4", "--json"} + arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return JsonOf(result);
    };

    const QJsonArray receivers = json({"find"})["receivers"].toArray();
    ASSERT_EQ(receivers.size(), 1);
    EXPECT_EQ(receivers[0]["base"].toInt(), 0x1E4);
    EXPECT_EQ(receivers[0]["base_hex"].toString(), "0x1E4");
    EXPECT_EQ(receivers[0]["firmware"].toInt(), 105);
    EXPECT_EQ(receivers[0]["info"].toString(), "TQ5 Beacon Receiver (simulated)");
    EXPECT_EQ(json({"version"})["firmware"].toInt(), 105);
    EXPECT_EQ(json({"info"})["info"].toString(), "TQ5 Beacon Receiver (simulated)");
    // "TQ5 Beacon Receiver (simulated)" has 31 characters, and the zero byte after them makes it
    // 32.
    EXPECT_EQ(json({"size", "13"})["size"].toInt(), 32);
    const QJsonObject sent = json({"send", file});
    EXPECT_EQ(sent["stored"], true);
    EXPECT_EQ(sent["outcome"], "stored");
    EXPECT_EQ(sent["base"].toInt(), 0x1E4);
    EXPECT_EQ(sent["base_hex"], "0x1E4");
    EXPECT_EQ(sent["firmware"].toInt(), 105);
    EXPECT_EQ(sent["info"], "TQ5 Beacon Receiver (simulated)");
    // The number and the time differ from run to run, so only their form is checked: a positive
    // number and a UTC time ending in Z.
    EXPECT_GT(sent["history_id"].toInt(), 0) << "the entry written";
    EXPECT_TRUE(sent["history_time"].toString().endsWith('Z'));
    const QJsonObject dryRun = json({"send", "--dry-run", file});
    EXPECT_EQ(dryRun["dry_run"], true);
    // The send before it does not count: this run has a fresh receiver with the default block,
    // which differs from the file.
    EXPECT_EQ(dryRun["equal"], false);
    EXPECT_EQ(dryRun["base_hex"], "0x1E4");
    // Each run has a receiver of its own, which holds the default block.
    const QJsonObject got = json({"get", "-o", folder.filePath("k.json")});
    EXPECT_EQ(got, (QJsonObject{{"output", "can"}, {"mode", "any"}, {"id", "any"}, {"pairs", QJsonArray()}}));
    // The document on standard output and the file given with -o must agree; --json adds to the
    // file and does not replace it.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(folder.filePath("k.json")))).object(), got);
    const QJsonObject written = json({"write", "7", "0", "1234"});
    EXPECT_EQ(written["written"].toInt(), 2);
    const QJsonObject read = json({"read", "10", "0", "2"});
    // The version takes the first two bytes of the block, high byte first: 0 x 256 + 105 = 105.
    EXPECT_EQ(read["bytes"].toArray(), (QJsonArray{0, 105})) << "the configuration's version";

    const QJsonObject buses = json({"buses"});
    EXPECT_EQ(buses["bus"]["can"].toString(), "sim:base=0x1E4");
    EXPECT_EQ(buses["bus"]["source"].toString(), "command line");
    EXPECT_TRUE(buses["bus"]["problem"].isNull());
    QStringList plugins;
    for (const QJsonValue& plugin : buses["plugins"].toArray()) plugins << plugin["plugin"].toString();
    // Other plugins depend on the machine, so only the two that these tests use themselves are
    // required.
    EXPECT_TRUE(plugins.contains("virtualcan") && plugins.contains("sim")) << plugins.join(' ').toStdString();

    // A send that is not stored still tells its outcome; the error goes to stderr.
    const Result refused = processtest::RunToEnd(TQ5CTL_PATH, {"--can=sim:fault=store-never", "--json", "send", file});
    EXPECT_EQ(refused.exitCode, 5);
    QJsonObject refusedJson = JsonOf(refused);
    // take removes the two values that change from run to run after checking their type. What is
    // left can then be compared as a whole, which also rules out any key that is not expected.
    EXPECT_TRUE(refusedJson.take("history_id").isDouble()) << refused.out;
    EXPECT_TRUE(refusedJson.take("history_time").isString()) << refused.out;
    EXPECT_EQ(refusedJson, (QJsonObject{{"stored", false},
                                        {"outcome", "store-not-reported"},
                                        {"reason", "the receiver did not report the block stored"},
                                        {"base", 0x4E4},
                                        {"base_hex", "0x4E4"},
                                        {"firmware", 105},
                                        {"info", "TQ5 Beacon Receiver (simulated)"}}));
    EXPECT_NE(refused.err.find("Configuration could not be sent"), std::string::npos);
    const Result none = processtest::RunToEnd(TQ5CTL_PATH, {"--can=sim:fault=silent", "--json", "find"});
    EXPECT_EQ(none.exitCode, 4);
    // Even with no receiver the output is a complete document with an empty list, so a script can
    // parse it before it looks at the status.
    EXPECT_EQ(none.out, "{\n  \"receivers\": []\n}\n");
}

// get -o never loses or loosens what the user had at FILE.
TEST(Tools, GetOutputKeepsTheUsersFile) {
    namespace fs = std::filesystem;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path dir = folder.path().toStdString();
    const std::string block =
        "{\n  \"output\": \"can\",\n  \"mode\": \"any\",\n  \"id\": \"any\",\n  \"pairs\": []\n}\n";
    const auto get = [](const fs::path& file) {
        return processtest::RunToEnd(TQ5CTL_PATH,
                                     {"--can=sim:base=0xE4", "get", "-o", QString::fromStdString(file.string())});
    };

    const fs::path own = dir / "own.json";
    WriteFile(QString::fromStdString(own.string()), "old");
    // Readable and writable by the owner alone. Replacing the file by a new one could give it
    // wider rights, which the check further down would show.
    fs::permissions(own, fs::perms::owner_read | fs::perms::owner_write);
    // A neighbour with the name that a careless write through a temporary file would take. It
    // belongs to the user and must keep its text.
    WriteFile(QString::fromStdString(own.string() + ".tmp"), "the user's own");
    const Result kept = get(own);
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(ReadFile(QString::fromStdString(own.string())), block);
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFile(QString::fromStdString(own.string() + ".tmp")), "the user's own");

    const fs::path target = dir / "target.json";
    const fs::path link = dir / "link.json";
    WriteFile(QString::fromStdString(target.string()), "old");
    // The link holds the bare name, so it resolves within its own folder. Writing through it must
    // change the target and leave the link a link.
    fs::create_symlink(target.filename(), link);
    const Result linked = get(link);
    EXPECT_EQ(linked.exitCode, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(QString::fromStdString(target.string())), block);

    // Refused before the bus is touched, FILE named, nothing left beside it.
    const auto before = [&] {
        // A folder is listed in no particular order, so the names are sorted to make two listings
        // comparable.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // No regular file: a FIFO of the test's own, its reader open so that a
    // writer never waits. It is written as a stream and stays a FIFO.
    const fs::path fifo = dir / "out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer that is started only on the next lines.
    // With the reader in place, tq5ctl can open the FIFO and finish, and the short text stays in
    // the pipe until it is read here.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const Result streamed = get(fifo);
    EXPECT_EQ(streamed.exitCode, 0) << streamed.err;
    std::string fromFifo(4096, '\0');
    const ssize_t count = ::read(reader, fromFifo.data(), fromFifo.size());
    // read gives 0 at the end and -1 on an error; both become an empty string, which then fails
    // the comparison instead of turning into a huge size.
    fromFifo.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    EXPECT_EQ(fromFifo, block);
    // Taken before the refused runs, and before folder.json exists. That folder is removed again
    // below, so any further name in the last listing is something tq5ctl left behind.
    const std::vector<std::string> files = before();
    fs::create_directory(dir / "folder.json");
    // The first message is known to its end. In the second, the reason after the colon is left
    // open, and the loop compares only as far as the expected text goes.
    const std::pair<fs::path, std::string> refusals[] = {
        {dir / "folder.json", "tq5ctl: cannot write '" + (dir / "folder.json").string() + "': it is a folder\n"},
        {dir / "none" / "a.json", "tq5ctl: cannot write '" + (dir / "none" / "a.json").string() + "': "},
    };
    for (const auto& [file, message] : refusals) {
        SCOPED_TRACE(file.string());
        const Result refused = get(file);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err.substr(0, message.size()), message) << refused.err;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    ::close(reader);
    fs::remove(dir / "folder.json");
    // A block get cannot read leaves FILE as it was, and nothing beside it
    // (the fault three times: a read is asked again twice).
    const Result bad = processtest::RunToEnd(
        TQ5CTL_PATH, {"--can=sim:base=0xE4,fault=bad-data-crc:3", "get", "-o", QString::fromStdString(own.string())});
    EXPECT_EQ(bad.exitCode, 3) << bad.err;
    // The path held a good block from the first get. A read that fails after three attempts must
    // not have emptied or replaced it.
    EXPECT_EQ(ReadFile(QString::fromStdString(own.string())), block);
    EXPECT_EQ(before(), files);
}

// A read-only file is how a line keeps its golden configuration: refused for
// every user, root too, and left as it was.
TEST(Tools, GetOutputRefusesAReadOnlyFile) {
    namespace fs = std::filesystem;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path file = fs::path(folder.path().toStdString()) / "golden.json";
    WriteFile(QString::fromStdString(file.string()), "mine");
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(file, readOnly);
    const Result refused =
        processtest::RunToEnd(TQ5CTL_PATH, {"--can=sim", "get", "-o", QString::fromStdString(file.string())});
    // The mode bits decide, not whether the system would let the write through; that is what makes
    // the refusal hold for root as well.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "tq5ctl: cannot write '" + file.string() + "': it is read-only (mode 0444)\n");
    EXPECT_EQ(ReadFile(QString::fromStdString(file.string())), "mine");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, readOnly);
}

// Standard output, by any name the shell gives it, is written to as the shell
// opened it: what a log redirected with >> held before stays.
TEST(Tools, GetOutputToStandardOutputKeepsWhatTheShellRedirectedTo) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString log = folder.filePath("station.log");
    const std::string block =
        "{\n  \"output\": \"can\",\n  \"mode\": \"any\",\n  \"id\": \"any\",\n  \"pairs\": []\n}\n";
    const QString ctl = QString("'%1' --can=sim get").arg(TQ5CTL_PATH);
    // "-", /dev/stdout and /dev/fd/1 all mean the same stream. In the last row it is a pipe and
    // not a file, and cat does the appending.
    const QString commands[] = {
        ctl + " -o - >> \"$1\"",
        ctl + " -o /dev/stdout >> \"$1\"",
        ctl + " -o /dev/fd/1 >> \"$1\"",
        ctl + " --json -o /dev/stdout >> \"$1\"",
        ctl + " -o /dev/stdout | cat >> \"$1\"",
    };
    for (const QString& command : commands) {
        SCOPED_TRACE(command.toStdString());
        // Written afresh for each command, so that a row is not helped or hurt by what the one
        // before it appended.
        WriteFile(log, "line 1\nline 2\n");
        // After -c and its script, "sh" becomes $0 and the log's path $1. The path thus stays an
        // argument and needs no quoting inside the script.
        const Result result = processtest::RunToEnd("sh", {"-c", command, "sh", log});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The block must stand there exactly once, also where --json is combined with -o to
        // standard output, and the two old lines must still come first.
        EXPECT_EQ(ReadFile(log), "line 1\nline 2\n" + block);
    }
}

TEST(Tools, ATraceFileIsAddedTo) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString trace = folder.filePath("t.log");
    WriteFile(trace, "(1797398065.208029) can0 4E6#200A0000003BF49E\n");
    ASSERT_EQ(processtest::RunToEnd(TQ5CTL_PATH, {"--can=sim", "--trace", trace, "version"}).exitCode, 0);
    const std::vector<std::string> lines = Lines(ReadFile(trace));
    // More than two lines: the one that was there before and at least two frames of the version
    // command.
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[0], "(1797398065.208029) can0 4E6#200A0000003BF49E");
    // The added lines name the bus of this run, sim, while the old line keeps its can0.
    EXPECT_NE(lines[1].find(") sim "), std::string::npos) << lines[1];
}

// The history's own tests cover the database; these cover what tq5ctl puts in
// it and takes out of it.

// The block as the receiver holds it after a send of text, as the history's
// JSON writes blocks.
std::string SealedHex(const std::string& text) {
    TQ5::CONFIG block = TQ5::ParseConfigFile(text, "test");
    TQ5::SealConfig(block);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&block);
    std::string hex;
    // Two lower-case digits per byte, so byte n of the block stands at position 2n of the text. A
    // test below changes a single byte by that position.
    for (std::size_t i = 0; i < sizeof block; ++i) hex += QString::asprintf("%02x", bytes[i]).toStdString();
    return hex;
}

// tq5ctl read's lines of bytes as one hex word.
std::string HexOfLines(const std::string& lines) {
    // Lower case and without separators, so the output of read can be compared directly with
    // SealedHex and with the blocks in the history's JSON. The cast is needed because tolower
    // takes no negative values.
    std::string hex;
    for (const char c : lines)
        if (c != ' ' && c != '\n') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// The caller passes --history itself along with any filters; the entries come back newest first,
// so with --limit=1 the only element is the latest one.
QJsonArray HistoryOf(const QStringList& arguments) {
    const Result listed = processtest::RunToEnd(TQ5CTL_PATH, QStringList{"history", "--json"} + arguments);
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(listed.out));
    EXPECT_TRUE(document.isArray()) << listed.out;
    return document.array();
}

// Two sends, then each restored: the receiver's EE block goes back byte for
// byte, and the history says what each write overwrote.
TEST(Tools, HistoryKeepsWhatEachSendOverwroteAndRestoreSendsItBack) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString bus = processtest::VirtualBus(FreePort());
    Simulator sim(bus, {"--options=info=Workshop unit 7,store-delay=300"});
    ASSERT_EQ(sim.WaitForBanner(), "tq5sim: receiver at base 0x4E4, firmware 105, on " + bus.toStdString());
    const QString history = "--history=" + folder.filePath("h.sqlite");
    // Every command that should leave a trace in this test's history goes through here.
    const auto ctl = [&](const QStringList& arguments) { return Control(bus, QStringList{history} + arguments); };
    const auto eeBlock = [&] {
        // Runs without this test's --history, so looking at the receiver adds nothing to the
        // entries that are counted below.
        const Result ee = Control(bus, {"--base=0x4E4", "read", "10", "0", "59"});
        EXPECT_EQ(ee.exitCode, 0) << ee.err;
        return HexOfLines(ee.out);
    };
    // Taken before the first send. It is what that send overwrites, and what restore --before has
    // to bring back.
    const std::string first = eeBlock();
    const std::string texts[] = {"{\"output\": \"switched\", \"mode\": 3, \"id\": 7, \"pairs\": []}",
                                 "{\"output\": \"switched\", \"mode\": \"any\", \"id\": \"any\", \"pairs\": "
                                 "[{\"mode\": 15, \"id\": 2}], \"debug\": true}"};
    for (int i = 0; i < 2; ++i) {
        const QString file = folder.filePath(QString("send-%1.json").arg(i));
        WriteFile(file, texts[i]);
        const Result sent = ctl({"send", file});
        EXPECT_EQ(sent.exitCode, 0) << sent.err;
        EXPECT_EQ(sent.out, "Configuration sent OK to the receiver at base 0x4E4 (firmware 105, Workshop unit 7)\n");
    }
    ASSERT_EQ(eeBlock(), SealedHex(texts[1]));

    // Newest first; each send with the block it overwrote.
    const QJsonArray sends = HistoryOf({history});
    ASSERT_EQ(sends.size(), 2);
    // What each send found: the first one the receiver's original block, the second one the block
    // of the first.
    const std::string before[] = {first, SealedHex(texts[0])};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The list is newest first, so the older send, i = 0, is at index 1.
        const QJsonObject entry = sends[1 - i].toObject();
        EXPECT_EQ(entry["operation"], "send");
        EXPECT_EQ(entry["outcome"], "stored");
        EXPECT_EQ(entry["bus"].toString(), bus);
        EXPECT_EQ(entry["base"].toInt(), 0x4E4);
        EXPECT_EQ(entry["firmware"].toInt(), 105);
        EXPECT_EQ(entry["device_info"], "Workshop unit 7");
        EXPECT_EQ(entry["exit_status"].toInt(), 0);
        EXPECT_EQ(entry["block"].toString().toStdString(), SealedHex(texts[i]));
        EXPECT_EQ(entry["before"].toString().toStdString(), before[i]);
    }
    const qint64 firstSend = sends[1]["id"].toInteger();
    const std::vector<std::string> lines = Lines(ctl({"history"}).out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("  send     stored         " + bus.toStdString() +
                            "  0x4E4  switched, mode 3, ID 7 (before: CAN, any mode, any ID)"),
              std::string::npos)
        << lines[1];
    // A line begins with its entry's number, which is what restore and --show take.
    EXPECT_EQ(lines[1].substr(0, lines[1].find(' ')), std::to_string(firstSend)) << lines[1];
    EXPECT_NE(
        lines[0].find("switched, any mode, any ID, pairs mode 15 ID 2, debug true (before: switched, mode 3, ID 7)"),
        std::string::npos)
        << lines[0];

    // --show: the file get writes of the entry's block.
    TQ5::CONFIG shown = TQ5::ParseConfigFile(texts[0], "test");
    // Sealed first and then turned to host order, the block has its CRC and version filled in and
    // the fields readable, as a block read from a receiver would.
    TQ5::SealConfig(shown);
    TQ5::ConfigToHostOrder(shown);
    const Result show = ctl({"history", "--show", QString::number(firstSend)});
    EXPECT_EQ(show.exitCode, 0) << show.err;
    EXPECT_EQ(show.out, TQ5::StoredConfigFileText(shown));

    // restore --before: the block from before the first send, then without it the block it sent.
    const Result restored = ctl({"restore", "--before", QString::number(firstSend)});
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(restored.out,
              "Configuration sent OK to the receiver at base 0x4E4 (firmware 105, Workshop unit 7): "
              "the block from before history entry " +
                  std::to_string(firstSend) + "\n");
    EXPECT_EQ(eeBlock(), first);
    const QJsonArray latest = HistoryOf({history, "--limit=1"});
    ASSERT_EQ(latest.size(), 1);
    EXPECT_EQ(latest[0]["operation"], "restore");
    EXPECT_EQ(latest[0]["block"].toString().toStdString(), first);
    // A restore overwrites as well, and its own entry keeps what was there: the block of the
    // second send. It could be undone in the same way.
    EXPECT_EQ(latest[0]["before"].toString().toStdString(), SealedHex(texts[1]));
    const Result sentAgain = ctl({"restore", QString::number(firstSend)});
    ASSERT_EQ(sentAgain.exitCode, 0) << sentAgain.err;
    EXPECT_EQ(sentAgain.out,
              "Configuration sent OK to the receiver at base 0x4E4 (firmware 105, Workshop unit 7): "
              "the block history entry " +
                  std::to_string(firstSend) + " sent\n");
    EXPECT_EQ(eeBlock(), SealedHex(texts[0]));

    // A byte written straight to the configuration page is kept with the block
    // it changed, and restore --before puts that block back.
    ASSERT_EQ(ctl({"--base=0x4E4", "write", "10", "4", "0e"}).exitCode, 0);
    const QJsonArray written = HistoryOf({history, "--limit=1"});
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0]["operation"], "write");
    EXPECT_EQ(written[0]["outcome"], "not confirmed");
    EXPECT_EQ(written[0]["before"].toString().toStdString(), SealedHex(texts[0]));
    std::string changed = SealedHex(texts[0]);
    // Position 8 is byte 4, the mode, at two digits per byte; 0e is mode 14. The rest, the old CRC
    // included, stays as it was, because a raw write changes just the bytes it is given.
    changed.replace(8, 2, "0e");
    EXPECT_EQ(written[0]["block"].toString().toStdString(), changed);
    EXPECT_EQ(eeBlock(), changed);
    // The block before the raw write had a CRC that fits, so it can be restored although the one
    // the entry itself wrote could not be read by get.
    ASSERT_EQ(ctl({"restore", "--before", QString::number(written[0]["id"].toInteger())}).exitCode, 0);
    EXPECT_EQ(eeBlock(), SealedHex(texts[0]));

    const Result unknown = ctl({"restore", "999"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(Lines(unknown.err).front(),
              "tq5ctl: no entry 999 in the history at " + folder.filePath("h.sqlite").toStdString());
    const std::string log = sim.Stop().out;
    std::size_t stores = 0;
    // Each search starts one character after the last match, which counts every occurrence in the
    // log. The raw write to page 10 is not among the five.
    for (std::size_t at = log.find("configuration store done"); at != std::string::npos;
         at = log.find("configuration store done", at + 1))
        ++stores;
    EXPECT_EQ(stores, 5u) << "two sends and three restores\n" << log;
}

// A race team's afternoon: three circuits sent with notes, what the receiver
// held between two of them, one put back and checked, and a restore onto
// another receiver refused unless forced.
TEST(Tools, ARaceTeamSendsCircuitsAndPutsOneBack) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString bus = processtest::VirtualBus(FreePort());
    Simulator sim(bus, {"--options=info=Car 7,store-delay=100"});
    ASSERT_EQ(sim.WaitForBanner(), "tq5sim: receiver at base 0x4E4, firmware 105, on " + bus.toStdString());
    const QString history = "--history=" + folder.filePath("h.sqlite");
    const auto ctl = [&](const QStringList& arguments) { return Control(bus, QStringList{history} + arguments); };
    const std::string texts[] = {R"({"output": "switched", "mode": 3, "id": 7, "pairs": []})",
                                 R"({"output": "switched", "mode": 14, "id": 31, "pairs": []})",
                                 R"({"output": "switched", "mode": 5, "id": 12, "pairs": []})"};
    const char* const circuits[] = {"Spa", "Monza", "Imola"};
    std::vector<QJsonObject> sends;
    for (int i = 0; i < 3; ++i) {
        const QString file = folder.filePath(QString("%1.json").arg(circuits[i]));
        WriteFile(file, texts[i]);
        const Result sent = ctl({"--base=0x4E4", "send", file, QString("--note=%1 qualifying").arg(circuits[i])});
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        // Fetched right after each send, while it is still the latest entry. From here on the
        // sends are known by their position in this list and not by a number assumed in advance.
        sends.push_back(HistoryOf({history, "--limit=1"})[0].toObject());
        // The next send in a later second than this one, so that a time lies between them.
        const QString time = sends.back()["time"].toString();
        // Times in this form are all UTC and equally long, so comparing the texts compares the
        // times. The loop ends in the first second after the entry's own.
        while (QDateTime::currentDateTimeUtc().toString(Qt::ISODate) <= time)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(circuits[i]);
        EXPECT_EQ(sends[i]["operation"], "send");
        EXPECT_EQ(sends[i]["note"].toString().toStdString(), std::string(circuits[i]) + " qualifying");
        EXPECT_EQ(sends[i]["file_name"].toString(), folder.filePath(QString("%1.json").arg(circuits[i])));
        // The hash is of the file's bytes as they were sent, not of the block, so a file edited
        // later can be told from the one that was used.
        EXPECT_EQ(sends[i]["file_sha256"].toString(),
                  QCryptographicHash::hash(QByteArray::fromStdString(texts[i]), QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(sends[i]["block"].toString().toStdString(), SealedHex(texts[i]));
    }
    // The entry's number as the text that diff and restore take, looked up by the order of the
    // sends: id(0) is Spa, id(2) is Imola.
    const auto id = [&](int i) { return QString::number(sends[i]["id"].toInteger()); };
    const std::vector<std::string> lines = Lines(ctl({"history"}).out);
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(lines[2 - i].find("  send     stored "), std::string::npos) << lines[2 - i];
        EXPECT_TRUE(lines[2 - i].ends_with(std::string("  note: ") + circuits[i] + " qualifying")) << lines[2 - i];
    }

    // Between the first two sends the receiver held the first's block.
    const Result at = ctl({"history", "--json", "--base=0x4E4", "--at=" + sends[0]["time"].toString()});
    EXPECT_EQ(at.exitCode, 0) << at.err;
    const QJsonArray held = QJsonDocument::fromJson(QByteArray::fromStdString(at.out)).array();
    ASSERT_EQ(held.size(), 1) << at.out;
    EXPECT_EQ(held[0]["id"], sends[0]["id"]);
    EXPECT_EQ(held[0]["block"].toString().toStdString(), SealedHex(texts[0]));

    // Entries compared without the bus, then what restore would change, writing nothing.
    const Result entries = ctl({"diff", id(0), id(2)});
    // Status 8 says that they differ. Output is "switched" in both, so only the mode, 3 against 5,
    // and the ID, 7 against 12, are listed.
    EXPECT_EQ(entries.exitCode, 8) << entries.err;
    EXPECT_EQ(entries.out, "mode: entry " + id(0).toStdString() + " 3, entry " + id(2).toStdString() +
                               " 5\nid: entry " + id(0).toStdString() + " 7, entry " + id(2).toStdString() + " 12\n");
    const Result dry = ctl({"--base=0x4E4", "restore", "--dry-run", id(0)});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_TRUE(dry.out.starts_with("Sending the block history entry " + id(0).toStdString() +
                                    " sent would change the receiver at base 0x4E4 (firmware 105, Car 7):\n"))
        << dry.out;
    // Imola was sent last. If it still compares equal, the dry run changed nothing on the
    // receiver.
    EXPECT_EQ(ctl({"--base=0x4E4", "diff", id(2)}).exitCode, 0) << "the dry run wrote nothing";

    // restore ID puts back the block its row shows, as diff ID then confirms.
    const Result restored = ctl({"--base=0x4E4", "restore", id(0), "--note=back to Spa"});
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(restored.out,
              "Configuration sent OK to the receiver at base 0x4E4 (firmware 105, Car 7): the block "
              "history entry " +
                  id(0).toStdString() + " sent\n");
    const Result check = ctl({"--base=0x4E4", "diff", id(0)});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_EQ(check.out, "The receiver at base 0x4E4 (firmware 105, Car 7) holds the configuration of history entry " +
                             id(0).toStdString() + ".\n");
    const QJsonArray restore = HistoryOf({history, "--operation=restore"});
    // One entry, not two: the dry run was not recorded as a restore.
    ASSERT_EQ(restore.size(), 1);
    EXPECT_EQ(restore[0]["note"], "back to Spa");

    // The same entry onto another receiver on the bus: refused, naming both, unless forced.
    Simulator other(bus, {"--base=0x1E4"});
    ASSERT_NE(other.WaitForBanner().find("tq5sim: receiver at base 0x1E4"), std::string::npos);
    // The entry is of the receiver at 0x4E4. The bus is the same, but base and device information
    // differ, and the message names both sides.
    const Result refused = ctl({"--base=0x1E4", "restore", id(1)});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "tq5ctl: history entry " + id(1).toStdString() +
                               " is of the receiver at base 0x4E4, Car 7, on " + bus.toStdString() +
                               "; the receiver now connected is at base 0x1E4, TQ5 Beacon Receiver "
                               "(simulated), on " +
                               bus.toStdString() +
                               ".\nNothing was sent; --force sends the block to this receiver all the same.\n");
    const Result forced = ctl({"--base=0x1E4", "restore", "--force", id(1)});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    // The forced restore is checked at the other receiver itself, by comparing its block with the
    // entry's.
    EXPECT_EQ(ctl({"--base=0x1E4", "diff", id(1)}).exitCode, 0);
    EXPECT_EQ(HistoryOf({history, "--operation=restore"}).size(), 2) << "the refusal is no entry";
}

// diff and send --dry-run read the block and compare, field by field; neither
// writes anything. A block with a bad CRC never compares equal.
TEST(Tools, DiffAndDryRunCompareWithoutWriting) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString bus = processtest::VirtualBus(FreePort());
    const QString same = folder.filePath("same.json");
    const QString other = folder.filePath("other.json");
    WriteFile(same, "{\"output\": \"can\", \"mode\": \"any\", \"id\": \"any\", \"pairs\": []}");
    WriteFile(other, "{\"output\": \"switched\", \"mode\": 3, \"id\": 7, \"pairs\": [], \"debug\": true}");
    const std::string receiver = "the receiver at base 0x4E4 (firmware 105, TQ5 Beacon Receiver (simulated))";
    const std::string changes =
        "output: receiver can, file switched\nmode: receiver any, file 3\n"
        "id: receiver any, file 7\ndebug: receiver false, file true\n";
    // send --dry-run shows the same list of changes as diff, each line indented by two spaces, so
    // the expected text is derived from the one above.
    std::string indented;
    for (const std::string& line : Lines(changes)) indented += "  " + line + "\n";
    struct Case {
        QStringList arguments;
        int exitCode;
        std::string out;
    };
    // In the first row the receiver's description starts a sentence: substr(3) drops its "the" and
    // a capitalised one takes its place. The default block equals same.json and differs from
    // other.json in four fields; the pairs are empty in both and are not listed.
    const Case cases[] = {
        {{"diff", same}, 0, "The" + receiver.substr(3) + " holds the configuration of " + same.toStdString() + ".\n"},
        {{"diff", other}, 8, changes},
        {{"send", "--dry-run", same},
         0,
         "Sending " + same.toStdString() + " would change nothing: " + receiver +
             " already holds it.\n"
             "Nothing was written (--dry-run).\n"},
        {{"send", "--dry-run", other},
         0,
         "Sending " + other.toStdString() + " would change " + receiver + ":\n" + indented +
             "Nothing was written (--dry-run).\n"},
    };
    {
        // One receiver serves all the rows. That works only because no row writes to it, which the
        // log confirms at the end of the block.
        Simulator sim(bus, {});
        ASSERT_NE(sim.WaitForBanner().find("receiver at base 0x4E4"), std::string::npos);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.arguments.join(' ').toStdString());
            const Result result = Control(bus, c.arguments);
            EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
            EXPECT_EQ(result.out, c.out);
        }
        // The status is not checked here: diff ends with 8 when it finds a difference, and JsonOf
        // looks only at the document.
        const QJsonObject json = JsonOf(Control(bus, {"--json", "diff", other}));
        EXPECT_EQ(json["equal"], false);
        EXPECT_EQ(json["dry_run"], false);
        ASSERT_EQ(json["differences"].toArray().size(), 4);
        // The list follows the order of the fields, output first, so index 1 is the mode. The
        // values are texts, "3" and not 3, because a mode can also be "any".
        EXPECT_EQ(json["differences"][1].toObject(),
                  (QJsonObject{{"field", "mode"}, {"receiver", "any"}, {"file", "3"}}));
        const std::string log = sim.Stop().out;
        // The log must show that the block was really read. Without that check, the absence of
        // writes would also hold for a run that did nothing.
        EXPECT_NE(log.find("read page 10 @0 len 59"), std::string::npos) << log;
        EXPECT_EQ(log.find("write page"), std::string::npos) << log;
    }
    // The mode byte changed without a new CRC: the CRC is named.
    Simulator sim(bus, {});
    ASSERT_NE(sim.WaitForBanner().find("receiver at base 0x4E4"), std::string::npos);
    ASSERT_EQ(Control(bus, {"--base=0x4E4", "write", "10", "4", "03"}).exitCode, 0);
    const Result spoilt = Control(bus, {"diff", same});
    // A wrong CRC is reported as a difference with status 8 and not as a failed read, unlike get,
    // which refuses such a block.
    EXPECT_EQ(spoilt.exitCode, 8) << spoilt.err;
    EXPECT_EQ(spoilt.out, "mode: receiver 3, file any\ncrc: receiver 0x7ED3 (incorrect), file 0x14A3\n");
}

// A send that stops at the firmware read writes nothing and says so.
TEST(Tools, ASendThatCannotReadTheFirmwareFirstSaysNothingWasWritten) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("a.json");
    WriteFile(file, "{\"output\": \"switched\", \"mode\": 3, \"id\": 7, \"pairs\": []}");
    const QString trace = folder.filePath("t.log");
    // The power goes at the firmware read's reply.
    const Result sent = processtest::RunToEnd(TQ5CTL_PATH, {"--can=sim:bus-power-loss-after=1", "--no-history",
                                                            "--base=0x4E4", "--trace=" + trace, "send", file});
    // The failure came before the write, so the status is that of the interface, 2, and not the 5
    // of a block that was not stored.
    EXPECT_EQ(sent.exitCode, 2);
    EXPECT_TRUE(sent.err.ends_with("The receiver's firmware could not be read first; nothing was written.\n"))
        << sent.err;
    // The message is checked against the frames: no write command may appear among those that were
    // sent.
    EXPECT_FALSE(TraceShowsAWrite(ReadFile(trace)));
}

// A send that cannot read what the receiver holds writes nothing, and the
// history keeps what it meant to send.
TEST(Tools, ASendThatCannotReadTheReceiverFirstWritesNothing) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("a.json");
    const std::string text = "{\"output\": \"switched\", \"mode\": 3, \"id\": 7, \"pairs\": []}";
    WriteFile(file, text);
    const QString trace = folder.filePath("t.log");
    const QString history = "--history=" + folder.filePath("h.sqlite");
    // The power goes at the read of the block, after the firmware and the device information.
    const Result sent = processtest::RunToEnd(
        TQ5CTL_PATH, {"--can=sim:bus-power-loss-after=4", history, "--trace=" + trace, "send", file});
    EXPECT_EQ(sent.exitCode, 2);
    EXPECT_EQ(sent.out, "");
    EXPECT_TRUE(sent.err.ends_with("What the receiver holds could not be read first; nothing was written.\n"))
        << sent.err;
    EXPECT_FALSE(TraceShowsAWrite(ReadFile(trace)));
    const QJsonArray entries = HistoryOf({history});
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0]["operation"], "send");
    EXPECT_EQ(entries[0]["outcome"], "failed");
    // The entry keeps the block that was meant to go out, although it never did, so the attempt
    // can be repeated from the history.
    EXPECT_EQ(entries[0]["block"].toString().toStdString(), SealedHex(text));
    // What the receiver held was never read, and the entry says so with null instead of a made-up
    // block.
    EXPECT_TRUE(entries[0]["before"].isNull());
    EXPECT_EQ(entries[0]["exit_status"].toInt(), 2);
    EXPECT_NE(entries[0]["reason"].toString().indexOf("nothing was written"), -1)
        << entries[0]["reason"].toString().toStdString();
    // One line of what failed; the advice is on standard error only.
    const std::string reason = entries[0]["reason"].toString().toStdString();
    EXPECT_LE(reason.size(), 163u) << reason;
    // The history shows an entry on one line, so the reason must not carry a line break from the
    // longer message on standard error.
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    // Nothing to restore from before it; the block it was to send is what its row shows.
    const Result refused = processtest::RunToEnd(TQ5CTL_PATH, {"--can=sim", history, "restore", "--before", "1"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err,
              "tq5ctl: history entry 1 (send, failed) does not hold what the receiver had before it; "
              "'restore 1' sends the block its row shows. Nothing was sent.\n");
}

// Runs tq5ctl with XDG_CONFIG_HOME and XDG_DATA_HOME of the test's own.
Result ControlIn(const QString& home, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", home + "/config");
    environment.insert("XDG_DATA_HOME", home + "/data");
    process.setProcessEnvironment(environment);
    process.start(TQ5CTL_PATH, arguments);
    Result result;
    // A process that hangs or crashes is ended here and reported through the error text; the exit
    // code then keeps its default, as nothing reliable could be put there.
    if (!process.waitForFinished(processtest::kRunMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(processtest::kStartMs);
        result.err = "tq5ctl did not finish";
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

std::vector<std::string> FilesUnder(const QString& folder) {
    std::vector<std::string> files;
    // A folder that was never created counts as empty. The recursive iterator would throw on it,
    // and some runs are expected to create nothing.
    if (!std::filesystem::exists(folder.toStdString())) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.toStdString()))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The history goes where --history, the setting history/database or the
// default puts it, nowhere with --no-history; one that cannot be written is
// one warning, and the result and status stay those of a run without it.
TEST(Tools, TheHistoryIsWhereTheUserPutsItAndNeverChangesTheResult) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("a.json");
    WriteFile(file, "{\"output\": \"switched\", \"mode\": 3, \"id\": 7, \"pairs\": []}");
    const QString blocked = folder.filePath("blocked");
    WriteFile(blocked, "a regular file, so no folder can be made here");
    // One way of saying where the history goes, with the place where the record must then be
    // found. An expected path without a leading slash is taken from the test's home.
    struct Case {
        const char* name;
        QStringList options;
        QString setting;   // history/database in the settings file
        QString expected;  // where the record goes; empty: nowhere
        bool warning;
    };
    // A send that is stored and one that is not: the history must leave a success a success and a
    // failure the failure it was.
    for (const char* bus : {"--can=sim:store-delay=100", "--can=sim:store-delay=100,fault=store-fails"}) {
        QTemporaryDir places;
        ASSERT_TRUE(places.isValid());
        const QString option = places.filePath("option.sqlite");
        const QString setting = places.filePath("setting.sqlite");
        // The setting's file is made only by the case that means it.
        const Case cases[] = {
            {"option", {"--history=" + option}, setting, option, false},
            {"none", {"--no-history"}, setting, "", false},
            {"setting", {}, setting, setting, false},
            {"default", {}, "", "data/tq5/history.sqlite", false},
            {"unwritable", {"--history=" + blocked + "/h.sqlite"}, "", "", true},
        };
        // --base: no search, which would only make the test longer.
        const Result plain = processtest::RunToEnd(TQ5CTL_PATH, {bus, "--base=0x4E4", "--no-history", "send", file});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(bus) + " " + c.name);
            QTemporaryDir home;
            ASSERT_TRUE(home.isValid());
            if (!c.setting.isEmpty()) {
                ASSERT_TRUE(QDir().mkpath(home.filePath("config/tq5")));
                WriteFile(home.filePath("config/tq5/tq5config.ini"),
                          "[history]\ndatabase=" + c.setting.toStdString() + "\n");
            }
            const Result result =
                ControlIn(home.path(), QStringList{bus, "--base=0x4E4"} + c.options + QStringList{"send", file});
            EXPECT_EQ(result.exitCode, plain.exitCode);
            EXPECT_EQ(result.out, plain.out);
            // The warning about the history is expected as the last line. Once it is checked and
            // removed, the remaining lines must equal those of the plain run, so a second warning
            // would be noticed.
            std::vector<std::string> err = Lines(result.err);
            if (c.warning) {
                ASSERT_FALSE(err.empty());
                EXPECT_TRUE(err.back().starts_with("tq5ctl: warning: The history at " + blocked.toStdString() +
                                                   "/h.sqlite could not be written: "))
                    << result.err;
                err.pop_back();
            }
            EXPECT_EQ(err, Lines(plain.err)) << "no other warning";

            const QString expected =
                c.expected.startsWith('/') || c.expected.isEmpty() ? c.expected : home.filePath(c.expected);
            // The setting's database exists only once a run has used it. Where another place was
            // chosen, its absence shows that the setting was not followed as well.
            if (!c.setting.isEmpty() && expected != setting) {
                EXPECT_FALSE(QFile::exists(setting));
            }
            if (expected.isEmpty()) {
                // A history that could not be written leaves its record in the pending file, and
                // that file alone. With --no-history nothing at all may appear under the data
                // folder.
                const std::vector<std::string> pending = {
                    home.filePath("data/tq5/history-pending.sqlite").toStdString()};
                EXPECT_EQ(FilesUnder(home.filePath("data")), c.warning ? pending : std::vector<std::string>());
                continue;
            }
            const QJsonArray entries = HistoryOf({"--history=" + expected});
            ASSERT_EQ(entries.size(), 1);
            // The record carries the status the send ended with, the failed one included.
            EXPECT_EQ(entries[0]["exit_status"].toInt(), plain.exitCode);
        }
    }
}

// A settings file that would never end (a FIFO nobody writes, a device) is
// refused at once, never read: every command reads the bus or history from it.
TEST(Tools, ASettingsFileThatIsNoFileIsRefusedWithoutWaiting) {
    // Opening a FIFO for reading waits for a writer, and /dev/zero has no end. A program that
    // simply read the file would hang in either case, and ControlIn would report it as not
    // finished.
    const struct {
        const char* what;
        std::function<bool(const QString&)> make;
        const char* kind;
    } cases[] = {
        {"a FIFO", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         "a FIFO (named pipe)"},
        {"a device", [](const QString& path) { return QFile::link("/dev/zero", path); }, "a character device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir().mkpath(home.filePath("config/tq5")));
        const QString settings = home.filePath("config/tq5/tq5config.ini");
        ASSERT_TRUE(c.make(settings));
        // The second command does not use the bus, but it needs the settings to know where the
        // history is, so it has to refuse them too.
        for (const QStringList& run : {QStringList{"--can=sim", "--base=0x4E4", "get"}, QStringList{"history"}}) {
            const Result result = ControlIn(home.path(), run);
            EXPECT_EQ(result.exitCode, 2) << result.err;
            EXPECT_EQ(result.err, "tq5ctl: The settings file " + settings.toStdString() + " is " + c.kind +
                                      ", not a file of settings; nothing was read from it. Move it away, and the "
                                      "defaults are used.\n");
        }
    }
}

// Records that wait for a history that never comes back are listed and dropped.
TEST(Tools, HistoryListsAndDropsThePendingRecords) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString blocked = home.filePath("blocked");
    WriteFile(blocked, "a regular file, so no folder can be made here");
    const QString gone = blocked + "/h.sqlite";
    // The get succeeds with status 0 although its record could not be written to the history; the
    // record is what waits in the pending file.
    ASSERT_EQ(ControlIn(home.path(), {"--can=sim", "--base=0x4E4", "--history=" + gone, "get"}).exitCode, 0);
    const std::string pending = home.filePath("data/tq5/history-pending.sqlite").toStdString();

    const Result listed = ControlIn(home.path(), {"history", "--pending"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    const std::vector<std::string> lines = Lines(listed.out);
    // A heading that names the history the records are meant for, then one line for the single
    // get.
    ASSERT_EQ(lines.size(), 2u) << listed.out;
    EXPECT_EQ(lines[0], "Waiting in " + pending + " for the history at " + gone.toStdString() + ":");
    EXPECT_TRUE(lines[1].starts_with("1  ") && lines[1].find("  read     read ") != std::string::npos) << lines[1];

    const Result dropped = ControlIn(home.path(), {"history", "--drop-pending"});
    EXPECT_EQ(dropped.exitCode, 0) << dropped.err;
    EXPECT_EQ(dropped.out, "Dropped 1 record that waited in " + pending + ".\n");
    // Asked once more, so that the drop is seen in the file and not just in its message.
    EXPECT_EQ(ControlIn(home.path(), {"history", "--pending"}).out, "No records wait in " + pending + ".\n");
}

// history's filters and its CSV, over entries of two receivers.
TEST(Tools, HistoryChoosesEntriesAndWritesCsv) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString history = "--history=" + folder.filePath("h.sqlite");
    // The first receiver's text begins with an equals sign and contains quotes: after "info=" the
    // value is =Pit "lane" A. That is the hard case for the CSV further down. It becomes entry 1,
    // the other receiver entry 2.
    for (const QStringList& run : {QStringList{"--can=sim:base=0x1E4,info==Pit \"lane\" A", "--base=0x1E4", "get"},
                                   QStringList{"--can=sim", "--base=0x4E4", "get"}})
        ASSERT_EQ(processtest::RunToEnd(TQ5CTL_PATH, QStringList{history} + run).exitCode, 0);
    const auto ids = [&](const QStringList& filter) {
        std::vector<int> found;
        for (const QJsonValue& entry : HistoryOf(QStringList{history} + filter)) found.push_back(entry["id"].toInt());
        return found;
    };
    // The bus and device filters look for a part of the text and ignore case: "sim" matches both
    // buses, "SIM:base" only the longer one. The time filters take a date with or without a time
    // of day.
    const std::pair<QStringList, std::vector<int>> cases[] = {
        {{}, {2, 1}},
        {{"--base=0x1E4"}, {1}},
        {{"--bus=sim"}, {2, 1}},
        {{"--bus=SIM:base"}, {1}},
        {{"--operation=read"}, {2, 1}},
        {{"--operation=send"}, {}},
        {{"--device=pit \"LANE\""}, {1}},
        {{"--limit=1"}, {2}},
        {{"--since=2000-01-01"}, {2, 1}},
        {{"--until=2000-01-01 12:00"}, {}},
    };
    for (const auto& [filter, expected] : cases) {
        SCOPED_TRACE(filter.join(' ').toStdString());
        EXPECT_EQ(ids(filter), expected);
    }

    // An empty result names the filters that chose nothing.
    const Result none = processtest::RunToEnd(TQ5CTL_PATH, {history, "history", "--bus=virtualcan", "--base=0x1E4"});
    // Choosing nothing is no error. The message gives the total as well, so that a filter that is
    // too narrow can be told from an empty history.
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, "No entries for --bus=virtualcan --base=0x1E4 in " + folder.filePath("h.sqlite").toStdString() +
                            " (2 entries in all).\n");

    const Result csv = processtest::RunToEnd(TQ5CTL_PATH, {history, "history", "--csv", "--base=0x1E4"});
    EXPECT_EQ(csv.exitCode, 0) << csv.err;
    std::vector<std::string> rows;
    // Rows end in CR LF. What might follow the last one is not counted here, so the check below
    // makes sure that the text ends with it.
    for (std::size_t start = 0, end = 0; (end = csv.out.find("\r\n", start)) != std::string::npos; start = end + 2)
        rows.push_back(csv.out.substr(start, end - start));
    ASSERT_EQ(rows.size(), 2u) << csv.out;
    EXPECT_TRUE(csv.out.ends_with("\r\n"));
    EXPECT_EQ(rows[0],
              "id,time,host,user,program,bus,base,firmware,device_info,operation,outcome,reason,exit_status,"
              "block,before,note,file_name,file_sha256,repeats,last_time");
    // A device text that a spreadsheet would run as a formula is quoted and defused.
    EXPECT_NE(
        rows[1].find(",\"sim:base=0x1E4,info==Pit \"\"lane\"\" A\",0x1E4,105,\"'=Pit \"\"lane\"\" A\",read,read,,0,"),
        std::string::npos)
        << rows[1];
}
}  // namespace

// The tests defined below run as well: each TEST registers itself while the program is being
// initialised, before main begins.
int main(int argc, char** argv) { return tq5test::RunTestsInAHomeOfTheirOwn(argc, argv); }

namespace {

const char* const kUsageStart = "usage: tq5ctl [OPTION]...";

// The keys of a document: an object's and, as "key.inner", those of the
// objects in it or in its lists; a list's are those of its objects.
void AddKeys(const QJsonValue& value, const std::string& prefix, std::set<std::string>& keys) {
    if (value.isArray()) {
        // The items of a list add nothing to the prefix, so every receiver in a list gives the
        // same name, "receivers.base", and the set keeps it once.
        for (const QJsonValue& item : value.toArray()) AddKeys(item, prefix, keys);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto i = object.begin(); i != object.end(); ++i) {
            keys.insert(prefix + i.key().toStdString());
            // The name with a dot becomes the prefix of the next level, so a key is told from one
            // of the same name elsewhere in the document.
            AddKeys(i.value(), prefix + i.key().toStdString() + ".", keys);
        }
    }
}

// The manual's key list: "name: key key( inner ) ..." a line.
std::map<std::string, std::set<std::string>> DocumentedKeys() {
    const std::string manual = ReadFile(TQ5_MAN_PAGE);
    // The list is the first unfilled block, between .nf and .fi, after the section's heading. The
    // 4 added below skips the characters of ".nf" and its newline.
    const std::size_t start = manual.find(".nf\n", manual.find(".SH JSON"));
    const std::size_t end = manual.find(".fi\n", start);
    std::map<std::string, std::set<std::string>> documented;
    std::istringstream lines(manual.substr(start + 4, end - start - 4));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        // A stack of prefixes with the innermost last. For "find: receivers( base )" it holds ""
        // and then "receivers.", which gives the two keys receivers and receivers.base.
        std::vector<std::string> prefixes{""};
        std::string last;
        std::istringstream words(line.substr(colon + 1));
        for (std::string word; words >> word;) {
            if (word == ")") {
                // A closing bracket stands as a word of its own and returns to the level around
                // it.
                prefixes.pop_back();
            } else if (word.ends_with("(")) {
                word.pop_back();
                if (!word.empty()) documented[line.substr(0, colon)].insert(prefixes.back() + word);
                // A bracket without a name in front groups keys without nesting them. It repeats
                // the current prefix on the stack, so that its closing bracket has something to
                // take off.
                prefixes.push_back(word.empty() ? prefixes.back() : prefixes.back() + word + ".");
            } else {
                documented[line.substr(0, colon)].insert(prefixes.back() + word);
            }
        }
    }
    return documented;
}

}  // namespace

// Each command's --json prints the keys the manual lists for it, indented by
// two spaces, and nothing it does not list.
TEST(Tools, JsonKeysAreTheManualsAndIndentedAlike) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString history = "--history=" + folder.filePath("h.sqlite");
    const QString file = folder.filePath("a.json");
    // These two runs prepare the table: the first writes the file for send and diff, and together
    // they make the history entries 1 and 2 that restore and "diff ID ID" ask for.
    ASSERT_EQ(Control("sim", {history, "get", "-o", file}).exitCode, 0);
    ASSERT_EQ(Control("sim", {history, "get"}).exitCode, 0);
    const std::map<std::string, std::set<std::string>> documented = DocumentedKeys();
    // Each row names a line of the manual's list and the command to compare with it. send
    // --dry-run belongs to diff, because it prints the same kind of document.
    const std::pair<std::string, QStringList> cases[] = {
        {"find", {"find"}},       {"version", {"version"}},      {"info", {"info"}},
        {"wait", {"wait"}},       {"size", {"size", "10"}},      {"read", {"read", "10", "0", "2"}},
        {"buses", {"buses"}},     {"send", {"send", file}},      {"diff", {"send", "--dry-run", file}},
        {"diff", {"diff", file}}, {"restore", {"restore", "1"}}, {"diff ID ID", {"diff", "1", "2"}},
        {"history", {"history"}},
    };
    for (const auto& [name, arguments] : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Result result = Control("sim", QStringList{history, "--json"} + arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(result.out));
        ASSERT_FALSE(document.isNull()) << result.out;
        EXPECT_NE(result.out.find("\n  "), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("\n   \""), std::string::npos) << "an indentation of more than two spaces";
        std::set<std::string> printed;
        // A history is a list and the other documents are objects; as a QJsonValue either can be
        // walked by the same function.
        AddKeys(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()), "", printed);
        ASSERT_EQ(documented.count(name), 1U) << name << " has no key list in the manual";
        const std::set<std::string>& keys = documented.at(name);
        for (const std::string& key : printed) EXPECT_EQ(keys.count(key), 1U) << key << " printed, not documented";
        for (const std::string& key : keys) {
            // The reverse check covers the top level of an object only. Keys further in may be
            // absent because their list is empty, as with the pairs of a default block.
            if (key.find('.') == std::string::npos && !document.isArray()) {
                EXPECT_EQ(printed.count(key), 1U) << key << " documented, not printed";
            }
        }
    }
}

// The usage follows a command line of the wrong form only; a value the
// command cannot take is told in its own line and a pointer.
TEST(Tools, UsageFollowsOnlyAMistakeInTheForm) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString history = "--history=" + folder.filePath("h.sqlite");
    struct Case {
        QStringList arguments;
        int exitCode;
        std::string firstLine;
        bool usage;
    };
    // The first five rows are well formed but hold a value that cannot be used; the last four have
    // an unknown word, an extra operand or an option of another command, and only these bring up
    // the usage.
    const Case cases[] = {
        {{"--can=sim", history, "restore", "999"}, 1, "tq5ctl: no entry 999 in the history at ", false},
        {{"--can=sim", history, "history", "--since=yesterday"}, 1, "tq5ctl: --since takes a time such as ", false},
        {{"--can=sockectan:can0", "find"}, 1, "tq5ctl: CAN bus 'sockectan:can0' from the command line: ", false},
        {{"--can=sim:bogus=1", "find"}, 1, "tq5ctl: unknown receiver option 'bogus'", false},
        {{"--can=sim", "read", "256", "0", "1"}, 1, "tq5ctl: the page: 256 is not in 0 to 255", false},
        {{"--can=sim", "frob"}, 1, "tq5ctl: unknown command 'frob'", true},
        {{"--can=sim", "find", "--bogus"}, 1, "tq5ctl: unknown option '--bogus'", true},
        {{"--can=sim", "find", "extra"}, 1, "tq5ctl: 'find' takes 0 operands", true},
        {{"--can=sim", "get", "--limit=1"}, 1, "tq5ctl: --limit is for 'history' only", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Result result = processtest::RunToEnd(TQ5CTL_PATH, c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // rfind with position 0 can match at the very start only, so this asks whether the text
        // begins with the expected line.
        EXPECT_EQ(result.err.rfind(c.firstLine, 0), 0U) << result.err;
        EXPECT_EQ(result.err.find(kUsageStart) != std::string::npos, c.usage) << result.err;
        if (!c.usage) {
            // The message's own lines and at most one pointer after them.
            const std::size_t pointers = (result.err.find("'tq5ctl --help'") != std::string::npos) +
                                         (result.err.find("'tq5ctl history'") != std::string::npos) +
                                         (result.err.find("'tq5ctl buses'") != std::string::npos);
            // Each comparison counts as 0 or 1, so the sum is the number of different pointers.
            // More than one would leave the user to choose between them.
            EXPECT_LE(pointers, 1U) << result.err;
        }
    }
}

// No receiver answers: the window's two lines, then where the search listened.
TEST(Tools, NotFoundSaysWhereItListened) {
    // The simulated receiver sits at its usual base, so nothing answers at 0x100, and the message
    // can name the one base, the bus and the time spent listening.
    const Result one = Control("sim", {"--no-history", "--base=0x100", "find"});
    EXPECT_EQ(one.exitCode, 4);
    EXPECT_EQ(one.err.rfind("Cannot find Beacon Receiver.\nCheck that the CAN cable is properly connected.\n"
                            "Listened at 0x100 on sim for 2.5 s.\n",
                            0),
              0U)
        << one.err;
    const Result quiet = Control("sim", {"--no-history", "--base=0x100", "--json", "find"});
    EXPECT_EQ(quiet.exitCode, 4);
    // The same search with --json: the empty list goes to standard output, and the status stays 4.
    EXPECT_EQ(quiet.out, "{\n  \"receivers\": []\n}\n");
}

// A bus the plugin refuses is named as typed, the plugin's reason in one sentence.
TEST(Tools, ARefusedBusIsNamedAsTyped) {
    const Result result = Control("virtualcan:can5", {"--no-history", "find"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("The CAN interface virtualcan:can5 cannot be used: "), std::string::npos) << result.err;
    // The bus was typed as virtualcan:can5, so an address in the message would be one the user
    // never entered.
    EXPECT_EQ(result.err.find("tcp://"), std::string::npos) << result.err;
    // Two full stops in a row would show that the plugin's sentence, with its own stop, was put
    // into another one without trimming.
    EXPECT_EQ(result.err.find(".."), std::string::npos) << result.err;
}
