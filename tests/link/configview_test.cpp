// The window's rules between a configuration block and its controls, without
// a window: what the controls show of a block, the block they give back, and
// the block a stored one comes back as when nobody touches the controls.
#include "link/configview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

#include "platform/vcl/sysutils.h"

namespace TQ5 {
static bool operator==(const BEACON& a, const BEACON& b) { return a.mode == b.mode && a.id == b.id; }
// Found by gtest through the type's namespace when a comparison fails. The casts matter because a
// uint8_t would otherwise be printed as a character, not as a number.
static void PrintTo(const BEACON& b, std::ostream* os) { *os << "{" << int(b.mode) << ", " << int(b.id) << "}"; }
}  // namespace TQ5

namespace {

using tq5::kAnyModeItem;
using tq5::kNoModeItem;
using tq5::ViewRefusal;
constexpr std::uint8_t kAny = TQ5::ANY;

// A block as read: sealed fields and the bytes no control shows are not 0,
// so that a view or a block built from it that takes them shows up.
TQ5::CONFIG Stored(std::uint8_t mode, std::uint8_t id, std::uint8_t can, int pairs = 0) {
    TQ5::CONFIG config{};
    config.version = 105;
    config.crc_16 = 0xBEEF;
    config.beacon_output_mode = mode;
    config.beacon_output_id = id;
    config.can_beacon = can;
    config.num_beacon_aliases = static_cast<std::uint8_t>(pairs);
    // Fills all the slots whatever the count says, from {0, 1} in the first to {15, 16} in the
    // last. The slots after the count therefore hold plausible leftovers, and code that copies too
    // many pairs is caught.
    for (int i = 0; i < TQ5::MAX_BEACON_ALIASES; ++i)
        config.aliases[i] = {static_cast<std::uint8_t>(i % 16), static_cast<std::uint8_t>(i + 1)};
    config.debug_enabled = 1;
    config.reserved[0] = 0x5A;
    return config;
}

// Gives the pairs a view or block should hold for a count, taken from the same pattern Stored
// writes. The count must not go past 16, since the range is cut straight from the array; for a
// stored count of 20 the tests ask for 16.
std::vector<TQ5::BEACON> FirstPairs(int count) {
    const TQ5::CONFIG config = Stored(0, 0, 0, count);
    return {config.aliases, config.aliases + count};
}

// Apart from the stored block, these are expected values. The number of pairs stands for the first
// so many of Stored's pattern.
struct ShowCase {
    const char* name;
    TQ5::CONFIG stored;
    bool overCan, advanced;
    int modeItem;
    bool anyId, specificId;
    const char* idText;
    int pairs;
    bool modeEnabled, specificIdEnabled;
};

// CAN output or any pair at all overrides the stored mode and ID: the view shows "any" for both
// and disables the controls. Without them, the specific ID can be edited unless the mode item is
// Any, and so it stays enabled for a mode that has no item, such as 16 or 254.
TEST(ViewOfConfig, WhatTheControlsShowOfABlock) {
    const ShowCase cases[] = {
        {"mode 0, id 0", Stored(0, 0, 0), false, false, 0, false, true, "0", 0, true, true},
        {"mode 15 at its limit", Stored(15, 31, 0), false, false, 15, false, true, "31", 0, true, true},
        {"mode 13 at its limit", Stored(13, 99, 0), false, false, 13, false, true, "99", 0, true, true},
        {"a mode with any id", Stored(14, kAny, 0), false, false, 14, true, false, "", 0, true, true},
        {"any mode, any id", Stored(kAny, kAny, 0), false, false, kAnyModeItem, true, false, "", 0, true, false},
        {"any mode with an id checks neither", Stored(kAny, 7, 0), false, false, kAnyModeItem, false, false, "", 0,
         true, false},
        // Shown as it is: Send Config then refuses the ID.
        {"an id beyond the mode's limit", Stored(14, 32, 0), false, false, 14, false, true, "32", 0, true, true},
        // No item: none selected; the ID is still shown and can be changed.
        {"mode 16", Stored(16, 1, 0), false, false, kNoModeItem, false, true, "1", 0, true, true},
        {"mode 16, any id", Stored(16, kAny, 0), false, false, kNoModeItem, true, false, "", 0, true, true},
        {"mode 254", Stored(254, 5, 0), false, false, kNoModeItem, false, true, "5", 0, true, true},
        {"over CAN", Stored(3, 7, 0xFF), true, false, kAnyModeItem, true, false, "", 0, false, false},
        {"any CAN byte but 0 is CAN", Stored(3, 7, 1), true, false, kAnyModeItem, true, false, "", 0, false, false},
        {"pairs", Stored(3, 7, 0, 1), false, true, kAnyModeItem, true, false, "", 1, false, false},
        {"16 pairs", Stored(kAny, kAny, 0, 16), false, true, kAnyModeItem, true, false, "", 16, false, false},
        {"a count beyond 16", Stored(kAny, kAny, 0, 20), false, true, kAnyModeItem, true, false, "", 16, false, false},
        {"over CAN with pairs", Stored(3, 7, 0xFF, 2), true, true, kAnyModeItem, true, false, "", 2, false, false},
    };
    for (const ShowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const tq5::ConfigView view = tq5::ViewOfConfig(c.stored);
        EXPECT_EQ(view.overCan, c.overCan);
        EXPECT_EQ(view.advanced, c.advanced);
        EXPECT_EQ(view.modeItem, c.modeItem);
        EXPECT_EQ(view.anyId, c.anyId);
        EXPECT_EQ(view.specificId, c.specificId);
        EXPECT_EQ(view.idText, c.idText);
        EXPECT_EQ(view.pairs, FirstPairs(c.pairs));
        EXPECT_EQ(view.ModeEnabled(), c.modeEnabled);
        EXPECT_EQ(view.SpecificIdEnabled(), c.specificIdEnabled);
    }
}

// Builds a view as a user might leave it. The ID text is kept even when Any ID is chosen, so the
// tests can show that the text is then ignored.
tq5::ConfigView Switched(int item, bool anyId, const std::string& idText, int pairs = 0) {
    tq5::ConfigView view;
    view.modeItem = item;
    view.anyId = anyId;
    view.specificId = !anyId;
    view.idText = idText;
    view.pairs = FirstPairs(pairs);
    view.advanced = pairs > 0;
    return view;
}

// Leaves a specific ID of 12 in the controls on purpose: if the CAN case read them, the block
// would hold 12 instead of "any".
tq5::ConfigView OverCan(int item, int pairs = 0) {
    tq5::ConfigView view = Switched(item, false, "12", pairs);
    view.overCan = true;
    return view;
}

// The limit is expected only with IdOutOfRange and is 0 otherwise. The mode, ID, CAN byte and pair
// count matter only when nothing is refused.
struct SendCase {
    const char* name;
    tq5::ConfigView view;
    ViewRefusal refusal;
    unsigned idLimit;
    std::uint8_t mode, id, can;
    int pairs;
};

TEST(ConfigOfView, TheBlockTheControlsGiveOrWhyNot) {
    tq5::ConfigView neither = Switched(3, false, "");
    neither.specificId = false;
    // Begins with the full 16 pairs and adds {15, 31}, which is not among them, so the block must
    // drop the last pair rather than overrun its 16 slots.
    tq5::ConfigView seventeen = Switched(kAnyModeItem, true, "", 16);
    seventeen.pairs.push_back({15, 31});
    const SendCase cases[] = {
        {"mode 0, id 0", Switched(0, false, "0"), ViewRefusal::None, 0, 0, 0, 0, 0},
        {"mode 15 at its limit", Switched(15, false, "31"), ViewRefusal::None, 0, 15, 31, 0, 0},
        {"mode 15 past its limit", Switched(15, false, "32"), ViewRefusal::IdOutOfRange, 31, 0, 0, 0, 0},
        {"mode 14 past its limit", Switched(14, false, "32"), ViewRefusal::IdOutOfRange, 31, 0, 0, 0, 0},
        {"mode 13 at its limit", Switched(13, false, "99"), ViewRefusal::None, 0, 13, 99, 0, 0},
        {"mode 13 past its limit", Switched(13, false, "100"), ViewRefusal::IdOutOfRange, 99, 0, 0, 0, 0},
        {"a negative id", Switched(3, false, "-1"), ViewRefusal::IdOutOfRange, 99, 0, 0, 0, 0},
        {"leading zeros", Switched(0, false, "007"), ViewRefusal::None, 0, 0, 7, 0, 0},
        {"a mode with any id", Switched(3, true, "50"), ViewRefusal::None, 0, 3, kAny, 0, 0},
        {"any mode ignores the id box", Switched(kAnyModeItem, false, "5"), ViewRefusal::None, 0, kAny, kAny, 0, 0},
        {"no mode selected", Switched(kNoModeItem, false, "1"), ViewRefusal::NoMode, 0, 0, 0, 0, 0},
        {"no id", Switched(3, false, ""), ViewRefusal::NoId, 0, 0, 0, 0, 0},
        {"neither id button, no id", neither, ViewRefusal::NoId, 0, 0, 0, 0, 0},
        // Over CAN the mode and ID controls are not read at all.
        {"over CAN", OverCan(5), ViewRefusal::None, 0, kAny, kAny, 0xFF, 0},
        {"over CAN without a mode", OverCan(kNoModeItem), ViewRefusal::None, 0, kAny, kAny, 0xFF, 0},
        {"over CAN with pairs", OverCan(kAnyModeItem, 2), ViewRefusal::None, 0, kAny, kAny, 0xFF, 2},
        {"pairs", Switched(kAnyModeItem, true, "", 1), ViewRefusal::None, 0, kAny, kAny, 0, 1},
        {"16 pairs", Switched(kAnyModeItem, true, "", 16), ViewRefusal::None, 0, kAny, kAny, 0, 16},
        {"the first 16 of 17 pairs", seventeen, ViewRefusal::None, 0, kAny, kAny, 0, 16},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        const tq5::ViewedConfig viewed = tq5::ConfigOfView(c.view);
        EXPECT_EQ(viewed.refusal, c.refusal);
        EXPECT_EQ(viewed.idLimit, c.idLimit);
        // A refused view is judged by its reason and limit alone; the block that comes with it is
        // not looked at.
        if (c.refusal != ViewRefusal::None) continue;
        TQ5::CONFIG expected{};
        expected.beacon_output_mode = c.mode;
        expected.beacon_output_id = c.id;
        expected.can_beacon = c.can;
        expected.num_beacon_aliases = static_cast<std::uint8_t>(c.pairs);
        const std::vector<TQ5::BEACON> pairs = FirstPairs(c.pairs);
        std::copy(pairs.begin(), pairs.end(), expected.aliases);
        // Every byte: nothing else set, not sealed.
        EXPECT_EQ(std::memcmp(&viewed.config, &expected, sizeof expected), 0);
    }
}

// Three kinds of bad ID text are kept apart. An empty box is refused with NoId, a number outside
// the range such as -1 with IdOutOfRange, and text that is not a number throws the conversion
// error. A single space is not empty, so it belongs to the last kind.
TEST(ConfigOfView, AnIdTextThatIsNoNumberEndsTheHandler) {
    for (const char* text : {"1x", "x", " "}) {
        SCOPED_TRACE(text);
        try {
            tq5::ConfigOfView(Switched(3, false, text));
            ADD_FAILURE() << "no exception";
        } catch (const vcl::EConvertError& e) {
            EXPECT_EQ(e.Message(), "'" + std::string(text) + "' is not a valid integer value");
        }
    }
    // Not read when Any ID is checked.
    EXPECT_EQ(tq5::ConfigOfView(Switched(3, true, "1x")).refusal, ViewRefusal::None);
}

struct ShownCase {
    const char* name;
    TQ5::CONFIG stored;
    std::uint8_t mode, id, can;
    int pairs;
};

// The expected block starts from zeros, so the version, CRC, debug and reserved bytes that Stored
// fills in must all be gone. Mode 16 shows that the result is not simply read back from the view:
// the view has no item for it, yet the byte is kept.
TEST(ShownConfig, TheBlockAStoredOneComesBackAsUntouched) {
    const ShownCase cases[] = {
        {"mode and id", Stored(14, 31, 0), 14, 31, 0, 0},
        {"any mode with an id", Stored(kAny, 7, 0), kAny, kAny, 0, 0},
        {"over CAN with a mode", Stored(3, 7, 1), kAny, kAny, 0xFF, 0},
        {"pairs with a mode", Stored(3, 7, 0, 2), kAny, kAny, 0, 2},
        {"a count beyond 16", Stored(kAny, kAny, 0, 20), kAny, kAny, 0, 16},
        // What the window refuses to send stays as stored, for the file's
        // rules to name.
        {"mode 16", Stored(16, 1, 0), 16, 1, 0, 0},
        {"mode 16, any id", Stored(16, kAny, 0), 16, kAny, 0, 0},
        {"an id beyond the mode's limit", Stored(14, 32, 0), 14, 32, 0, 0},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.name);
        TQ5::CONFIG expected{};
        expected.beacon_output_mode = c.mode;
        expected.beacon_output_id = c.id;
        expected.can_beacon = c.can;
        expected.num_beacon_aliases = static_cast<std::uint8_t>(c.pairs);
        const std::vector<TQ5::BEACON> pairs = FirstPairs(c.pairs);
        std::copy(pairs.begin(), pairs.end(), expected.aliases);
        const TQ5::CONFIG shown = TQ5::ShownConfig(c.stored);
        EXPECT_EQ(std::memcmp(&shown, &expected, sizeof expected), 0);
    }
}

// Whatever is stored, the block it comes back as shows and comes back as itself.
TEST(ShownConfig, AShownBlockComesBackAsItself) {
    // Tries every mode and ID byte with plain output, with CAN and with three pairs, 196608 blocks
    // in all. Mode 3 with ID 7 over CAN, for example, becomes any, any, 0xFF on the first pass and
    // must stay so on the second.
    for (int mode = 0; mode < 256; ++mode) {
        for (int id = 0; id < 256; ++id) {
            for (const auto& [can, pairs] : {std::pair{0, 0}, {0xFF, 0}, {0, 3}}) {
                const TQ5::CONFIG shown =
                    TQ5::ShownConfig(Stored(static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(id),
                                            static_cast<std::uint8_t>(can), pairs));
                const TQ5::CONFIG again = TQ5::ShownConfig(shown);
                // Stops at the first difference, since one broken rule could otherwise report
                // thousands of blocks; the message names the combination.
                ASSERT_EQ(std::memcmp(&again, &shown, sizeof shown), 0)
                    << "mode " << mode << " id " << id << " can " << can << " pairs " << pairs;
            }
        }
    }
}

}  // namespace
