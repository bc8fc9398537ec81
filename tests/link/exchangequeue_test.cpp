// The exchange queue: requests wait in order behind the exchange running;
// whatever throws on the owner's side is reported and the queue goes on; an
// exchange given up at Cancel reports nothing; a close overtakes what waits;
// and the busy state the window greys its buttons by.
#include "link/exchangequeue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/tq5cancomms.h"

namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

// The notices of the thread, as the window's message queue would take them.
struct Notices {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;

    void Notify() {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        arrived.notify_all();
    }
    bool WaitFor(int n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return count >= n; });
    }
};

// Work waits here until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void Pass() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

std::string MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown";
    }
}

// The window's side without a window: its report, its buttons, and the end
// of each exchange handed over as its message handler does.
struct Owner {
    ~Owner() { gate.Open(); }  // a work still held would keep the thread from ending

    // Waits for the next exchange's end and takes it.
    void TakeEnd() {
        ASSERT_TRUE(notices.WaitFor(++ended)) << "exchange " << ended << " never ended";
        queue.ExchangeEnded();
    }
    TExchangeQueue::TRequest Record(std::string event) {
        return [this, event] { events.push_back(event); };
    }
    TExchangeQueue::TDone RecordDone(std::string name) {
        return
            [this, name](std::exception_ptr error) { events.push_back(name + (error ? ": " + MessageOf(error) : "")); };
    }
    // Work that waits for the gate, then gives up if it was asked to, as the link's next step would.
    TExchangeQueue::TWork HeldWork() {
        return [this] {
            gate.Pass();
            TQ5::CheckCancelled();
        };
    }

    Gate gate;
    Notices notices;
    int ended = 0;
    Events events;
    Events reports;
    bool buttonsEnabled = true;
    TExchangeQueue queue{[this] { notices.Notify(); },
                         [this](std::exception_ptr error) { reports.push_back(MessageOf(error)); },
                         [this] { buttonsEnabled = !queue.Running(); }};
};

[[noreturn]] void Throw(const std::string& what) { throw std::invalid_argument(what); }

enum class Thrower { WaitingRequest, Done, GivenUp, RequestAtOnce };

