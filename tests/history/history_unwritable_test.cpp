// A history that cannot be used as it is: a read-only place, a file in the
// way, a server that is down or a table locked, a group's shared folder; the
// records waiting in the pending file, listed, dropped and written once.
#include "tests/history/history_fixture.h"

namespace {

using namespace historytest;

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
        const std::vector<HistoryRecord> records = Listed(history, {}, warning);
        const auto [found, findWarning] = history.Find(records.empty() ? 0 : records.back().id);
        warning += findWarning;
        if (records.size() != 2 || !found || found->reason != "first" || !warning.empty()) {
            std::fprintf(stderr, "listed %zu, warning: %s\n", records.size(), warning.c_str());
            return false;
        }
        // A record added there still cannot be written, and says so.
        HistoryRecord record = Record("", "read", "read");
        return !Added(history, record, warning) && warning.find("could not be written") != std::string::npos;
    });
    fs::permissions(shared, fs::perms::owner_all);
    EXPECT_EQ(status, 0) << "the child's reason is on standard error";
    EXPECT_FALSE(fs::exists(shared / "history.sqlite-wal")) << "the reader wrote beside the history";
}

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
    const auto [waiting, warning] = tq5::ListPending(pending);
    EXPECT_EQ(warning, "");
    ASSERT_EQ(waiting.size(), 3u);
    for (const tq5::PendingRecord& p : waiting) EXPECT_EQ(p.location, server) << p.record.reason;
    EXPECT_NE(waiting.front().record.reason.find("127.0.0.1"), std::string::npos) << "oldest first";

    const tq5::PendingDrop dropped = tq5::DropPending(pending);
    EXPECT_EQ(dropped.dropped, 3);
    EXPECT_EQ(dropped.warning, "");
    EXPECT_TRUE(tq5::ListPending(pending).records.empty());
    EXPECT_EQ(tq5::DropPending((folder / "none.sqlite").string()).dropped, 0) << "no pending file is made";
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
    EXPECT_TRUE(Added(history, second, warning)) << warning;
    EXPECT_EQ(history.List().records.size(), 2u);
    EXPECT_TRUE(tq5::ListPending(pending).records.empty());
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
            EXPECT_FALSE(Added(history, record, warning));
            EXPECT_EQ(warning, "The history at " + location + " could not be written: " + c.reason +
                                   ". The record is kept in " + pending + " until it can be.");
            EXPECT_EQ(record.id, 0);
            EXPECT_TRUE(Listed(history, HistoryFilter{}, warning).empty());
            EXPECT_EQ(warning, "The history at " + location + " could not be read: " + c.reason);
        }
        fs::remove_all(blocker);
        History history(location, kProgram, pending);
        EXPECT_EQ(history.Problem(), "");
        const auto records = history.List().records;
        ASSERT_EQ(records.size(), 1u);
        record.id = records[0].id;
        EXPECT_EQ(Describe(records[0]), Describe(record));
        // Taken out of the pending file: a later History does not write it again.
        EXPECT_EQ(History(location, kProgram, pending).List().records.size(), 1u);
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
    EXPECT_FALSE(Added(history, record, warning));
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
        EXPECT_FALSE(Added(history, record, warning));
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
    EXPECT_FALSE(Added(history, first, warning));
    EXPECT_EQ(warning.rfind("The history at " + location + " could not be written: ", 0), 0u) << warning;
    EXPECT_NE(warning.find("The record is kept in " + pending + " until it can be."), std::string::npos) << warning;

    ASSERT_TRUE(server.Start(why)) << why;
    HistoryRecord second = Record("2026-12-16T21:45:00Z", "read", "read");
    EXPECT_TRUE(Added(history, second, warning)) << warning;
    EXPECT_EQ(warning, "");
    const auto records = history.List().records;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].timeUtc, first.timeUtc);
    EXPECT_EQ(records[1].operation, "send");
    EXPECT_LT(records[1].id, records[0].id) << "the waiting record was written after the new one";
}

// A history that refuses every row: the warning of a record kept pending
// comes after the one about the records that already waited, never instead.
TEST_F(UnwritableTest, EveryWarningOfOneWriteIsSaid) {
    const std::string location = (folder / "history.sqlite").string();
    ASSERT_EQ(History(location, kProgram, pending).Problem(), "");
    Direct(location).Exec("CREATE TRIGGER refuse BEFORE INSERT ON history BEGIN SELECT RAISE(ABORT, 'refused'); END");

    History history(location, kProgram, pending);
    std::string warning;
    HistoryRecord first = Record("2026-12-16T21:40:05Z", "send", "stored");
    EXPECT_FALSE(Added(history, first, warning));
    HistoryRecord second = Record("2026-12-16T21:45:00Z", "send", "stored");
    EXPECT_FALSE(Added(history, second, warning));
    EXPECT_EQ(warning, "The history at " + location + " could not be written: refused. 1 earlier record waits in " +
                           pending + ". The record is kept in " + pending + " until it can be.");

    Direct(location).Exec("DROP TRIGGER refuse");
    HistoryRecord third = Record("2026-12-16T21:50:00Z", "read", "read");
    EXPECT_TRUE(Added(history, third, warning)) << warning;
    EXPECT_EQ(history.List().records.size(), 3u);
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
    ASSERT_TRUE(Added(History(location, kProgram, pending), first, warning)) << warning;
    struct stat made {};
    ASSERT_EQ(::stat(location.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0664u);
    EXPECT_EQ(made.st_gid, kTeam);

    EXPECT_EQ(tq5test::AsUserWhoIsNotRoot([&] {
                  HistoryRecord second = Record("2026-12-16T21:00:00Z", "send", "stored");
                  std::string why;
                  const bool written = Added(History(location, kProgram, ""), second, why);
                  if (!written) std::fprintf(stderr, "%s\n", why.c_str());
                  return written;
              }),
              0)
        << "the second member could not write (the reason is on standard error)";
    HistoryRecord third = Record("2026-12-16T22:00:00Z", "send", "stored");
    EXPECT_TRUE(Added(History(location, kProgram, pending), third, warning)) << warning;
    EXPECT_EQ(History(location, kProgram, pending).List().records.size(), 3u);

    // A -shm file left by a member who could write only his own: named, with what to do.
    const std::string shm = location + "-shm";
    { std::ofstream(shm) << ""; }
    ASSERT_EQ(::chmod(shm.c_str(), 0644), 0);
    EXPECT_EQ(tq5test::AsUserWhoIsNotRoot([&] {
                  HistoryRecord fourth = Record("2026-12-16T23:00:00Z", "read", "read");
                  std::string why;
                  if (Added(History(location, kProgram, ""), fourth, why)) return false;
                  const bool named =
                      why.find(shm + " (owner root, mode 0644) is not writable for this user") != std::string::npos;
                  if (!named) std::fprintf(stderr, "%s\n", why.c_str());
                  return named;
              }),
              0)
        << "the reason is on standard error";
    fs::remove(shm);
}

// Another connection holds the history table locked and keeps it: the record
// waits no longer than the history's own bound, then waits in the pending
// file, and is written once the table is free.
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
        EXPECT_FALSE(Added(history, first, warning));
        EXPECT_NE(warning.find("The record is kept in " + pending + " until it can be."), std::string::npos) << warning;
        holder.Exec("ROLLBACK");
    }
    HistoryRecord second = Record("2026-12-16T21:45:00Z", "read", "read");
    EXPECT_TRUE(Added(history, second, warning)) << warning;
    EXPECT_EQ(history.List().records.size(), 2u);
}

}  // namespace
