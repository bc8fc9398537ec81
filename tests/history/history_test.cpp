// The history of configurations, in an SQLite file and on a PostgreSQL server
// of the test's own: every kind of record comes back as written, listings are
// newest first and filtered, two writers at once lose nothing, an older schema
// is migrated with its rows, and a location that cannot be written gives a
// warning and keeps the record until it can.
#include "tests/history/history_fixture.h"

namespace {

using namespace historytest;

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
        ASSERT_TRUE(Added(history, record, warning)) << warning;
        EXPECT_EQ(warning, "");
        EXPECT_GT(record.id, 0);
        const auto found = history.Find(record.id).record;
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->id, record.id);
        EXPECT_EQ(Describe(*found), Describe(record));
    }
    EXPECT_FALSE(history.Find(cases.back().id + 1000).record.has_value());
    // A second History of the same location sees them all.
    History again(history.Location(), kProgram, pending);
    EXPECT_EQ(again.List().records.size(), cases.size());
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
    const auto found = history.Find(record.id).record;
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(Describe(*found), Describe(record));
}

// A station names its own host, operator and clock; a record that names its own keeps them.
TEST_P(HistoryTest, AddFillsFromTheOriginGiven) {
    tq5::RecordOrigin origin("station");
    origin.host = "line-2";
    origin.user = "ana";
    int ticks = 0;
    origin.nowUtc = [&ticks] { return "2027-01-05T08:00:0" + std::to_string(ticks++) + "Z"; };
    History history(NewLocation(), origin, pending);
    HistoryRecord first = Record("", "send", "stored");
    first.host = first.user = first.program = "";
    HistoryRecord second = Record("", "send", "stored");
    second.host = "bench";
    second.user = "bo";
    second.program = "tq5ctl";
    ASSERT_TRUE(history.Add(first));
    ASSERT_TRUE(history.Add(second));
    EXPECT_EQ(first.timeUtc + " " + first.host + " " + first.user + " " + first.program,
              "2027-01-05T08:00:00Z line-2 ana station");
    EXPECT_EQ(second.timeUtc + " " + second.host + " " + second.user + " " + second.program,
              "2027-01-05T08:00:01Z bench bo tq5ctl");
    const auto found = history.Find(first.id).record;
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(Describe(*found), Describe(first));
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
        {"the whole device, exactly", filter([](HistoryFilter& f) { f.device = "TQ5 receiver 1.05, serial 1001"; }),
         "a"},
        {"not a part of it", filter([](HistoryFilter& f) { f.device = "TQ5 receiver 1.05"; }), ""},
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
        for (const HistoryRecord& record : Listed(history, c.filter, warning)) names += record.reason;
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
    for (const HistoryRecord& r : history.List().records)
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
        const auto [held, heldWarning] = history.HeldAt(receiver, c.at);
        warning = heldWarning;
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
    EXPECT_EQ(history.List().records.size(), 1u);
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
                if (!Added(history, record, warning) || !warning.empty()) writers[w].faults.push_back(warning);
            }
        });
    for (std::thread& t : threads) t.join();
    for (const Writer& writer : writers)
        for (const std::string& fault : writer.faults) ADD_FAILURE() << fault;

    History history(location, kProgram, pending);
    std::set<std::string> reasons;
    std::set<std::int64_t> ids;
    for (const HistoryRecord& record : history.List().records) {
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
                const bool written = Added(history, record, warning) && warning.empty();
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
        EXPECT_EQ(History(location, kProgram, pending).List().records.size(), std::size_t{kWriters})
            << "round " << round;
        EXPECT_FALSE(fs::exists(pending)) << "round " << round << ": a record was kept pending";
    }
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
    const auto old = history.List().records;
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
    const auto found = history.Find(added.id).record;
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(Describe(*found), Describe(added));
    EXPECT_GT(added.id, old[0].id);
    EXPECT_EQ(History(location, kProgram, pending).List().records.size(), 3u);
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
    EXPECT_FALSE(Added(history, record, warning));
    EXPECT_NE(warning.find("newer program"), std::string::npos) << warning;
    Direct direct(location);
    EXPECT_EQ(direct.Value("SELECT COUNT(*) FROM history").toInt(), 0);
    EXPECT_EQ(direct.Value("SELECT version FROM schema_version").toInt(), History::kSchemaVersion + 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, HistoryTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL"; });

}  // namespace
