// TToggleListBox: geometry, the owner's events, clicks and Space, ShowTicks,
// and what a ticked and an unticked box look like in a grabbed image.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QTest>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/togglelist.h"

namespace {

// The three colours differ from one another, so the image tests can tell background, frame and
// tick apart by exact pixel value.
constexpr TColor kBack = RGB(255, 255, 224);
constexpr TColor kFont = RGB(0, 0, 128);
constexpr TColor kTick = RGB(255, 0, 0);

// Counts the items it paints.
class TCountingToggleList : public TToggleListBox {
public:
    using TToggleListBox::TToggleListBox;
    // An item that was never painted has no entry, so an empty map means that nothing was drawn.
    void DrawItem(int index, const TRect& rect, TOwnerDrawState state) override {
        ++draws[index];
        TToggleListBox::DrawItem(index, rect, state);
    }
    std::map<int, int> draws;
};

// A form with a list of four items; the test is the owner of the tick states.
class ToggleListTest : public ::testing::Test {
protected:
    void SetUp() override {
        form.reset(new TForm(nullptr));
        form->SetClientWidth(200);
        form->SetClientHeight(130);
        list = new TCountingToggleList(form.get());
        list->SetParent(form.get());
        list->SetBounds(8, 8, 160, 100);
        list->SetColor(kBack);
        list->Font()->SetColor(kFont);
        list->SetTickColor(kTick);
        for (const char* item : {"Alpha", "Beta", "Gamma", "Delta"}) list->Items()->Add(item);
        // The at() call throws for an index outside the four items instead of reading past the
        // vector.
        list->OnGetState = TGetStateEvent::FromFunction(
            [this](TObject*, int item, bool& state) { state = ticks.at(static_cast<std::size_t>(item)); });
        // Writing the state back matters: the next OnGetState reads it from ticks, so without it a
        // second toggle would ask for the same state again.
        list->OnSetState = TSetStateEvent::FromFunction([this](TObject*, int item, bool state) {
            sets.push_back({item, state});
            ticks.at(static_cast<std::size_t>(item)) = state;
        });
        list->OnKeyDown =
            TKeyEvent::FromFunction([this](TObject*, WORD& key, TShiftState) { keyDowns.push_back(key); });
    }

    void ShowForm() {
        form->Show();
        // ASSERT_TRUE leaves the function with a plain return, which is why this helper returns
        // void.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
        Settle();
    }
    // Delivers posted toggles and pending paints.
    static void Settle() {
        // Handling one event can post another, so the queue is emptied five times with 10 ms waits
        // in between, about 50 ms in all.
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QTest::qWait(10);
        }
    }
    // A QListWidget takes its mouse input and paints its items in the viewport, so clicks and
    // grabbed pixels use viewport coordinates.
    QWidget* Viewport() const { return static_cast<QListWidget*>(list->Widget())->viewport(); }
    void ClickAt(int x, int y) { QTest::mouseClick(Viewport(), Qt::LeftButton, {}, QPoint(x, y)); }
    // With the 19 pixel rows this is Top + 9, well inside the row and level with the box.
    int ItemMiddle(int item) const { return list->ItemRect(item).Top + list->ItemHeight() / 2; }
    QImage Grab() const { return Viewport()->grab().toImage(); }

    struct Set {
        int item;
        bool state;
        // Lets EXPECT_EQ compare whole vectors of calls, both their order and their number.
        friend bool operator==(const Set&, const Set&) = default;
    };

    std::unique_ptr<TForm> form;
    TCountingToggleList* list = nullptr;
    // Alternating states give each test both kinds: toggling item 1 must ask for true, toggling
    // item 2 for false.
    std::vector<bool> ticks{true, false, true, false};
    std::vector<Set> sets;
    std::vector<WORD> keyDowns;
};

