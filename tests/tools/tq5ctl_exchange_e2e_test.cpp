// tq5ctl's get, send and diff against a receiver: tq5sim in another process
// or the built-in one with its faults; what is written, and what is not.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
using toolstest::HistoryOf;
using toolstest::JsonOf;
using toolstest::Lines;
using toolstest::ReadFile;
using toolstest::SealedHex;
using toolstest::Simulator;
using toolstest::WriteFile;

// can-utils' log2asc turns each trace line it understands into one frame line.
void ExpectLog2ascReadsEveryLine(const QString& trace, const std::string& interface) {
    const QString log2asc = QStandardPaths::findExecutable("log2asc");
    if (log2asc.isEmpty()) {
        std::printf("log2asc not installed: the trace is not checked with can-utils\n");
        return;
    }
    const Result converted = processtest::RunToEnd(log2asc, {"-I", trace, QString::fromStdString(interface)});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    int frames = 0;
    for (const std::string& line : Lines(converted.out)) frames += line.find(" d ") != std::string::npos;
    EXPECT_EQ(frames, static_cast<int>(Lines(ReadFile(trace)).size())) << converted.out;
}

TEST(Tools, GetThenSendAnEditedFileStoresItsBlockInEe) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString bus = processtest::VirtualBus(FreePort());
    const QString simTrace = folder.filePath("sim.log");
    const QString ctlTrace = folder.filePath("ctl.log");
    Simulator sim(bus, {"--base=0x1E4", "--options=store-delay=300", "--trace=" + simTrace});
    ASSERT_EQ(sim.WaitForBanner(), "tq5sim: receiver at base 0x1E4, firmware 105, on " + bus.toStdString());

    const QString file = folder.filePath("a.json");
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
    const Result sent = Control(bus, {"send", file});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(sent.out,
              "Configuration sent OK to the receiver at base 0x1E4 (firmware 105, TQ5 Beacon Receiver (simulated))\n");

    // The EE page holds the file's block, sealed.
    TQ5::CONFIG expected = TQ5::ParseConfigFile(edited, "a.json");
    TQ5::SealConfig(expected);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&expected);
    const Result ee = Control(bus, {"--base=0x1E4", "read", "10", "0", "59"});
    EXPECT_EQ(ee.out, HexLines(std::vector<std::uint8_t>(bytes, bytes + sizeof expected))) << ee.err;

    // What get prints now is what was sent.
    const Result again = Control(bus, {"get"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(TQ5::SameConfig(TQ5::ParseConfigFile(again.out, "again"), TQ5::ParseConfigFile(edited, "a.json")))
        << again.out;

    // An unedited get and send keep every byte: the debug flag, the reserved
    // bytes and the pair slots after the pairs too.
    TQ5::CONFIG kept = expected;
    TQ5::ConfigToHostOrder(kept);
    kept.debug_enabled = 1;
    kept.reserved[0] = 0xA5;
    kept.reserved[17] = 0x5A;
    kept.aliases[15] = {9, 9};
    TQ5::SealConfig(kept);
    const auto* keptBytes = reinterpret_cast<const std::uint8_t*>(&kept);
    const std::vector<int> keptBlock(keptBytes, keptBytes + sizeof kept);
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
    EXPECT_EQ(ReadFile(file), edited) << "the file is left as it was";

    sim.Stop();
    ExpectLog2ascReadsEveryLine(simTrace, "can0");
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
        EXPECT_EQ(sent.exitCode, 5);
        EXPECT_EQ(sent.out, "");
        EXPECT_EQ(sent.err, std::string("Configuration could not be sent, please try again: ") + reason + "\n");
    }

    // A file that breaks a rule is refused before the bus is touched.
    WriteFile(file, "{\"output\": \"switched\", \"mode\": 14, \"id\": 32, \"pairs\": []}");
    const QString trace = folder.filePath("none.log");
    const Result refused = Control("sim", {"--trace=" + trace, "send", file});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "tq5ctl: " + file.toStdString() +
                               ": id: 32 is not a whole number 0 to 31 (the limit for mode 14) or \"any\"\n");
    EXPECT_FALSE(QFile::exists(trace)) << "nothing was sent";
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
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << result.err;
        if (c.exitCode != 0) {
            EXPECT_EQ(result.out, "");
        }
    }
}

