// The history of configurations, in an SQLite file and on a PostgreSQL server
// of the test's own: every kind of record comes back as written, listings are
// newest first and filtered, two writers at once lose nothing, an older schema
// is migrated with its rows, and a location that cannot be written gives a
// warning and keeps the record until it can.
#include "history/history.h"

#include "tests/support/otheruser.h"

#include <gtest/gtest.h>

#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tq5::History;
using tq5::HistoryFilter;
using tq5::HistoryRecord;

constexpr const char* kProgram = "history_test";
const fs::path kPostgresBin = "/usr/lib/postgresql/15/bin";

fs::path MakeTemporaryFolder() {
    char pattern[] = "/tmp/history_test.XXXXXX";
    if (!mkdtemp(pattern)) return {};
    return pattern;
}

// Every field, so that a failed comparison shows which.
std::string Describe(const HistoryRecord& r) {
    std::string text = "time=" + r.timeUtc + " host=" + r.host + " user=" + r.user + " program=" + r.program +
                       " bus=" + r.bus + " base=" + std::to_string(r.base) + " firmware=" + std::to_string(r.firmware) +
                       " device=[" + r.deviceInfo + "] operation=" + r.operation + " outcome=" + r.outcome +
                       " reason=[" + r.reason + "] exit=" + std::to_string(r.exitStatus) + " note=[" + r.note +
                       "] file=" + r.fileName + " sha256=" + r.fileSha256 + " station=" + r.station +
                       " operator=" + r.operatorName + " details=[" + r.details +
                       "] repeats=" + std::to_string(r.repeats) + " last=" + r.lastTimeUtc + " uid=" + r.uid;
    for (const auto* bytes : {&r.block, &r.before}) {
        text += bytes == &r.block ? " block=" : " before=";
        for (const std::uint8_t b : *bytes) text += std::to_string(b) + ",";
    }
    return text;
}

// A block with the bytes that quoting and escaping get wrong: 0, quotes, a
// backslash, 0xFF.
std::vector<std::uint8_t> Block(std::uint8_t seed) {
    std::vector<std::uint8_t> block(59);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(seed + i * 37);
    block[0] = 0x00;
    block[1] = '\'';
    block[2] = '\\';
    block[3] = 0xFF;
    block[4] = '"';
    return block;
}

HistoryRecord Record(const std::string& time, const std::string& operation, const std::string& outcome) {
    HistoryRecord r;
    r.timeUtc = time;
    r.host = "bench-pc";
    r.user = "technician";
    r.program = "tq5ctl";
    r.bus = "socketcan:can0";
    r.base = 0x4E4;
    r.firmware = 105;
    r.deviceInfo = "TQ5 receiver 1.05, serial 1001";
    r.operation = operation;
    r.outcome = outcome;
    r.block = Block(1);
    return r;
}

// A PostgreSQL server of the test's own: a cluster in a temporary folder,
// listening on a free loopback port. Postgres refuses to run as root, so as
// root it runs as nobody.
class PostgresServer {
public:
    static PostgresServer& Shared() {
        static PostgresServer server;
        return server;
    }

    // Starts the server once; why when it cannot.
    bool Start(std::string& why) {
        if (running_) return true;
        if (folder_.empty()) {
            folder_ = MakeTemporaryFolder();
            port_ = FreePort();
            if (geteuid() == 0) {
                const passwd* nobody = getpwnam("nobody");
                if (!nobody || chown(folder_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                    why = "the folder could not be given to nobody";
                    return false;
                }
            }
            if (!Run("initdb -D " + (folder_ / "data").string() + " -U tq5 --auth=trust -E UTF8 --locale=C --no-sync",
                     "initdb.log")) {
                why = "initdb failed; see " + (folder_ / "initdb.log").string();
                return false;
            }
        }
        // pg_ctl -w waits until the server takes connections.
        if (!Run("pg_ctl -D " + (folder_ / "data").string() + " -l " + (folder_ / "server.log").string() +
                     " -w -o \"-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -k " + folder_.string() +
                     " -c fsync=off\" start",
                 "pg_ctl.log")) {
            why = "the server did not start; see " + (folder_ / "server.log").string();
            return false;
        }
        running_ = true;
        return true;
    }

    void Stop() {
        if (running_) Run("pg_ctl -D " + (folder_ / "data").string() + " -m fast -w stop", "pg_ctl.log");
        running_ = false;
    }

    // A location on the server: a database of its own.
    std::string NewDatabase() {
        const std::string name = "history_" + std::to_string(++databases_);
        {
            const QString connection = QStringLiteral("history_test_server");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
                db.setHostName(QStringLiteral("127.0.0.1"));
                db.setPort(port_);
                db.setUserName(QStringLiteral("tq5"));
                db.setDatabaseName(QStringLiteral("postgres"));
                QSqlQuery query(db);
                EXPECT_TRUE(db.open() && query.exec(QString::fromStdString("CREATE DATABASE " + name)))
                    << query.lastError().text().toStdString() << db.lastError().text().toStdString();
            }
            QSqlDatabase::removeDatabase(connection);
        }
        return "postgresql://tq5@127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

    ~PostgresServer() {
        Stop();
        if (!folder_.empty()) fs::remove_all(folder_);
    }

private:
    static int FreePort() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        int port = 0;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        if (fd >= 0) close(fd);
        return port;
    }