// TColor keeps red in the lowest byte, while QRgb keeps it above green and blue, so the bytes are
// taken apart and put together again. For kBack, 0xE0FFFF, this gives red 255, green 255 and blue
// 224.
QRgb Rgb(TColor color) { return qRgb(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

TEST(ToggleList, NewInstance) {
    TToggleListBox list(nullptr);
    EXPECT_EQ(list.Style(), lbOwnerDrawFixed);
    EXPECT_TRUE(list.ShowTicks());
    EXPECT_EQ(list.TickColor(), list.Font()->Color());
    EXPECT_FALSE(list.OnGetState);
    EXPECT_FALSE(list.OnSetState);
    EXPECT_FALSE(list.OnStateChanging);
}

// The system check mark is 13 x 13; the control cuts one column off it.
TEST(ToggleList, GeometryOfAThirteenPixelCheckMark) {
    TToggleListBox list(nullptr);
    // Starting from -1 exposes an output parameter that get_box_size leaves unwritten.
    int x = -1, y = -1, w = -1, h = -1;
    list.get_box_size(x, y, w, h);
    // 19 is the 13 pixel box with the margin of 3 above and below it.
    EXPECT_EQ(list.ItemHeight(), 19);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 3);
    EXPECT_EQ(w, 13);
    EXPECT_EQ(h, 13);
}

TEST_F(ToggleListTest, AnAllowedToggleTellsTheOwnerAndRepaintsTheItem) {
    ShowForm();
    std::vector<Set> asked;
    list->OnStateChanging = TStateChangingEvent::FromFunction([&](TObject*, int item, bool state, bool& allow) {
        // The flag arrives as true, so a handler that does not touch it lets the toggle through.
        // The state passed is the one being asked for, not the current one: item 1 is unticked,
        // hence true.
        EXPECT_TRUE(allow);
        asked.push_back({item, state});
    });
    // Showing the form has already painted the items, so the counts are cleared before the toggle.
    list->draws.clear();
    // Perform runs the toggle before it returns, so asked and sets can be checked at once. The
    // repaint is only delivered by Settle.
    EXPECT_EQ(list->Perform(UM_TOGGLEITEM, 1, 0), 1);
    EXPECT_EQ(asked, (std::vector<Set>{{1, true}}));
    EXPECT_EQ(sets, (std::vector<Set>{{1, true}}));
    Settle();
    EXPECT_GE(list->draws[1], 1);
}

TEST_F(ToggleListTest, ARefusedToggleChangesAndRepaintsNothing) {
    ShowForm();
    list->OnStateChanging = TStateChangingEvent::FromFunction([](TObject*, int, bool, bool& allow) { allow = false; });
    list->draws.clear();
    EXPECT_EQ(list->Perform(UM_TOGGLEITEM, 1, 0), 0);
    Settle();
    EXPECT_TRUE(sets.empty());
    EXPECT_EQ(ticks[1], false);
    EXPECT_TRUE(list->draws.empty());
}

TEST_F(ToggleListTest, WithoutOnSetStateNothingChanges) {
    ShowForm();
    list->OnSetState = nullptr;
    bool asked = false;
    list->OnStateChanging = TStateChangingEvent::FromFunction([&](TObject*, int, bool, bool&) { asked = true; });
    // The result starts at 77 because a handled toggle answers 1 or 0. Finding 77 afterwards shows
    // that the handler left the result alone.
    TMessage message{UM_TOGGLEITEM, 0, 0, 77};
    list->Dispatch(message);
    EXPECT_EQ(message.Result, 77);  // not set
    // A click on the box and the Space key are tried as well, since both would otherwise lead to a
    // toggle.
    ClickAt(9, ItemMiddle(2));
    list->SetItemIndex(3);
    QTest::keyClick(list->Widget(), Qt::Key_Space);
    Settle();
    EXPECT_FALSE(asked);
    EXPECT_EQ(ticks, (std::vector<bool>{true, false, true, false}));
}

TEST_F(ToggleListTest, WithoutOnGetStateEveryToggleAsksForTicked) {
    ShowForm();
    list->OnGetState = nullptr;
    list->Perform(UM_TOGGLEITEM, 0, 0);
    list->Perform(UM_TOGGLEITEM, 0, 0);
    // Without the event an item counts as unticked, so its opposite is true each time. With the
    // event, item 0 starts ticked and the two calls would be false and then true.
    EXPECT_EQ(sets, (std::vector<Set>{{0, true}, {0, true}}));
}

// The box spans x = 3 to 16; only presses strictly between its left edge and
// x + w toggle, and only on an item.
TEST_F(ToggleListTest, ClicksToggleOnTheBoxAndOnlySelectElsewhere) {
    struct Case {
        const char* name;
        int x;
        int item;  // the item row pressed; -1: below the last item
        bool toggles;
    };
    const Case cases[] = {
        {"inside the box", 9, 1, true},
        {"first column after the left edge", 4, 2, true},
        {"last column before x + w", 15, 3, true},
        {"on the left edge", 3, 1, false},
        {"at x + w", 16, 1, false},
        {"on the text", 40, 2, false},
        {"below the last item", 9, -1, false},
    };
    ShowForm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sets.clear();
        // Clearing the selection first means that a row found selected below was selected by this
        // click.
        list->ClearSelection();
        // Four rows of 19 pixels end at 76, so 5 pixels further down is still inside the list,
        // which is 100 high, but on no item.
        const int y = c.item >= 0 ? ItemMiddle(c.item) : list->ItemRect(3).Bottom + 5;
        // A copy, because OnSetState changes ticks during the click and the expected value is the
        // opposite of the old state.
        const std::vector<bool> before = ticks;
        ClickAt(c.x, y);
        Settle();
        if (c.toggles) {
            ASSERT_EQ(sets.size(), 1u);
            EXPECT_EQ(sets[0], (Set{c.item, !before[static_cast<std::size_t>(c.item)]}));
        } else {
            EXPECT_TRUE(sets.empty());
        }
        // Selection is checked for toggling and non-toggling presses alike: a press on the box
        // also selects its row.
        if (c.item >= 0) {
            EXPECT_TRUE(list->Selected(c.item));
            EXPECT_EQ(list->ItemIndex(), c.item);
        }
    }
}

