// tq5ctl station and wait against tq5sim processes that come and go on a
// virtualcan bus of the test's own (tq5ctl, first on the port, hosts its
// server), and --help's options against the manual page.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlQuery>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/isolatedhome.h"
#include "tests/support/processes.h"

namespace {

using processtest::FreePort;
using processtest::kRunMs;
using processtest::kStartMs;

// Opened in binary so that each row's CR reaches the comparison untouched. A file that cannot be
// opened gives an empty string, which the row count in the caller then shows.
std::string ReadText(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A line of the process's standard output, as it comes; "" when none came in time.
std::string NextLine(QProcess& process) {
    // One read may bring only part of a line, so the wait repeats until a whole line is buffered.
    // The time-out applies to each wait, not to the sum of them.
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(kRunMs)) return "";
    }
    return process.readLine().trimmed().toStdString();
}

// Until its standard error says text; what it said.
std::string AwaitError(QProcess& process, const std::string& text) {
    std::string err;
    // The search covers all that was gathered, since a message can arrive in pieces. If the
    // process ends first, the text so far is returned, so the caller has to look for its words
    // itself.
    while (err.find(text) == std::string::npos && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError().toStdString();
    }
    return err;
}

// A tq5sim process that lives as long as the object: declared in a loop's body, one unit has left
// the bus before the next one joins it.
struct Sim {
    QProcess process;
    Sim(const QString& bus, const QStringList& arguments) {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(TQ5SIM_PATH, QStringList{"--can=" + bus} + arguments);
    }
    ~Sim() {
        process.terminate();
        // The request to end comes first, and the kill follows when it had no effect in time. The
        // last wait lets QProcess see the end before it is destroyed.
        if (!process.waitForFinished(kStartMs)) process.kill();
        process.waitForFinished(kStartMs);
    }
};

// Three units one after the other: one that passes, one whose store fails and
// one with a firmware this software does not know; the lines, the report and
// the history say the same of each.
TEST(Station, TellsRecordsAndReportsEachUnit) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString bus = processtest::VirtualBus(FreePort());
    const QString golden = folder.filePath("golden.json");
    const std::string goldenText = "{\"output\": \"switched\", \"mode\": 3, \"id\": 7, \"pairs\": []}\n";
    // The temporary stream is closed at the end of this statement, so tq5ctl finds the whole text
    // on disk. The text is kept in a variable because its SHA-256 is compared with the report's
    // below.
    std::ofstream(golden.toStdString()) << goldenText;
    const QString report = folder.filePath("line.csv");
    const QString history = "--history=" + folder.filePath("h.sqlite");

    QProcess station;
    station.start(TQ5CTL_PATH, {"--can=" + bus, history, "station", golden, "--units=3", "--station=line-7",
                                "--operator=ann", "--note=batch 12", "--report=" + report});
    ASSERT_TRUE(station.waitForStarted(kStartMs));
    // The first unit may join only after this message; it shows that the station is on the bus and
    // listening, and it names the golden file in use.
    ASSERT_NE(AwaitError(station, "station waiting for a unit").find("golden " + golden.toStdString()),
              std::string::npos);

    const struct {
        QStringList sim;
        std::string line;  // the time it took left out
    } units[] = {
        {{"--options=info=Unit A,store-delay=300"}, "PASS unit 1 at 0x4E4, firmware 105, \"Unit A\", S"},
        {{"--base=0x1E4", "--options=info=Unit B,store-delay=300,fault=store-fails"},
         "FAIL unit 2 at 0x1E4, firmware 105, \"Unit B\", S: the receiver reports that the block was not stored"},
        {{"--base=0x5E4", "--firmware=110", "--options=info=Unit C"},
         "FAIL unit 3 at 0x5E4, firmware 110, \"Unit C\", S: Firmware version 110 found; this software supports 100 "
         "to 109. Nothing was written."},
    };
    for (const auto& unit : units) {
        SCOPED_TRACE(unit.line);
        Sim sim(bus, unit.sim);
        const std::string line = NextLine(station);
        // The seconds differ from run to run, so a time such as "3.4 s" becomes "S" and the rest
        // of the line can be compared exactly.
        EXPECT_EQ(std::regex_replace(line, std::regex(R"(\d+\.\d s)"), "S"), unit.line) << line;
    }
    ASSERT_TRUE(station.waitForFinished(kRunMs));
    // With --units=3 the station ends by itself after the third line. Two of the three units
    // failed, and the status is 9 instead of 0.
    EXPECT_EQ(station.exitCode(), 9) << station.readAllStandardError().toStdString();

    const std::string sha256 =
        QCryptographicHash::hash(QByteArray::fromStdString(goldenText), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    std::vector<std::string> rows;
    std::istringstream csv(ReadText(report));
    // getline splits at LF and leaves the CR in place, which is why the expected rows end in \r.
    for (std::string row; std::getline(csv, row);) rows.push_back(row);
    ASSERT_EQ(rows.size(), 4U) << ReadText(report);
    EXPECT_EQ(rows[0],
              "time,station,operator,unit,result,base,firmware,device_info,seconds,outcome,reason,file,sha256,note,"
              "history_id,output,mode,id,pairs,debug\r");
    const std::string file = "," + golden.toStdString() + "," + sha256 + ",batch 12,";
    // Rows from the station column on. The failed units end in five empty fields, output to debug,
    // after their history_id: "2,,,,," is the number 2 and then nothing.
    const std::string expected[] = {
        ",line-7,ann,1,PASS,0x4E4,105,Unit A,S,stored," + file + "1,switched,3,7,none,false\r",
        ",line-7,ann,2,FAIL,0x1E4,105,Unit B,S,failed,the receiver reports that the block was not stored" + file +
            "2,,,,,\r",
        ",line-7,ann,3,FAIL,0x5E4,110,Unit C,S,failed,Firmware version 110 found; this software supports 100 to "
        "109. Nothing was written." +
            file + "3,,,,,\r"};
    for (int i = 0; i < 3; ++i) {
        const std::string row = rows[static_cast<std::size_t>(i + 1)];
        // The text before the first comma, the time, is cut off, and the seconds field between its
        // commas becomes S: ",Unit A,2.3,stored" is compared as ",Unit A,S,stored".
        EXPECT_EQ(std::regex_replace(row.substr(row.find(',')), std::regex(R"(,\d+\.\d,)"), ",S,"), expected[i]);
    }

    const processtest::Result listed = processtest::RunToEnd(TQ5CTL_PATH, {history, "history", "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const QJsonArray entries = QJsonDocument::fromJson(QByteArray::fromStdString(listed.out)).array();
    ASSERT_EQ(entries.size(), 3) << listed.out;
    const char* const outcomes[] = {"failed", "failed", "stored"};  // newest first
    const char* const infos[] = {"Unit C", "Unit B", "Unit A"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i]["operation"].toString(), "station");
        EXPECT_EQ(entries[i]["outcome"].toString(), outcomes[i]);
        EXPECT_EQ(entries[i]["device_info"].toString(), infos[i]);
    }
    {
        // A connection of its own name, in a block of its own: the database and query objects must
        // be gone before removeDatabase, or Qt still finds the connection in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "station_e2e");
        db.setDatabaseName(folder.filePath("h.sqlite"));
        ASSERT_TRUE(db.open());
        QSqlQuery query("SELECT station, operator_name, file_name, file_sha256, note FROM history", db);
        int records = 0;
        while (query.next()) {
            ++records;
            EXPECT_EQ(query.value(0).toString(), "line-7");
            EXPECT_EQ(query.value(1).toString(), "ann");
            EXPECT_EQ(query.value(2).toString(), golden);
            EXPECT_EQ(query.value(3).toString().toStdString(), sha256);
            EXPECT_EQ(query.value(4).toString(), "batch 12");
        }
        // Without this count an empty table would pass, since the checks in the loop would not run
        // at all.
        EXPECT_EQ(records, 3);
    }
    QSqlDatabase::removeDatabase("station_e2e");
}