    bool Run(const std::string& command, const char* log) const {
        const std::string as = geteuid() == 0 ? "runuser -u nobody -- " : "";
        const std::string line = "cd " + folder_.string() + " && " + as + (kPostgresBin / command).string() + " >" +
                                 (folder_ / log).string() + " 2>&1";
        return std::system(line.c_str()) == 0;
    }

    fs::path folder_;
    int port_ = 0;
    int databases_ = 0;
    bool running_ = false;
};

// A connection of the test's own beside the History's, for what History does
// not do: an older schema, a check of the file.
class Direct {
public:
    explicit Direct(const std::string& location) : name_(QStringLiteral("history_test_direct")) {
        QSqlDatabase db;
        if (location.rfind("postgresql://", 0) == 0) {
            const QUrl url(QString::fromStdString(location));
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
            db.setHostName(url.host());
            db.setPort(url.port());
            db.setUserName(url.userName());
            db.setDatabaseName(url.path().mid(1));
            postgres_ = true;
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
            db.setDatabaseName(QString::fromStdString(location));
        }
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    }
    ~Direct() { QSqlDatabase::removeDatabase(name_); }

    bool Postgres() const { return postgres_; }

    void Exec(const std::string& sql) {
        QSqlQuery query(QSqlDatabase::database(name_));
        EXPECT_TRUE(query.exec(QString::fromStdString(sql))) << sql << ": " << query.lastError().text().toStdString();
    }
    QVariant Value(const std::string& sql) {
        QSqlQuery query(QSqlDatabase::database(name_));
        EXPECT_TRUE(query.exec(QString::fromStdString(sql)) && query.next())
            << sql << ": " << query.lastError().text().toStdString();
        return query.value(0);
    }

private:
    QString name_;
    bool postgres_ = false;
};

enum class Backend { Sqlite, Postgres };

class HistoryTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        folder = MakeTemporaryFolder();
        ASSERT_FALSE(folder.empty());
        pending = (folder / "pending.sqlite").string();
        if (GetParam() == Backend::Postgres) {
            if (!fs::exists(kPostgresBin / "initdb") || !fs::exists(kPostgresBin / "pg_ctl"))
                GTEST_SKIP() << "PostgreSQL 15's initdb and pg_ctl are not in " << kPostgresBin
                             << " (Debian package postgresql)";
            std::string why;
            ASSERT_TRUE(PostgresServer::Shared().Start(why)) << why;
        }
    }
    void TearDown() override { fs::remove_all(folder); }

    // A history of its own for each use.
    std::string NewLocation() {
        if (GetParam() == Backend::Postgres) return PostgresServer::Shared().NewDatabase();
        return (folder / ("history-" + std::to_string(++locations) + ".sqlite")).string();
    }

    fs::path folder;
    std::string pending;
    int locations = 0;
};

TEST_P(HistoryTest, EachKindOfRecordComesBackAsWritten) {
    std::vector<HistoryRecord> cases;
    cases.push_back(Record("2026-12-16T21:40:05Z", "read", "read"));
    HistoryRecord stored = Record("2026-12-16T21:41:00Z", "send", "stored");
    stored.before = Block(9);
    stored.exitStatus = 0;
    cases.push_back(stored);
    HistoryRecord notConfirmed = Record("2026-12-16T21:42:00Z", "send", "not confirmed");
    notConfirmed.before = Block(9);
    notConfirmed.reason = "The receiver did not acknowledge the store (NAK 0x03).";
    notConfirmed.exitStatus = 4;
    cases.push_back(notConfirmed);
    HistoryRecord failed = Record("2026-12-16T21:43:00Z", "send", "failed");
    failed.reason = "Sending page 2 failed: the receiver's 'ready' did not come";
    failed.deviceInfo = "";
    failed.firmware = -1;
    failed.exitStatus = 3;
    cases.push_back(failed);
    HistoryRecord restore = Record("2026-12-16T21:44:00Z", "restore", "stored");
    restore.bus = "sim";
    restore.base = -1;
    restore.deviceInfo = "Empfänger \"TQ5\"\nZeile 2";
    restore.before = Block(200);
    cases.push_back(restore);
    HistoryRecord window = Record("2026-12-16T21:45:00Z", "write", "stored");
    window.program = "tq5config";
    cases.push_back(window);
    HistoryRecord station = Record("2026-12-16T21:46:00Z", "station", "stored");
    station.note = "Spa 2027, \"wet\"";
    station.fileName = "golden.json";
    station.fileSha256 = std::string(64, 'a');
    station.station = "line-2";
    station.operatorName = "Ann";
    station.details = "{\"unit\": 3}";
    cases.push_back(station);

    History history(NewLocation(), kProgram, pending);
    ASSERT_EQ(history.Problem(), "");
    for (HistoryRecord& record : cases) {
        SCOPED_TRACE(record.operation + " " + record.outcome);
        std::string warning = "not cleared";
        ASSERT_TRUE(history.Add(record, &warning)) << warning;
        EXPECT_EQ(warning, "");
        EXPECT_GT(record.id, 0);
        const auto found = history.Find(record.id);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->id, record.id);
        EXPECT_EQ(Describe(*found), Describe(record));
    }
    EXPECT_FALSE(history.Find(cases.back().id + 1000).has_value());
    // A second History of the same location sees them all.
    History again(history.Location(), kProgram, pending);
    EXPECT_EQ(again.List().size(), cases.size());
}