TEST_F(ToggleListTest, SpaceTogglesTheCurrentItemOrGoesToTheKeyEvent) {
    ShowForm();
    list->SetFocus();
    list->SetItemIndex(2);
    QTest::keyClick(list->Widget(), Qt::Key_Space);
    Settle();
    EXPECT_EQ(sets, (std::vector<Set>{{2, false}}));
    // A Space that toggles is used up and does not reach OnKeyDown as well.
    EXPECT_TRUE(keyDowns.empty());

    sets.clear();
    // With no current item there is nothing to toggle, so the key has to go on to OnKeyDown.
    list->SetItemIndex(-1);
    ASSERT_EQ(list->ItemIndex(), -1);
    QTest::keyClick(list->Widget(), Qt::Key_Space);
    Settle();
    EXPECT_TRUE(sets.empty());
    EXPECT_EQ(keyDowns, std::vector<WORD>{VK_SPACE});

    keyDowns.clear();
    list->SetItemIndex(0);
    QTest::keyClick(list->Widget(), Qt::Key_Down);  // other keys always go there
    EXPECT_EQ(keyDowns, std::vector<WORD>{VK_DOWN});
}

TEST_F(ToggleListTest, WithoutTicksTheBoxAreaAndSpaceStillToggle) {
    list->SetShowTicks(false);
    ShowForm();
    // Column 9 lies where the box would be, although none is drawn.
    ClickAt(9, ItemMiddle(1));
    Settle();
    list->SetItemIndex(3);
    QTest::keyClick(list->Widget(), Qt::Key_Space);
    Settle();
    // Items 1 and 3 both start unticked, so both calls carry true.
    EXPECT_EQ(sets, (std::vector<Set>{{1, true}, {3, true}}));
}

// A press on a selected item of a multiple-selection list that drags
// automatically starts a drag and neither selects nor toggles.
TEST_F(ToggleListTest, PressOnASelectedItemBeginsADragInstead) {
    list->SetMultiSelect(true);
    list->SetDragMode(dmAutomatic);
    ShowForm();
    list->SetSelected(1, true);
    // Two items are selected because an ordinary press would reduce the selection to the pressed
    // one. Both still being selected at the end shows that the press did not select.
    list->SetSelected(2, true);
    // The point lies inside the tick box, so it would toggle if the press were not taken for a
    // drag.
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, QPoint(9, ItemMiddle(1)));
    EXPECT_TRUE(list->Dragging());
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, QPoint(9, ItemMiddle(1)));
    Settle();
    EXPECT_TRUE(sets.empty());
    EXPECT_TRUE(list->Selected(1));
    EXPECT_TRUE(list->Selected(2));
}