TEST(Station, WaitPrintsTheBaseOfTheReceiverHeard) {
    const processtest::Result none =
        processtest::RunToEnd(TQ5CTL_PATH, {"--can=" + processtest::VirtualBus(FreePort()), "wait", "--timeout=1"});
    EXPECT_EQ(none.exitCode, 4);
    EXPECT_EQ(none.out, "");

    const QString bus = processtest::VirtualBus(FreePort());
    QProcess waiting;
    waiting.start(TQ5CTL_PATH, {"--can=" + bus, "wait", "--timeout=60"});
    ASSERT_TRUE(waiting.waitForStarted(kStartMs));
    // The simulator starts after wait does, and the long time-out leaves it room to appear; wait
    // then ends by hearing it, not by running out of time.
    Sim sim(bus, {"--base=0x1E4"});
    ASSERT_TRUE(waiting.waitForFinished(kRunMs));
    EXPECT_EQ(waiting.exitCode(), 0) << waiting.readAllStandardError().toStdString();
    EXPECT_EQ(waiting.readAllStandardOutput().toStdString(), "0x1E4\n");
}

// The options --help lists, each in the manual page (or a part it includes).
TEST(Station, TheManualPageNamesEveryOptionOfTheHelp) {
    const processtest::Result help = processtest::RunToEnd(TQ5CTL_PATH, {"--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    // Cut before the list of commands, so that options named there do not count. Were the heading
    // absent, find would give npos and the whole text would be searched.
    const std::string options = help.out.substr(0, help.out.find("\nCommands"));
    std::set<std::string> named;
    // Takes the long name from a line indented by two spaces, with or without a short form before
    // it: "  -x, --name=N" gives "name".
    const std::regex option(R"(\n  (?:-., )?--([a-z][a-z-]*))");
    for (auto it = std::sregex_iterator(options.begin(), options.end(), option); it != std::sregex_iterator(); ++it)
        named.insert((*it)[1]);
    // Two options known to exist guard the pattern: if it matched nothing, the loop below would
    // pass without a single check.
    EXPECT_TRUE(named.contains("station") && named.contains("timeout")) << options;
    std::string manual;
    for (const QString& part : QDir(TQ5_MAN_DIR).entryList({"tq5ctl.1.in", "common-*.roff"}))
        manual += ReadText(QString(TQ5_MAN_DIR) + "/" + part);
    for (const std::string& name : named) {
        std::string roff;
        // The page writes every hyphen of an option as \-, so --dry-run is sought as \-\-dry\-run.
        for (const char c : "--" + name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(manual.find(roff), std::string::npos) << "--" << name << " is not in the manual page";
    }
    for (const char* command : {"station", "wait"})
        EXPECT_TRUE(std::regex_search(manual, std::regex(std::string(R"(\n\.BI? )") + command))) << command;
}

}  // namespace

int main(int argc, char** argv) { return tq5test::RunTestsInAHomeOfTheirOwn(argc, argv); }
