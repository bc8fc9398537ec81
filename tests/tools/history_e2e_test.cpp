// The history's own tests cover the database; these cover what tq5ctl puts in
// it and takes out of it.
#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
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
using processtest::Result;
using toolstest::Control;
using toolstest::ControlIn;
using toolstest::HistoryOf;
using toolstest::Lines;
using toolstest::SealedHex;
using toolstest::Simulator;
using toolstest::WriteFile;

// The result is printed, then the record waits for a history another
// connection holds: Ctrl+C then keeps the result's status, and the record
// waits in the pending file.
TEST(Tools, CtrlCWhileTheHistoryIsWrittenKeepsTheResultAndTheRecord) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString history = folder.filePath("h.sqlite");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both runs get this environment, so the pending file looked for at the end of the test lies
    // under the temporary folder, at data/tq5 below XDG_DATA_HOME. QProcess hands the environment
    // over at start, which is why it is set on each process before that.
    environment.insert("XDG_DATA_HOME", folder.filePath("data"));
    const QStringList arguments = {"--can=sim", "--base=0x4E4", "--history=" + history, "get"};
    {
        // This run has to end before the lock is taken: the second run is then held up by the lock
        // alone, not by a history that has yet to be made. Its exit status 0 also shows that the
        // arguments work when nothing is in the way.
        QProcess first;  // makes the history
        first.setProcessEnvironment(environment);
        first.start(TQ5CTL_PATH, arguments);
        ASSERT_TRUE(first.waitForFinished(processtest::kRunMs));
        ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    }
    // Qt wants every QSqlDatabase and QSqlQuery of a connection gone before removeDatabase is
    // called with its name. The inner block ends their lives first, and the name is kept outside
    // it for that call.
    const QString connection = QStringLiteral("tools_e2e_holder");
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        holder.setDatabaseName(history);
        ASSERT_TRUE(holder.open());
        QSqlQuery query(holder);
        // An exclusive SQLite transaction keeps other connections from writing until it ends. The
        // getter can still read its bus and print, but its record cannot get into h.sqlite while
        // this query's transaction is open.
        ASSERT_TRUE(query.exec(QStringLiteral("BEGIN EXCLUSIVE"))) << query.lastError().text().toStdString();

        QProcess getter;
        getter.setProcessEnvironment(environment);
        getter.start(TQ5CTL_PATH, arguments);
        ASSERT_TRUE(getter.waitForStarted(processtest::kStartMs));
        std::string out;
        // The output is gathered in slices of at most 20 ms until the closing brace of the printed
        // configuration; its pairs are an empty list, so the first brace found is the last one.
        // The deadline and the check of the state end the loop when the getter hangs or dies, and
        // the assertion after it tells that from success.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(processtest::kRunMs);
        while (out.find('}') == std::string::npos && std::chrono::steady_clock::now() < deadline &&
               getter.state() == QProcess::Running) {
            getter.waitForReadyRead(20);
            out += getter.readAllStandardOutput().toStdString();
        }
        // The signal may go out only once the result has been seen. Sent earlier, it could
        // interrupt the reading of the receiver instead of the writing of the history, and the
        // exit status would then be about something else.
        ASSERT_NE(out.find("\"output\""), std::string::npos) << "no result printed";
        ::kill(static_cast<pid_t>(getter.processId()), SIGINT);
        ASSERT_TRUE(getter.waitForFinished(processtest::kRunMs));
        EXPECT_EQ(getter.exitCode(), 0) << "the result's status";
        const std::string err = getter.readAllStandardError().toStdString();
        EXPECT_NE(err.find("interrupted while the history was written"), std::string::npos) << err;
        EXPECT_NE(err.find("until it can be"), std::string::npos) << err;
        // The lock is given up only after the getter has ended, so there was no moment at which it
        // could have written to h.sqlite. The record can therefore be expected in the pending
        // file.
        query.exec(QStringLiteral("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase(connection);
    EXPECT_TRUE(QFile::exists(folder.filePath("data/tq5/history-pending.sqlite"))) << "the record waits nowhere";
}

// tq5ctl read's lines of bytes as one hex word.
std::string HexOfLines(const std::string& lines) {
    // Spaces and line ends are dropped and letters lowered, so "0E 1F\n" becomes "0e1f" and can be
    // compared with SealedHex as plain text. The cast to unsigned char is needed because tolower
    // is undefined for a negative char.
    std::string hex;
    for (const char c : lines)
        if (c != ' ' && c != '\n') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// Two sends, then each restored: the receiver's EE block goes back byte for
// byte, and the history says what each write overwrote.
TEST(Tools, HistoryKeepsWhatEachSendOverwroteAndRestoreSendsItBack) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString bus = processtest::VirtualBus(FreePort());
    Simulator sim(bus, {"--options=info=Workshop unit 7,store-delay=300"});
    // Waiting for the banner makes sure that the receiver is on the bus before the first command
    // looks for it. The comparison also pins the base and firmware that the messages and entries
    // below repeat.
    ASSERT_EQ(sim.WaitForBanner(), "tq5sim: receiver at base 0x4E4, firmware 105, on " + bus.toStdString());
    const QString history = "--history=" + folder.filePath("h.sqlite");
    // Every command run through ctl records in h.sqlite, as the option is put in front of its
    // arguments. eeBlock calls Control without it, so the test's own reads of the block add
    // nothing to the entries counted below.
    const auto ctl = [&](const QStringList& arguments) { return Control(bus, QStringList{history} + arguments); };
    const auto eeBlock = [&] {
        const Result ee = Control(bus, {"--base=0x4E4", "read", "10", "0", "59"});
        EXPECT_EQ(ee.exitCode, 0) << ee.err;
        return HexOfLines(ee.out);
    };
    // The block is read before anything is sent, as it is what the first send overwrites. The
    // history's "before" and the first restore are both measured against it.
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
    // The chain of what was overwritten: the first send replaced the block the receiver started
    // with, the second replaced the block of texts[0]. The sealed block of texts[1] is in no
    // "before" yet; the restore further down puts it there.
    const std::string before[] = {first, SealedHex(texts[0])};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The loop counts from the oldest send and the history lists the newest first, so i = 0
        // takes sends[1] and i = 1 takes sends[0].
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
    // The id is taken from the older entry, the last of the two. The commands below name entries
    // by this id, which stays the same while new entries shift the positions in the list.
    const qint64 firstSend = sends[1]["id"].toInteger();
    const std::vector<std::string> lines = Lines(ctl({"history"}).out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("  send     stored         " + bus.toStdString() +
                            "  0x4E4  switched, mode 3, ID 7 (before: CAN, any mode, any ID)"),
              std::string::npos)
        << lines[1];
    // A row begins with the entry's id, ended by the first space. This ties the text listing to
    // the id that the JSON gave for the same send.
    EXPECT_EQ(lines[1].substr(0, lines[1].find(' ')), std::to_string(firstSend)) << lines[1];
    EXPECT_NE(
        lines[0].find("switched, any mode, any ID, pairs mode 15 ID 2, debug true (before: switched, mode 3, ID 7)"),
        std::string::npos)
        << lines[0];

    // --show: the file get writes of the entry's block.
    TQ5::CONFIG shown = TQ5::ParseConfigFile(texts[0], "test");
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
    // The restore is itself an entry, and the newest, so a limit of 1 picks it out. Its "before"
    // is the block of texts[1], which the receiver held until then, and its details name the entry
    // and which of its two blocks was sent.
    const QJsonArray latest = HistoryOf({history, "--limit=1"});
    ASSERT_EQ(latest.size(), 1);
    EXPECT_EQ(latest[0]["operation"], "restore");
    EXPECT_EQ(latest[0]["block"].toString().toStdString(), first);
    EXPECT_EQ(latest[0]["before"].toString().toStdString(), SealedHex(texts[1]));
    EXPECT_EQ(latest[0]["details"].toObject(),
              (QJsonObject{{"restored_from", static_cast<qint64>(firstSend)}, {"block", "before"}}))
        << "the entry that came back";
    // Without --before the same entry gives its other block, the one it sent. The receiver goes
    // from its first block to that of texts[0], which the raw write below then starts from.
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
    // The command ends with status 0, yet its entry says "not confirmed" where a send's says
    // "stored". A raw write is thus told apart from a completed store by the outcome, not by the
    // exit status.
    EXPECT_EQ(written[0]["outcome"], "not confirmed");
    EXPECT_EQ(written[0]["before"].toString().toStdString(), SealedHex(texts[0]));
    std::string changed = SealedHex(texts[0]);
    // Two hex digits stand for one byte, so byte 4 of the block is at characters 8 and 9. Only
    // these two change; the rest must still be the sealed block of texts[0], which shows that the
    // write touched nothing else.
    changed.replace(8, 2, "0e");
    EXPECT_EQ(written[0]["block"].toString().toStdString(), changed);
    EXPECT_EQ(eeBlock(), changed);
    ASSERT_EQ(ctl({"restore", "--before", QString::number(written[0]["id"].toInteger())}).exitCode, 0);
    EXPECT_EQ(eeBlock(), SealedHex(texts[0]));

    // The few commands above give ids far below 999, so this entry cannot exist. Nothing is sent
    // for it, which the count of stores below bears out.
    const Result unknown = ctl({"restore", "999"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(Lines(unknown.err).front(),
              "tq5ctl: no entry 999 in the history at " + folder.filePath("h.sqlite").toStdString());
    // The simulator is stopped before its log is searched, so that the whole of its output is
    // there to count. Each search starts one character after the last match, and thus finds the
    // next one. The raw write of one byte is no store and does not count.
    const std::string log = sim.Stop().out;
    std::size_t stores = 0;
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
        // Each entry is fetched straight after its send, while it is still the newest. The vector
        // therefore runs from the oldest to the newest, in the order of circuits and texts,
        // against the order in which the history lists them.
        sends.push_back(HistoryOf({history, "--limit=1"})[0].toObject());
        // The next send in a later second than this one, so that a time lies between them.
        const QString time = sends.back()["time"].toString();
        // ISO times of the same form in UTC sort as text in the order of time, so comparing
        // strings is enough. An entry of 12:00:05 holds the loop until the clock shows 12:00:06.
        // Without the wait two sends could share a second, and --at could not tell which block was
        // held.
        while (QDateTime::currentDateTimeUtc().toString(Qt::ISODate) <= time)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(circuits[i]);
        EXPECT_EQ(sends[i]["operation"], "send");
        EXPECT_EQ(sends[i]["note"].toString().toStdString(), std::string(circuits[i]) + " qualifying");
        EXPECT_EQ(sends[i]["file_name"].toString(), folder.filePath(QString("%1.json").arg(circuits[i])));
        // The entry must hold the SHA-256 of the file's bytes as written, not of the sealed block.
        // The hash here is taken over the text itself, and toHex gives it in lower case.
        EXPECT_EQ(sends[i]["file_sha256"].toString(),
                  QCryptographicHash::hash(QByteArray::fromStdString(texts[i]), QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(sends[i]["block"].toString().toStdString(), SealedHex(texts[i]));
    }
    const auto id = [&](int i) { return QString::number(sends[i]["id"].toInteger()); };
    const std::vector<std::string> lines = Lines(ctl({"history"}).out);
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The listing has the newest first: Spa, sent first, is on lines[2], and Imola on
        // lines[0].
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
    // Status 8 stands for a difference, while the diffs further down end with 0 when the two sides
    // agree. Only the fields that differ are printed: mode 3 against 5 and id 7 against 12. The
    // output and the empty pairs are the same in both and go unnamed.
    EXPECT_EQ(entries.exitCode, 8) << entries.err;
    EXPECT_EQ(entries.out, "mode: entry " + id(0).toStdString() + " 3, entry " + id(2).toStdString() +
                               " 5\nid: entry " + id(0).toStdString() + " 7, entry " + id(2).toStdString() + " 12\n");
    const Result dry = ctl({"--base=0x4E4", "restore", "--dry-run", id(0)});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_TRUE(dry.out.starts_with("Sending the block history entry " + id(0).toStdString() +
                                    " sent would change the receiver at base 0x4E4 (firmware 105, Car 7):\n"))
        << dry.out;
    // Imola's block, the last one sent, must still be in the receiver. Had the dry run sent Spa's,
    // mode and id would differ here.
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
    // One restore in the history means that the dry run left no entry either. The note shows that
    // --note is kept for a restore as it is for a send.
    const QJsonArray restore = HistoryOf({history, "--operation=restore"});
    ASSERT_EQ(restore.size(), 1);
    EXPECT_EQ(restore[0]["note"], "back to Spa");

    // The same entry onto another receiver on the bus: refused, naming both, unless forced.
    Simulator other(bus, {"--base=0x1E4"});
    ASSERT_NE(other.WaitForBanner().find("tq5sim: receiver at base 0x1E4"), std::string::npos);
    const Result refused = ctl({"--base=0x1E4", "restore", id(1)});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "tq5ctl: history entry " + id(1).toStdString() +
                               " is of the receiver at base 0x4E4, Car 7, on " + bus.toStdString() +
                               "; the receiver now connected is at base 0x1E4, TQ5 Beacon Receiver "
                               "(simulated), on " +
                               bus.toStdString() +
                               ": its base and device information differ.\nNothing was sent; --force sends the "
                               "block to this receiver all the same.\n");
    // With --force the same command goes through, and the diff after it confirms that the other
    // receiver holds Monza's block. The count then comes to two: Spa put back and this one.
    const Result forced = ctl({"--base=0x1E4", "restore", "--force", id(1)});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(ctl({"--base=0x1E4", "diff", id(1)}).exitCode, 0);
    EXPECT_EQ(HistoryOf({history, "--operation=restore"}).size(), 2) << "the refusal is no entry";
}

// A folder that does not exist gives an empty list; without that check the iterator would throw.
// Folders are walked but not listed, and the paths are sorted because the iterator's order is
// unspecified, so that lists can be compared whole.
std::vector<std::string> FilesUnder(const QString& folder) {
    std::vector<std::string> files;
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
    // A path below a regular file cannot be made by any user, root included, whereas a folder
    // without write permission would not stop root. The history option of the "unwritable" case
    // points below it.
    const QString blocked = folder.filePath("blocked");
    WriteFile(blocked, "a regular file, so no folder can be made here");
    // An empty setting means that no settings file is written at all. In expected, a path that
    // starts with a slash is taken as it is, another one is looked for under the home of that
    // case, and an empty one means that no history may be made.
    struct Case {
        const char* name;
        QStringList options;
        QString setting;   // history/database in the settings file
        QString expected;  // where the record goes; empty: nowhere
        bool warning;
    };
    // The cases run once with a store that succeeds and once with one that fails. A history,
    // written or not, must leave a failed send's status and messages alone just as it does a good
    // one's.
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
            // Each case has a fresh home, so neither a settings file nor a pending record of an
            // earlier case can reach it.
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
            std::vector<std::string> err = Lines(result.err);
            // The warning has to be the last line on standard error. It is taken off here, and
            // what is left must be the same as in the run without a history; a second warning, or
            // one in a case that expects none, therefore fails the comparison below.
            if (c.warning) {
                ASSERT_FALSE(err.empty());
                EXPECT_TRUE(err.back().starts_with("tq5ctl: warning: The history at " + blocked.toStdString() +
                                                   "/h.sqlite could not be written: "))
                    << result.err;
                err.pop_back();
            }
            EXPECT_EQ(err, Lines(plain.err)) << "no other warning";

            // For "default" the relative path becomes data/tq5/history.sqlite in the home of this
            // case. The empty path stays empty, as the branch below takes it to mean that there is
            // no history to open.
            const QString expected =
                c.expected.startsWith('/') || c.expected.isEmpty() ? c.expected : home.filePath(c.expected);
            if (!c.setting.isEmpty() && expected != setting) {
                EXPECT_FALSE(QFile::exists(setting));
            }
            if (expected.isEmpty()) {
                const std::vector<std::string> pending = {
                    home.filePath("data/tq5/history-pending.sqlite").toStdString()};
                // Naming every file under data catches a stray one as well. With --no-history
                // there must be none; with the unwritable history there must be just the pending
                // file, in which the record waits.
                EXPECT_EQ(FilesUnder(home.filePath("data")), c.warning ? pending : std::vector<std::string>());
                continue;
            }
            const QJsonArray entries = HistoryOf({"--history=" + expected});
            ASSERT_EQ(entries.size(), 1);
            // The entry carries the status that the command ended with, so a send whose store
            // failed is recorded too, and with its failure.
            EXPECT_EQ(entries[0]["exit_status"].toInt(), plain.exitCode);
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
    // The get ends with 0 although its history cannot be written, and leaves one record waiting.
    // The commands below run in the same home and without --history, and so find the record by the
    // pending file alone.
    ASSERT_EQ(ControlIn(home.path(), {"--can=sim", "--base=0x4E4", "--history=" + gone, "get"}).exitCode, 0);
    const std::string pending = home.filePath("data/tq5/history-pending.sqlite").toStdString();

    const Result listed = ControlIn(home.path(), {"history", "--pending"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    const std::vector<std::string> lines = Lines(listed.out);
    ASSERT_EQ(lines.size(), 2u) << listed.out;
    // The heading names the history that the record was meant for, although this command was not
    // given its path: that is kept with the waiting record. One heading and one row make the two
    // lines.
    EXPECT_EQ(lines[0], "Waiting in " + pending + " for the history at " + gone.toStdString() + ":");
    EXPECT_TRUE(lines[1].starts_with("1  ") && lines[1].find("  read     read ") != std::string::npos) << lines[1];

    const Result dropped = ControlIn(home.path(), {"history", "--drop-pending"});
    EXPECT_EQ(dropped.exitCode, 0) << dropped.err;
    EXPECT_EQ(dropped.out, "Dropped 1 record that waited in " + pending + ".\n");
    // Listing again shows that the record is gone and not merely counted. With nothing waiting,
    // the command says so in one line.
    EXPECT_EQ(ControlIn(home.path(), {"history", "--pending"}).out, "No records wait in " + pending + ".\n");
}

// history's filters and its CSV, over entries of two receivers.
TEST(Tools, HistoryChoosesEntriesAndWritesCsv) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString history = "--history=" + folder.filePath("h.sqlite");
    // The order of the runs sets the ids used below: the receiver at 0x1E4 gets entry 1, the one
    // at 0x4E4 entry 2. In "info==Pit" the first equals sign ends the option's name and the second
    // belongs to the device text, which thus begins with "=".
    for (const QStringList& run : {QStringList{"--can=sim:base=0x1E4,info==Pit \"lane\" A", "--base=0x1E4", "get"},
                                   QStringList{"--can=sim", "--base=0x4E4", "get"}})
        ASSERT_EQ(processtest::RunToEnd(TQ5CTL_PATH, QStringList{history} + run).exitCode, 0);
    const auto ids = [&](const QStringList& filter) {
        std::vector<int> found;
        for (const QJsonValue& entry : HistoryOf(QStringList{history} + filter)) found.push_back(entry["id"].toInt());
        return found;
    };
    // Expected ids are listed newest first. The bus and device filters ignore case and match a
    // part of the text: "sim" is in both buses, "SIM:base" only in that of entry 1, and "pit
    // "LANE"" is found without the leading "=" and the final "A". A filter that matches nothing
    // gives an empty list, not a failure.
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
    EXPECT_EQ(none.exitCode, 0) << none.err;
    // The total counts the whole history and not the chosen entries, so a reader can tell a filter
    // that matches nothing from a history that is empty.
    EXPECT_EQ(none.out, "No entries for --bus=virtualcan --base=0x1E4 in " + folder.filePath("h.sqlite").toStdString() +
                            " (2 entries in all).\n");

    const Result csv = processtest::RunToEnd(TQ5CTL_PATH, {history, "history", "--csv", "--base=0x1E4"});
    EXPECT_EQ(csv.exitCode, 0) << csv.err;
    std::vector<std::string> rows;
    // A row ends with CR LF, and the next one starts two characters later. Text after the last CR
    // LF would never reach rows, which is why the end of the output is checked apart. One heading
    // and one entry are expected, as --base leaves out entry 2.
    for (std::size_t start = 0, end = 0; (end = csv.out.find("\r\n", start)) != std::string::npos; start = end + 2)
        rows.push_back(csv.out.substr(start, end - start));
    ASSERT_EQ(rows.size(), 2u) << csv.out;
    EXPECT_TRUE(csv.out.ends_with("\r\n"));
    EXPECT_EQ(rows[0],
              "id,time,host,user,program,bus,base,firmware,device_info,operation,outcome,reason,exit_status,"
              "block,before,note,file_name,file_sha256,repeats,last_time,block_output,block_mode,block_id,"
              "block_pairs,before_output,before_mode,before_id,before_pairs,station,operator,details");
    // A device text that a spreadsheet would run as a formula is quoted and defused.
    EXPECT_NE(
        rows[1].find(",\"sim:base=0x1E4,info==Pit \"\"lane\"\" A\",0x1E4,105,\"'=Pit \"\"lane\"\" A\",read,read,,0,"),
        std::string::npos)
        << rows[1];
}

}  // namespace

// Some commands in these tests name no history, eeBlock's reads among them, and then depend on the
// settings and data folders of the environment. The tests are therefore started through this
// helper and not by a bare RUN_ALL_TESTS.
int main(int argc, char** argv) { return tq5test::RunTestsInAHomeOfTheirOwn(argc, argv); }
