#include "history/database.h"

#include "protocol/systemerror.h"

#include <QtCore/QUrl>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace tq5::historydb {

namespace {

namespace fs = std::filesystem;

// Long enough for another program's record or flush, short enough that a
// stuck writer does not hold up the exchange being recorded.
constexpr int kSqliteBusyMs = 2000;
constexpr const char* kSqliteOptions = "QSQLITE_BUSY_TIMEOUT=2000";
constexpr const char* kSqliteBusy = "5";  // SQLITE_BUSY, as the driver gives it
constexpr const char* kPostgresOptions = "connect_timeout=5";
constexpr int kPostgresWaitMs = 3000;
// Serializes PostgreSQL clients that make or migrate the schema at once.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7451240)";

// The current schema; %1 the id column, %2 the blocks' type.
constexpr const char* kCreateHistory =
    "CREATE TABLE history (id %1, time_utc TEXT NOT NULL, host TEXT NOT NULL, user_name TEXT NOT NULL, "
    "program TEXT NOT NULL, bus TEXT NOT NULL, base INTEGER NOT NULL, firmware INTEGER NOT NULL, "
    "device_info TEXT NOT NULL, operation TEXT NOT NULL, block %2, before_block %2, outcome TEXT NOT NULL, "
    "reason TEXT NOT NULL, exit_status INTEGER NOT NULL, note TEXT NOT NULL DEFAULT '', "
    "file_name TEXT NOT NULL DEFAULT '', file_sha256 TEXT NOT NULL DEFAULT '', station TEXT NOT NULL DEFAULT '', "
    "operator_name TEXT NOT NULL DEFAULT '', details TEXT NOT NULL DEFAULT '', repeats INTEGER NOT NULL DEFAULT 1, "
    "last_time TEXT NOT NULL DEFAULT '', uid TEXT NOT NULL DEFAULT '')";
// Each record once, however often a pending one is written.
constexpr const char* kUidIndex = "CREATE UNIQUE INDEX history_uid ON history (uid) WHERE uid <> ''";

// From each older version to the next; ALTER TABLE ... ADD COLUMN with a
// default is what both SQLite and PostgreSQL take.
struct Migration {
    int from;
    std::vector<const char*> statements;
};
const std::vector<Migration> kMigrations = {
    {1,
     {"ALTER TABLE history ADD COLUMN device_info TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE history ADD COLUMN exit_status INTEGER NOT NULL DEFAULT -1"}},
    {2,
     {"ALTER TABLE history ADD COLUMN note TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE history ADD COLUMN file_name TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE history ADD COLUMN file_sha256 TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE history ADD COLUMN station TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE history ADD COLUMN operator_name TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE history ADD COLUMN details TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE history ADD COLUMN repeats INTEGER NOT NULL DEFAULT 1",
      "ALTER TABLE history ADD COLUMN last_time TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE history ADD COLUMN uid TEXT NOT NULL DEFAULT ''", kUidIndex}},
};

std::atomic<unsigned> connectionCount{0};

// Makes the missing folders of path (0700): history is the user's own.
std::string MakeFolders(const fs::path& folder) {
    fs::path partial;
    for (const fs::path& part : folder) {
        partial /= part;
        if (partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        const int error = errno;
        struct stat status {};
        // Something else by that name is in the way, as mkdir -p says.
        if (error == EEXIST && ::stat(partial.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
        return "its folder " + partial.string() + " could not be made: " + SystemErrorText(error);
    }
    return {};
}

// A new history in a folder that its group may write in (a team's setgid
// folder) is made group-writable, whatever the umask: SQLite gives its -wal
// and -shm files the same mode, so every member can write all three.
void MakeSharedWhereTheFolderIsShared(const std::string& path) {
    struct stat folder {};
    if (::stat(fs::path(path).parent_path().c_str(), &folder) != 0 || !(folder.st_mode & S_IWGRP)) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0) return;  // there already, or SQLite will say why
    ::fchmod(fd, (folder.st_mode & S_IROTH ? 0664 : 0660));
    ::close(fd);
}

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string OwnerName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return "uid " + std::to_string(uid);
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
        if (error.nativeErrorCode() != QLatin1String(kSqliteBusy) || std::chrono::steady_clock::now() >= giveUp) {
            why = Reason(error);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool TableExists(const QSqlDatabase& db, HistoryKind kind, const char* table, bool& exists, std::string& why) {
    QSqlQuery query(db);
    query.prepare(kind == HistoryKind::Sqlite
                      ? QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?")
                      : QStringLiteral("SELECT to_regclass(?) IS NOT NULL"));
    query.addBindValue(QString::fromLatin1(table));
    if (!query.exec()) {
        why = Reason(query.lastError());
        return false;
    }
    // SQLite answers with the table's row, PostgreSQL with whether it is there.
    exists = query.next() && (kind == HistoryKind::Sqlite || query.value(0).toBool());
    return true;
}

// The schema version; 0 when there is no schema yet.
bool ReadVersion(const QSqlDatabase& db, HistoryKind kind, int& version, std::string& why) {
    bool exists = false;
    if (!TableExists(db, kind, "schema_version", exists, why)) return false;
    version = 0;
    if (!exists) return true;
    QSqlQuery query(db);
    if (!Exec(query, QStringLiteral("SELECT version FROM schema_version"), why)) return false;
    if (query.next()) version = query.value(0).toInt();
    return true;
}

// Makes the current schema, or migrates an older one, in one transaction.
bool MakeSchema(const QSqlDatabase& db, HistoryKind kind, std::string& why) {
    if (!Begin(db, kind, why)) return false;
    if (kind == HistoryKind::Postgres && !Exec(db, QLatin1String(kSchemaLock), why)) {
        Rollback(db);
        return false;
    }
    int version = 0;
    bool done = ReadVersion(db, kind, version, why);
    if (done && version == 0) {
        const QString create =
            QLatin1String(kCreateHistory)
                .arg(kind == HistoryKind::Sqlite ? "INTEGER PRIMARY KEY"
                                                 : "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY",
                     kind == HistoryKind::Sqlite ? "BLOB" : "BYTEA");
        done = Exec(db, QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"), why) &&
               Exec(db, create, why) &&
               Exec(db, QStringLiteral("CREATE INDEX history_time ON history (time_utc)"), why) &&
               Exec(db, QLatin1String(kUidIndex), why) &&
               Exec(db, QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(History::kSchemaVersion),
                    why);
        version = History::kSchemaVersion;
    }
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
    if (!done) {
        Rollback(db);
        return false;
    }
    return Commit(db, why);
}

}  // namespace

QString Text(const std::string& text) {
    // A null QString binds as NULL, which the NOT NULL columns refuse.
    QString value = QString::fromStdString(text);
    if (value.isNull()) value = QStringLiteral("");
    return value;
}

QByteArray Bytes(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

std::vector<std::uint8_t> Bytes(const QVariant& value) {
    const QByteArray bytes = value.toByteArray();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// A driver's error as one line: PostgreSQL's texts run over several.
std::string Reason(const QSqlError& error) {
    QString text = error.databaseText().trimmed();
    if (text.isEmpty()) text = error.driverText().trimmed();
    if (text.isEmpty()) text = QStringLiteral("unknown error");
    return text.simplified().toStdString();
}

QSqlDatabase Handle(const QString& name) { return QSqlDatabase::database(name, false); }
QSqlDatabase Handle(const std::string& name) { return Handle(QString::fromStdString(name)); }

void Drop(const QString& name) {
    if (!QSqlDatabase::contains(name)) return;
    Handle(name).close();
    QSqlDatabase::removeDatabase(name);
}

QString NewConnectionName() { return QStringLiteral("tq5-history-%1").arg(connectionCount.fetch_add(1) + 1); }

std::string ExplainReadOnly(const HistoryPlace& target, const std::string& why) {
    if (target.kind != HistoryKind::Sqlite || why.find("readonly") == std::string::npos) return why;
    // The file this user may not write, of the three SQLite writes.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string file = target.path + suffix;
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0 || ::access(file.c_str(), W_OK) == 0) continue;
        std::string text = why;
        text += ": " + file;
        text += " (owner " + OwnerName(status.st_uid);
        text += ", mode " + ModeText(status.st_mode);
        text +=
            ") is not writable for this user; its owner can make it group-writable (chmod g+w) or, while no "
            "program uses the history, remove ";
        text += *suffix ? "it" : "the -wal and -shm files beside it and make it writable";
        return text;
    }
    return why;
}

HistoryKind KindOf(const QSqlDatabase& db) {
    return db.driverName() == QLatin1String(kSqliteDriver) ? HistoryKind::Sqlite : HistoryKind::Postgres;
}

bool Exec(QSqlQuery& query, const QString& sql, std::string& why) {
    if (query.exec(sql)) return true;
    why = Reason(query.lastError());
    return false;
}

bool Exec(const QSqlDatabase& db, const QString& sql, std::string& why) {
    QSqlQuery query(db);
    return Exec(query, sql, why);
}

// Adds or reopens the connection name to target; why when it cannot.
bool Connect(const QString& name, const HistoryPlace& target, std::string& why) {
    if (!target.error.empty()) {
        why = target.error;
        return false;
    }
    const char* driver = target.kind == HistoryKind::Sqlite ? kSqliteDriver : kPostgresDriver;
    if (!QSqlDatabase::isDriverAvailable(QLatin1String(driver))) {
        why = std::string("Qt's ") + driver + " database driver is not installed (Debian package " +
              (target.kind == HistoryKind::Sqlite ? "libqt6sql6-sqlite" : "libqt6sql6-psql") + ")";
        return false;
    }
    if (target.kind == HistoryKind::Sqlite) {
        why = MakeFolders(fs::path(target.path).parent_path());
        if (!why.empty()) return false;
        MakeSharedWhereTheFolderIsShared(target.path);
    }
    if (!QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(driver), name);
        if (target.kind == HistoryKind::Sqlite) {
            db.setDatabaseName(QString::fromStdString(target.path));
            db.setConnectOptions(QLatin1String(kSqliteOptions));
        } else {
            db.setHostName(QString::fromStdString(target.host));
            db.setPort(target.port);
            db.setUserName(QString::fromStdString(target.user));
            db.setPassword(QString::fromStdString(target.password));
            db.setDatabaseName(QString::fromStdString(target.database));
            db.setConnectOptions(QLatin1String(kPostgresOptions));
        }
    }
    QSqlDatabase db = Handle(name);
    if (!db.open()) {
        why = Reason(db.lastError());
        return false;
    }
    // Readers and one writer at a time without waiting on each other.
    if (target.kind == HistoryKind::Sqlite && !UseWal(db, why)) {
        db.close();
        return false;
    }
    // A statement or a lock that another connection holds waits no longer
    // than a busy SQLite file would: the record then waits in the pending file.
    if (target.kind == HistoryKind::Postgres &&
        (!Exec(db, QStringLiteral("SET statement_timeout = %1").arg(kPostgresWaitMs), why) ||
         !Exec(db, QStringLiteral("SET lock_timeout = %1").arg(kPostgresWaitMs), why))) {
        db.close();
        return false;
    }
    return true;
}

bool Begin(const QSqlDatabase& db, HistoryKind kind, std::string& why) {
    // IMMEDIATE takes the write lock at once: a read that later wants to
    // write could otherwise fail at once instead of waiting.
    if (kind == HistoryKind::Sqlite) return Exec(db, QStringLiteral("BEGIN IMMEDIATE"), why);
    return Exec(db, QStringLiteral("BEGIN"), why);
}

void Rollback(const QSqlDatabase& db) {
    std::string ignored;
    Exec(db, QStringLiteral("ROLLBACK"), ignored);
}

bool Commit(const QSqlDatabase& db, std::string& why) {
    if (Exec(db, QStringLiteral("COMMIT"), why)) return true;
    Rollback(db);
    return false;
}

bool EnsureSchema(const QSqlDatabase& db, HistoryKind kind, std::string& why) {
    int version = 0;
    if (!ReadVersion(db, kind, version, why)) return false;
    return version == History::kSchemaVersion || MakeSchema(db, kind, why);
}

// The same file opened for reading only, for a history where this user may
// not write (a folder or a mount that is read-only): SQLite's read-only
// open, or where even the WAL's index cannot be made beside it, the file
// taken as it stands.
bool ConnectForReading(const QString& name, const HistoryPlace& target, std::string& why) {
    struct stat status {};
    if (target.kind != HistoryKind::Sqlite || !target.error.empty() || ::stat(target.path.c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode))
        return false;
    const QString file = QString::fromStdString(target.path);
    const QString asItStands = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1");
    const struct {
        QString name;
        const char* options;
    } ways[] = {
        {file, "QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"},
        {asItStands, "QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"},
    };
    for (const auto& way : ways) {
        Drop(name);
        QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(kSqliteDriver), name);
        db.setDatabaseName(way.name);
        db.setConnectOptions(QLatin1String(way.options));
        int version = 0;
        std::string ignored;
        if (!db.open() || !ReadVersion(db, HistoryKind::Sqlite, version, ignored)) continue;
        if (version == History::kSchemaVersion) return true;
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
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO history (%1) VALUES (%2) ON CONFLICT (uid) WHERE uid <> '' DO NOTHING "
                                 "RETURNING id")
                      .arg(QLatin1String(kColumns), marks));
    for (const QVariant& value :
         {QVariant(Text(record.timeUtc)),      QVariant(Text(record.host)),       QVariant(Text(record.user)),
          QVariant(Text(record.program)),      QVariant(Text(record.bus)),        QVariant(record.base),
          QVariant(record.firmware),           QVariant(Text(record.deviceInfo)), QVariant(Text(record.operation)),
          QVariant(Bytes(record.block)),       QVariant(Bytes(record.before)),    QVariant(Text(record.outcome)),
          QVariant(Text(record.reason)),       QVariant(record.exitStatus),       QVariant(Text(record.note)),
          QVariant(Text(record.fileName)),     QVariant(Text(record.fileSha256)), QVariant(Text(record.station)),
          QVariant(Text(record.operatorName)), QVariant(Text(record.details)),    QVariant(record.repeats),
          QVariant(Text(record.lastTimeUtc)),  QVariant(Text(record.uid))})
        query.addBindValue(value);
    if (!query.exec()) {
        why = Reason(query.lastError());
        return false;
    }
    if (query.next()) {
        id = query.value(0).toLongLong();
        return true;
    }
    // Held already: the row that holds it.
    QSqlQuery held(db);
    held.prepare(QStringLiteral("SELECT id FROM history WHERE uid = ?"));
    held.addBindValue(Text(record.uid));
    if (record.uid.empty() || !held.exec() || !held.next()) {
        why = record.uid.empty() ? "the database wrote no row" : Reason(held.lastError());
        return false;
    }
    id = held.value(0).toLongLong();
    return true;
}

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
    record.note = query.value(15).toString().toStdString();
    record.fileName = query.value(16).toString().toStdString();
    record.fileSha256 = query.value(17).toString().toStdString();
    record.station = query.value(18).toString().toStdString();
    record.operatorName = query.value(19).toString().toStdString();
    record.details = query.value(20).toString().toStdString();
    record.repeats = query.value(21).toInt();
    record.lastTimeUtc = query.value(22).toString().toStdString();
    record.uid = query.value(23).toString().toStdString();
    return record;
}

}  // namespace tq5::historydb
