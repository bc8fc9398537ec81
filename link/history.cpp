/*
 * Records go into a SQLite or PostgreSQL history through Qt SQL, and those that cannot be written
 * wait in a separate SQLite pending file. A location string is read into a Target, Connect opens a
 * named Qt connection to it, and EnsureSchema brings its tables to the current version before
 * records are read or written. Add first flushes what waits for its location, then inserts the new
 * record; if the history cannot be opened or the insert fails, the record goes to the pending
 * file. List and Find may fall back to a read-only connection, which Add closes before it writes.
 * Database failures travel as text.
 */
#include "link/history.h"

#include "protocol/systemerror.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>
#include <utility>

namespace tq5 {

namespace {

namespace fs = std::filesystem;

// Decides the driver, how a transaction begins, the column types of the schema and how a table is
// looked up. The statements on the history's rows are the same for both.
enum class Kind { Sqlite, Postgres };

// Where a location points, once read.
struct Target {
    Kind kind = Kind::Sqlite;
    // For a file this is the normalized absolute path, for a valid server address the address
    // without its password. It is also what KeepPending stores as a record's destination.
    std::string shown;  // for messages
    std::string key;    // the same for every way of writing one location
    std::string path;   // SQLite
    QString host, user, password, database;
    int port = 5432;
    // Empty when the location can be used. Connect refuses a target that has one, so a bad
    // location can still be read, shown and reported.
    std::string error;  // why the location is no location
};

constexpr const char* kSqliteDriver = "QSQLITE";
constexpr const char* kPostgresDriver = "QPSQL";
// Long enough for another program's record or flush, short enough that a
// stuck writer does not hold up the exchange being recorded.
constexpr int kSqliteBusyMs = 2000;
// Qt takes its options as text, so the number repeats kSqliteBusyMs and has to be changed along
// with it, as does the one in ConnectForReading.
constexpr const char* kSqliteOptions = "QSQLITE_BUSY_TIMEOUT=2000";
constexpr const char* kSqliteBusy = "5";  // SQLITE_BUSY, as the driver gives it
// The PostgreSQL client library counts this in seconds, unlike the milliseconds of the waits
// around it.
constexpr const char* kPostgresOptions = "connect_timeout=5";
// PostgreSQL reads a bare number for its two time-outs as milliseconds. They last for one session,
// so Connect sends them after each opening.
constexpr int kPostgresWaitMs = 3000;
// Serializes PostgreSQL clients that make or migrate the schema at once.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7451240)";

// Insert binds its values in this order and RecordAt reads them by position, after an id that
// comes first. A new column needs its place in both, in kCreateHistory and in a migration. The
// names carry no table, so they must also differ from the columns of destination, with which two
// queries join.
constexpr const char* kColumns =
    "time_utc, host, user_name, program, bus, base, firmware, device_info, operation, block, before_block, "
    "outcome, reason, exit_status";
// Has to match the names in kColumns: it sets the number of placeholders. With the id at index 0
// the columns take 1 to 14, and the location that ListPending adds falls at kColumnCount + 1,
// which is 15.
constexpr int kColumnCount = 14;

// The current schema; %1 the id column, %2 the blocks' type.
constexpr const char* kCreateHistory =
    "CREATE TABLE history (id %1, time_utc TEXT NOT NULL, host TEXT NOT NULL, user_name TEXT NOT NULL, "
    "program TEXT NOT NULL, bus TEXT NOT NULL, base INTEGER NOT NULL, firmware INTEGER NOT NULL, "
    "device_info TEXT NOT NULL, operation TEXT NOT NULL, block %2, before_block %2, outcome TEXT NOT NULL, "
    "reason TEXT NOT NULL, exit_status INTEGER NOT NULL)";

// From each older version to the next; ALTER TABLE ... ADD COLUMN with a
// default is what both SQLite and PostgreSQL take.
struct Migration {
    // The version the statements start from; they lead to from + 1.
    int from;
    std::vector<const char*> statements;
};
// Kept in ascending order, as MakeSchema walks the list once. Rows written under version 1 come
// out with an empty device text and exit status -1.
const std::vector<Migration> kMigrations = {
    {1,
     {"ALTER TABLE history ADD COLUMN device_info TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE history ADD COLUMN exit_status INTEGER NOT NULL DEFAULT -1"}},
};

// Qt keeps its connections in one table for the whole process, by name, so no name may be used
// twice at a time. The counter is atomic so that two threads cannot draw the same number.
std::atomic<unsigned> connectionCount{0};

QString Text(const std::string& text) {
    // A null QString binds as NULL, which the NOT NULL columns refuse.
    QString value = QString::fromStdString(text);
    if (value.isNull()) value = QStringLiteral("");
    return value;
}

// An empty vector may bind as NULL. The block columns, unlike the text ones, accept that, and NULL
// reads back as an empty vector.
QByteArray Bytes(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

std::vector<std::uint8_t> Bytes(const QVariant& value) {
    const QByteArray bytes = value.toByteArray();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// A driver's error as one line: PostgreSQL's texts run over several.
std::string Reason(const QSqlError& error) {
    // The database's own text goes first, then the driver's, then a fixed phrase, so the result is
    // not empty. Flush, List and Find depend on that: they take an empty reason to mean that the
    // query succeeded.
    QString text = error.databaseText().trimmed();
    if (text.isEmpty()) text = error.driverText().trimmed();
    if (text.isEmpty()) text = QStringLiteral("unknown error");
    return text.simplified().toStdString();
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Fixed in width with the largest unit first, so that comparing two texts compares their times.
// The since and until filters and the sorting in List rely on this form.
std::string NowUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The buffer is zeroed and one byte of it is held back, so the name ends in a null even when
    // gethostname cuts it short without writing one.
    if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

// The login name comes first; it can be missing where no login stands behind the process, as in a
// service. Then come USER, the account of the effective user id and, if that has no entry, the
// bare number, as in "uid 1000".
std::string UserName() {
    char login[LOGIN_NAME_MAX + 1] = {};
    if (::getlogin_r(login, sizeof login) == 0 && login[0]) return login;
    std::string user = Environment("USER");
    if (!user.empty()) return user;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return "uid " + std::to_string(::geteuid());
}

// A server's name as a key: names are not case-sensitive, and this machine
// has one loopback by whichever name.
std::string ServerKey(const QString& host) {
    const QString name = host.toLower();
    if (name == QLatin1String("localhost") || name == QLatin1String("::1") || name.startsWith(QLatin1String("127.")))
        return "localhost";
    return name.toStdString();
}

// What is wrong with a location goes into error, and the caller still gets something to show. Text
// without "://" is taken as a file: "data/../h.sqlite" read in /home/u gives the path
// /home/u/h.sqlite.
Target ReadLocation(const std::string& location) {
    Target target;
    const std::size_t scheme = location.find("://");
    if (scheme == std::string::npos) {
        target.kind = Kind::Sqlite;
        std::error_code error;
        const fs::path absolute = fs::absolute(location, error);
        target.path = (error ? fs::path(location) : absolute).lexically_normal().string();
        target.shown = target.path;
        // Follows the symbolic links in the part of the path that exists, so a linked path and the
        // real one share a key even before the file is made. path and shown keep the links as they
        // were written.
        const fs::path real = fs::weakly_canonical(target.path, error);
        target.key = error ? target.path : real.string();
        if (location.empty()) target.error = "no file is named";
        return target;
    }
    target.kind = Kind::Postgres;
    const QUrl url(QString::fromStdString(location), QUrl::StrictMode);
    target.shown = url.isValid() ? url.adjusted(QUrl::RemovePassword).toString().toStdString() : location;
    const QString name = url.scheme();
    if (name != QLatin1String("postgresql") && name != QLatin1String("postgres")) {
        target.shown = location;
        target.error = "only a file or a postgresql:// address can hold it";
        return target;
    }
    target.host = url.host();
    target.port = url.port(5432);
    target.user = url.userName();
    target.password = url.password();
    // Drops the slash that follows the server. An address without a path leaves an empty name,
    // which is refused below.
    target.database = url.path().mid(1);
    target.key = "postgresql://" + target.user.toStdString() + "@" + ServerKey(target.host) + ":" +
                 std::to_string(target.port) + "/" + target.database.toStdString();
    if (!url.isValid())
        target.error = "the address is not valid: " + url.errorString().toStdString();
    else if (target.host.isEmpty())
        target.error = "the address names no server";
    else if (target.database.isEmpty() || target.database.contains(QLatin1Char('/')))
        target.error = "the address names no database (postgresql://user@host:port/database)";
    else if (url.hasQuery() || url.hasFragment())
        target.error = "the address has more than user, server, port and database";
    return target;
}

// Makes the missing folders of path (0700): history is the user's own.
std::string MakeFolders(const fs::path& folder) {
    // Goes down from the root: for /home/u/a it tries /home, /home/u and /home/u/a. Making a
    // folder comes before looking at it, so one that another program makes in between is no
    // failure. An empty result means success.
    fs::path partial;
    for (const fs::path& part : folder) {
        partial /= part;
        if (partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        // Saved before stat, which may overwrite errno; the message needs the reason mkdir gave.
        const int error = errno;
        struct stat status {};
        // Something else by that name is in the way, as mkdir -p says.
        if (error == EEXIST && ::stat(partial.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
        return "its folder " + partial.string() + " could not be made: " + SystemErrorText(error);
    }
    return {};
}

// One Qt connection; the handle is fetched where it is used so that none is
// left when the connection is removed.
QSqlDatabase Handle(const QString& name) { return QSqlDatabase::database(name, false); }
QSqlDatabase Handle(const std::string& name) { return Handle(QString::fromStdString(name)); }

// Qt wants no handle or query in use when a connection is removed. The temporary handle here is
// gone at the end of its statement, so callers have to let go of their own first. Queries declared
// after a PendingFile are destroyed before it and keep to this.
void Drop(const QString& name) {
    if (!QSqlDatabase::contains(name)) return;
    Handle(name).close();
    QSqlDatabase::removeDatabase(name);
}

QString NewConnectionName() { return QStringLiteral("tq5-history-%1").arg(connectionCount.fetch_add(1) + 1); }

// why is written only on failure, so calls can be chained with && and the reason left over is that
// of the call that failed.
bool Exec(QSqlQuery& query, const QString& sql, std::string& why) {
    if (query.exec(sql)) return true;
    why = Reason(query.lastError());
    return false;
}

bool Exec(const QSqlDatabase& db, const QString& sql, std::string& why) {
    QSqlQuery query(db);
    return Exec(query, sql, why);
}

// Turning a fresh file to WAL takes a lock that SQLite does not wait for:
// several programs making one history at once would all but one fail at
// once. Waited for here as the busy time-out waits for a writer.
bool UseWal(const QSqlDatabase& db, std::string& why) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSqliteBusyMs);
    for (;;) {
        QSqlQuery query(db);
        if (query.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) return true;
        const QSqlError error = query.lastError();
        // An error other than a busy file ends the loop at once, as waiting would not change it. A
        // busy file is tried again every 10 ms until the 2000 ms have passed.
        if (error.nativeErrorCode() != QLatin1String(kSqliteBusy) || std::chrono::steady_clock::now() >= giveUp) {
            why = Reason(error);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Adds or reopens the connection name to target; why when it cannot.
bool Connect(const QString& name, const Target& target, std::string& why) {
    if (!target.error.empty()) {
        why = target.error;
        return false;
    }
    const char* driver = target.kind == Kind::Sqlite ? kSqliteDriver : kPostgresDriver;
    if (!QSqlDatabase::isDriverAvailable(QLatin1String(driver))) {
        why = std::string("Qt's ") + driver + " database driver is not installed (Debian package " +
              (target.kind == Kind::Sqlite ? "libqt6sql6-sqlite" : "libqt6sql6-psql") + ")";
        return false;
    }
    if (target.kind == Kind::Sqlite) {
        // SQLite makes a missing file when it opens it, but not the folders above it.
        why = MakeFolders(fs::path(target.path).parent_path());
        if (!why.empty()) return false;
    }
    // A closed connection stays registered with its settings, so opening it again needs no more
    // than open(). The settings are those of the first call, and later calls under the same name
    // have to bring the same target.
    if (!QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(driver), name);
        if (target.kind == Kind::Sqlite) {
            db.setDatabaseName(QString::fromStdString(target.path));
            db.setConnectOptions(QLatin1String(kSqliteOptions));
        } else {
            db.setHostName(target.host);
            db.setPort(target.port);
            db.setUserName(target.user);
            db.setPassword(target.password);
            db.setDatabaseName(target.database);
            db.setConnectOptions(QLatin1String(kPostgresOptions));
        }
    }
    QSqlDatabase db = Handle(name);
    if (!db.open()) {
        why = Reason(db.lastError());
        return false;
    }
    // Readers and one writer at a time without waiting on each other.
    if (target.kind == Kind::Sqlite && !UseWal(db, why)) {
        db.close();
        return false;
    }
    // A statement or a lock that another connection holds waits no longer
    // than a busy SQLite file would: the record then waits in the pending file.
    if (target.kind == Kind::Postgres &&
        (!Exec(db, QStringLiteral("SET statement_timeout = %1").arg(kPostgresWaitMs), why) ||
         !Exec(db, QStringLiteral("SET lock_timeout = %1").arg(kPostgresWaitMs), why))) {
        db.close();
        return false;
    }
    return true;
}

// Plain statements instead of QSqlDatabase::transaction(), which offers no choice of the kind of
// BEGIN. What is begun here has to end in Commit or Rollback.
bool Begin(const QSqlDatabase& db, Kind kind, std::string& why) {
    // IMMEDIATE takes the write lock at once: a read that later wants to
    // write could otherwise fail at once instead of waiting.
    if (kind == Kind::Sqlite) return Exec(db, QStringLiteral("BEGIN IMMEDIATE"), why);
    return Exec(db, QStringLiteral("BEGIN"), why);
}

// A failure of the rollback itself is dropped, so that it cannot replace the reason the caller is
// about to report.
void Rollback(const QSqlDatabase& db) {
    std::string ignored;
    Exec(db, QStringLiteral("ROLLBACK"), ignored);
}

bool Commit(const QSqlDatabase& db, std::string& why) {
    if (Exec(db, QStringLiteral("COMMIT"), why)) return true;
    // A COMMIT that fails can leave the transaction open, as SQLite does when the file is busy. It
    // is ended here so that the connection can begin another.
    Rollback(db);
    return false;
}

// The result says whether the question could be answered; the answer itself is in exists.
bool TableExists(const QSqlDatabase& db, Kind kind, const char* table, bool& exists, std::string& why) {
    QSqlQuery query(db);
    // to_regclass gives NULL for an unknown name where a cast would raise an error. It searches
    // the same schemas as the statements here, which name their tables without one.
    query.prepare(kind == Kind::Sqlite
                      ? QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?")
                      : QStringLiteral("SELECT to_regclass(?) IS NOT NULL"));
    query.addBindValue(QString::fromLatin1(table));
    if (!query.exec()) {
        why = Reason(query.lastError());
        return false;
    }
    // SQLite answers with the table's row, PostgreSQL with whether it is there.
    exists = query.next() && (kind == Kind::Sqlite || query.value(0).toBool());
    return true;
}

// The schema version; 0 when there is no schema yet.
bool ReadVersion(const QSqlDatabase& db, Kind kind, int& version, std::string& why) {
    bool exists = false;
    // The table is looked for first because selecting from a missing one is an error, and in
    // PostgreSQL an error would spoil the transaction that MakeSchema has begun.
    if (!TableExists(db, kind, "schema_version", exists, why)) return false;
    version = 0;
    if (!exists) return true;
    QSqlQuery query(db);
    if (!Exec(query, QStringLiteral("SELECT version FROM schema_version"), why)) return false;
    if (query.next()) version = query.value(0).toInt();
    return true;
}

// Makes the current schema, or migrates an older one, in one transaction.
bool MakeSchema(const QSqlDatabase& db, Kind kind, std::string& why) {
    if (!Begin(db, kind, why)) return false;
    // The lock belongs to the transaction, so the commit or the rollback releases it and no unlock
    // is needed.
    if (kind == Kind::Postgres && !Exec(db, QLatin1String(kSchemaLock), why)) {
        Rollback(db);
        return false;
    }
    int version = 0;
    // Read again now that the lock is held: since EnsureSchema looked, another program may have
    // made or migrated the schema, and the CREATE statements would then fail.
    bool done = ReadVersion(db, kind, version, why);
    if (done && version == 0) {
        const QString create = QLatin1String(kCreateHistory)
                                   .arg(kind == Kind::Sqlite ? "INTEGER PRIMARY KEY"
                                                             : "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY",
                                        kind == Kind::Sqlite ? "BLOB" : "BYTEA");
        done = Exec(db, QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"), why) &&
               Exec(db, create, why) &&
               Exec(db, QStringLiteral("CREATE INDEX history_time ON history (time_utc)"), why) &&
               Exec(db, QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(History::kSchemaVersion),
                    why);
        version = History::kSchemaVersion;
    }
    // version moves along with the steps: a history at 1 takes the step from 1 and stands at 2,
    // where a later step from 2 would pick it up. Steps below the version found are passed over.
    for (const Migration& step : kMigrations) {
        if (!done || step.from != version) continue;
        for (const char* statement : step.statements)
            if (done) done = Exec(db, QLatin1String(statement), why);
        if (done) done = Exec(db, QStringLiteral("UPDATE schema_version SET version = %1").arg(step.from + 1), why);
        ++version;
    }
    if (done && version != History::kSchemaVersion) {
        why = "it was made by a newer program (schema version " + std::to_string(version) + "; this program knows " +
              std::to_string(History::kSchemaVersion) + ")";
        done = false;
    }
    // Both databases undo CREATE and ALTER with the transaction, so a step that fails midway
    // leaves the older schema and its version as they were.
    if (!done) {
        Rollback(db);
        return false;
    }
    return Commit(db, why);
}

// The usual case costs a read and takes no write lock. A version that differs goes to MakeSchema,
// which also words the refusal of a newer one.
bool EnsureSchema(const QSqlDatabase& db, Kind kind, std::string& why) {
    int version = 0;
    if (!ReadVersion(db, kind, version, why)) return false;
    return version == History::kSchemaVersion || MakeSchema(db, kind, why);
}

// The same file opened for reading only, for a history where this user may
// not write (a folder or a mount that is read-only): SQLite's read-only
// open, or where even the WAL's index cannot be made beside it, the file
// taken as it stands.
bool ConnectForReading(const QString& name, const Target& target, std::string& why) {
    struct stat status {};
    // Returning here leaves why as it was, which in OpenToRead is the reason the history could not
    // be opened for writing. A missing file also ends here, as there is nothing to read.
    if (target.kind != Kind::Sqlite || !target.error.empty() || ::stat(target.path.c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode))
        return false;
    const QString file = QString::fromStdString(target.path);
    // With immutable=1 SQLite takes no locks and leaves the WAL aside, so commits that are still
    // only in the WAL are not seen; that is why this way comes second. The path is encoded because
    // a "?" or "#" in a file name would otherwise end it.
    const QString asItStands = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1");
    const struct {
        QString name;
        const char* options;
    } ways[] = {
        {file, "QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"},
        {asItStands, "QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"},
    };
    for (const auto& way : ways) {
        // A registered connection would keep its settings, so the writable one, or the way tried
        // before, is removed first.
        Drop(name);
        QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(kSqliteDriver), name);
        db.setDatabaseName(way.name);
        db.setConnectOptions(QLatin1String(way.options));
        int version = 0;
        std::string ignored;
        // Opening alone proves little, since SQLite reads the file only at the first statement.
        // Reading the version makes it do so and shows whether this way works.
        if (!db.open() || !ReadVersion(db, Kind::Sqlite, version, ignored)) continue;
        if (version == History::kSchemaVersion) return true;
        // A file that may only be read cannot be migrated. The other way would lead to the same
        // file, so the loop ends here.
        why = "it may only be read here, and its schema (version " + std::to_string(version) +
              ") is not the one this program reads (" + std::to_string(History::kSchemaVersion) + ")";
        break;
    }
    Drop(name);
    return false;
}

// Inserts record's fields (not its id) into table; id is the row's.
bool Insert(const QSqlDatabase& db, const HistoryRecord& record, std::int64_t& id, std::string& why) {
    QString marks = QStringLiteral("?");
    for (int i = 1; i < kColumnCount; ++i) marks += QStringLiteral(", ?");
    // RETURNING gives the new id in the same statement on both databases, so the INSERT is read
    // like a SELECT and has to yield one row.
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("INSERT INTO history (%1) VALUES (%2) RETURNING id").arg(QLatin1String(kColumns), marks));
    // In the order of kColumns. The placeholders have no names, so two values of one type that
    // changed places would be stored without an error.
    for (const QVariant& value :
         {QVariant(Text(record.timeUtc)), QVariant(Text(record.host)), QVariant(Text(record.user)),
          QVariant(Text(record.program)), QVariant(Text(record.bus)), QVariant(record.base), QVariant(record.firmware),
          QVariant(Text(record.deviceInfo)), QVariant(Text(record.operation)), QVariant(Bytes(record.block)),
          QVariant(Bytes(record.before)), QVariant(Text(record.outcome)), QVariant(Text(record.reason)),
          QVariant(record.exitStatus)})
        query.addBindValue(value);
    if (!query.exec() || !query.next()) {
        why = Reason(query.lastError());
        return false;
    }
    id = query.value(0).toLongLong();
    return true;
}

// The query has to stand on a row and to have selected id followed by kColumns; columns after
// those are left to the caller.
HistoryRecord RecordAt(const QSqlQuery& query) {
    HistoryRecord record;
    record.id = query.value(0).toLongLong();
    record.timeUtc = query.value(1).toString().toStdString();
    record.host = query.value(2).toString().toStdString();
    record.user = query.value(3).toString().toStdString();
    record.program = query.value(4).toString().toStdString();
    record.bus = query.value(5).toString().toStdString();
    record.base = query.value(6).toInt();
    record.firmware = query.value(7).toInt();
    record.deviceInfo = query.value(8).toString().toStdString();
    record.operation = query.value(9).toString().toStdString();
    record.block = Bytes(query.value(10));
    record.before = Bytes(query.value(11));
    record.outcome = query.value(12).toString().toStdString();
    record.reason = query.value(13).toString().toStdString();
    record.exitStatus = query.value(14).toInt();
    return record;
}

// LIKE's own characters in text taken as they are.
QString LikePattern(const std::string& text) {
    // Lowered because List compares it with LOWER(device_info).
    QString pattern = Text(text).toLower();
    // Backslashes have to be doubled first, or the ones put before % and _ would be doubled as
    // well. "50%_a" becomes "%50\%\_a%".
    pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    pattern.replace(QLatin1Char('%'), QLatin1String("\\%"));
    pattern.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + pattern + QLatin1Char('%');
}

// The pending file: the history's schema, and each record's location.
class PendingFile {
public:
    // Fills the target directly instead of through ReadLocation: kind is SQLite by default, and
    // key stays empty because nothing compares it.
    explicit PendingFile(const std::string& path) : name_(NewConnectionName()) {
        target_.path = path;
        target_.shown = path;
    }
    ~PendingFile() { Drop(name_); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // destination.record is the id of a row in the history table beside it. The queries join the
    // two, so a record and its destination have to be written, and removed, in one transaction.
    bool Open(std::string& why) {
        return Connect(name_, target_, why) && EnsureSchema(Db(), Kind::Sqlite, why) &&
               Exec(Db(),
                    QStringLiteral(
                        "CREATE TABLE IF NOT EXISTS destination (record INTEGER PRIMARY KEY, location TEXT NOT NULL)"),
                    why);
    }
    QSqlDatabase Db() const { return Handle(name_); }

private:
    QString name_;
    Target target_;
};

// The locations in the pending file that are key's, however each was written.
std::vector<QString> PendingLocationsOf(const QSqlDatabase& spool, const std::string& key) {
    // Each distinct location is read anew and compared by key, which SQL could not do for a linked
    // path or a loopback name. A query that fails counts as nothing waiting.
    std::vector<QString> locations;
    QSqlQuery query(spool);
    if (!query.exec(QStringLiteral("SELECT DISTINCT location FROM destination"))) return locations;
    while (query.next()) {
        const QString location = query.value(0).toString();
        if (ReadLocation(location.toStdString()).key == key) locations.push_back(location);
    }
    return locations;
}

// "(?, ?, ?)" for count values.
QString Among(std::size_t count) {
    // count has to be at least 1, as 0 would still give one mark. Flush returns before this when
    // it has no locations.
    QString marks = QStringLiteral("(?");
    for (std::size_t i = 1; i < count; ++i) marks += QStringLiteral(", ?");
    return marks + QLatin1Char(')');
}

}  // namespace

std::string DefaultHistoryLocation() {
    std::string data = Environment("XDG_DATA_HOME");
    // The XDG rules have a relative path in this variable ignored, hence the test for the leading
    // slash.
    if (data.empty() || data[0] != '/') data = Environment("HOME") + "/.local/share";
    return data + "/tq5/history.sqlite";
}

// An empty result means that no history is kept. Otherwise the option goes before the setting, and
// the setting before the default.
std::string ChooseHistoryLocation(bool noHistory, const std::string& option, const std::string& setting) {
    if (noHistory) return {};
    if (!option.empty()) return option;
    if (!setting.empty()) return setting;
    return DefaultHistoryLocation();
}

std::string DefaultPendingLocation() {
    const std::string history = DefaultHistoryLocation();
    // The + 1 keeps the slash: /home/u/.local/share/tq5/history.sqlite gives
    // /home/u/.local/share/tq5/history-pending.sqlite.
    return history.substr(0, history.rfind('/') + 1) + "history-pending.sqlite";
}

std::vector<PendingRecord> ListPending(const std::string& pendingLocation, std::string* warning) {
    std::vector<PendingRecord> waiting;
    if (warning) warning->clear();
    struct stat status {};
    // Opening would make the file, so a missing one is answered here as nothing waiting.
    if (::stat(pendingLocation.c_str(), &status) != 0) return waiting;
    PendingFile pending(pendingLocation);
    std::string why;
    if (pending.Open(why)) {
        QSqlQuery query(pending.Db());
        if (query.exec(QStringLiteral("SELECT h.id, %1, d.location FROM history h JOIN destination d ON d.record = "
                                      "h.id ORDER BY h.id")
                           .arg(QLatin1String(kColumns)))) {
            // Under one name for each history, however each record's program wrote it.
            while (query.next())
                waiting.push_back(
                    {ReadLocation(query.value(kColumnCount + 1).toString().toStdString()).key, RecordAt(query)});
            // A stable sort keeps the query's order by id within each history, so its records stay
            // in the order they were kept.
            std::stable_sort(waiting.begin(), waiting.end(),
                             [](const PendingRecord& a, const PendingRecord& b) { return a.location < b.location; });
            return waiting;
        }
        why = Reason(query.lastError());
    }
    if (warning) *warning = "The records waiting in " + pendingLocation + " could not be read: " + why;
    return waiting;
}

// Returns how many records were dropped, 0 when there is no pending file and -1 on failure, when
// the transaction is not committed.
int DropPending(const std::string& pendingLocation, std::string* warning) {
    if (warning) warning->clear();
    struct stat status {};
    if (::stat(pendingLocation.c_str(), &status) != 0) return 0;
    PendingFile pending(pendingLocation);
    std::string why;
    int dropped = -1;
    if (pending.Open(why) && Begin(pending.Db(), Kind::Sqlite, why)) {
        QSqlQuery query(pending.Db());
        // The records go before their destinations, because the condition reads destination to
        // find them.
        if (query.exec(QStringLiteral("DELETE FROM history WHERE id IN (SELECT record FROM destination)")))
            dropped = query.numRowsAffected();
        if (dropped >= 0 && !query.exec(QStringLiteral("DELETE FROM destination"))) dropped = -1;
        if (dropped < 0) {
            why = Reason(query.lastError());
            Rollback(pending.Db());
        } else if (!Commit(pending.Db(), why)) {
            dropped = -1;
        }
    }
    if (dropped < 0 && warning)
        *warning = "The records waiting in " + pendingLocation + " could not be dropped: " + why;
    return dropped;
}

// A history that cannot be opened is no error here: the object stays usable, and Add tries to open
// it again. location_ is kept as given because opening may need the password that shown_ leaves
// out.
History::History(std::string location, std::string program, const std::string& pendingLocation)
    : location_(std::move(location)),
      program_(program.empty() ? std::string(program_invocation_short_name) : std::move(program)),
      connection_(NewConnectionName().toStdString()) {
    const Target target = ReadLocation(location_);
    shown_ = target.shown;
    key_ = target.key;
    // Normalized like the history's own path, so that comparing it with shown_ can tell when both
    // name one file.
    if (!pendingLocation.empty()) pendingLocation_ = ReadLocation(pendingLocation).path;
    // There is no one to take a warning yet. Records that cannot be moved now stay where they are,
    // and the Flush in Add tries them again and reports.
    if (Open()) Flush(nullptr);
}

History::~History() { Drop(QString::fromStdString(connection_)); }

void History::Close() {
    // A connection made for reading only is made again for writing.
    if (readOnly_)
        Drop(QString::fromStdString(connection_));
    else if (QSqlDatabase::contains(QString::fromStdString(connection_)))
        Handle(connection_).close();
    open_ = false;
    readOnly_ = false;
}

// A read-only connection counts as open and serves later reads until Add or a failed read closes
// it. why starts as the reason writing was impossible; ConnectForReading replaces it only when the
// schema version is what stands in the way.
bool History::OpenToRead(std::string& why) {
    if (open_ || Open()) return true;
    why = reason_;
    if (!ConnectForReading(QString::fromStdString(connection_), ReadLocation(location_), why)) return false;
    open_ = true;
    readOnly_ = true;
    return true;
}

bool History::Open() {
    const Target target = ReadLocation(location_);
    std::string why;
    open_ = Connect(QString::fromStdString(connection_), target, why) &&
            EnsureSchema(Handle(connection_), target.kind, why);
    if (open_) {
        problem_.clear();
        return true;
    }
    // Needed also when the connection itself opened and the schema was then refused; it would
    // otherwise stay open while open_ is false.
    Close();
    // The bare cause, which KeepPending and OpenToRead's callers put into sentences of their own;
    // problem_ is a whole sentence.
    reason_ = why;
    problem_ = "The history at " + shown_ + " could not be opened: " + why;
    return false;
}

// Writes the records kept for this location, oldest first, all or none.
void History::Flush(std::string* warning) {
    struct stat status {};
    // There is nothing to move without a pending file, or when it is the history itself. The stat
    // keeps PendingFile from making an empty file.
    if (pendingLocation_.empty() || pendingLocation_ == shown_ || ::stat(pendingLocation_.c_str(), &status) != 0)
        return;
    // Relies on connection_ being open for writing, as both callers see to.
    const QSqlDatabase db = Handle(connection_);
    const Kind kind = db.driverName() == QLatin1String(kSqliteDriver) ? Kind::Sqlite : Kind::Postgres;
    PendingFile pending(pendingLocation_);
    std::string why;
    auto fail = [&](const std::string& text) {
        if (warning) *warning = text;
    };
    if (!pending.Open(why)) {
        fail("The records waiting for the history at " + shown_ + " in " + pendingLocation_ +
             " could not be read: " + why);
        return;
    }
    const QSqlDatabase spool = pending.Db();
    // Most of the time nothing waits: no write lock for that.
    const std::vector<QString> mine = PendingLocationsOf(spool, key_);
    if (mine.empty()) return;
    const QString among = Among(mine.size());
    // The write lock on the pending file is taken before the records are read and held until they
    // are deleted, so two programs flushing at once cannot both write the same ones.
    if (!Begin(spool, Kind::Sqlite, why)) {
        fail("The records waiting for the history at " + shown_ + " in " + pendingLocation_ +
             " could not be read: " + why);
        return;
    }
    std::vector<HistoryRecord> records;
    {
        // In a block of its own, so that the query has let go of the pending file before its
        // transaction ends.
        QSqlQuery query(spool);
        query.prepare(QStringLiteral("SELECT h.id, %1 FROM history h JOIN destination d ON d.record = h.id "
                                     "WHERE d.location IN %2 ORDER BY h.id")
                          .arg(QLatin1String(kColumns), among));
        for (const QString& location : mine) query.addBindValue(location);
        if (!query.exec()) why = Reason(query.lastError());
        while (query.next()) records.push_back(RecordAt(query));
    }
    // Without an error this means that another program moved the records between the look at the
    // locations and the lock.
    if (records.empty()) {
        Rollback(spool);
        if (!why.empty())
            fail("The records waiting for the history at " + shown_ + " in " + pendingLocation_ +
                 " could not be read: " + why);
        return;
    }
    // The history is committed while the pending file's transaction is still open, and only then
    // are the records deleted there. A failure between the two leaves a record in both places
    // instead of in neither.
    bool written = Begin(db, kind, why);
    for (const HistoryRecord& record : records) {
        std::int64_t id = 0;
        // After the first failure the rest are skipped, so why keeps the reason of the one that
        // failed.
        if (written) written = Insert(db, record, id, why);
    }
    if (written)
        written = Commit(db, why);
    else
        Rollback(db);
    if (!written) {
        Rollback(spool);
        const std::string count =
            records.size() == 1 ? "1 earlier record waits" : std::to_string(records.size()) + " earlier records wait";
        fail("The history at " + shown_ + " could not be written: " + why + ". " + count + " in " + pendingLocation_ +
             ".");
        return;
    }
    QSqlQuery remove(spool);
    // Comes before the deletion from destination, which it reads to find the records.
    remove.prepare(
        QStringLiteral("DELETE FROM history WHERE id IN (SELECT record FROM destination WHERE location IN %1)")
            .arg(among));
    for (const QString& location : mine) remove.addBindValue(location);
    bool removed = remove.exec();
    remove.prepare(QStringLiteral("DELETE FROM destination WHERE location IN %1").arg(among));
    for (const QString& location : mine) remove.addBindValue(location);
    removed = removed && remove.exec();
    if (!removed) why = Reason(remove.lastError());
    if (!removed || !Commit(spool, why)) {
        Rollback(spool);
        fail("The records waiting in " + pendingLocation_ + " were written to the history at " + shown_ +
             " but could not be taken out of it (" + why + "); they may be written again.");
    }
}

void History::KeepPending(const HistoryRecord& record, const std::string& why, std::string* warning) {
    std::string text = "The history at " + shown_ + " could not be written: " + why + ".";
    std::string problem;
    bool kept = false;
    if (!pendingLocation_.empty() && pendingLocation_ != shown_) {
        PendingFile pending(pendingLocation_);
        kept = pending.Open(problem) && Begin(pending.Db(), Kind::Sqlite, problem);
        if (kept) {
            const QSqlDatabase spool = pending.Db();
            std::int64_t id = 0;
            kept = Insert(spool, record, id, problem);
            QSqlQuery query(spool);
            query.prepare(QStringLiteral("INSERT INTO destination (record, location) VALUES (?, ?)"));
            query.addBindValue(QVariant::fromValue<qlonglong>(id));
            // The form without a valid address's password is stored. A later Flush finds it by its
            // key, which has no password either, and writes through its own connection.
            query.addBindValue(Text(shown_));
            if (kept && !query.exec()) {
                problem = Reason(query.lastError());
                kept = false;
            }
            if (kept)
                kept = Commit(spool, problem);
            else
                Rollback(spool);
        }
        text += kept ? " The record is kept in " + pendingLocation_ + " until it can be."
                     : " Nor could the record be kept in " + pendingLocation_ + ": " + problem + ".";
    } else {
        text += " The record is lost.";
    }
    // After what Flush said about earlier records, if anything.
    if (warning) *warning = warning->empty() ? text : *warning + " " + text;
}

// True means that the record is in the history and has its id. On false it may still be kept in
// the pending file, which the warning tells.
bool History::Add(HistoryRecord& record, std::string* warning) {
    // The gaps are filled before anything can fail, so a record that has to wait carries the time,
    // user and program of its own exchange and not those of the later Flush.
    if (record.timeUtc.empty()) record.timeUtc = NowUtc();
    if (record.host.empty()) record.host = HostName();
    if (record.user.empty()) record.user = UserName();
    if (record.program.empty()) record.program = program_;
    if (warning) warning->clear();
    // A read-only connection has open_ set, so without this the next line would not try to open
    // the history for writing.
    if (readOnly_) Close();
    if (!open_ && !Open()) {
        KeepPending(record, reason_, warning);
        return false;
    }
    // Earlier records go in first and so get the lower ids. If they cannot be moved, that is
    // reported and the new record is tried all the same.
    Flush(warning);
    std::string why;
    std::int64_t id = 0;
    // Outside a transaction this one INSERT commits by itself.
    if (!Insert(Handle(connection_), record, id, why)) {
        // The next Add then opens the connection anew, which is what helps when a server has gone
        // away.
        Close();
        KeepPending(record, why, warning);
        return false;
    }
    record.id = id;
    return true;
}

std::vector<HistoryRecord> History::List(const HistoryFilter& filter, std::string* warning) {
    std::vector<HistoryRecord> records;
    if (warning) warning->clear();
    std::string unreadable;
    if (!OpenToRead(unreadable)) {
        if (warning) *warning = "The history at " + shown_ + " could not be read: " + unreadable;
        return records;
    }
    // The condition that is always true lets each filter add its own " AND" whichever others are
    // set. Values are collected in the order of their marks, as they are bound by position.
    QString sql = QStringLiteral("SELECT id, %1 FROM history WHERE 1 = 1").arg(QLatin1String(kColumns));
    std::vector<QVariant> values;
    if (!filter.bus.empty()) {
        sql += QStringLiteral(" AND bus = ?");
        values.emplace_back(Text(filter.bus));
    }
    // 0 is a base to filter by; a negative one means any.
    if (filter.base >= 0) {
        sql += QStringLiteral(" AND base = ?");
        values.emplace_back(filter.base);
    }
    if (!filter.deviceText.empty()) {
        // SQLite's LIKE has no escape character unless one is named, so the backslashes from
        // LikePattern need this clause.
        sql += QStringLiteral(" AND LOWER(device_info) LIKE ? ESCAPE '\\'");
        values.emplace_back(LikePattern(filter.deviceText));
    }
    if (!filter.since.empty()) {
        sql += QStringLiteral(" AND time_utc >= ?");
        values.emplace_back(Text(filter.since));
    }
    // Compared over the length given, so that "2026-12-16" takes in the whole day.
    if (!filter.until.empty()) {
        // "2026-12-16" has 10 characters, so "2026-12-16T23:59:59Z" is cut to the same text and
        // matches. Compared in full, it would sort after the date and be left out.
        sql += QStringLiteral(" AND SUBSTR(time_utc, 1, %1) <= ?").arg(filter.until.size());
        values.emplace_back(Text(filter.until));
    }
    // The times go down to the second only; among records of the same second the higher id counts
    // as the newer. A limit of 0 or less returns them all.
    sql += QStringLiteral(" ORDER BY time_utc DESC, id DESC");
    if (filter.limit > 0) sql += QStringLiteral(" LIMIT %1").arg(filter.limit);
    std::string why;
    {
        // The block ends the query before Close below, which may remove the connection.
        QSqlQuery query(Handle(connection_));
        query.prepare(sql);
        for (const QVariant& value : values) query.addBindValue(value);
        if (query.exec())
            while (query.next()) records.push_back(RecordAt(query));
        else
            why = Reason(query.lastError());
    }
    if (!why.empty()) {
        if (warning) *warning = "The history at " + shown_ + " could not be read: " + why;
        Close();
    }
    return records;
}

// An empty result without a warning means that there is no record with this id; with one, that the
// history could not be read.
std::optional<HistoryRecord> History::Find(std::int64_t id, std::string* warning) {
    if (warning) warning->clear();
    std::string unreadable;
    if (!OpenToRead(unreadable)) {
        if (warning) *warning = "The history at " + shown_ + " could not be read: " + unreadable;
        return std::nullopt;
    }
    std::optional<HistoryRecord> record;
    std::string why;
    {
        QSqlQuery query(Handle(connection_));
        query.prepare(QStringLiteral("SELECT id, %1 FROM history WHERE id = ?").arg(QLatin1String(kColumns)));
        query.addBindValue(QVariant::fromValue<qlonglong>(id));
        if (!query.exec())
            why = Reason(query.lastError());
        else if (query.next())
            record = RecordAt(query);
    }
    if (!why.empty()) {
        if (warning) *warning = "The history at " + shown_ + " could not be read: " + why;
        Close();
    }
    return record;
}

}  // namespace tq5
