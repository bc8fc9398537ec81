// The history of configurations: every block read from a receiver and every
// write to one, as one record in a database that several programs share.
//
// A location is a path to an SQLite file, or postgresql://user[:password]@host[:port]/db
// for a PostgreSQL server. An SQLite file and its folders are made as needed
// (folders 0700); several programs may write it at once (WAL, a 2 s wait for
// a writer that holds it).
//
// The history never stops the work it records: what cannot be opened or
// written is a warning text naming the location and the reason, and a record
// that could not be written is kept in a local pending file and written to
// its location by the next History of that location that can.
#pragma once

#include "history/location.h"

#include <QtCore/QString>
#include <QtCore/QVariant>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tq5 {

struct HistoryRecord {
    std::int64_t id = 0;                // given by the database
    std::string timeUtc;                // "2026-12-16T21:40:05Z"; set by Add when empty
    std::string host, user, program;    // set by Add when empty
    std::string bus;                    // "sim", "socketcan:can0"
    int base = -1;                      // the receiver's base identifier; -1 unknown
    int firmware = -1;                  // -1 unknown
    std::string deviceInfo;             // the receiver's device-information text; "" unknown
    std::string operation;              // "read", "send", "restore", "write"
    std::vector<std::uint8_t> block;    // the configuration block read or sent
    std::vector<std::uint8_t> before;   // for a write: what the receiver held before; empty when unknown
    std::string outcome;                // "read", "stored", "not confirmed", "failed"
    std::string reason;                 // why, for not confirmed or failed
    int exitStatus = -1;                // tq5ctl's exit status; -1 for the window
    std::string note;                   // why, in the user's words ("Spa 2027"); "" none
    std::string fileName, fileSha256;   // the configuration file sent; "" none
    std::string station, operatorName;  // a production line's station and its operator; "" none
    std::string details;                // what else the operation gives (a calibration's results), as JSON; "" none
    int repeats = 1;                    // reads of the same block this entry stands for
    std::string lastTimeUtc;            // the last of them; "" when it is the only one
    std::string uid;                    // one for each record, everywhere; set by Add when empty
};

// Empty texts and -1 match everything.
struct HistoryFilter {
    std::string bus;      // the whole bus text, as recorded
    std::string busPart;  // a part of the bus text, case aside
    std::string operation;
    int base = -1;
    std::string device;      // the whole deviceInfo, as recorded: one receiver on any bus
    std::string deviceText;  // a part of deviceInfo, case aside
    std::string since;       // ISO UTC, inclusive; a prefix such as "2026-12-16" is a whole day
    std::string until;       // likewise
    int limit = 0;           // 0: all
};

// A record that waits in the pending file, and the history it waits for.
struct PendingRecord {
    std::string location;  // one name for the history however it was written
    HistoryRecord record;  // its id is the pending file's
};

// Each call's answer is a value: what it gives, and beside it a warning for
// the user, "" when all went well.

// A record's place in the history, once Add has tried it.
struct HistoryWrite {
    bool written = false;  // the record is in the location (a repeat is counted in its entry)
    // Why it is not and whether it is kept pending; also set when earlier
    // pending records could not all be written.
    std::string warning;
    explicit operator bool() const { return written; }
};

struct HistoryList {
    std::vector<HistoryRecord> records;
    std::string warning;
};

struct HistoryEntry {
    std::optional<HistoryRecord> record;  // none when there is no such entry, or it could not be read
    std::string warning;
};

struct PendingList {
    std::vector<PendingRecord> records;  // by the history each waits for, oldest first
    std::string warning;                 // why they could not be read
};

struct PendingDrop {
    int dropped = -1;  // how many records were taken out; -1 when none could be
    std::string warning;
};

// Who makes the records and when. Passed in, so that a test, a station or a
// second user's program names itself; records that name their own keep them.
struct RecordOrigin {
    std::string host, user, program;
    std::function<std::string()> nowUtc;  // "2026-12-16T21:40:05Z"

    // This machine, this user and the system clock, under program's name (the
    // process's own when empty). A program's name alone is enough to say.
    RecordOrigin(std::string program = {});
    RecordOrigin(const char* program) : RecordOrigin(std::string(program)) {}
};

// The records that wait in the pending file. A missing pending file is not made.
PendingList ListPending(const std::string& pendingLocation = DefaultPendingLocation());
// Takes every waiting record out, for a history that will never take them.
PendingDrop DropPending(const std::string& pendingLocation = DefaultPendingLocation());

// A connection to one location. Qt's rule for database connections applies:
// a History belongs to the thread that made it and is used only there; two
// threads each make their own.
class History {
public:
    static constexpr int kSchemaVersion = 3;

    // origin: the host, user, program and time Add gives records that have
    // none. Opens location at once; Problem() says why when it could not, and
    // Add tries again.
    explicit History(std::string location = DefaultHistoryLocation(), RecordOrigin origin = {},
                     const std::string& pendingLocation = DefaultPendingLocation());
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Why the location cannot be used now, for a technician: "The history at
    // LOCATION could not be opened: REASON"; empty while it can.
    const std::string& Problem() const { return problem_; }
    // As messages name it: an SQLite file's absolute path, or the address
    // without its password.
    const std::string& Location() const { return shown_; }

    // Fills record's empty time, host, user, program and uid, writes it and
    // sets its id; writes first any records pending for this location. A read
    // of the block the receiver's latest entry read too is counted in that
    // entry (its repeats and last time), not written anew. When the record
    // is not in the location, the warning says why and whether it is kept
    // pending.
    HistoryWrite Add(HistoryRecord& record);

    // Newest first (by time, then id). A history this user may only read
    // (a read-only folder or mount) is read as it stands.
    HistoryList List(const HistoryFilter& filter = {});
    HistoryEntry Find(std::int64_t id);
    // What the receiver the filter names held at timeUtc: its latest entry
    // then that read a block or stored one. The filter's since, until and
    // limit do not apply.
    HistoryEntry HeldAt(const HistoryFilter& receiver, const std::string& timeUtc);

private:
    bool Open();
    // Open, or else open for reading only where that is all this user may do.
    bool OpenToRead(std::string& why);
    // After a failure, so that the next call connects again (a server that went away).
    void Close();
    // Writes the records pending for this location: "" or why not all were.
    std::string Flush();
    // A read of what the receiver's latest entry read too, counted there.
    bool CountAsRepeat(HistoryRecord& record);
    HistoryList Select(const QString& sql, const std::vector<QVariant>& values);
    // What the user is told of a record not written for why, after what
    // flushing said (flushed), with whether it is kept pending.
    std::string KeepPending(const HistoryRecord& record, const std::string& why, const std::string& flushed);

    std::string location_;
    std::string shown_;
    std::string key_;  // one for every way of writing the location
    RecordOrigin origin_;
    std::string pendingLocation_;
    std::string connection_;  // the Qt connection's name; unique to this History
    bool open_ = false;
    bool readOnly_ = false;  // opened by OpenToRead for reading only
    std::string reason_;     // why it could not be opened
    std::string problem_;
};

}  // namespace tq5
