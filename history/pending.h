// The pending file: records that their history could not take, each with
// the location it waits for, in a local SQLite file of the history's schema.
#pragma once

#include "history/database.h"

#include <QtCore/QString>
#include <QtSql/QSqlDatabase>

#include <string>
#include <vector>

namespace tq5::historydb {

// The pending file: the history's schema, and each record's location.
class PendingFile {
public:
    explicit PendingFile(const std::string& path) : name_(NewConnectionName()) {
        target_.path = path;
        target_.shown = path;
    }
    ~PendingFile() { Drop(name_); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool Open(std::string& why) {
        return Connect(name_, target_, why) && EnsureSchema(Db(), HistoryKind::Sqlite, why) &&
               Exec(Db(),
                    QStringLiteral(
                        "CREATE TABLE IF NOT EXISTS destination (record INTEGER PRIMARY KEY, location TEXT NOT NULL)"),
                    why);
    }
    QSqlDatabase Db() const { return Handle(name_); }

private:
    QString name_;
    HistoryPlace target_;
};

// The locations in the pending file that are key's, however each was written.
std::vector<QString> PendingLocationsOf(const QSqlDatabase& spool, const std::string& key);
// "(?, ?, ?)" for count values.
QString Among(std::size_t count);

}  // namespace tq5::historydb
