/*
 * Keeps a history of records in an SQLite or PostgreSQL database and answers queries about it. Add
 * completes a record, opens the connection if need be, first writes out what Flush finds waiting,
 * and then either counts the record as a repeat or inserts it. What cannot be written goes through
 * KeepPending into a second SQLite file, the pending one, which a later Flush empties. List, Find
 * and HeldAt read through OpenToRead, which accepts a connection for reading only. They share one
 * named Qt connection and the flags open_ and readOnly_, so a failed query closes it and the next
 * call connects again.
 */
#include "history/history.h"

#include "history/database.h"
#include "history/identity.h"
#include "history/location.h"
#include "history/pending.h"

#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <utility>

namespace tq5 {

using namespace historydb;

namespace {

// LIKE's own characters in text taken as they are.
QString LikePattern(const std::string& text) {
    // The backslash is doubled first, since a later pass would also double those put before % and
    // _. "50%_A" becomes "%50\%\_a%", and so matches that text anywhere in a column. Lower case
    // here needs LOWER() on the column and ESCAPE '\' in the clause.
    QString pattern = Text(text).toLower();
    pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    pattern.replace(QLatin1Char('%'), QLatin1String("\\%"));
    pattern.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + pattern + QLatin1Char('%');
}

// One for each record, so that a record written twice (a pending one, by
// two programs) is one row.
std::string NewUid() {
    // Four 32-bit numbers of eight hex digits each make 32 characters; the 33rd byte is the
    // terminating zero.
    std::random_device random;
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
    return text;
}

// The filter's conditions on the receiver and the entry, with their values.
QString Where(const HistoryFilter& filter, std::vector<QVariant>& values) {
    // The condition that is always true lets every later clause begin with AND. Values are bound
    // by position, so each clause with a ? must append its value in the same step, and callers
    // must append theirs after these.
    QString sql = QStringLiteral(" WHERE 1 = 1");
    if (!filter.bus.empty()) {
        sql += QStringLiteral(" AND bus = ?");
        values.emplace_back(Text(filter.bus));
    }
    if (!filter.busPart.empty()) {
        sql += QStringLiteral(" AND LOWER(bus) LIKE ? ESCAPE '\\'");
        values.emplace_back(LikePattern(filter.busPart));
    }
    if (!filter.operation.empty()) {
        sql += QStringLiteral(" AND operation = ?");
        values.emplace_back(Text(filter.operation));
    }
    // Zero is a base to filter by; only a negative one means no condition.
    if (filter.base >= 0) {
        sql += QStringLiteral(" AND base = ?");
        values.emplace_back(filter.base);
    }
    if (!filter.device.empty()) {
        sql += QStringLiteral(" AND device_info = ?");
        values.emplace_back(Text(filter.device));
    }
    if (!filter.deviceText.empty()) {
        sql += QStringLiteral(" AND LOWER(device_info) LIKE ? ESCAPE '\\'");
        values.emplace_back(LikePattern(filter.deviceText));
    }
    return sql;
}

// Compared over the length given, so that "2026-12-16" takes in the whole day.
QString Until(const std::string& until, std::vector<QVariant>& values) {
    // With "2026-12-16" the first 10 characters of a time are compared, so a time that goes on
    // with an hour is cut to the same text and passes. A plain <= on the whole text would leave it
    // out, as the longer string sorts later.
    values.emplace_back(Text(until));
    return QStringLiteral(" AND SUBSTR(time_utc, 1, %1) <= ?").arg(until.size());
}

}  // namespace

// Inside the initializers, program is the parameter and not the member. An empty one falls back to
// the name the process was started under.
RecordOrigin::RecordOrigin(std::string program)
    : host(HostName()),
      user(UserName()),
      program(program.empty() ? std::string(program_invocation_short_name) : std::move(program)),
      nowUtc(NowUtc) {}

// The connection gets a name of its own, so several History objects do not share a handle. An
// empty pendingLocation leaves pendingLocation_ empty, and then a record that cannot be written is
// lost.
History::History(std::string location, RecordOrigin origin, const std::string& pendingLocation)
    : location_(std::move(location)), origin_(std::move(origin)), connection_(NewConnectionName().toStdString()) {
    const HistoryPlace target = ReadHistoryLocation(location_);
    shown_ = target.shown;
    key_ = target.key;
    if (!pendingLocation.empty()) pendingLocation_ = ReadHistoryLocation(pendingLocation).path;
    if (Open()) Flush();  // what it could not write waits for the next Add, which says so
}

History::~History() { Drop(QString::fromStdString(connection_)); }

// An ordinary connection is closed but stays registered under its name, for Connect to reopen.
// Both flags are cleared, so readOnly_ is set only while open_ is.
void History::Close() {
    // A connection made for reading only is made again for writing.
    if (readOnly_)
        Drop(QString::fromStdString(connection_));
    else if (QSqlDatabase::contains(QString::fromStdString(connection_)))
        Handle(connection_).close();
    open_ = false;
    readOnly_ = false;
}

// Writing is tried first, so that a new history gets its schema and an old one is migrated. The
// fallback keeps open_ set, so later reads stay on the connection for reading only until Add
// closes it.
bool History::OpenToRead(std::string& why) {
    if (open_ || Open()) return true;
    why = reason_;
    if (!ConnectForReading(QString::fromStdString(connection_), ReadHistoryLocation(location_), why)) return false;
    open_ = true;
    readOnly_ = true;
    return true;
}

bool History::Open() {
    const HistoryPlace target = ReadHistoryLocation(location_);
    std::string why;
    // The schema is looked at only once the connection stands; a failure in either leaves its
    // reason in why.
    open_ = Connect(QString::fromStdString(connection_), target, why) &&
            EnsureSchema(Handle(connection_), target.kind, why);
    if (open_) {
        problem_.clear();
        return true;
    }
    // Close drops a half-opened connection, such as one whose schema could not be made, so that
    // the next attempt starts afresh.
    Close();
    reason_ = ExplainReadOnly(target, why);
    problem_ = "The history at " + shown_ + " could not be opened: " + reason_;
    return false;
}

// Writes the records kept for this location, oldest first, all or none.
std::string History::Flush() {
    struct stat status {};
    // Nothing can wait without a pending file, and when the history is that very file its records
    // are already where they belong. An empty return means there is nothing to report, not that
    // something was written.
    if (pendingLocation_.empty() || pendingLocation_ == shown_ || ::stat(pendingLocation_.c_str(), &status) != 0)
        return {};
    const QSqlDatabase db = Handle(connection_);
    const HistoryKind kind = KindOf(db);
    PendingFile pending(pendingLocation_);
    std::string why;
    if (!pending.Open(why))
        return "The records waiting for the history at " + shown_ + " in " + pendingLocation_ +
               " could not be read: " + why;
    // KeepPending stores shown_ with each record while the lookup here goes by key_, so more than
    // one stored text may come back; the queries below bind them all.
    const QSqlDatabase spool = pending.Db();
    // Most of the time nothing waits: no write lock for that.
    const std::vector<QString> mine = PendingLocationsOf(spool, key_);
    if (mine.empty()) return {};
    const QString among = Among(mine.size());
    // The transaction spans reading and deleting, because the deletes go by location and not by
    // id: a record added in between would be deleted without having been copied.
    if (!Begin(spool, HistoryKind::Sqlite, why))
        return "The records waiting for the history at " + shown_ + " in " + pendingLocation_ +
               " could not be read: " + why;
    std::vector<HistoryRecord> records;
    {
        QSqlQuery query(spool);
        query.prepare(QStringLiteral("SELECT h.id, %1 FROM history h JOIN destination d ON d.record = h.id "
                                     "WHERE d.location IN %2 ORDER BY h.id")
                          .arg(QLatin1String(kColumns), among));
        for (const QString& location : mine) query.addBindValue(location);
        if (!query.exec()) why = Reason(query.lastError());
        while (query.next()) records.push_back(RecordAt(query));
    }
    // Empty without an error means that another program took the records after the first look.
    if (records.empty()) {
        Rollback(spool);
        if (why.empty()) return {};
        return "The records waiting for the history at " + shown_ + " in " + pendingLocation_ +
               " could not be read: " + why;
    }
    bool written = Begin(db, kind, why);
    // After the first failure no further Insert runs, so why keeps the reason for that one and the
    // whole batch is rolled back.
    for (const HistoryRecord& record : records) {
        std::int64_t id = 0;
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
        return "The history at " + shown_ + " could not be written: " + why + ". " + count + " in " + pendingLocation_ +
               ".";
    }
    // The history is committed before anything is deleted here. If the program stops in between,
    // the records are still pending and are sent again, and Insert finds them by uid. The other
    // order could lose them.
    QSqlQuery remove(spool);
    remove.prepare(
        QStringLiteral("DELETE FROM history WHERE id IN (SELECT record FROM destination WHERE location IN %1)")
            .arg(among));
    // The history rows go first, as the subquery finds them through destination; with that table
    // emptied first, it would match nothing.
    for (const QString& location : mine) remove.addBindValue(location);
    bool removed = remove.exec();
    remove.prepare(QStringLiteral("DELETE FROM destination WHERE location IN %1").arg(among));
    for (const QString& location : mine) remove.addBindValue(location);
    removed = removed && remove.exec();
    if (!removed) why = Reason(remove.lastError());
    if (!removed || !Commit(spool, why)) {
        Rollback(spool);
        return "The records waiting in " + pendingLocation_ + " were written to the history at " + shown_ +
               " but could not be taken out of it (" + why + "); they may be written again.";
    }
    return {};
}

// Gives the text for the caller: the failure, then whether the record was kept, could not be kept,
// or is lost. flushed is what Flush said earlier in the same Add, or empty.
std::string History::KeepPending(const HistoryRecord& record, const std::string& why, const std::string& flushed) {
    const std::string said = "The history at " + shown_ + " could not be written: " + why + ".";
    std::string text = said;
    std::string problem;
    bool kept = false;
    if (!pendingLocation_.empty() && pendingLocation_ != shown_) {
        PendingFile pending(pendingLocation_);
        kept = pending.Open(problem) && Begin(pending.Db(), HistoryKind::Sqlite, problem);
        if (kept) {
            const QSqlDatabase spool = pending.Db();
            // The record and its destination row go in under one transaction, since Flush finds a
            // record only through its destination.
            std::int64_t id = 0;
            kept = Insert(spool, record, id, problem);
            QSqlQuery query(spool);
            query.prepare(QStringLiteral("INSERT INTO destination (record, location) VALUES (?, ?)"));
            query.addBindValue(QVariant::fromValue<qlonglong>(id));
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
    // After what Flush said about earlier records, if anything, and once:
    // the same failure is not said twice.
    if (flushed.empty()) return text;
    // If Flush said "... could not be written: disk full. 1 earlier record waits in P." and this
    // failure reads the same up to "disk full.", only " The record is kept in ..." is appended.
    // Texts that differ in the reason are both given in full.
    if (flushed.starts_with(said)) return flushed + text.substr(said.size());
    return flushed + " " + text;
}

// Only empty fields are filled in, so a caller may set its own. The uid is set before any write,
// so that the pending copy carries it too.
HistoryWrite History::Add(HistoryRecord& record) {
    if (record.timeUtc.empty()) record.timeUtc = origin_.nowUtc ? origin_.nowUtc() : NowUtc();
    if (record.host.empty()) record.host = origin_.host;
    if (record.user.empty()) record.user = origin_.user;
    if (record.program.empty()) record.program = origin_.program;
    if (record.uid.empty()) record.uid = NewUid();
    if (readOnly_) Close();
    if (!open_ && !Open()) return {false, KeepPending(record, reason_, {})};
    // Earlier records go in before this one, so that CountAsRepeat compares with them as well. A
    // failure here does not stop the new record; its text is passed on with the result.
    const std::string flushed = Flush();
    if (CountAsRepeat(record)) return {true, flushed};
    std::string why;
    std::int64_t id = 0;
    if (!Insert(Handle(connection_), record, id, why)) {
        Close();
        return {false, KeepPending(record, ExplainReadOnly(ReadHistoryLocation(location_), why), flushed)};
    }
    record.id = id;
    return {true, flushed};
}

HistoryList History::List(const HistoryFilter& filter) {
    std::string unreadable;
    if (!OpenToRead(unreadable)) return {{}, "The history at " + shown_ + " could not be read: " + unreadable};
    std::vector<QVariant> values;
    QString sql = QStringLiteral("SELECT id, %1 FROM history").arg(QLatin1String(kColumns)) + Where(filter, values);
    // since is compared with the whole time, so "2026-12-16" lets in every time that starts with
    // that date. The id in the ordering settles equal times, and a limit of zero or less means
    // none.
    if (!filter.since.empty()) {
        sql += QStringLiteral(" AND time_utc >= ?");
        values.emplace_back(Text(filter.since));
    }
    if (!filter.until.empty()) sql += Until(filter.until, values);
    sql += QStringLiteral(" ORDER BY time_utc DESC, id DESC");
    if (filter.limit > 0) sql += QStringLiteral(" LIMIT %1").arg(filter.limit);
    return Select(sql, values);
}

// The query lives in an inner block so that it is gone before Close, which may remove the
// connection.
HistoryList History::Select(const QString& sql, const std::vector<QVariant>& values) {
    HistoryList listed;
    std::string why;
    {
        QSqlQuery query(Handle(connection_));
        query.prepare(sql);
        for (const QVariant& value : values) query.addBindValue(value);
        if (query.exec())
            while (query.next()) listed.records.push_back(RecordAt(query));
        else
            why = Reason(query.lastError());
    }
    if (!why.empty()) {
        listed.warning = "The history at " + shown_ + " could not be read: " + why;
        Close();
    }
    return listed;
}

// No record and no warning together mean that the id does not exist; a warning means the read
// failed.
HistoryEntry History::Find(std::int64_t id) {
    std::string unreadable;
    if (!OpenToRead(unreadable))
        return {std::nullopt, "The history at " + shown_ + " could not be read: " + unreadable};
    HistoryEntry found;
    std::string why;
    {
        QSqlQuery query(Handle(connection_));
        query.prepare(QStringLiteral("SELECT id, %1 FROM history WHERE id = ?").arg(QLatin1String(kColumns)));
        query.addBindValue(QVariant::fromValue<qlonglong>(id));
        if (!query.exec())
            why = Reason(query.lastError());
        else if (query.next())
            found.record = RecordAt(query);
    }
    if (!why.empty()) {
        found.warning = "The history at " + shown_ + " could not be read: " + why;
        Close();
    }
    return found;
}

// Finds the newest entry read or stored at or before timeUtc; other outcomes are passed over. With
// entries at 10:00 and 12:00, asking for 11:00 gives the one at 10:00. The since, until and limit
// of the filter play no part.
HistoryEntry History::HeldAt(const HistoryFilter& receiver, const std::string& timeUtc) {
    std::string unreadable;
    if (!OpenToRead(unreadable))
        return {std::nullopt, "The history at " + shown_ + " could not be read: " + unreadable};
    std::vector<QVariant> values;
    QString sql = QStringLiteral("SELECT id, %1 FROM history").arg(QLatin1String(kColumns)) + Where(receiver, values);
    sql += QStringLiteral(" AND outcome IN ('read', 'stored')") + Until(timeUtc, values) +
           QStringLiteral(" ORDER BY time_utc DESC, id DESC LIMIT 1");
    HistoryList found = Select(sql, values);
    if (found.records.empty()) return {std::nullopt, std::move(found.warning)};
    return {std::move(found.records.front()), std::move(found.warning)};
}

// Compares with the newest entry for the same bus, base and device, whatever its operation. Blocks
// read as A, A, B, A make three rows, the first with its repeats raised by one, because the last A
// follows B.
bool History::CountAsRepeat(HistoryRecord& record) {
    if (record.operation != "read" || record.outcome != "read" || record.block.empty()) return false;
    const QSqlDatabase db = Handle(connection_);
    QSqlQuery latest(db);
    latest.prepare(
        QStringLiteral("SELECT id, operation, outcome, block, repeats FROM history WHERE bus = ? AND "
                       "base = ? AND device_info = ? ORDER BY time_utc DESC, id DESC LIMIT 1"));
    latest.addBindValue(Text(record.bus));
    latest.addBindValue(record.base);
    latest.addBindValue(Text(record.deviceInfo));
    // A failed query counts as no repeat, so Add goes on to Insert, which reports its own failure.
    if (!latest.exec() || !latest.next()) return false;
    if (latest.value(1).toString() != QLatin1String("read") || latest.value(2).toString() != QLatin1String("read") ||
        Bytes(latest.value(3)) != record.block)
        return false;
    QSqlQuery count(db);
    // time_utc stays that of the first reading, so the row keeps its place in the order; only
    // last_time moves on.
    count.prepare(QStringLiteral("UPDATE history SET repeats = repeats + 1, last_time = ? WHERE id = ?"));
    count.addBindValue(Text(record.timeUtc));
    count.addBindValue(latest.value(0));
    if (!count.exec()) return false;  // written as an entry of its own, then
    record.id = latest.value(0).toLongLong();
    record.repeats = latest.value(4).toInt() + 1;
    record.lastTimeUtc = record.timeUtc;
    return true;
}
}  // namespace tq5
