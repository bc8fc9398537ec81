// The machine-wide lock of a bus: a second program waits for the first, is
// told who holds the bus when the wait runs out, gives up when its exchange is
// cancelled; the link takes the lock once for its outermost hold.
#include "link/buslock.h"
#include "link/tq5cancomms.h"

#include "tests/link/fakedevice.h"
#include "tests/support/otheruser.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kBus = "socketcan:can0";

class BusLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/buslock_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        setenv("TQ5_LOCK_DIR", folder.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TQ5_LOCK_DIR");
        fs::remove_all(folder);
    }

    // True when another program could take the bus now.
    static bool Free(const std::string& bus = kBus) {
        tq5::BusLock probe(bus, "probe", 0ms);
        try {
            probe.Acquire();
            return true;
        } catch (const tq5::BusInUse&) {
            return false;
        }
    }

    fs::path folder;
};

TEST_F(BusLockTest, AWaitThatRunsOutNamesTheBusAndTheHolder) {
    tq5::BusLock first(kBus, "tq5config");
    first.Acquire();
    EXPECT_EQ(fs::path(first.Path()).parent_path(), folder);

    tq5::BusLock second(kBus, "tq5ctl", 100ms);
    try {
        second.Acquire();
        FAIL() << "the bus was taken twice";
    } catch (const tq5::BusInUse& e) {
        EXPECT_EQ(e.Code, ERROR_ACCESS_DENIED);
        const std::string expected = "The CAN bus socketcan:can0 is in use by tq5config (pid " +
                                     std::to_string(getpid()) + ") on this machine; waited 100 ms for it to finish.";
        EXPECT_EQ(e.Message(), expected);
    }
    EXPECT_FALSE(second.Held());

    first.Release();
    second.Acquire();
    EXPECT_TRUE(second.Held());
    second.Release();
    EXPECT_FALSE(fs::exists(second.Path())) << "a lock file left behind";
}

TEST_F(BusLockTest, AWaitingProgramGetsTheBusOnceTheHolderLetsGo) {
    tq5::BusLock first(kBus, "first");
    first.Acquire();
    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        first.Release();
    });
    tq5::BusLock second(kBus, "second", 10s);
    EXPECT_NO_THROW(second.Acquire());
    releaser.join();
    EXPECT_TRUE(second.Held());
}

// While it waits, the program is told who holds the bus, once per holder,
// and that the wait is over, whether it got the bus or gave up; a lock that
// is free tells nothing.
TEST_F(BusLockTest, AWaitingProgramIsToldWhoHoldsTheBus) {
    std::vector<std::string> told;
    const tq5::LockWaitReport report([&](const std::string& holder) { told.push_back(holder); });
    const std::string first = "tq5ctl (pid " + std::to_string(getpid()) + ")";

    tq5::BusLock free(kBus, "tq5config");
    free.Acquire();
    EXPECT_TRUE(told.empty());
    free.Release();

    tq5::BusLock holder(kBus, "tq5ctl");
    holder.Acquire();
    tq5::BusLock late(kBus, "tq5config", 200ms);
    EXPECT_THROW(late.Acquire(), tq5::BusInUse);
    EXPECT_EQ(told, (std::vector<std::string>{first, ""}));

    told.clear();
    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        holder.Release();
    });
    tq5::BusLock waiting(kBus, "tq5config", 10s);
    EXPECT_NO_THROW(waiting.Acquire());
    releaser.join();
    EXPECT_EQ(told, (std::vector<std::string>{first, ""}));
}

// The file a program opened was removed by a holder letting go, and another
// program made and locked a new one before this one locked the old: the old
// file's lock keeps nobody out, so this one must wait for the new.
TEST_F(BusLockTest, ALockOnAFileNoLongerAtItsPathIsNotTheBus) {
    tq5::BusLock newcomer(kBus, "tq5ctl");
    bool replaced = false;
    tq5::BusLock::SetBetweenOpenAndLockForTesting([&] {
        if (std::exchange(replaced, true)) return;  // the newcomer's own open
        ::unlink(tq5::BusLock::PathFor(kBus).c_str());
        newcomer.Acquire();
    });
    tq5::BusLock late(kBus, "tq5config", 100ms);
    EXPECT_THROW(late.Acquire(), tq5::BusInUse) << "two programs on the bus";
    EXPECT_TRUE(newcomer.Held());
    tq5::BusLock::SetBetweenOpenAndLockForTesting(nullptr);
}