TEST(ExchangeQueue, WhatThrowsIsReportedAndTheRequestsAfterItStillRun) {
    struct Case {
        const char* name;
        Thrower thrower;
        Events events;  // besides the report
    };
    const Case cases[] = {
        {"a waiting request", Thrower::WaitingRequest, {"done", "next"}},
        {"an exchange's done", Thrower::Done, {"request", "next"}},
        {"a cancelled exchange's given-up", Thrower::GivenUp, {"request", "next"}},
        {"a request run at once", Thrower::RequestAtOnce, {"next"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        TExchangeQueue& queue = owner.queue;
        const TExchangeQueue::TRequest throws = [&c] { Throw(c.name); };
        if (c.thrower == Thrower::RequestAtOnce) {
            queue.WhenFree(throws);
            queue.WhenFree(owner.Record("next"));
        } else {
            const TExchangeQueue::TDone throwingDone = [&](std::exception_ptr) { throws(); };
            ASSERT_TRUE(queue.Run(owner.HeldWork(),
                                  c.thrower == Thrower::Done ? throwingDone : owner.RecordDone("done"),
                                  c.thrower == Thrower::GivenUp ? throws : owner.Record("given up")));
            queue.WhenFree(c.thrower == Thrower::WaitingRequest ? throws : owner.Record("request"));
            queue.WhenFree(owner.Record("next"));
            if (c.thrower == Thrower::GivenUp) queue.Cancel();
            owner.gate.Open();
            owner.TakeEnd();
        }
        EXPECT_EQ(owner.reports, Events{c.name});
        EXPECT_EQ(owner.events, c.events);
        EXPECT_FALSE(queue.Busy());
        EXPECT_FALSE(queue.Running());
        EXPECT_TRUE(owner.buttonsEnabled);

        // And the next exchange goes as usual.
        ASSERT_TRUE(queue.Run([] {}, owner.RecordDone("after")));
        owner.TakeEnd();
        EXPECT_EQ(owner.events.back(), "after");
    }
}

// Each request waits for the exchange before it, also one that an earlier
// request started.
TEST(ExchangeQueue, WaitingRequestsRunInOrderEachAfterTheExchangeBeforeIt) {
    Owner owner;
    TExchangeQueue& queue = owner.queue;
    ASSERT_TRUE(queue.Run(owner.HeldWork(), owner.RecordDone("first done")));
    queue.WhenFree(owner.Record("r1"));
    queue.WhenFree([&] {
        owner.events.push_back("r2");
        ASSERT_TRUE(queue.Run([] {}, owner.RecordDone("second done")));
    });
    queue.WhenFree(owner.Record("r3"));
    EXPECT_TRUE(owner.events.empty()) << "nothing runs beside the exchange";
    EXPECT_FALSE(queue.Run([] { ADD_FAILURE() << "ran beside the other"; }, nullptr));

    owner.gate.Open();
    owner.TakeEnd();
    EXPECT_EQ(owner.events, (Events{"first done", "r1", "r2"}));
    EXPECT_TRUE(queue.Busy()) << "r3 waits for the second exchange";
    owner.TakeEnd();
    EXPECT_EQ(owner.events, (Events{"first done", "r1", "r2", "second done", "r3"}));
    EXPECT_FALSE(queue.Busy());
    EXPECT_TRUE(owner.reports.empty());
}

enum class BoxIn { Done, Request };

// A done or a request that shows a box: the box's loop takes the end of an
// exchange started there, and the requests after it run inside, each once.
TEST(ExchangeQueue, ABoxTakesLaterEndsAndEachRequestRunsOnce) {
    struct Case {
        const char* name;
        BoxIn box;
        Events events;
    };
    const Case cases[] = {
        {"in a done", BoxIn::Done, {"first done", "second done", "r1", "r2", "box answered"}},
        {"in a request", BoxIn::Request, {"first done", "r1", "second done", "r2", "box answered"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        TExchangeQueue& queue = owner.queue;
        const auto showBox = [&] {
            ASSERT_TRUE(queue.Run([] {}, owner.RecordDone("second done")));
            owner.TakeEnd();
            owner.events.push_back("box answered");
        };
        ASSERT_TRUE(queue.Run([] {},
                              [&](std::exception_ptr) {
                                  owner.events.push_back("first done");
                                  if (c.box == BoxIn::Done) showBox();
                              }));
        queue.WhenFree([&] {
            owner.events.push_back("r1");
            if (c.box == BoxIn::Request) showBox();
        });
        queue.WhenFree(owner.Record("r2"));
        owner.TakeEnd();
        EXPECT_EQ(owner.events, c.events);
        EXPECT_FALSE(queue.Busy());
    }
}

enum class CancelAt { Never, WhileRunning, AfterTheWorkEnded };

// Only an exchange given up at Cancel runs its given-up, and nothing is
// reported; the requests that wait go on either way.
TEST(ExchangeQueue, AnExchangeGivenUpAtCancelReportsNothing) {
    struct Case {
        const char* name;
        bool fails;  // the work throws a link error of its own
        CancelAt cancel;
        Events events;
    };
    const Case cases[] = {
        {"cancelled", false, CancelAt::WhileRunning, {"given up", "request"}},
        {"failed on its own", true, CancelAt::Never, {"done: Comms Error : Bad Page (step)", "request"}},
        {"cancel after a failure",
         true,
         CancelAt::AfterTheWorkEnded,
         {"done: Comms Error : Bad Page (step)", "request"}},
        {"cancel after a clean end", false, CancelAt::AfterTheWorkEnded, {"done", "request"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        TExchangeQueue& queue = owner.queue;
        ASSERT_TRUE(queue.Run(
            [&owner, fails = c.fails] {
                owner.HeldWork()();
                if (fails) throw ETQ5Comms(10, "step");
            },
            owner.RecordDone("done"), owner.Record("given up")));
        queue.WhenFree(owner.Record("request"));
        if (c.cancel == CancelAt::WhileRunning) queue.Cancel();
        owner.gate.Open();
        if (c.cancel == CancelAt::AfterTheWorkEnded) {
            ASSERT_TRUE(owner.notices.WaitFor(1));
            queue.Cancel();
        }
        owner.TakeEnd();
        EXPECT_EQ(owner.events, c.events);
        EXPECT_TRUE(owner.reports.empty());
        EXPECT_FALSE(queue.Busy());
    }
}

TEST(ExchangeQueue, CloseGivesUpTheExchangeDropsWhatWaitsAndRunsOnce) {
    Owner owner;
    TExchangeQueue& queue = owner.queue;
    ASSERT_TRUE(queue.Run([] { TQ5::Pause(20000); }, owner.RecordDone("done")));
    queue.WhenFree(owner.Record("r1"));
    queue.WhenFree(owner.Record("r2"));
    queue.CloseAfterExchange(owner.Record("first close"));
    queue.CloseAfterExchange(owner.Record("close"));  // asked again before the first ran
    EXPECT_TRUE(queue.CloseRequested());
    EXPECT_TRUE(queue.Busy());
    EXPECT_TRUE(owner.events.empty()) << "the close waits for the exchange to give up";

    owner.TakeEnd();
    EXPECT_EQ(owner.events, Events{"close"});
    EXPECT_FALSE(queue.CloseRequested());
    EXPECT_FALSE(queue.Busy());
    EXPECT_TRUE(owner.reports.empty());

    // With nothing running, the close has nothing to wait for.
    queue.CloseAfterExchange(owner.Record("close at once"));
    EXPECT_EQ(owner.events.back(), "close at once");
    EXPECT_FALSE(queue.CloseRequested());
}

// What the window reads: buttons off from Run until the exchange's end has
// been taken; busy also while only requests wait, e.g. during the box of a
// done.
TEST(ExchangeQueue, BusyStateAsTheWindowReadsIt) {
    Owner owner;
    TExchangeQueue& queue = owner.queue;
    struct State {
        bool buttonsEnabled;
        bool running;
        bool busy;
    };
    std::vector<State> seen;
    const auto look = [&] { seen.push_back({owner.buttonsEnabled, queue.Running(), queue.Busy()}); };

    look();
    ASSERT_TRUE(queue.Run(owner.HeldWork(), [&](std::exception_ptr) { look(); }));
    look();
    queue.WhenFree([&] {
        look();
        ASSERT_TRUE(queue.Run([] {}, nullptr));
    });
    owner.gate.Open();
    owner.TakeEnd();
    look();
    owner.TakeEnd();
    look();

    const std::vector<State> expected = {
        {true, false, false},  // idle
        {false, true, true},   // the exchange runs
        {false, false, true},  // its done: the thread is free, a request waits
        {true, false, false},  // the request, at its turn
        {false, true, true},   // it started the next exchange
        {true, false, false},  // idle again
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].buttonsEnabled, expected[i].buttonsEnabled) << "step " << i;
        EXPECT_EQ(seen[i].running, expected[i].running) << "step " << i;
        EXPECT_EQ(seen[i].busy, expected[i].busy) << "step " << i;
    }
}

// The window goes: neither the running exchange's done nor a waiting request
// runs on what is left of it.
TEST(ExchangeQueue, NothingRunsOnceTheQueueHasGone) {
    bool ran = false;
    auto owner = std::make_unique<Owner>();
    ASSERT_TRUE(
        owner->queue.Run([] { TQ5::Pause(20000); }, [&](std::exception_ptr) { ran = true; }, [&] { ran = true; }));
    owner->queue.WhenFree([&] { ran = true; });
    owner.reset();
    EXPECT_FALSE(ran);
}

}  // namespace
