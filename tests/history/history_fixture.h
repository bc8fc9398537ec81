// What the history tests share: records and blocks to write, a PostgreSQL
// server of the tests' own, a connection beside the History's, and the
// fixtures of both test files.
#pragma once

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

namespace historytest {

namespace fs = std::filesystem;
using tq5::History;
using tq5::HistoryFilter;
using tq5::HistoryRecord;

inline constexpr const char* kProgram = "history_test";

// Add and List, with their warning put where a check reads it beside the result.
template <typename AnyHistory>
bool Added(AnyHistory&& history, HistoryRecord& record, std::string& warning) {
    tq5::HistoryWrite write = history.Add(record);
    // Overwritten on every call, also with an empty text, so a warning from an earlier call does
    // not linger in the caller's variable.
    warning = std::move(write.warning);
    return write.written;
}
inline std::vector<HistoryRecord> Listed(History& history, const HistoryFilter& filter, std::string& warning) {
    tq5::HistoryList listed = history.List(filter);
    warning = std::move(listed.warning);
    // A member of a local variable is not moved by a plain return, so without std::move the whole
    // vector would be copied.
    return std::move(listed.records);
}
// Run puts this folder before each command, and HistoryTest skips its PostgreSQL cases when initdb
// or pg_ctl is not found in it.
inline const fs::path kPostgresBin = "/usr/lib/postgresql/15/bin";

// mkdtemp replaces the X's in place, so the pattern must be a writable array and not a pointer to
// a literal. The folder is open to its owner only. On failure the path is empty, which the
// fixtures check for.
inline fs::path MakeTemporaryFolder() {
    char pattern[] = "/tmp/history_test.XXXXXX";
    if (!mkdtemp(pattern)) return {};
    return pattern;
}

// Every field, so that a failed comparison shows which.
inline std::string Describe(const HistoryRecord& r) {
    // The record's id is left out, so two records that differ only in it give the same text.
    std::string text = "time=" + r.timeUtc + " host=" + r.host + " user=" + r.user + " program=" + r.program +
                       " bus=" + r.bus + " base=" + std::to_string(r.base) + " firmware=" + std::to_string(r.firmware) +
                       " device=[" + r.deviceInfo + "] operation=" + r.operation + " outcome=" + r.outcome +
                       " reason=[" + r.reason + "] exit=" + std::to_string(r.exitStatus) + " note=[" + r.note +
                       "] file=" + r.fileName + " sha256=" + r.fileSha256 + " station=" + r.station +
                       " operator=" + r.operatorName + " details=[" + r.details +
                       "] repeats=" + std::to_string(r.repeats) + " last=" + r.lastTimeUtc + " uid=" + r.uid;
    // The address tells which of the two blocks is at hand and picks its label. Bytes are written
    // in decimal: 0 and 39 become "0,39,", and an empty block leaves nothing after its label.
    for (const auto* bytes : {&r.block, &r.before}) {
        text += bytes == &r.block ? " block=" : " before=";
        for (const std::uint8_t b : *bytes) text += std::to_string(b) + ",";
    }
    return text;
}

// A block with the bytes that quoting and escaping get wrong: 0, quotes, a
// backslash, 0xFF.
inline std::vector<std::uint8_t> Block(std::uint8_t seed) {
    std::vector<std::uint8_t> block(59);
    // The sum wraps at 256: with seed 1, byte 5 is 186 and byte 7 is 260 - 256 = 4. Bytes 0 to 4
    // are then overwritten with fixed values, so blocks of different seeds differ only from byte 5
    // on.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(seed + i * 37);
    block[0] = 0x00;
    block[1] = '\'';
    block[2] = '\\';
    block[3] = 0xFF;
    block[4] = '"';
    return block;
}

// A filled-in record for tests that care about time, operation and outcome only. The block from
// before, the note, the reason and the fields not set here keep their defaults.
inline HistoryRecord Record(const std::string& time, const std::string& operation, const std::string& outcome) {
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
    // One server for the whole test process, as initdb and the start are slow. It is made on first
    // use, and its destructor runs at process exit, which stops the server and deletes the folder.
    static PostgresServer& Shared() {
        static PostgresServer server;
        return server;
    }

    // Starts the server once; why when it cannot.
    bool Start(std::string& why) {
        if (running_) return true;
        // Folder, port and cluster are made once. A Start after a Stop skips this part and brings
        // the same data up on the same port, so locations handed out earlier stay valid.
        if (folder_.empty()) {
            folder_ = MakeTemporaryFolder();
            port_ = FreePort();
            // The folder was made by root and is closed to others, so nobody could not even enter
            // it before it is handed over.
            if (geteuid() == 0) {
                const passwd* nobody = getpwnam("nobody");
                if (!nobody || chown(folder_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                    why = "the folder could not be given to nobody";
                    return false;
                }
            }
            // The cluster's superuser is tq5 and trust asks for no password, which is why the
            // locations from NewDatabase carry a user name only. Skipping the sync to disk saves
            // time, and this data need not survive a crash.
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
        // Set only once pg_ctl has reported success; Stop and the early return above rely on it.
        running_ = true;
        return true;
    }

    // Does nothing when the server is not running. Fast mode disconnects clients instead of
    // waiting for them to leave, so a connection still open cannot hold up the stop. The data
    // stays for another Start.
    void Stop() {
        if (running_) Run("pg_ctl -D " + (folder_ / "data").string() + " -m fast -w stop", "pg_ctl.log");
        running_ = false;
    }

    // A location on the server: a database of its own.
    std::string NewDatabase() {
        // The counter never goes back, so the names history_1, history_2 and so on stay unique for
        // the life of the server, and tests do not see each other's rows.
        const std::string name = "history_" + std::to_string(++databases_);
        {
            const QString connection = QStringLiteral("history_test_server");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
                db.setHostName(QStringLiteral("127.0.0.1"));
                db.setPort(port_);
                db.setUserName(QStringLiteral("tq5"));
                // The new database does not exist yet, so the connection goes to the one that
                // initdb always creates.
                db.setDatabaseName(QStringLiteral("postgres"));
                QSqlQuery query(db);
                // The query runs only if the connection opened. A failure marks the test as failed
                // but does not stop it, and a location is returned all the same.
                EXPECT_TRUE(db.open() && query.exec(QString::fromStdString("CREATE DATABASE " + name)))
                    << query.lastError().text().toStdString() << db.lastError().text().toStdString();
            }
            // Qt wants no QSqlDatabase or QSqlQuery on a connection left when it is removed; the
            // inner braces end both before this line. Removal frees the name for the next call.
            QSqlDatabase::removeDatabase(connection);
        }
        // Direct takes this form apart again into user, host, port and database name.
        return "postgresql://tq5@127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

    // The server must be down before its data folder is deleted from under it.
    ~PostgresServer() {
        Stop();
        if (!folder_.empty()) fs::remove_all(folder_);
    }

private:
    // Binding to port 0 lets the kernel pick a free port, and getsockname tells which. The result
    // is 0 when a step fails.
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
        // The socket is closed again so that the server can take the port itself; DeadPort does
        // the opposite and keeps its socket.
        if (fd >= 0) close(fd);
        return port;
    }

    // The first word of command is the program's name: "initdb -D x" becomes the path of initdb in
    // kPostgresBin, followed by its arguments. Output and errors go to the named log in the
    // folder, which each run overwrites.
    bool Run(const std::string& command, const char* log) const {
        // The change of folder matters with runuser, as nobody may have no access to the directory
        // the tests were started from.
        const std::string as = geteuid() == 0 ? "runuser -u nobody -- " : "";
        const std::string line = "cd " + folder_.string() + " && " + as + (kPostgresBin / command).string() + " >" +
                                 (folder_ / log).string() + " 2>&1";
        return std::system(line.c_str()) == 0;
    }

    // Empty until the first Start, which takes that as the sign that no cluster has been made.
    fs::path folder_;
    int port_ = 0;
    int databases_ = 0;
    bool running_ = false;
};

// A connection of the test's own beside the History's, for what History does
// not do: an older schema, a check of the file.
class Direct {
public:
    // The connection name is fixed, so only one Direct may exist at a time: Qt replaces a
    // connection when another is added under its name.
    explicit Direct(const std::string& location) : name_(QStringLiteral("history_test_direct")) {
        QSqlDatabase db;
        // True only when the location begins with the scheme, as rfind from position 0 can match
        // nowhere else. Any other text is taken as the path of an SQLite file.
        if (location.rfind("postgresql://", 0) == 0) {
            const QUrl url(QString::fromStdString(location));
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
            db.setHostName(url.host());
            db.setPort(url.port());
            db.setUserName(url.userName());
            // The path of the URL starts with a slash: "/history_3" becomes "history_3".
            db.setDatabaseName(url.path().mid(1));
            postgres_ = true;
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
            db.setDatabaseName(QString::fromStdString(location));
        }
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    }
    // Closes the connection too. No QSqlDatabase is kept as a member; Exec and Value look it up by
    // name for each call, so no handle is left over here.
    ~Direct() { QSqlDatabase::removeDatabase(name_); }

    bool Postgres() const { return postgres_; }

    // A failed statement marks the test as failed with the SQL and the driver's message, and the
    // test goes on.
    void Exec(const std::string& sql) {
        QSqlQuery query(QSqlDatabase::database(name_));
        EXPECT_TRUE(query.exec(QString::fromStdString(sql))) << sql << ": " << query.lastError().text().toStdString();
    }
    // Gives the first column of the first row. A query that returns no row counts as a failure
    // like one that does not run, so ask only for what must exist.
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

// Runs each test once for every backend it is instantiated with. A test gets a temporary folder, a
// path for its pending file and, through NewLocation, as many separate histories as it asks for.
class HistoryTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        folder = MakeTemporaryFolder();
        ASSERT_FALSE(folder.empty());
        // Only the path is set; no file is created here.
        pending = (folder / "pending.sqlite").string();
        if (GetParam() == Backend::Postgres) {
            // A machine without the server programs skips these cases instead of failing them.
            // GTEST_SKIP returns from SetUp, so the server is not started and the test body does
            // not run, but TearDown still removes the folder.
            if (!fs::exists(kPostgresBin / "initdb") || !fs::exists(kPostgresBin / "pg_ctl"))
                GTEST_SKIP() << "PostgreSQL 15's initdb and pg_ctl are not in " << kPostgresBin
                             << " (Debian package postgresql)";
            std::string why;
            ASSERT_TRUE(PostgresServer::Shared().Start(why)) << why;
        }
    }
    // The PostgreSQL server stays up for the tests that follow; only this test's own folder goes.
    void TearDown() override { fs::remove_all(folder); }

    // A history of its own for each use.
    std::string NewLocation() {
        // For PostgreSQL the database is created here and now. For SQLite this only names a file,
        // history-1.sqlite and so on, which does not exist yet.
        if (GetParam() == Backend::Postgres) return PostgresServer::Shared().NewDatabase();
        return (folder / ("history-" + std::to_string(++locations) + ".sqlite")).string();
    }

    fs::path folder;
    std::string pending;
    int locations = 0;
};

// The schema before device information and exit status were recorded.
inline void MakeVersion1(Direct& direct) {
    // The two databases differ in how they number rows and in their type for bytes; the rest of
    // the table definition is the same text for both. The target must be empty, as the tables are
    // created without a check.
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
    // The same two bytes, 0x00 and 0xFF, in each database's own notation. The doubled backslash is
    // for C++; PostgreSQL receives a single one.
    const std::string bytes = direct.Postgres() ? "'\\x00ff'::bytea" : "X'00ff'";
    // The two rows cover both shapes of old entry: a read with NULL for the block from before, and
    // below it a failed send with both blocks and a reason. Base 1252 is 0x4E4, as in Record.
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

// Locations that cannot be used, each with what is in the way; the record
// waits in the pending file and reaches the location once that is gone.
class UnwritableTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = MakeTemporaryFolder();
        ASSERT_FALSE(folder.empty());
        // The subfolder is not created here, so at the start neither the pending file nor its
        // folder exists.
        pending = (folder / "pending" / "pending.sqlite").string();
    }
    void TearDown() override {
        // The environment belongs to the whole process; a value set by one test would otherwise
        // carry over into the next, pointing to a folder already deleted.
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(folder);
    }

    // The stream is a temporary, so the text is flushed and the file closed when the statement
    // ends. An existing file is replaced.
    void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

    fs::path folder;
    std::string pending;
};

// A loopback port that nobody listens on while it is held: a server that is down.
class DeadPort {
public:
    // The socket is bound but never put to listen, so connection attempts are refused at once,
    // while the binding keeps other programs from taking the port.
    DeadPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    // Gives the port back, so the object must live as long as the test counts on the server being
    // down.
    ~DeadPort() {
        if (fd_ >= 0) close(fd_);
    }
    int Port() const { return port_; }

private:
    int fd_;
    // Stays 0 when the socket could not be made or bound.
    int port_ = 0;
};

}  // namespace historytest
