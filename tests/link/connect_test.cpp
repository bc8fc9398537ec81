// Listening for receivers: every candidate in one wait, each heard once, a
// receiver whose idle status starts late still heard within the settle.
#include "link/connect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "link/frameport.h"
#include "link/tq5cancomms.h"
#include "protocol/tq5protocol.h"

namespace {

using namespace std::chrono_literals;

// Receivers that send idle status every `every` from `from` on, in time of
// the port's own; what a wait does not take stays held.
class IdleReceiversPort : public tq5::FramePort {
public:
    // A receiver is listed by its base id but is heard on base plus TQ5::REPLY_ID_OFFSET. Its
    // first frame falls due `from` after the port's start, so {0x4E4, 700ms} is due at 700 ms, 800
    // ms, 900 ms and so on.
    struct Receiver {
        DWORD base;
        tq5::Milliseconds from;
        tq5::Milliseconds every = 100ms;
    };
    // The loop reads the member receivers_, because the parameter has already been moved from.
    // next_ runs parallel to it, one due time per receiver.
    explicit IdleReceiversPort(std::vector<Receiver> receivers) : receivers_(std::move(receivers)) {
        for (const Receiver& r : receivers_) next_.push_back(start_ + r.from);
    }

    tq5::TimePoint Now() override { return now_; }
    tq5::Milliseconds ReplyTimeout() override { return 250ms; }
    void Transmit(const CAN_TX_MSG&) override { ADD_FAILURE() << "listening sends nothing"; }
    // Hands out the earliest due frame among the ids asked for; with equal due times the receiver
    // listed first wins. Time passes only here, by moving now_, so no test really waits.
    Heard Await(const std::vector<std::uint32_t>& ids, tq5::TimePoint until) override {
        std::size_t first = receivers_.size();
        for (std::size_t i = 0; i < receivers_.size(); ++i) {
            const std::uint32_t id = receivers_[i].base + TQ5::REPLY_ID_OFFSET;
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
            if (first == receivers_.size() || next_[i] < next_[first]) first = i;
        }
        // A frame due exactly at `until` still counts as heard. Otherwise the clock jumps to
        // `until`, but never backwards.
        if (first == receivers_.size() || next_[first] > until) {
            now_ = std::max(now_, until);
            return {std::nullopt, tq5::kErrTimeout, now_};
        }
        now_ = std::max(now_, next_[first]);
        // Counted from the due time and not from now_, so frames missed in between stay held and
        // come out one by one in later waits.
        next_[first] += receivers_[first].every;
        tq5::Frame idle;
        idle.id = receivers_[first].base + TQ5::REPLY_ID_OFFSET;
        idle.length = 8;
        return {idle, tq5::kErrTimeout, now_};
    }

private:
    std::vector<Receiver> receivers_;
    // Must stay declared before now_, whose initializer copies it.
    const tq5::TimePoint start_ = tq5::TimePoint{} + 1h;
    tq5::TimePoint now_ = start_;
    std::vector<tq5::TimePoint> next_;
};

TEST(ListenForReceivers, HearsEachReceiverOnceWithinTheSettle) {
    const struct {
        const char* what;
        std::vector<IdleReceiversPort::Receiver> receivers;
        tq5::Listen how;
        std::vector<DWORD> heard;
        // Exact, since the port's clock is simulated. In the second case a receiver first heard at
        // 700 ms leaves the total at 1200 ms, so it does not restart the settle. With nobody
        // heard, the settle never begins and the full 2500 ms pass.
        tq5::Milliseconds took;
    } cases[] = {
        {"one receiver, heard at once, then the settle", {{0x4E4, 0ms}}, {2500ms, 1200ms}, {0x4E4}, 1200ms},
        {"a second one whose idle status starts late",
         {{0x1E4, 0ms}, {0x4E4, 700ms}},
         {2500ms, 1200ms},
         {0x1E4, 0x4E4},
         1200ms},
        {"one that starts after the settle is not waited for",
         {{0x1E4, 0ms}, {0x4E4, 1300ms}},
         {2500ms, 1200ms},
         {0x1E4},
         1200ms},
        {"no settle: the whole limit", {{0x4E4, 0ms}, {0x5E4, 2000ms}}, {2500ms, 0ms}, {0x4E4, 0x5E4}, 2500ms},
        {"all four heard: no need to wait longer",
         {{0xE4, 0ms}, {0x1E4, 10ms}, {0x4E4, 20ms}, {0x5E4, 30ms}},
         {2500ms, 0ms},
         {0xE4, 0x1E4, 0x4E4, 0x5E4},
         30ms},
        {"nobody", {}, {2500ms, 1200ms}, {}, 2500ms},
        {"the first only, in the candidates' order when heard at once",
         {{0x5E4, 0ms}, {0x1E4, 0ms}},
         {2500ms, 0ms, true},
         {0x1E4},
         0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto port = std::make_unique<IdleReceiversPort>(c.receivers);
        tq5::SequenceNumber sequence;
        TQ5CanComms link(std::move(port), sequence);
        // Read through the link, because the port pointer was moved into it and is now null.
        const tq5::TimePoint start = link.Now();
        // Receivers repeat every 100 ms, so one is heard many times within a settle, yet may
        // appear once in the result. In the last case the port delivers 0x5E4 first, but 0x1E4 is
        // expected.
        EXPECT_EQ(tq5::ListenForReceivers(link, tq5::BaseCandidates(), c.how), c.heard);
        EXPECT_EQ(std::chrono::duration_cast<tq5::Milliseconds>(link.Now() - start), c.took);
    }
}

}  // namespace