TEST_P(HistoryTest, AddFillsWhatTheCallerLeftEmpty) {
    History history(NewLocation(), kProgram, pending);
    HistoryRecord record;
    record.operation = "read";
    record.outcome = "read";
    ASSERT_TRUE(history.Add(record));
    EXPECT_TRUE(std::regex_match(record.timeUtc, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << record.timeUtc;
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(record.host, host);
    EXPECT_NE(record.user, "");
    EXPECT_EQ(record.program, kProgram);
    const auto found = history.Find(record.id);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(Describe(*found), Describe(record));
}

TEST_P(HistoryTest, ListsNewestFirstWithTheFilter) {
    History history(NewLocation(), kProgram, pending);
    // Added in this order; e is the oldest, and b and c share a second.
    struct Added {
        const char* name;
        const char* time;
        const char* bus;
        int base;
        const char* device;
        const char* operation = "read";
    };
    const Added added[] = {
        {"a", "2026-12-16T09:00:00Z", "sim", 0x4E4, "TQ5 receiver 1.05, serial 1001"},
        {"b", "2026-12-16T21:40:05Z", "socketcan:can0", 0x4E4, "TQ5 Receiver 1.05, serial 1002", "send"},
        {"c", "2026-12-16T21:40:05Z", "socketcan:can0", 0x500, ""},
        {"d", "2026-12-17T00:00:00Z", "sim", 0x500, "100% TQ5_x", "station"},
        {"e", "2026-12-15T23:59:59Z", "sim", -1, ""},
    };
    for (const Added& a : added) {
        HistoryRecord record = Record(a.time, a.operation, std::string(a.operation) == "read" ? "read" : "stored");
        record.reason = a.name;
        record.bus = a.bus;
        record.base = a.base;
        record.deviceInfo = a.device;
        ASSERT_TRUE(history.Add(record));
    }
    auto filter = [](auto set) {
        HistoryFilter f;
        set(f);
        return f;
    };
    const struct {
        const char* what;
        HistoryFilter filter;
        std::string expected;
    } cases[] = {
        {"everything", {}, "dcbae"},
        {"a bus", filter([](HistoryFilter& f) { f.bus = "sim"; }), "dae"},
        {"a base", filter([](HistoryFilter& f) { f.base = 0x4E4; }), "ba"},
        {"bus and base", filter([](HistoryFilter& f) {
             f.bus = "socketcan:can0";
             f.base = 0x500;
         }),
         "c"},
        {"device text, case aside", filter([](HistoryFilter& f) { f.deviceText = "receiver 1.05"; }), "ba"},
        {"device text with %", filter([](HistoryFilter& f) { f.deviceText = "%"; }), "d"},
        {"device text with _", filter([](HistoryFilter& f) { f.deviceText = "5_"; }), "d"},
        {"since a day", filter([](HistoryFilter& f) { f.since = "2026-12-16"; }), "dcba"},
        {"until a day, inclusive", filter([](HistoryFilter& f) { f.until = "2026-12-16"; }), "cbae"},
        {"since and until one second", filter([](HistoryFilter& f) { f.since = f.until = "2026-12-16T21:40:05Z"; }),
         "cb"},
        {"a limit", filter([](HistoryFilter& f) { f.limit = 2; }), "dc"},
        {"a limit after the filter", filter([](HistoryFilter& f) {
             f.bus = "sim";
             f.limit = 2;
         }),
         "da"},
        {"nothing matches", filter([](HistoryFilter& f) { f.bus = "socketcan:can9"; }), ""},
        {"a part of the bus, case aside", filter([](HistoryFilter& f) { f.busPart = "CAN"; }), "cb"},
        {"a part that is the whole", filter([](HistoryFilter& f) { f.busPart = "sim"; }), "dae"},
        {"an operation", filter([](HistoryFilter& f) { f.operation = "read"; }), "cae"},
        {"an operation and a bus", filter([](HistoryFilter& f) {
             f.operation = "station";
             f.busPart = "si";
         }),
         "d"},
    };
    for (const auto& c : cases) {
        std::string warning = "not cleared";
        std::string names;
        for (const HistoryRecord& record : history.List(c.filter, &warning)) names += record.reason;
        EXPECT_EQ(names, c.expected) << c.what;
        EXPECT_EQ(warning, "") << c.what;
    }
}

// Reads of a block the receiver's latest entry read too are one entry with a
// count, so that the list shows changes; any other entry between ends it.
TEST_P(HistoryTest, ReadsOfAnUnchangedBlockAreCountedInTheEntryTheyRepeat) {
    History history(NewLocation(), kProgram, pending);
    const auto add = [&](const char* time, const char* operation, std::uint8_t block, int base = 0x4E4) {
        HistoryRecord record = Record(time, operation, std::string(operation) == "read" ? "read" : "stored");
        record.block = Block(block);
        record.base = base;
        EXPECT_TRUE(history.Add(record));
        return record.id;
    };
    const std::int64_t first = add("2026-12-16T10:00:00Z", "read", 1);
    EXPECT_EQ(add("2026-12-16T10:05:00Z", "read", 1), first);
    EXPECT_EQ(add("2026-12-16T10:10:00Z", "read", 1), first);
    add("2026-12-16T10:11:00Z", "read", 1, 0x1E4);  // another receiver
    EXPECT_NE(add("2026-12-16T10:12:00Z", "read", 2), first);
    add("2026-12-16T10:13:00Z", "send", 1);
    add("2026-12-16T10:14:00Z", "read", 1);  // after a send: an entry of its own

    std::string shown;
    for (const HistoryRecord& r : history.List())
        shown +=
            r.operation + "x" + std::to_string(r.repeats) + (r.lastTimeUtc.empty() ? "" : "@" + r.lastTimeUtc) + " ";
    EXPECT_EQ(shown, "readx1 sendx1 readx1 readx1 readx3@2026-12-16T10:10:00Z ");
}

// What the receiver held at a time: its latest read or stored send by then;
// a send that failed held nothing new, another receiver's entries do not count.
TEST_P(HistoryTest, WhatAReceiverHeldAtATime) {
    History history(NewLocation(), kProgram, pending);
    const auto add = [&](const char* time, const char* operation, const char* outcome, std::uint8_t block,
                         int base = 0x4E4) {
        HistoryRecord record = Record(time, operation, outcome);
        record.block = Block(block);
        record.base = base;
        ASSERT_TRUE(history.Add(record));
    };
    add("2026-12-16T10:00:00Z", "read", "read", 1);
    add("2026-12-16T11:00:00Z", "send", "stored", 2);
    add("2026-12-16T12:00:00Z", "send", "failed", 3);
    add("2026-12-16T12:30:00Z", "send", "stored", 4, 0x1E4);
    HistoryFilter receiver;
    receiver.bus = "socketcan:can0";
    receiver.base = 0x4E4;
    const struct {
        const char* at;
        int block;  // 0: nothing known
    } cases[] = {
        {"2026-12-16T09:59:59Z", 0}, {"2026-12-16T10:00:00Z", 1}, {"2026-12-16T10:59:59Z", 1},
        {"2026-12-16T11:00:00Z", 2}, {"2026-12-16T12:45:00Z", 2}, {"2026-12-16", 2},  // a day: by its end
    };
    for (const auto& c : cases) {
        std::string warning = "not cleared";
        const auto held = history.HeldAt(receiver, c.at, &warning);
        EXPECT_EQ(warning, "") << c.at;
        if (c.block == 0) {
            EXPECT_FALSE(held.has_value()) << c.at;
        } else {
            ASSERT_TRUE(held.has_value()) << c.at;
            EXPECT_EQ(held->block, Block(static_cast<std::uint8_t>(c.block))) << c.at;
        }
    }
}

// A record written twice (a pending one that two programs flush) is one row.
TEST_P(HistoryTest, ARecordWrittenTwiceIsOneRow) {
    History history(NewLocation(), kProgram, pending);
    HistoryRecord record = Record("2026-12-16T10:00:00Z", "send", "stored");
    ASSERT_TRUE(history.Add(record));
    ASSERT_FALSE(record.uid.empty());
    HistoryRecord again = record;
    again.id = 0;
    ASSERT_TRUE(history.Add(again));
    EXPECT_EQ(again.id, record.id);
    EXPECT_EQ(history.List().size(), 1u);
}

TEST_P(HistoryTest, TwoWritersAtOnceLoseNothing) {
    constexpr int kEach = 40;
    const std::string location = NewLocation();
    struct Writer {
        std::vector<std::string> faults;
    };
    Writer writers[2];
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            // Made on its own thread, as a History must be.
            History history(location, "writer-" + std::to_string(w), pending);
            for (int i = 0; i < kEach; ++i) {
                HistoryRecord record = Record("", "send", "stored");
                record.reason = std::to_string(w) + "/" + std::to_string(i);
                std::string warning;
                if (!history.Add(record, &warning) || !warning.empty()) writers[w].faults.push_back(warning);
            }
        });
    for (std::thread& t : threads) t.join();
    for (const Writer& writer : writers)
        for (const std::string& fault : writer.faults) ADD_FAILURE() << fault;

    History history(location, kProgram, pending);
    std::set<std::string> reasons;
    std::set<std::int64_t> ids;
    for (const HistoryRecord& record : history.List()) {
        reasons.insert(record.reason);
        ids.insert(record.id);
    }
    EXPECT_EQ(reasons.size(), 2u * kEach);
    EXPECT_EQ(ids.size(), 2u * kEach);
    EXPECT_TRUE(reasons.count("0/" + std::to_string(kEach - 1)) && reasons.count("1/" + std::to_string(kEach - 1)));
    EXPECT_FALSE(fs::exists(pending)) << "a record was kept pending";
    if (GetParam() == Backend::Sqlite) {
        Direct direct(location);
        EXPECT_EQ(direct.Value("PRAGMA integrity_check").toString().toStdString(), "ok");
    }
}

