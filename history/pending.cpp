#include "history/pending.h"

#include "history/history.h"
#include "history/location.h"

#include <sys/stat.h>

#include <algorithm>

namespace tq5 {

namespace historydb {

std::vector<QString> PendingLocationsOf(const QSqlDatabase& spool, const std::string& key) {
    std::vector<QString> locations;
    QSqlQuery query(spool);
    if (!query.exec(QStringLiteral("SELECT DISTINCT location FROM destination"))) return locations;
    while (query.next()) {
        const QString location = query.value(0).toString();
        if (ReadHistoryLocation(location.toStdString()).key == key) locations.push_back(location);
    }
    return locations;
}

QString Among(std::size_t count) {
    QString marks = QStringLiteral("(?");
    for (std::size_t i = 1; i < count; ++i) marks += QStringLiteral(", ?");
    return marks + QLatin1Char(')');
}

}  // namespace historydb

using namespace historydb;

PendingList ListPending(const std::string& pendingLocation) {
    std::vector<PendingRecord> waiting;
    struct stat status {};
    if (::stat(pendingLocation.c_str(), &status) != 0) return {};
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
                    {ReadHistoryLocation(query.value(kColumnCount + 1).toString().toStdString()).key, RecordAt(query)});
            std::stable_sort(waiting.begin(), waiting.end(),
                             [](const PendingRecord& a, const PendingRecord& b) { return a.location < b.location; });
            return {std::move(waiting), {}};
        }
        why = Reason(query.lastError());
    }
    return {std::move(waiting), "The records waiting in " + pendingLocation + " could not be read: " + why};
}

PendingDrop DropPending(const std::string& pendingLocation) {
    struct stat status {};
    if (::stat(pendingLocation.c_str(), &status) != 0) return {0, {}};
    PendingFile pending(pendingLocation);
    std::string why;
    int dropped = -1;
    if (pending.Open(why) && Begin(pending.Db(), HistoryKind::Sqlite, why)) {
        QSqlQuery query(pending.Db());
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
    if (dropped < 0) return {-1, "The records waiting in " + pendingLocation + " could not be dropped: " + why};
    return {dropped, {}};
}
}  // namespace tq5