// Commands that sent a write command header (packet type 1) to the
// built-in receiver at 0x4E4, from the trace of tq5ctl.
bool TraceShowsAWrite(const std::string& trace) {
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(" 4E6#");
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
    for (const int firmware : {99, 100, 105, 109, 110, 200}) {
        SCOPED_TRACE(firmware);
        const bool supported = firmware >= 100 && firmware <= 109;
        const QString trace = folder.filePath(QString("trace-%1.log").arg(firmware));
        const QString bus = QString("sim:firmware=%1").arg(firmware);
        const Result sent = Control(bus, {"--trace=" + trace, "send", file});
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
        EXPECT_EQ(version.exitCode, 0) << version.err;
        EXPECT_EQ(version.out, std::to_string(firmware) + "\n");
    }
}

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
    while (!std::regex_search(ReadFile(trace), storeAsked) && std::chrono::steady_clock::now() < deadline &&
           sender.state() == QProcess::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(sender.state(), QProcess::Running) << sender.readAllStandardError().toStdString();
    ASSERT_TRUE(std::regex_search(ReadFile(trace), storeAsked)) << ReadFile(trace);
    ::kill(static_cast<pid_t>(sender.processId()), SIGINT);
    ASSERT_TRUE(sender.waitForFinished(processtest::kRunMs));
    EXPECT_EQ(sender.exitStatus(), QProcess::NormalExit) << "ended by itself, not by the signal";
    EXPECT_EQ(sender.exitCode(), 130);
    EXPECT_EQ(sender.readAllStandardError().toStdString(),
              "tq5ctl: interrupted after the write began: the receiver may hold the old configuration, or the new "
              "one without having stored it in EE, and then the old one returns at its next power-up; send the "
              "file again to be sure ('tq5ctl get' reads what was written, stored or not)\n");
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
    std::string indented;
    for (const std::string& line : Lines(changes)) indented += "  " + line + "\n";
    struct Case {
        QStringList arguments;
        int exitCode;
        std::string out;
    };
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
        Simulator sim(bus, {});
        ASSERT_NE(sim.WaitForBanner().find("receiver at base 0x4E4"), std::string::npos);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.arguments.join(' ').toStdString());
            const Result result = Control(bus, c.arguments);
            EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
            EXPECT_EQ(result.out, c.out);
        }
        const QJsonObject json = JsonOf(Control(bus, {"--json", "diff", other}));
        EXPECT_EQ(json["equal"], false);
        EXPECT_EQ(json["dry_run"], false);
        ASSERT_EQ(json["differences"].toArray().size(), 4);
        EXPECT_EQ(json["differences"][1].toObject(),
                  (QJsonObject{{"field", "mode"}, {"receiver", "any"}, {"file", "3"}}));
        const std::string log = sim.Stop().out;
        EXPECT_NE(log.find("read page 10 @0 len 59"), std::string::npos) << log;
        EXPECT_EQ(log.find("write page"), std::string::npos) << log;
    }
    // The mode byte changed without a new CRC: the CRC is named.
    Simulator sim(bus, {});
    ASSERT_NE(sim.WaitForBanner().find("receiver at base 0x4E4"), std::string::npos);
    ASSERT_EQ(Control(bus, {"--base=0x4E4", "write", "10", "4", "03"}).exitCode, 0);
    const Result spoilt = Control(bus, {"diff", same});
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
    EXPECT_EQ(sent.exitCode, 2);
    EXPECT_TRUE(sent.err.ends_with("The receiver's firmware could not be read first; nothing was written.\n"))
        << sent.err;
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
    EXPECT_EQ(entries[0]["block"].toString().toStdString(), SealedHex(text));
    EXPECT_TRUE(entries[0]["before"].isNull());
    EXPECT_EQ(entries[0]["exit_status"].toInt(), 2);
    EXPECT_NE(entries[0]["reason"].toString().indexOf("nothing was written"), -1)
        << entries[0]["reason"].toString().toStdString();
    // One line of what failed; the advice is on standard error only.
    const std::string reason = entries[0]["reason"].toString().toStdString();
    EXPECT_LE(reason.size(), 163u) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    // Nothing to restore from before it; the block it was to send is what its row shows.
    const Result refused = processtest::RunToEnd(TQ5CTL_PATH, {"--can=sim", history, "restore", "--before", "1"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err,
              "tq5ctl: history entry 1 (send, failed) does not hold what the receiver had before it; "
              "'restore 1' sends the block its row shows. Nothing was sent.\n");
}

}  // namespace

int main(int argc, char** argv) { return tq5test::RunTestsInAHomeOfTheirOwn(argc, argv); }