// Programs that all find no history yet: each makes it under the busy wait
// of the others, none goes to the pending file. Processes, not threads:
// SQLite's file locks do not stand between connections of one process.
TEST_P(HistoryTest, EightProgramsMakingAFreshHistoryAtOnceAllWriteIt) {
    constexpr int kWriters = 8;
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        const std::string location = NewLocation();
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                char byte;
                (void)!::read(go[0], &byte, 1);  // all start when the pipe closes
                History history(location, "writer-" + std::to_string(w), pending);
                HistoryRecord record = Record("", "send", "stored");
                std::string warning;
                const bool written = history.Add(record, &warning) && warning.empty();
                if (!written) std::fprintf(stderr, "round %d, writer %d: %s\n", round, w, warning.c_str());
                std::_Exit(written ? 0 : 1);
            }
            writers.push_back(child);
        }
        ::close(go[0]);
        ::close(go[1]);
        int failed = 0;
        for (const pid_t child : writers) {
            int status = 0;
            ::waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
        }
        EXPECT_EQ(failed, 0) << "round " << round << " (their warnings are on standard error)";
        EXPECT_EQ(History(location, kProgram, pending).List().size(), std::size_t{kWriters}) << "round " << round;
        EXPECT_FALSE(fs::exists(pending)) << "round " << round << ": a record was kept pending";
    }
}

