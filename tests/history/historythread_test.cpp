// The history's thread: the jobs posted run there in order, and those still
// waiting when its owner ends it run before it ends (a window that closes
// right after a send still records it).
#include "history/historythread.h"

#include <gtest/gtest.h>

#include <QtSql/QSqlDatabase>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class HistoryThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt takes the first thread that uses it for its main thread, as in
        // the programs this one: not the history's, which ends.
        ASSERT_TRUE(QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")));
        char pattern[] = "/tmp/historythread_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        location = (folder / "history.sqlite").string();
        pending = (folder / "pending.sqlite").string();
    }
    void TearDown() override { fs::remove_all(folder); }

    static tq5::HistoryThread::Job AddRecord(int n) {
        return [n](tq5::History& history) {
            tq5::HistoryRecord record;
            record.bus = "sim";
            record.operation = "send";
            record.outcome = "stored";
            record.reason = std::to_string(n);
            history.Add(record);
        };
    }

    fs::path folder;
    std::string location, pending;
};

TEST_F(HistoryThreadTest, JobsStillWaitingWhenTheOwnerEndsItAreRun) {
    constexpr int kJobs = 20;
    std::promise<void> gate;
    {
        tq5::HistoryThread thread(
            location, "historythread_test", [] {}, pending);
        // The first job holds the thread, so that the rest are still waiting at the end.
        thread.Post([opened = gate.get_future().share()](tq5::History&) { opened.wait(); });
        for (int n = 0; n < kJobs; ++n) thread.Post(AddRecord(n));
        gate.set_value();
    }
    std::string reasons;
    for (const tq5::HistoryRecord& record : tq5::History(location, "historythread_test", pending).List().records)
        reasons = record.reason + (reasons.empty() ? "" : ",") + reasons;
    std::string expected;
    for (int n = 0; n < kJobs; ++n) expected += (n ? "," : "") + std::to_string(n);
    EXPECT_EQ(reasons, expected) << "every record, in the order posted";
}

TEST_F(HistoryThreadTest, EachDoneRunsOnTheOwnersThreadInOrderAndAThrowingJobEndsNothing) {
    std::vector<int> done;
    std::promise<void> ran;
    int jobsRun = 0;
    tq5::HistoryThread thread(
        location, "historythread_test", [] {}, pending);
    thread.Post([](tq5::History&) { throw std::runtime_error("the owner's code failed"); }, [&] { done.push_back(1); });
    thread.Post(AddRecord(2), [&] { done.push_back(2); });
    thread.Post([&](tq5::History&) { ++jobsRun, ran.set_value(); }, [&] { done.push_back(3); });
    ran.get_future().wait();
    while (!thread.Idle()) thread.Collect();
    EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(jobsRun, 1);
}

}  // namespace