// Another user's program on the same bus waits for this one and is told who
// holds it; the lock file is one both can open, whoever made it.
TEST_F(BusLockTest, EveryUserOfTheMachineTakesTheSameLock) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's program needs root to start it";
    fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
    int held[2], done[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
        tq5::BusLock lock(kBus, "tq5ctl");
        lock.Acquire();
        char byte = 1;
        (void)!::write(held[1], &byte, 1);
        (void)!::read(done[0], &byte, 1);
        std::_Exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(held[0], &byte, 1), 1) << "the other user's program could not take the bus";
    tq5::BusLock root(kBus, "tq5config", 0ms);
    try {
        root.Acquire();
        ADD_FAILURE() << "two users' programs on the bus at once";
    } catch (const tq5::BusInUse& e) {
        EXPECT_NE(e.Message().find("in use by tq5ctl (pid " + std::to_string(other) + ")"), std::string::npos)
            << e.Message();
    }
    (void)!::write(done[1], &byte, 1);
    int status = 0;
    ::waitpid(other, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Its file gone with it, the bus is free for this user, and this user's
    // file is one the other could open.
    root.Acquire();
    struct stat file {};
    ASSERT_EQ(::stat(root.Path().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0666u);
}

TEST_F(BusLockTest, EachBusHasItsOwnLock) {
    // Two texts that read the same once cleaned for a file name.
    EXPECT_NE(tq5::BusLock::PathFor("socketcan:can0"), tq5::BusLock::PathFor("socketcan_can0"));
    tq5::BusLock first(kBus, "first");
    first.Acquire();
    EXPECT_TRUE(Free("socketcan:can1"));
    EXPECT_TRUE(Free("virtualcan:tcp://127.0.0.1:35468/can0"));
    EXPECT_FALSE(Free(kBus));
}

TEST_F(BusLockTest, ACancelledExchangeStopsWaiting) {
    tq5::BusLock first(kBus, "first");
    first.Acquire();
    TCancelRequest cancel;
    cancel.Set();
    TCancelScope scope(cancel);
    tq5::BusLock second(kBus, "second", 10s);
    EXPECT_THROW(second.Acquire(), ETQ5Cancelled);
    EXPECT_FALSE(second.Held());
}

TEST_F(BusLockTest, APlantedLinkIsNotFollowed) {
    const fs::path victim = folder / "victim";
    fs::create_symlink(victim, tq5::BusLock::PathFor(kBus));
    tq5::BusLock lock(kBus, "tq5ctl");
    EXPECT_THROW(lock.Acquire(), tq5::BusInUse);
    EXPECT_FALSE(fs::exists(victim));
}

TEST_F(BusLockTest, TheLinkHoldsTheBusFromItsOutermostHoldToItsEnd) {
    win32::testing::Reset();
    win32::RegisterDevice("Lnk470", std::make_shared<linktest::FakeDriver>());
    {
        TQ5CanComms link;
        link.SetBusLock(std::make_unique<tq5::BusLock>(kBus, "tq5ctl"));
        EXPECT_TRUE(Free());
        {
            const auto outer = link.Hold();
            EXPECT_FALSE(Free());
            { const auto inner = link.Hold(); }
            EXPECT_FALSE(Free()) << "an inner hold let the bus go";
        }
        EXPECT_TRUE(Free());
        // A transfer of its own holds it too, and lets go when it fails.
        EXPECT_THROW(link.ReadBuffer(nullptr, 0, 2, 0), CANException);
        EXPECT_TRUE(Free());
    }
    win32::testing::Reset();
}

}  // namespace

namespace {

// A runtime folder this user may not write in: the failure names the
// permission, not a missing file.
TEST_F(BusLockTest, AFolderThisUserMayNotWriteInIsNamedAsSuch) {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const int held = tq5test::AsUserWhoIsNotRoot([] {
        tq5::BusLock lock(kBus, "test", 0ms);
        try {
            lock.Acquire();
            std::fprintf(stderr, "taken\n");
            return false;
        } catch (const CANException& e) {
            if (e.Message().find("Permission denied") != std::string::npos) return true;
            std::fprintf(stderr, "%s\n", e.Message().c_str());
            return false;
        }
    });
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(held, 0) << "the child's reason is on standard error";
}

}  // namespace