// The schema before device information and exit status were recorded.
void MakeVersion1(Direct& direct) {
    const std::string id =
        direct.Postgres() ? "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY" : "INTEGER PRIMARY KEY";
    const std::string blob = direct.Postgres() ? "BYTEA" : "BLOB";
    direct.Exec("CREATE TABLE schema_version (version INTEGER NOT NULL)");
    direct.Exec("INSERT INTO schema_version (version) VALUES (1)");
    direct.Exec("CREATE TABLE history (id " + id +
                ", time_utc TEXT NOT NULL, host TEXT NOT NULL, user_name TEXT NOT NULL, program TEXT NOT NULL, "
                "bus TEXT NOT NULL, base INTEGER NOT NULL, firmware INTEGER NOT NULL, operation TEXT NOT NULL, "
                "block " +
                blob + ", before_block " + blob + ", outcome TEXT NOT NULL, reason TEXT NOT NULL)");
    direct.Exec("CREATE INDEX history_time ON history (time_utc)");
    const std::string bytes = direct.Postgres() ? "'\\x00ff'::bytea" : "X'00ff'";
    direct.Exec(
        "INSERT INTO history (time_utc, host, user_name, program, bus, base, firmware, operation, block, "
        "before_block, outcome, reason) VALUES ('2025-01-02T03:04:05Z', 'old-pc', 'ann', 'tq5ctl', 'sim', "
        "1252, 104, 'read', " +
        bytes + ", NULL, 'read', '')");
    direct.Exec(
        "INSERT INTO history (time_utc, host, user_name, program, bus, base, firmware, operation, block, "
        "before_block, outcome, reason) VALUES ('2025-01-02T03:05:00Z', 'old-pc', 'ann', 'tq5ctl', 'sim', "
        "1252, 104, 'send', " +
        bytes + ", " + bytes + ", 'failed', 'no answer')");
}

TEST_P(HistoryTest, AVersion1HistoryIsMigratedAndKeepsItsRows) {
    const std::string location = NewLocation();
    {
        Direct direct(location);
        MakeVersion1(direct);
    }
    History history(location, kProgram, pending);
    ASSERT_EQ(history.Problem(), "");
    {
        Direct direct(location);
        EXPECT_EQ(direct.Value("SELECT version FROM schema_version").toInt(), History::kSchemaVersion);
        EXPECT_EQ(direct.Value("SELECT COUNT(*) FROM schema_version").toInt(), 1);
    }
    const auto old = history.List();
    ASSERT_EQ(old.size(), 2u);
    EXPECT_EQ(old[0].operation, "send");
    EXPECT_EQ(old[0].reason, "no answer");
    EXPECT_EQ(old[0].before, (std::vector<std::uint8_t>{0x00, 0xFF}));
    EXPECT_EQ(old[1].timeUtc, "2025-01-02T03:04:05Z");
    EXPECT_EQ(old[1].block, (std::vector<std::uint8_t>{0x00, 0xFF}));
    EXPECT_TRUE(old[1].before.empty());
    for (const HistoryRecord& record : old) {
        EXPECT_EQ(record.deviceInfo, "");
        EXPECT_EQ(record.exitStatus, -1);
        EXPECT_EQ(record.base, 0x4E4);
    }

    HistoryRecord added = Record("2026-12-16T21:40:05Z", "send", "stored");
    added.exitStatus = 0;
    ASSERT_TRUE(history.Add(added));
    const auto found = history.Find(added.id);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(Describe(*found), Describe(added));
    EXPECT_GT(added.id, old[0].id);
    EXPECT_EQ(History(location, kProgram, pending).List().size(), 3u);
}

TEST_P(HistoryTest, ANewerSchemaIsLeftAsItIs) {
    const std::string location = NewLocation();
    {
        History made(location, kProgram, pending);
        ASSERT_EQ(made.Problem(), "");
    }
    {
        Direct direct(location);
        direct.Exec("UPDATE schema_version SET version = " + std::to_string(History::kSchemaVersion + 1));
    }
    History history(location, kProgram, pending);
    EXPECT_EQ(history.Problem(), "The history at " + history.Location() +
                                     " could not be opened: it was made by a newer program (schema version " +
                                     std::to_string(History::kSchemaVersion + 1) + "; this program knows " +
                                     std::to_string(History::kSchemaVersion) + ")");
    HistoryRecord record = Record("2026-12-16T21:40:05Z", "read", "read");
    std::string warning;
    EXPECT_FALSE(history.Add(record, &warning));
    EXPECT_NE(warning.find("newer program"), std::string::npos) << warning;
    Direct direct(location);
    EXPECT_EQ(direct.Value("SELECT COUNT(*) FROM history").toInt(), 0);
    EXPECT_EQ(direct.Value("SELECT version FROM schema_version").toInt(), History::kSchemaVersion + 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, HistoryTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL"; });

// Locations that cannot be used, each with what is in the way; the record
// waits in the pending file and reaches the location once that is gone.
class UnwritableTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = MakeTemporaryFolder();
        ASSERT_FALSE(folder.empty());
        pending = (folder / "pending" / "pending.sqlite").string();
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(folder);
    }

    void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

    fs::path folder;
    std::string pending;
};

