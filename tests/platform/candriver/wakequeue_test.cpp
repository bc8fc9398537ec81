// The hand-over to an event-loop thread: its eventfd is readable exactly
// while items wait, one wake per batch; a queue that cannot have an eventfd
// says so instead of losing every item.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/handover/wakequeue.h"

namespace {

using handover::WakeQueue;

bool Readable(int fd) {
    pollfd watch{fd, POLLIN, 0};
    return ::poll(&watch, 1, 0) == 1;
}

// How many wakes the eventfd holds, left as it was.
std::uint64_t Wakes(int fd) {
    std::uint64_t count = 0;
    if (::read(fd, &count, sizeof count) != sizeof count) return 0;
    [[maybe_unused]] const auto written = ::write(fd, &count, sizeof count);
    return count;
}

TEST(WakeQueue, TheEventfdIsReadableWhileItemsWaitAndWakesOncePerBatch) {
    WakeQueue<int> queue;
    struct Step {
        const char* what;
        std::function<void()> act;
        std::uint64_t wakes;  // 0: quiet
    };
    std::vector<int> taken;
    const auto takeOne = [&] {
        if (const auto item = queue.TakeOne()) taken.push_back(*item);
    };
    const auto takeAll = [&] {
        for (const int item : queue.Take()) taken.push_back(item);
    };
    const Step steps[] = {
        {"nothing pushed", [] {}, 0},
        {"one push", [&] { queue.Push(1); }, 1},
        {"two more in the same batch",
         [&] {
             queue.Push(2);
             queue.Push(3);
         },
         1},
        {"one taken, two wait", takeOne, 1},
        {"the rest taken", takeAll, 0},
        {"a take from an empty queue", takeOne, 0},
        {"a take of all from an empty queue", takeAll, 0},
        {"a new batch",
         [&] {
             queue.Push(4);
             queue.Push(5);
         },
         1},
        {"taken one by one: the first", takeOne, 1},
        {"taken one by one: the last", takeOne, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(Readable(queue.Fd()), step.wakes != 0);
        EXPECT_EQ(Wakes(queue.Fd()), step.wakes);
    }
    EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 4, 5}));
}

// Producers on their own threads, a consumer that sleeps in poll() until the
// eventfd wakes it: a wake lost between a push and a take leaves it asleep.
TEST(WakeQueue, EveryItemFromOtherThreadsArrivesInEachProducersOrder) {
    constexpr int kProducers = 4;
    constexpr int kItems = 2000;
    WakeQueue<std::pair<int, int>> queue;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kItems; ++i) queue.Push({p, i});
        });
    std::vector<int> next(kProducers, 0);
    int received = 0;
    bool inOrder = true;
    while (received < kProducers * kItems) {
        pollfd watch{queue.Fd(), POLLIN, 0};
        // Only a lost wake lets this run out; the producers never pause.
        if (::poll(&watch, 1, 30000) != 1) break;
        for (const auto& [producer, item] : queue.Take()) {
            inOrder = inOrder && item == next[producer];
            next[producer] = item + 1;
            ++received;
        }
    }
    for (std::thread& producer : producers) producer.join();
    EXPECT_EQ(received, kProducers * kItems) << "the consumer was never woken for the rest";
    EXPECT_TRUE(inOrder);
    EXPECT_FALSE(Readable(queue.Fd()));
}

// In a child of its own: with every descriptor taken, the queue cannot have
// its eventfd and throws the system's reason.
TEST(WakeQueueDeathTest, NoEventfdThrowsTheSystemsReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto outOfDescriptors = [] {
        // UBSan first checks an exception's type through a pipe of its own:
        // let it do so while descriptors are left.
        const std::system_error seen(EMFILE, std::generic_category(), "eventfd");
        if (seen.code() != std::errc::too_many_files_open || !*seen.what()) std::_Exit(6);
        const rlimit few{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) std::_Exit(2);
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        if (errno != EMFILE || taken.empty()) std::_Exit(3);
        try {
            WakeQueue<int> queue;
        } catch (const std::system_error& e) {
            const bool named = e.code() == std::errc::too_many_files_open &&
                               std::string(e.what()).find(std::strerror(EMFILE)) != std::string::npos;
            std::_Exit(named ? 0 : 4);
        }
        std::_Exit(5);  // made a queue with no descriptor to spare
    };
    EXPECT_EXIT(outOfDescriptors(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