// Columns of the first pixel that differs from the item's background, right
// of the tick box, in an item row.
int FirstInkColumn(const QImage& image, int top, int height, int from, QRgb background) {
    // Goes column by column, so the result is the leftmost differing column whatever row it is in.
    // Returns -1 if the row holds only background from the start column on.
    for (int x = from; x < image.width(); ++x)
        for (int y = top; y < top + height; ++y)
            if (image.pixel(x, y) != background) return x;
    return -1;
}

TEST_F(ToggleListTest, TickedAndUntickedBoxesInAGrabbedImage) {
    list->SetSelected(2, true);  // ticked and selected
    ShowForm();
    const QImage image = Grab();
    ASSERT_FALSE(image.isNull());
    const QRgb back = Rgb(kBack), font = Rgb(kFont), tick = Rgb(kTick);
    // Item 0 is ticked, item 1 unticked, and item 2 ticked and selected.
    for (int item : {0, 1, 2}) {
        SCOPED_TRACE(item);
        const int top = list->ItemRect(item).Top;
        // A 13 pixel box that starts at 3 has its last pixel at 3 + 13 - 1 = 15, in both
        // directions.
        const int left = 3, boxTop = top + 3, right = 15, bottom = top + 15;  // box corners, inclusive
        for (int i = 0; i <= 12; ++i) {
            EXPECT_EQ(image.pixel(left + i, boxTop), font) << "top edge " << i;
            EXPECT_EQ(image.pixel(left + i, bottom), font) << "bottom edge " << i;
            EXPECT_EQ(image.pixel(left, boxTop + i), font) << "left edge " << i;
            EXPECT_EQ(image.pixel(right, boxTop + i), font) << "right edge " << i;
        }
        // The inside is 11 by 11 pixels, columns 4 to 14. Each pixel must be exactly the tick or
        // the background colour, so blended edges would fail. This holds for the selected item
        // too: its box is filled with the list's colour, not the selection colour.
        int tickPixels = 0;
        for (int y = boxTop + 1; y < bottom; ++y)
            for (int x = left + 1; x < right; ++x) {
                const QRgb p = image.pixel(x, y);
                if (p == tick)
                    ++tickPixels;
                else
                    EXPECT_EQ(p, back) << x << "," << y;
            }
        if (ticks[static_cast<std::size_t>(item)]) {
            EXPECT_GE(tickPixels, 20);
            // The mark's first stroke starts at (3, 5) of the bitmap, drawn at the box's left + 1.
            EXPECT_EQ(image.pixel(left + 1 + 3, boxTop + 5), tick);
        } else {
            EXPECT_EQ(tickPixels, 0);
        }
    }
    // Item 2 is selected: around the box, the item is in the selection colour.
    const QRgb highlight = image.pixel(1, list->ItemRect(2).Top + 9);
    EXPECT_NE(highlight, back);
    EXPECT_EQ(image.pixel(1, list->ItemRect(1).Top + 9), back);
    // The text starts 3x + w = 22 pixels from the item's left edge.
    const int textLeft = FirstInkColumn(image, list->ItemRect(1).Top, 19, 17, back);
    // A letter may leave a blank column or two before its first ink, so a small range is accepted.
    EXPECT_GE(textLeft, 22);
    EXPECT_LE(textLeft, 24);
}

TEST_F(ToggleListTest, WithoutTicksNoBoxIsDrawnAndTheTextStartsAtTwo) {
    list->SetShowTicks(false);
    ShowForm();
    const QImage image = Grab();
    const QRgb back = Rgb(kBack);
    // Searches from column 0, so a box drawn by mistake at column 3 is not skipped.
    const int textLeft = FirstInkColumn(image, list->ItemRect(0).Top, 19, 0, back);
    EXPECT_GE(textLeft, 2);
    EXPECT_LE(textLeft, 4);
    // This would be the top left corner of the frame, which is drawn in the font colour.
    EXPECT_NE(image.pixel(3, list->ItemRect(1).Top + 3), Rgb(kFont));
}

}  // namespace
