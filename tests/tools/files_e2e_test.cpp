// The files tq5ctl writes and reads beside the bus: get -o's output, a trace
// file, a settings file that is no file.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/isolatedhome.h"
#include "tests/support/processes.h"
#include "tests/tools/toolstest.h"

namespace {

using processtest::Result;
using toolstest::ControlIn;
using toolstest::Lines;
using toolstest::ReadFile;
using toolstest::WriteFile;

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
    fs::permissions(own, fs::perms::owner_read | fs::perms::owner_write);
    WriteFile(QString::fromStdString(own.string() + ".tmp"), "the user's own");
    const Result kept = get(own);
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(ReadFile(QString::fromStdString(own.string())), block);
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFile(QString::fromStdString(own.string() + ".tmp")), "the user's own");

    const fs::path target = dir / "target.json";
    const fs::path link = dir / "link.json";
    WriteFile(QString::fromStdString(target.string()), "old");
    fs::create_symlink(target.filename(), link);
    const Result linked = get(link);
    EXPECT_EQ(linked.exitCode, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(QString::fromStdString(target.string())), block);

    // Refused before the bus is touched, FILE named, nothing left beside it.
    const auto before = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // No regular file: a FIFO of the test's own, its reader open so that a
    // writer never waits. It is written as a stream and stays a FIFO.
    const fs::path fifo = dir / "out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const Result streamed = get(fifo);
    EXPECT_EQ(streamed.exitCode, 0) << streamed.err;
    std::string fromFifo(4096, '\0');
    const ssize_t count = ::read(reader, fromFifo.data(), fromFifo.size());
    fromFifo.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    EXPECT_EQ(fromFifo, block);
    const std::vector<std::string> files = before();
    fs::create_directory(dir / "folder.json");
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
    const QString commands[] = {
        ctl + " -o - >> \"$1\"",
        ctl + " -o /dev/stdout >> \"$1\"",
        ctl + " -o /dev/fd/1 >> \"$1\"",
        ctl + " --json -o /dev/stdout >> \"$1\"",
        ctl + " -o /dev/stdout | cat >> \"$1\"",
    };
    for (const QString& command : commands) {
        SCOPED_TRACE(command.toStdString());
        WriteFile(log, "line 1\nline 2\n");
        const Result result = processtest::RunToEnd("sh", {"-c", command, "sh", log});
        EXPECT_EQ(result.exitCode, 0) << result.err;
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
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[0], "(1797398065.208029) can0 4E6#200A0000003BF49E");
    EXPECT_NE(lines[1].find(") sim "), std::string::npos) << lines[1];
}

// A settings file that would never end (a FIFO nobody writes, a device) is
// refused at once, never read: every command reads the bus or history from it.
TEST(Tools, ASettingsFileThatIsNoFileIsRefusedWithoutWaiting) {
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
        for (const QStringList& run : {QStringList{"--can=sim", "--base=0x4E4", "get"}, QStringList{"history"}}) {
            const Result result = ControlIn(home.path(), run);
            EXPECT_EQ(result.exitCode, 2) << result.err;
            EXPECT_EQ(result.err, "tq5ctl: The settings file " + settings.toStdString() + " is " + c.kind +
                                      ", not a file of settings; nothing was read from it. Move it away, and the "
                                      "defaults are used.\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) { return tq5test::RunTestsInAHomeOfTheirOwn(argc, argv); }