TEST_F(UnwritableTest, AHistoryInAReadOnlyFolderCanStillBeListed) {
    const fs::path shared = folder / "shared";
    fs::create_directory(shared);
    const std::string location = (shared / "history.sqlite").string();
    for (const char* reason : {"first", "second"}) {
        HistoryRecord record = Record("", "send", "stored");
        record.reason = reason;
        ASSERT_TRUE(History(location, kProgram, pending).Add(record));
    }
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const int status = tq5test::AsUserWhoIsNotRoot([&] {
        History history(location, kProgram, "");
        std::string warning;
        const std::vector<HistoryRecord> records = history.List({}, &warning);
        const auto found = history.Find(records.empty() ? 0 : records.back().id, &warning);
        if (records.size() != 2 || !found || found->reason != "first" || !warning.empty()) {
            std::fprintf(stderr, "listed %zu, warning: %s\n", records.size(), warning.c_str());
            return false;
        }
        // A record added there still cannot be written, and says so.
        HistoryRecord record = Record("", "read", "read");
        return !history.Add(record, &warning) && warning.find("could not be written") != std::string::npos;
    });
    fs::permissions(shared, fs::perms::owner_all);
    EXPECT_EQ(status, 0) << "the child's reason is on standard error";
    EXPECT_FALSE(fs::exists(shared / "history.sqlite-wal")) << "the reader wrote beside the history";
}

// A loopback port that nobody listens on while it is held: a server that is down.
class DeadPort {
public:
    DeadPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~DeadPort() {
        if (fd_ >= 0) close(fd_);
    }
    int Port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

TEST_F(UnwritableTest, PendingRecordsAreListedAndDroppedUnderOneNameForEachHistory) {
    DeadPort dead;
    ASSERT_NE(dead.Port(), 0);
    const std::string port = std::to_string(dead.Port());
    const std::string server = "postgresql://tq5@localhost:" + port + "/history";
    for (const std::string& address : {"postgresql://tq5@127.0.0.1:" + port + "/history",
                                       "postgres://tq5:secret@LOCALHOST:" + port + "/history", server}) {
        HistoryRecord record = Record("", "read", "read");
        record.reason = address;
        EXPECT_FALSE(History(address, kProgram, pending).Add(record)) << address;
    }
    std::string warning;
    const std::vector<tq5::PendingRecord> waiting = tq5::ListPending(pending, &warning);
    EXPECT_EQ(warning, "");
    ASSERT_EQ(waiting.size(), 3u);
    for (const tq5::PendingRecord& p : waiting) EXPECT_EQ(p.location, server) << p.record.reason;
    EXPECT_NE(waiting.front().record.reason.find("127.0.0.1"), std::string::npos) << "oldest first";

    EXPECT_EQ(tq5::DropPending(pending, &warning), 3);
    EXPECT_EQ(warning, "");
    EXPECT_TRUE(tq5::ListPending(pending, &warning).empty());
    EXPECT_EQ(tq5::DropPending((folder / "none.sqlite").string(), &warning), 0) << "no pending file is made";
    EXPECT_FALSE(fs::exists(folder / "none.sqlite"));
}

TEST_F(UnwritableTest, ARecordKeptForAFileByAnotherPathReachesIt) {
    fs::create_directories(folder / "real" / "history.sqlite");  // in the way for now
    fs::create_directory_symlink(folder / "real", folder / "alias");
    HistoryRecord first = Record("2026-12-16T20:00:00Z", "send", "stored");
    ASSERT_FALSE(History((folder / "alias" / "history.sqlite").string(), kProgram, pending).Add(first));
    fs::remove(folder / "real" / "history.sqlite");

    History history((folder / "real" / "history.sqlite").string(), kProgram, pending);
    HistoryRecord second = Record("2026-12-16T21:00:00Z", "send", "stored");
    std::string warning;
    EXPECT_TRUE(history.Add(second, &warning)) << warning;
    EXPECT_EQ(history.List().size(), 2u);
    EXPECT_TRUE(tq5::ListPending(pending, &warning).empty());
}

TEST_F(UnwritableTest, AFileInTheWayIsAWarningAndTheRecordWaits) {
    const struct {
        const char* what;
        const char* blocker;
        const char* location;
        std::function<void(const fs::path&)> make;
        std::string reason;
    } cases[] = {
        {"a path under a regular file", "file", "file/tq5/history.sqlite",
         [this](const fs::path& p) { Write(p, "text"); },
         "its folder " + (folder / "file").string() + " could not be made: File exists"},
        {"a folder", "folder.sqlite", "folder.sqlite", [](const fs::path& p) { fs::create_directory(p); },
         "unable to open database file"},
        {"a file that is no database", "notes.sqlite", "notes.sqlite",
         [this](const fs::path& p) { Write(p, std::string(8192, 'x')); }, "file is not a database"},
    };
    // A record for a location that stays blocked waits throughout: each
    // location takes only its own.
    Write(folder / "never", "text");
    HistoryRecord other = Record("2026-12-16T20:00:00Z", "read", "read");
    EXPECT_FALSE(History((folder / "never" / "history.sqlite").string(), kProgram, pending).Add(other));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path blocker = folder / c.blocker;
        const std::string location = (folder / c.location).string();
        c.make(blocker);
        HistoryRecord record = Record("2026-12-16T21:40:05Z", "send", "stored");
        {
            History history(location, kProgram, pending);
            EXPECT_EQ(history.Problem(), "The history at " + location + " could not be opened: " + c.reason);
            std::string warning;
            EXPECT_FALSE(history.Add(record, &warning));
            EXPECT_EQ(warning, "The history at " + location + " could not be written: " + c.reason +
                                   ". The record is kept in " + pending + " until it can be.");
            EXPECT_EQ(record.id, 0);
            EXPECT_TRUE(history.List(HistoryFilter{}, &warning).empty());
            EXPECT_EQ(warning, "The history at " + location + " could not be read: " + c.reason);
        }
        fs::remove_all(blocker);
        History history(location, kProgram, pending);
        EXPECT_EQ(history.Problem(), "");
        const auto records = history.List();
        ASSERT_EQ(records.size(), 1u);
        record.id = records[0].id;
        EXPECT_EQ(Describe(records[0]), Describe(record));
        // Taken out of the pending file: a later History does not write it again.
        EXPECT_EQ(History(location, kProgram, pending).List().size(), 1u);
        Direct direct(pending);
        EXPECT_EQ(direct.Value("SELECT COUNT(*) FROM history").toInt(), 1);
        EXPECT_EQ(direct.Value("SELECT location FROM destination").toString().toStdString(),
                  (folder / "never" / "history.sqlite").string());
    }
}

