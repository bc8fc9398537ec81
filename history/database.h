// The history's database, below the store: connections to an SQLite file or
// a PostgreSQL server, the schema and its migrations, and a record as a row.
// Every function says why it failed in why, in a driver's words on one line.
#pragma once

#include "history/history.h"
#include "history/location.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

#include <cstdint>
#include <string>
#include <vector>

namespace tq5::historydb {

constexpr const char* kSqliteDriver = "QSQLITE";
constexpr const char* kPostgresDriver = "QPSQL";

// A record's fields in the order of its row, the id aside.
constexpr const char* kColumns =
    "time_utc, host, user_name, program, bus, base, firmware, device_info, operation, block, before_block, "
    "outcome, reason, exit_status, note, file_name, file_sha256, station, operator_name, details, repeats, "
    "last_time, uid";
constexpr int kColumnCount = 23;

// A text as the NOT NULL columns take it; bytes as a blob.
QString Text(const std::string& text);
QByteArray Bytes(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> Bytes(const QVariant& value);
// A driver's error as one line: PostgreSQL's texts run over several.
std::string Reason(const QSqlError& error);

// One Qt connection by its name; the handle is fetched where it is used so
// that none is left when the connection is removed.
QSqlDatabase Handle(const QString& name);
QSqlDatabase Handle(const std::string& name);
void Drop(const QString& name);
QString NewConnectionName();
HistoryKind KindOf(const QSqlDatabase& db);

bool Exec(QSqlQuery& query, const QString& sql, std::string& why);
bool Exec(const QSqlDatabase& db, const QString& sql, std::string& why);

// Adds or reopens the connection name to target (making an SQLite file's
// folders); ConnectForReading opens an SQLite file for reading only.
bool Connect(const QString& name, const HistoryPlace& target, std::string& why);
bool ConnectForReading(const QString& name, const HistoryPlace& target, std::string& why);

// why, and for an SQLite file this user may not write, which of its files
// stops the write and what to do.
std::string ExplainReadOnly(const HistoryPlace& target, const std::string& why);

bool Begin(const QSqlDatabase& db, HistoryKind kind, std::string& why);
void Rollback(const QSqlDatabase& db);
bool Commit(const QSqlDatabase& db, std::string& why);

// The current schema, made or migrated as needed.
bool EnsureSchema(const QSqlDatabase& db, HistoryKind kind, std::string& why);

// Inserts record's fields (not its id); id is the row's. A record whose uid
// the history holds already (a pending record written twice) is not written
// again: id is the row that holds it.
bool Insert(const QSqlDatabase& db, const HistoryRecord& record, std::int64_t& id, std::string& why);
// The record of a row selected as "id, " + kColumns.
HistoryRecord RecordAt(const QSqlQuery& query);

}  // namespace tq5::historydb
