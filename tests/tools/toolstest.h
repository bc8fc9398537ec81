// What the tools' end-to-end tests share: a tq5sim process of the test's own,
// tq5ctl runs (TQ5SIM_PATH and TQ5CTL_PATH name the programs), and the files
// and documents they read and write.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/configfile.h"
#include "tests/support/processes.h"

namespace toolstest {

using processtest::kStartMs;
using processtest::Result;

// Owns one tq5sim child for the length of a test. The waiting methods take lines off the same
// standard output, so a line that one of them has read is gone for the next, and WaitForEnd
// returns only the rest.
class Simulator {
public:
    // Returns without waiting for the process; a failed start shows up in WaitForBanner.
    Simulator(const QString& bus, const QStringList& extra) {
        process_.start(TQ5SIM_PATH, QStringList{"--can=" + bus} + extra);
    }
    // A failed ASSERT leaves the test before Stop, so the child is ended here. It is killed, not
    // asked, and then waited for.
    ~Simulator() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kStartMs);
        }
    }

    // Its first line says it joined the bus.
    std::string WaitForBanner() {
        if (!process_.waitForStarted(kStartMs)) return "did not start";
        // Output can arrive in pieces, so this waits for a whole line, not just for some bytes.
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(kStartMs))
                return "no banner: " + process_.readAllStandardError().toStdString();
        }
        return process_.readLine().trimmed().toStdString();
    }

    // Its first line from now on that holds text, or what came instead.
    std::string WaitForLineWith(const std::string& text) {
        std::string seen;
        for (;;) {
            // Lines already buffered are searched before waiting: waitForReadyRead reports new
            // data only and would sit out its time on a line that had already come.
            while (process_.canReadLine()) {
                const std::string line = process_.readLine().trimmed().toStdString();
                if (line.find(text) != std::string::npos) return line;
                seen += line + "\n";
            }
            // The limit runs anew after each arrival of output; it bounds the silence, not the
            // whole wait.
            if (!process_.waitForReadyRead(kStartMs))
                return "no line with '" + text + "' after:\n" + seen + process_.readAllStandardError().toStdString();
        }
    }

    Result Stop() {
        process_.terminate();
        return WaitForEnd();
    }

    // Its end, when it stops by itself (or was told to).
    Result WaitForEnd() {
        Result result;
        // After a crash or a timeout exitCode keeps the value Result starts with.
        if (process_.waitForFinished(kStartMs) && process_.exitStatus() == QProcess::NormalExit)
            result.exitCode = process_.exitCode();
        result.out = process_.readAllStandardOutput().toStdString();
        result.err = process_.readAllStandardError().toStdString();
        return result;
    }

private:
    QProcess process_;
};

// The bus goes first, so arguments may open with further options before the command, as in
// "--base=0x1E4", "read".
inline Result Control(const QString& bus, const QStringList& arguments) {
    return processtest::RunToEnd(TQ5CTL_PATH, QStringList{"--can=" + bus} + arguments);
}

// One word per byte, zero-padded: 7 becomes "07" and 165 "a5". Values are expected to be 0 to 255;
// 256 would give three digits.
inline QStringList HexWords(const std::vector<int>& bytes) {
    QStringList words;
    for (const int b : bytes) words << QString::asprintf("%02x", b);
    return words;
}

// A file that does not exist yet reads as empty text, which lets a test poll for a trace.
inline std::string ReadFile(const QString& path) {
    std::ifstream in(path.toStdString());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next program starts.
inline void WriteFile(const QString& path, const std::string& text) { std::ofstream(path.toStdString()) << text; }

// A final newline adds no empty line: "a\nb\n" gives two lines, "a\n\nb" three, and empty text
// none.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Uses EXPECT because ASSERT cannot return from a function with a result; output that is no object
// fails the test and yields an empty object.
inline QJsonObject JsonOf(const Result& result) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(result.out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << result.out;
    EXPECT_TRUE(document.isObject()) << result.out;
    return document.object();
}

// The block as the receiver holds it after a send of text, as the history's
// JSON writes blocks.
inline std::string SealedHex(const std::string& text) {
    TQ5::CONFIG block = TQ5::ParseConfigFile(text, "test");
    // Sealing comes before the bytes are read, since the stored block is compared in its sealed
    // form.
    TQ5::SealConfig(block);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&block);
    std::string hex;
    for (std::size_t i = 0; i < sizeof block; ++i) hex += QString::asprintf("%02x", bytes[i]).toStdString();
    return hex;
}

inline QJsonArray HistoryOf(const QStringList& arguments) {
    const Result listed = processtest::RunToEnd(TQ5CTL_PATH, QStringList{"history", "--json"} + arguments);
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(listed.out));
    EXPECT_TRUE(document.isArray()) << listed.out;
    return document.array();
}

// Runs tq5ctl with XDG_CONFIG_HOME and XDG_DATA_HOME of the test's own.
inline Result ControlIn(const QString& home, const QStringList& arguments) {
    QProcess process;
    // Starts from the test's own environment, because setProcessEnvironment replaces the child's
    // whole environment rather than adding to it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", home + "/config");
    environment.insert("XDG_DATA_HOME", home + "/data");
    process.setProcessEnvironment(environment);
    process.start(TQ5CTL_PATH, arguments);
    Result result;
    // Also taken when the program could not start or crashed; err then holds only the fixed text
    // below.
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

}  // namespace toolstest