TEST_F(UnwritableTest, ARecordThatCannotBeKeptEitherIsSaidToBe) {
    Write(folder / "file", "text");
    const std::string location = (folder / "file" / "history.sqlite").string();
    const std::string unkept = (folder / "file" / "pending.sqlite").string();
    History history(location, kProgram, unkept);
    HistoryRecord record = Record("", "read", "read");
    std::string warning;
    EXPECT_FALSE(history.Add(record, &warning));
    const std::string reason = "its folder " + (folder / "file").string() + " could not be made: File exists";
    EXPECT_EQ(warning, "The history at " + location + " could not be written: " + reason +
                           ". Nor could the record be kept in " + unkept + ": " + reason + ".");
}

TEST_F(UnwritableTest, LocationsThatAreNoneAreSaidToBe) {
    const struct {
        std::string location;
        std::string problem;
    } cases[] = {
        {"mysql://tq5@db/history",
         "The history at mysql://tq5@db/history could not be opened: only a file or a postgresql:// address can hold "
         "it"},
        {"postgresql://tq5@db",
         "The history at postgresql://tq5@db could not be opened: the address names no database "
         "(postgresql://user@host:port/database)"},
        {"postgresql://tq5:secret@db:5432/h?sslmode=require",
         "The history at postgresql://tq5@db:5432/h?sslmode=require could not be opened: the address has more than "
         "user, server, port and database"},
    };
    for (const auto& c : cases) {
        History history(c.location, kProgram, pending);
        EXPECT_EQ(history.Problem(), c.problem);
        HistoryRecord record = Record("", "read", "read");
        std::string warning;
        EXPECT_FALSE(history.Add(record, &warning));
        EXPECT_EQ(warning.find("secret"), std::string::npos) << warning;
    }
}

TEST_F(UnwritableTest, TheDefaultLocationIsMadeForTheUserAlone) {
    const fs::path data = folder / "data";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    EXPECT_EQ(tq5::DefaultHistoryLocation(), (data / "tq5" / "history.sqlite").string());
    EXPECT_EQ(tq5::DefaultPendingLocation(), (data / "tq5" / "history-pending.sqlite").string());
    History history;
    EXPECT_EQ(history.Problem(), "");
    EXPECT_EQ(history.Location(), (data / "tq5" / "history.sqlite").string());
    struct stat status {};
    ASSERT_EQ(stat((data / "tq5").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_regular_file(data / "tq5" / "history.sqlite"));

    unsetenv("XDG_DATA_HOME");
    const char* home = getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(tq5::DefaultHistoryLocation(), std::string(home) + "/.local/share/tq5/history.sqlite");
}

// A server that is down is a location that cannot be written: the record
// waits and reaches the server when it is back, before the next one.
TEST_F(UnwritableTest, AServerThatIsDownKeepsTheRecordUntilItIsBack) {
    if (!fs::exists(kPostgresBin / "pg_ctl")) GTEST_SKIP() << "PostgreSQL 15's pg_ctl is not in " << kPostgresBin;
    PostgresServer& server = PostgresServer::Shared();
    std::string why;
    ASSERT_TRUE(server.Start(why)) << why;
    const std::string location = server.NewDatabase();

    History history(location, kProgram, pending);
    ASSERT_EQ(history.Problem(), "");
    server.Stop();
    HistoryRecord first = Record("2026-12-16T21:40:05Z", "send", "stored");
    std::string warning;
    EXPECT_FALSE(history.Add(first, &warning));
    EXPECT_EQ(warning.rfind("The history at " + location + " could not be written: ", 0), 0u) << warning;
    EXPECT_NE(warning.find("The record is kept in " + pending + " until it can be."), std::string::npos) << warning;

    ASSERT_TRUE(server.Start(why)) << why;
    HistoryRecord second = Record("2026-12-16T21:45:00Z", "read", "read");
    EXPECT_TRUE(history.Add(second, &warning)) << warning;
    EXPECT_EQ(warning, "");
    const auto records = history.List();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].timeUtc, first.timeUtc);
    EXPECT_EQ(records[1].operation, "send");
    EXPECT_LT(records[1].id, records[0].id) << "the waiting record was written after the new one";
}

}  // namespace

