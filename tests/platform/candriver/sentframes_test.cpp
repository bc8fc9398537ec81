// Which written frames have not left the interface, from their echoes.
#include "platform/candriver/sentframes.h"

#include <gtest/gtest.h>

#include <vector>

namespace candriver {
namespace {

using namespace std::chrono_literals;

tq5::Frame Command(std::uint8_t first, std::uint8_t length = 8) {
    tq5::Frame frame;
    frame.id = 0x4E4;
    frame.length = length;
    frame.data[0] = first;
    return frame;
}

// Each case writes frames 1..written at 10 ms apart, gets back the echoes
// listed (frame number, ms after the start), and is then asked at `asked`.
TEST(SentFrames, AFrameWithoutItsEchoHasNotLeft) {
    struct Echo {
        int frame;
        int at;
    };
    struct Case {
        const char* name;
        int written;
        std::vector<Echo> echoes;
        int asked;
        bool unsent;
        std::size_t waiting;
    };
    const Case cases[] = {
        {"every echo back", 3, {{1, 1}, {2, 11}, {3, 21}}, 500, false, 0},
        {"the last not back yet, within the limit", 3, {{1, 1}, {2, 11}}, 110, false, 1},
        {"the last held past the limit", 3, {{1, 1}, {2, 11}}, 120, true, 1},
        {"none back: the first decides", 3, {}, 100, true, 3},
        {"a later echo: the earlier frame was dropped, not held", 3, {{1, 1}, {3, 21}}, 500, false, 0},
        {"an echo of nothing written here changes nothing", 1, {{7, 1}}, 100, true, 1},
    };
    const auto start = SentFrames::Clock::time_point{} + 1h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SentFrames sent;
        for (int i = 1; i <= c.written; ++i) sent.Sent(Command(static_cast<std::uint8_t>(i)), start + (i - 1) * 10ms);
        for (const Echo& echo : c.echoes)
            sent.Echoed(Command(static_cast<std::uint8_t>(echo.frame)), start + echo.at * 1ms);
        EXPECT_EQ(sent.Unsent(start + c.asked * 1ms), c.unsent);
        EXPECT_EQ(sent.Waiting(), c.waiting);
    }
}

TEST(SentFrames, AnEchoAfterTheLimitSaysFramesFlowAgain) {
    const auto start = SentFrames::Clock::time_point{} + 1h;
    SentFrames sent;
    sent.Sent(Command(1), start);
    EXPECT_EQ(sent.NextCheck(), start + SentFrames::kUnsentLimit);
    EXPECT_FALSE(sent.Echoed(Command(1), start + 5ms));
    EXPECT_FALSE(sent.NextCheck());

    sent.Sent(Command(2), start + 10ms);  // dropped on the way
    sent.Sent(Command(3), start + 400ms);
    EXPECT_TRUE(sent.Unsent(start + 401ms));
    EXPECT_TRUE(sent.Echoed(Command(3), start + 402ms));
    EXPECT_FALSE(sent.Unsent(start + 2s));
}

// What comes back is what went on the bus: bytes past the length are not compared.
TEST(SentFrames, TheEchoMatchesOnTheBytesSent) {
    const auto start = SentFrames::Clock::time_point{} + 1h;
    SentFrames sent;
    tq5::Frame written = Command(1, 2);
    written.data[5] = 0xAA;
    sent.Sent(written, start);
    sent.Echoed(Command(1, 2), start + 1ms);
    EXPECT_EQ(sent.Waiting(), 0u);

    sent.Sent(Command(1, 2), start);
    sent.Echoed(Command(1, 3), start + 1ms);
    EXPECT_EQ(sent.Waiting(), 1u);
}

}  // namespace
}  // namespace candriver