namespace {

// Another connection holds the history table locked and keeps it: the record
// waits no longer than the history's own bound, then waits in the pending
// file, and is written once the table is free.
// A history that refuses every row: the warning of a record kept pending
// comes after the one about the records that already waited, never instead.
TEST_F(UnwritableTest, EveryWarningOfOneWriteIsSaid) {
    const std::string location = (folder / "history.sqlite").string();
    ASSERT_EQ(History(location, kProgram, pending).Problem(), "");
    Direct(location).Exec("CREATE TRIGGER refuse BEFORE INSERT ON history BEGIN SELECT RAISE(ABORT, 'refused'); END");

    History history(location, kProgram, pending);
    std::string warning;
    HistoryRecord first = Record("2026-12-16T21:40:05Z", "send", "stored");
    EXPECT_FALSE(history.Add(first, &warning));
    HistoryRecord second = Record("2026-12-16T21:45:00Z", "send", "stored");
    EXPECT_FALSE(history.Add(second, &warning));
    EXPECT_EQ(warning, "The history at " + location + " could not be written: refused. 1 earlier record waits in " +
                           pending + ". The record is kept in " + pending + " until it can be.");

    Direct(location).Exec("DROP TRIGGER refuse");
    HistoryRecord third = Record("2026-12-16T21:50:00Z", "read", "read");
    EXPECT_TRUE(history.Add(third, &warning)) << warning;
    EXPECT_EQ(history.List().size(), 3u);
}

// A team's folder (setgid, group-writable): whoever makes the history, every
// member writes it; a file of it that one member cannot write is named.
TEST_F(UnwritableTest, TheMembersOfAGroupFolderShareOneHistory) {
    if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root to start it";
    constexpr gid_t kTeam = 65534;  // nobody's group
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const fs::path team = folder / "team";
    fs::create_directory(team);
    ASSERT_EQ(::chown(team.c_str(), 0, kTeam), 0);
    ASSERT_EQ(::chmod(team.c_str(), 02775), 0);
    const std::string location = (team / "history.sqlite").string();

    HistoryRecord first = Record("2026-12-16T20:00:00Z", "send", "stored");
    std::string warning;
    ASSERT_TRUE(History(location, kProgram, pending).Add(first, &warning)) << warning;
    struct stat made {};
    ASSERT_EQ(::stat(location.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0664u);
    EXPECT_EQ(made.st_gid, kTeam);

    EXPECT_EQ(tq5test::AsUserWhoIsNotRoot([&] {
                  HistoryRecord second = Record("2026-12-16T21:00:00Z", "send", "stored");
                  std::string why;
                  const bool written = History(location, kProgram, "").Add(second, &why);
                  if (!written) std::fprintf(stderr, "%s\n", why.c_str());
                  return written;
              }),
              0)
        << "the second member could not write (the reason is on standard error)";
    HistoryRecord third = Record("2026-12-16T22:00:00Z", "send", "stored");
    EXPECT_TRUE(History(location, kProgram, pending).Add(third, &warning)) << warning;
    EXPECT_EQ(History(location, kProgram, pending).List().size(), 3u);

    // A -shm file left by a member who could write only his own: named, with what to do.
    const std::string shm = location + "-shm";
    { std::ofstream(shm) << ""; }
    ASSERT_EQ(::chmod(shm.c_str(), 0644), 0);
    EXPECT_EQ(tq5test::AsUserWhoIsNotRoot([&] {
                  HistoryRecord fourth = Record("2026-12-16T23:00:00Z", "read", "read");
                  std::string why;
                  if (History(location, kProgram, "").Add(fourth, &why)) return false;
                  const bool named =
                      why.find(shm + " (owner root, mode 0644) is not writable for this user") != std::string::npos;
                  if (!named) std::fprintf(stderr, "%s\n", why.c_str());
                  return named;
              }),
              0)
        << "the reason is on standard error";
    fs::remove(shm);
}

TEST_F(UnwritableTest, ATableLockedByAnotherConnectionKeepsTheRecordPending) {
    if (!fs::exists(kPostgresBin / "pg_ctl")) GTEST_SKIP() << "PostgreSQL 15's pg_ctl is not in " << kPostgresBin;
    PostgresServer& server = PostgresServer::Shared();
    std::string why;
    ASSERT_TRUE(server.Start(why)) << why;
    const std::string location = server.NewDatabase();

    History history(location, kProgram, pending);
    ASSERT_EQ(history.Problem(), "");
    HistoryRecord first = Record("2026-12-16T21:40:05Z", "send", "stored");
    std::string warning;
    {
        Direct holder(location);
        holder.Exec("BEGIN");
        holder.Exec("LOCK TABLE history IN ACCESS EXCLUSIVE MODE");
        // Without a bound this would wait for as long as the lock is held: for good.
        EXPECT_FALSE(history.Add(first, &warning));
        EXPECT_NE(warning.find("The record is kept in " + pending + " until it can be."), std::string::npos) << warning;
        holder.Exec("ROLLBACK");
    }
    HistoryRecord second = Record("2026-12-16T21:45:00Z", "read", "read");
    EXPECT_TRUE(history.Add(second, &warning)) << warning;
    EXPECT_EQ(history.List().size(), 2u);
}

}  // namespace
