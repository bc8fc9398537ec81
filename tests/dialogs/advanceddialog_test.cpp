// The advanced settings dialog, driven through its controls and handlers
// offscreen; message boxes are answered by the application's responder.
#include "dialogs/advanceddialog.h"

#include <gtest/gtest.h>

#include <QListWidget>

#include <functional>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<int, int>>;  // mode, id

// One message box as the responder received it. Tests check the flags too, because they tell a
// warning from an information or error box.
struct SeenBox {
    std::string text;
    std::string caption;
    UINT flags;
};

// The exact item text of the pairs (1, 1) to (5, 5), with a tab between mode and ID. AtoE below
// holds the same pairs in the form in which they are stored.
const std::string A = "Mode 1\tID 1";
const std::string B = "Mode 2\tID 2";
const std::string C = "Mode 3\tID 3";
const std::string D = "Mode 4\tID 4";
const std::string E = "Mode 5\tID 5";
const Pairs AtoE = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};

// Writes one slot of the block for each pair without checking a limit, so callers must pass no
// more than the 16 pairs it holds. The count is set from the vector, and the remaining fields keep
// their defaults.
TQ5::CONFIG ConfigWith(const Pairs& pairs) {
    TQ5::CONFIG config = TQ5::DefaultConfig;
    config.num_beacon_aliases = static_cast<std::uint8_t>(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i)
        config.aliases[i] = {static_cast<std::uint8_t>(pairs[i].first), static_cast<std::uint8_t>(pairs[i].second)};
    return config;
}

class AdvancedDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the dialog is created, so that a box is recorded from the start and
        // answered at once with IDOK instead of waiting for a user.
        Application->SetMessageBoxResponder([this](const std::string& text, const std::string& caption, UINT flags) {
            boxes.push_back({text, caption, flags});
            return IDOK;
        });
        dlg = std::make_unique<TAdvancedDialog>(nullptr);
    }

    void TearDown() override {
        // The dialog goes first and the responder last, so a box raised while the dialog closes
        // would still be answered. The responder captures this fixture and must not outlive it.
        dlg->Hide();
        dlg.reset();
        Application->SetMessageBoxResponder(nullptr);
    }

    // Loads the pairs and shows the dialog (not modally), as its show lists them.
    void ShowWith(const Pairs& pairs) {
        // Has to come before Show, which fills the list box from the pairs loaded here.
        dlg->LoadAliases(ConfigWith(pairs));
        dlg->Show();
    }

    // Reads the dialog's pair list, not the list box. The two differ while the user is editing,
    // and the tests for ending a showing depend on that difference.
    Pairs Stored() const {
        Pairs pairs;
        for (int i = 0; i < dlg->AliasCount(); ++i) pairs.emplace_back(dlg->GetAlias(i).mode, dlg->GetAlias(i).id);
        return pairs;
    }

    std::vector<std::string> Items() const { return dlg->AliasList->Items()->ToVector(); }

    // Returns the indexes in ascending order, so tests can compare them with a plain list.
    std::vector<int> Selection() const {
        std::vector<int> selected;
        for (int i = 0; i < dlg->AliasList->Items()->Count(); ++i)
            if (dlg->AliasList->Selected(i)) selected.push_back(i);
        return selected;
    }

    // Replaces the selection from code. This alone does not update the buttons: a test that needs
    // their state must also send LBN_SELCHANGE or run a handler that updates them.
    void Select(const std::vector<int>& indexes) {
        dlg->AliasList->ClearSelection();
        for (int i : indexes) dlg->AliasList->SetSelected(i, true);
    }

    // Fills the controls and clicks the button, as a user would. The mode serves directly as the
    // index in the combo box, and -1 stands for no mode chosen.
    void Add(int mode, const std::string& id) {
        dlg->ModeCombo->SetItemIndex(mode);
        dlg->IdEdit->SetText(id);
        dlg->AddBtn->Click();
    }

    // Shows the dialog modally; `inside` runs from within its modal loop and
    // is expected to end the showing.
    TModalResult ShowModalAnd(const std::function<void()>& inside) {
        // ShowModal does not return until the dialog ends, so the test's steps are run by a timer
        // that fires inside the modal loop.
        TTimer timer(nullptr);
        bool ranModally = false;
        timer.SetInterval(1);
        timer.OnTimer = TNotifyEvent::FromFunction([&](TObject*) {
            // Switched off first, so that events processed during the steps cannot start them a
            // second time.
            timer.SetEnabled(false);
            ranModally = dlg->Modal();
            inside();
            // If the steps failed to end the showing, mrAbort ends it. None of the tests expects
            // that result, so the mistake appears as a failed comparison.
            if (dlg->Modal() && dlg->ModalResult() == mrNone) dlg->SetModalResult(mrAbort);  // never hang
        });
        timer.SetEnabled(true);
        const TModalResult result = dlg->ShowModal();
        // Fails if the timer never fired or the dialog was not modal when it did; without this the
        // steps might be skipped unnoticed.
        EXPECT_TRUE(ranModally);
        return result;
    }

    std::unique_ptr<TAdvancedDialog> dlg;
    std::vector<SeenBox> boxes;
};

// ---------------------------------------------------------------------------
// The arrow glyphs

TEST_F(AdvancedDialogTest, ArrowGlyphsHaveAnEnabledAndADisabledImage) {
    struct Arrow {
        const char* name;
        TBitBtn* button;
        // Rows within the glyph. The two arrows are mirrored: the tip of the up arrow is in row 2
        // and its shaft ends in row 11, and the down arrow has them the other way round.
        int tipY, shaftY;
    };
    const Arrow arrows[] = {{"UpBtn", dlg->UpBtn, 2, 11}, {"DownBtn", dlg->DownBtn, 11, 2}};
    for (const Arrow& a : arrows) {
        SCOPED_TRACE(a.name);
        TBitmap* glyph = a.button->Glyph();
        EXPECT_EQ(a.button->NumGlyphs(), 2);
        ASSERT_EQ(glyph->Width(), 32);
        ASSERT_EQ(glyph->Height(), 14);
        TCanvas* canvas = glyph->Canvas();
        // The bottom left pixel of a bitmap button's glyph gives its transparent colour, here at
        // row 13 of a glyph 14 high.
        const std::int32_t transparent = ColorToRGB(canvas->Pixels(0, 13));
        for (int image = 0; image < 2; ++image) {
            const std::int32_t ink = ColorToRGB(image == 0 ? clBlack : clGray);
            // The glyph is 32 wide and holds two images of 16, so the enabled one starts at column
            // 0 and the disabled one at column 16.
            const int x = image * 16;
            EXPECT_EQ(ColorToRGB(canvas->Pixels(x + 7, a.tipY)), ink);  // the tip
            EXPECT_EQ(ColorToRGB(canvas->Pixels(x + 6, a.tipY)), transparent);
            EXPECT_EQ(ColorToRGB(canvas->Pixels(x + 7, a.shaftY)), ink);  // the end of the shaft
            EXPECT_EQ(ColorToRGB(canvas->Pixels(x + 5, a.shaftY)), transparent);
        }
        // An ink equal to the transparent colour would make that image disappear when it is drawn.
        EXPECT_NE(transparent, ColorToRGB(clBlack));
        EXPECT_NE(transparent, ColorToRGB(clGray));
    }
}

// ---------------------------------------------------------------------------
// Showing

TEST_F(AdvancedDialogTest, ShowListsThePairsWithNothingSelected) {
    // Set before the showing, so the last checks can tell whether Show resets these two boxes.
    dlg->ModeCombo->SetItemIndex(4);
    dlg->IdEdit->SetText("12");
    ShowWith({{0, 99}, {14, 31}});
    EXPECT_EQ(Items(), (std::vector<std::string>{"Mode 0\tID 99", "Mode 14\tID 31"}));
    EXPECT_TRUE(Selection().empty());
    EXPECT_TRUE(dlg->AddBtn->Enabled());
    EXPECT_FALSE(dlg->DeleteBtn->Enabled());
    EXPECT_FALSE(dlg->UpBtn->Enabled());
    EXPECT_FALSE(dlg->DownBtn->Enabled());
    // What the user left in the mode and ID boxes stays there.
    EXPECT_EQ(dlg->ModeCombo->ItemIndex(), 4);
    EXPECT_EQ(dlg->IdEdit->Text(), "12");
}

TEST_F(AdvancedDialogTest, ShowWithSixteenPairsDisablesAdd) {
    Pairs full;
    // The IDs 0 to 15 keep the sixteen pairs distinct, as they would be if they had been added by
    // hand.
    for (int i = 0; i < 16; ++i) full.emplace_back(0, i);
    ShowWith(full);
    EXPECT_FALSE(dlg->AddBtn->Enabled());
}

// ---------------------------------------------------------------------------
// Add: the ID range of the mode

struct RangeCase {
    int mode;
    const char* id;
    const char* refusal;  // null: accepted
};

// GoogleTest finds this function by the argument's type and uses it to describe the case in a
// failure message. Without it the struct would be printed as raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << "mode " << c.mode << ", id \"" << c.id << '"'; }

class AddRangeTest : public AdvancedDialogTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(AddRangeTest, IdIsCheckedAgainstTheModesRange) {
    const RangeCase& c = GetParam();
    ShowWith({});
    // The focus is placed on the button first, so finding it on the ID box after a refusal proves
    // that the handler moved it there.
    dlg->AddBtn->SetFocus();
    Add(c.mode, c.id);
    if (!c.refusal) {
        EXPECT_TRUE(boxes.empty());
        // The expected text is built from the number, not from the typed string, because the list
        // shows the ID as converted.
        EXPECT_EQ(Items(), std::vector<std::string>{Format("Mode %d\tID %d", c.mode, StrToInt(c.id))});
        return;
    }
    EXPECT_TRUE(Items().empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.refusal);
    EXPECT_EQ(boxes[0].caption, "Advanced Settings");
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONWARNING);
    EXPECT_EQ(dlg->ActiveControl(), dlg->IdEdit);
}

// The cases lie on both sides of each limit: 31 and 32 for mode 14, 99 and 100 for mode 13. Modes
// 14 and 15 take IDs up to 31, while modes 0 and 13 take them up to 99.
INSTANTIATE_TEST_SUITE_P(
    Modes, AddRangeTest,
    ::testing::Values(RangeCase{14, "32", "The id must be in the range 0 to 31."}, RangeCase{14, "31", nullptr},
                      RangeCase{15, "0", nullptr}, RangeCase{15, "99", "The id must be in the range 0 to 31."},
                      RangeCase{13, "99", nullptr}, RangeCase{13, "100", "The id must be in the range 0 to 99."},
                      RangeCase{0, "0", nullptr}, RangeCase{0, "9999", "The id must be in the range 0 to 99."},
                      // Only pasting gets a sign in; negative is out of range.
                      RangeCase{0, "-1", "The id must be in the range 0 to 99."},
                      RangeCase{14, "-1", "The id must be in the range 0 to 31."}),
    [](const ::testing::TestParamInfo<RangeCase>& info) {
        const std::string id = info.param.id;
        // Test names may not contain a minus sign, so mode 0 with "-1" becomes Mode0IdMinus1. The
        // temporary string behind c_str() lives until the whole expression has been evaluated,
        // which is long enough for Format.
        return Format("Mode%dId%s", info.param.mode, id[0] == '-' ? ("Minus" + id.substr(1)).c_str() : id.c_str());
    });

// ---------------------------------------------------------------------------
// Add: missing input

struct MissingCase {
    const char* name;
    int mode;
    const char* id;
    const char* message;
    bool focusOnMode;  // else on the ID box
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class AddMissingTest : public AdvancedDialogTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(AddMissingTest, AsksForTheMissingInputAndFocusesIt) {
    const MissingCase& c = GetParam();
    // The list starts with one pair, so the check below shows that a refused add leaves existing
    // items as they were.
    ShowWith({{1, 1}});
    dlg->AddBtn->SetFocus();
    Add(c.mode, c.id);
    EXPECT_EQ(Items(), std::vector<std::string>{A});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_EQ(boxes[0].caption, "Advanced Settings");
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONWARNING);
    // The cast gives both branches the common type TWinControl*. Without it the conditional would
    // have two unrelated pointer types.
    EXPECT_EQ(dlg->ActiveControl(), c.focusOnMode ? static_cast<TWinControl*>(dlg->ModeCombo) : dlg->IdEdit);
}

// The case with neither input fixes the order of the checks: the mode is asked for first, and only
// one box appears.
INSTANTIATE_TEST_SUITE_P(Inputs, AddMissingTest,
                         ::testing::Values(MissingCase{"NoMode", -1, "5", "Select a mode and try again.", true},
                                           MissingCase{"NoModeNoId", -1, "", "Select a mode and try again.", true},
                                           MissingCase{"NoId", 3, "", "Enter an id and try again.", false}),
                         [](const ::testing::TestParamInfo<MissingCase>& info) { return info.param.name; });

TEST_F(AdvancedDialogTest, IdThatIsNoNumberGoesToTheDefaultErrorDisplay) {
    ShowWith({{1, 1}});
    dlg->ModeCombo->SetItemIndex(2);
    dlg->IdEdit->SetText("1x");  // pasted
    // The text cannot be converted to a number, and the error leaves the click handler. Guarded
    // stands where the message loop would otherwise pass such an error on to the application.
    Guarded(dlg->AddBtn, [this] { dlg->AddBtn->Click(); });
    EXPECT_EQ(Items(), std::vector<std::string>{A});
    ASSERT_EQ(boxes.size(), 1u);
    // Only the offending text is looked for, so the test does not depend on the wording of the
    // conversion error.
    EXPECT_NE(boxes[0].text.find("1x"), std::string::npos);
    // The application's title and the stop icon tell this box from the dialog's own warnings,
    // which are headed "Advanced Settings".
    EXPECT_EQ(boxes[0].caption, Application->Title());
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONSTOP);
}

// ---------------------------------------------------------------------------
// Add: duplicates and placement

TEST_F(AdvancedDialogTest, DuplicatePairIsRefusedWhateverTheDigits) {
    ShowWith({{3, 7}});
    dlg->IdEdit->SetFocus();
    // "007" converts to 7, so the comparison has to be made on numbers; a comparison of texts
    // would let the pair in twice.
    Add(3, "007");
    EXPECT_EQ(Items(), std::vector<std::string>{"Mode 3\tID 7"});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The Mode/ID pair is already in the list");
    EXPECT_EQ(boxes[0].caption, "Advanced Settings");
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(dlg->ActiveControl(), dlg->IdEdit);
}

TEST_F(AdvancedDialogTest, SameIdWithAnotherModeIsNoDuplicate) {
    ShowWith({{3, 7}});
    // A pair is a duplicate only if both parts match. Here the ID is the same and the mode is not.
    Add(4, "007");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Items(), (std::vector<std::string>{"Mode 3\tID 7", "Mode 4\tID 7"}));
}

TEST_F(AdvancedDialogTest, AddAppendsWhenNothingIsSelected) {
    ShowWith({{1, 1}, {2, 2}});
    Add(15, "31");
    EXPECT_EQ(Items(), (std::vector<std::string>{A, B, "Mode 15\tID 31"}));
    // The appended item is not selected, so a further add would be appended as well.
    EXPECT_TRUE(Selection().empty());
}

TEST_F(AdvancedDialogTest, AddInsertsBeforeTheFirstSelectedItem) {
    ShowWith(AtoE);
    // C and E are selected. The new pair takes index 2, which pushes C to 3, D to 4 and E to 5.
    Select({2, 4});
    Add(9, "9");
    EXPECT_EQ(Items(), (std::vector<std::string>{A, B, "Mode 9\tID 9", C, D, E}));
    // The selection stays with its items; the new one is not selected.
    EXPECT_EQ(Selection(), (std::vector<int>{3, 5}));
    EXPECT_TRUE(dlg->DeleteBtn->Enabled());
    // Up is possible because the first selected index is 3, not 0. Down is not, because E is the
    // last item.
    EXPECT_TRUE(dlg->UpBtn->Enabled());
    EXPECT_FALSE(dlg->DownBtn->Enabled());
}

TEST_F(AdvancedDialogTest, SixteenthAddDisablesAddAndDeleteEnablesItAgain) {
    Pairs fifteen;
    // Fifteen pairs leave exactly one place, and all of them use mode 1, so the pair with mode 2
    // added below cannot be refused as a duplicate.
    for (int i = 0; i < 15; ++i) fifteen.emplace_back(1, i);
    ShowWith(fifteen);
    ASSERT_TRUE(dlg->AddBtn->Enabled());
    Add(2, "0");
    EXPECT_EQ(Items().size(), 16u);
    EXPECT_FALSE(dlg->AddBtn->Enabled());

    // Should the handler still be reached, the list stays at 16.
    dlg->AddBtnClick(dlg->AddBtn);
    EXPECT_EQ(Items().size(), 16u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No more Mode/ID pairs may be added");
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONINFORMATION);

    // Removing a single item is enough to get below the limit of 16 and make Add available again.
    Select({7});
    dlg->DeleteBtn->Click();
    EXPECT_EQ(Items().size(), 15u);
    EXPECT_TRUE(dlg->AddBtn->Enabled());
}

// ---------------------------------------------------------------------------
// Delete

TEST_F(AdvancedDialogTest, DeleteRemovesEverySelectedItem) {
    ShowWith({{1, 1}, {2, 2}, {3, 3}});
    // The selected items have an unselected one between them, so deleting a whole range from first
    // to last would wrongly take B too.
    Select({0, 2});
    dlg->DeleteBtn->Click();
    EXPECT_EQ(Items(), std::vector<std::string>{B});
    EXPECT_TRUE(Selection().empty());
    EXPECT_TRUE(dlg->AddBtn->Enabled());
    EXPECT_FALSE(dlg->DeleteBtn->Enabled());
    EXPECT_FALSE(dlg->UpBtn->Enabled());
    EXPECT_FALSE(dlg->DownBtn->Enabled());
}

TEST_F(AdvancedDialogTest, DeleteOfAdjacentItemsRemovesThemAll) {
    ShowWith(AtoE);
    // Neighbours are the hard case. After index 1 is deleted, C slides from 2 to 1, and a loop
    // that simply went on to index 2 would pass over it.
    Select({1, 2, 3});
    dlg->DeleteBtn->Click();
    EXPECT_EQ(Items(), (std::vector<std::string>{A, E}));
}

// ---------------------------------------------------------------------------
// Up and Down move the block from the first to the last selected item

struct MoveCase {
    const char* name;
    // Indexes into the list A to E before the move; selectedAfter holds the indexes afterwards.
    std::vector<int> selected;
    bool up;
    std::vector<std::string> items;
    std::vector<int> selectedAfter;
    std::optional<bool> upEnabled, downEnabled;  // unset: the handler did nothing
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MoveTest : public AdvancedDialogTest, public ::testing::WithParamInterface<MoveCase> {};

// The block runs from the first to the last selected item, including unselected ones in between.
// Moving it by one place means taking the item next to it to the block's other end. With B and D
// selected, Up takes A from the front and puts it after D, which gives B, C, D, A, E. C moves
// along unselected, and the selection goes from 1 and 3 to 0 and 2.
TEST_P(MoveTest, MovesTheNeighbourToTheOtherEndOfTheBlock) {
    const MoveCase& c = GetParam();
    ShowWith(AtoE);
    Select(c.selected);
    if (c.up)
        dlg->UpBtn->Click();
    else
        dlg->DownBtn->Click();
    EXPECT_EQ(Items(), c.items);
    EXPECT_EQ(Selection(), c.selectedAfter);
    // When the handler did nothing, the buttons are not checked, because Select alone does not
    // bring them up to date.
    if (c.upEnabled) {
        EXPECT_EQ(dlg->UpBtn->Enabled(), *c.upEnabled);
    }
    if (c.downEnabled) {
        EXPECT_EQ(dlg->DownBtn->Enabled(), *c.downEnabled);
    }
}

// A block that already touches the end it is moved towards stays where it is, as UpFirst and
// DownLast show; so does the list when nothing is selected. UpOne and DownTwo stop short of both
// ends, so both buttons stay enabled.
INSTANTIATE_TEST_SUITE_P(Blocks, MoveTest,
                         ::testing::Values(MoveCase{"UpBAndD", {1, 3}, true, {B, C, D, A, E}, {0, 2}, false, true},
                                           MoveCase{"DownBAndD", {1, 3}, false, {A, E, B, C, D}, {2, 4}, true, false},
                                           MoveCase{"UpOne", {2}, true, {A, C, B, D, E}, {1}, true, true},
                                           MoveCase{"DownTwo", {0, 1}, false, {C, A, B, D, E}, {1, 2}, true, true},
                                           MoveCase{"UpFirst", {0, 2}, true, {A, B, C, D, E}, {0, 2}, {}, {}},
                                           MoveCase{"DownLast", {2, 4}, false, {A, B, C, D, E}, {2, 4}, {}, {}},
                                           MoveCase{"UpNothing", {}, true, {A, B, C, D, E}, {}, {}, {}},
                                           MoveCase{"DownNothing", {}, false, {A, B, C, D, E}, {}, {}, {}}),
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Selection changes and presses on the list

TEST_F(AdvancedDialogTest, SelectionChangeMessageFromTheListAppliesTheRule) {
    ShowWith({{1, 1}, {2, 2}, {3, 3}});
    Select({1});
    // The notification code is in the high word. The low word, the control's ID, is left at 0, so
    // the dialog has to recognise the list by the window handle in the second parameter.
    const WPARAM selChange = MAKEWPARAM(0, LBN_SELCHANGE);

    // Another control's notification, or another notification, changes nothing.
    SendMessageA(dlg->Handle(), WM_COMMAND, selChange, reinterpret_cast<LPARAM>(dlg->IdEdit->Handle()));
    SendMessageA(dlg->Handle(), WM_COMMAND, MAKEWPARAM(0, LBN_DBLCLK),
                 reinterpret_cast<LPARAM>(dlg->AliasList->Handle()));
    // Also shows that selecting from code did not update the buttons; only the next message does.
    EXPECT_FALSE(dlg->DeleteBtn->Enabled());

    SendMessageA(dlg->Handle(), WM_COMMAND, selChange, reinterpret_cast<LPARAM>(dlg->AliasList->Handle()));
    EXPECT_TRUE(dlg->DeleteBtn->Enabled());
    EXPECT_TRUE(dlg->UpBtn->Enabled());
    EXPECT_TRUE(dlg->DownBtn->Enabled());

    // The last item is selected now, so the same message must turn Down off and leave Up on.
    Select({2});
    SendMessageA(dlg->Handle(), WM_COMMAND, selChange, reinterpret_cast<LPARAM>(dlg->AliasList->Handle()));
    EXPECT_TRUE(dlg->UpBtn->Enabled());
    EXPECT_FALSE(dlg->DownBtn->Enabled());
}

TEST_F(AdvancedDialogTest, UsersSelectionReachesTheButtons) {
    ShowWith({{1, 1}, {2, 2}, {3, 3}});
    auto* list = static_cast<QListWidget*>(dlg->AliasList->Widget());
    // The selection is changed on the Qt widget, as a user's click would do it. No message is sent
    // by hand, so the change has to find its own way to the button rule.
    list->item(0)->setSelected(true);
    EXPECT_TRUE(dlg->DeleteBtn->Enabled());
    // Item 0 is already at the top, so only Down and Delete are possible.
    EXPECT_FALSE(dlg->UpBtn->Enabled());
    EXPECT_TRUE(dlg->DownBtn->Enabled());
    list->item(0)->setSelected(false);
    EXPECT_FALSE(dlg->DeleteBtn->Enabled());
    EXPECT_FALSE(dlg->DownBtn->Enabled());
}

struct PressCase {
    const char* name;
    UINT message;
    // The key state that goes with the message, so a case can hold Shift and Ctrl during the
    // press.
    WPARAM keys;
    bool onItem;
};

void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class PressTest : public AdvancedDialogTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(PressTest, PressOnEmptySpaceClearsTheSelection) {
    const PressCase& c = GetParam();
    ShowWith({{1, 1}, {2, 2}, {3, 3}});
    Select({0, 2});
    // Turns the buttons on first; otherwise finding them disabled at the end would prove nothing.
    SendMessageA(dlg->Handle(), WM_COMMAND, MAKEWPARAM(0, LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(dlg->AliasList->Handle()));
    ASSERT_TRUE(dlg->DeleteBtn->Enabled());

    const TRect item = dlg->AliasList->ItemRect(2);
    // Either the middle of the last item or 20 pixels below it. The check that follows makes sure
    // that the point is still inside the list, where the press counts as one on empty space.
    const int y = c.onItem ? (item.Top + item.Bottom) / 2 : item.Bottom + 20;
    ASSERT_LT(y, dlg->AliasList->ClientHeight());
    // The position is packed with x in the low word and y in the high word.
    dlg->AliasList->Perform(c.message, c.keys, MAKELPARAM(10, static_cast<WORD>(y)));

    if (c.onItem) {
        // On an item the test asks only that the selection is not emptied, not which items remain
        // selected.
        EXPECT_FALSE(Selection().empty());
        return;
    }
    EXPECT_TRUE(Selection().empty());
    EXPECT_FALSE(dlg->DeleteBtn->Enabled());
    EXPECT_FALSE(dlg->UpBtn->Enabled());
    EXPECT_FALSE(dlg->DownBtn->Enabled());
}

// All three mouse buttons clear the selection on empty space, and holding Shift and Ctrl with the
// right one does not prevent it.
INSTANTIATE_TEST_SUITE_P(Buttons, PressTest,
                         ::testing::Values(PressCase{"Left", WM_LBUTTONDOWN, MK_LBUTTON, false},
                                           PressCase{"Right", WM_RBUTTONDOWN, MK_RBUTTON, false},
                                           PressCase{"Middle", WM_MBUTTONDOWN, MK_MBUTTON, false},
                                           PressCase{"ShiftCtrlRight", WM_RBUTTONDOWN,
                                                     MK_RBUTTON | MK_SHIFT | MK_CONTROL, false},
                                           PressCase{"RightOnItem", WM_RBUTTONDOWN, MK_RBUTTON, true}),
                         [](const ::testing::TestParamInfo<PressCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Ending a showing

struct EndCase {
    const char* name;
    // Takes the dialog as an argument, because the cases are created when the tests are
    // registered, before the fixture has made a dialog.
    std::function<void(TAdvancedDialog&)> end;
    TModalResult result;
    bool keepsEdits;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndTest : public AdvancedDialogTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndTest, OkKeepsTheEditsAndEverythingElseDropsThem) {
    const EndCase& c = GetParam();
    // Only loaded, not shown, since ShowModal does the showing.
    dlg->LoadAliases(ConfigWith({{1, 1}, {2, 2}, {3, 3}}));
    const TModalResult result = ShowModalAnd([&] {
        // B stays selected when it moves up to index 0, so the added pair goes in front of it. The
        // list is then the new pair, B, A, C, which puts C at index 3 for the delete.
        Select({1});
        dlg->UpBtn->Click();  // B, A, C
        Add(14, "31");        // inserted before B
        Select({3});
        dlg->DeleteBtn->Click();  // C gone
        c.end(*dlg);
    });
    EXPECT_EQ(result, c.result);
    const Pairs before = {{1, 1}, {2, 2}, {3, 3}};
    const Pairs edited = {{14, 31}, {2, 2}, {1, 1}};
    // The edits were made in the list box only. OK copies them to the pair list, and the other
    // ways out leave that list as it was loaded.
    EXPECT_EQ(Stored(), c.keepsEdits ? edited : before);

    // The next showing starts from the pair list.
    std::vector<std::string> listed;
    // The items are copied inside the modal loop, while the list is showing. Cancel then ends this
    // second showing without storing anything.
    ShowModalAnd([&] {
        listed = Items();
        dlg->CancelBtn->Click();
    });
    EXPECT_EQ(listed,
              c.keepsEdits ? (std::vector<std::string>{"Mode 14\tID 31", B, A}) : (std::vector<std::string>{A, B, C}));
}

// Enter has to act like OK, while Esc and the close box have to act like Cancel, in their result
// as well as in what becomes of the edits.
INSTANTIATE_TEST_SUITE_P(
    Ways, EndTest,
    ::testing::Values(EndCase{"OkButton", [](TAdvancedDialog& d) { d.OKBtn->Click(); }, mrOk, true},
                      EndCase{"EnterKey", [](TAdvancedDialog& d) { d.DialogKey(VK_RETURN); }, mrOk, true},
                      EndCase{"CancelButton", [](TAdvancedDialog& d) { d.CancelBtn->Click(); }, mrCancel, false},
                      EndCase{"EscKey", [](TAdvancedDialog& d) { d.DialogKey(VK_ESCAPE); }, mrCancel, false},
                      EndCase{"CloseBox", [](TAdvancedDialog& d) { d.Close(); }, mrCancel, false}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST_F(AdvancedDialogTest, OkWithAnEmptyListEmptiesThePairList) {
    dlg->LoadAliases(ConfigWith({{1, 1}, {2, 2}}));
    const TModalResult result = ShowModalAnd([&] {
        // Deletes every pair, so OK has to store an empty list and must not take it for nothing to
        // store.
        Select({0, 1});
        dlg->DeleteBtn->Click();
        dlg->OKBtn->Click();
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(dlg->AliasCount(), 0);
}

// ---------------------------------------------------------------------------
// The pair list

struct LoadCase {
    const char* name;
    // Has the width of the count in the configuration block, so it can claim up to 255 pairs
    // although the block holds 16.
    std::uint8_t count;
    int loaded;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadTest : public AdvancedDialogTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, LoadTakesAtMostTheSixteenPairsOfTheBlock) {
    const LoadCase& c = GetParam();
    // Two pairs are loaded beforehand. In the case with count 0 they must be gone, which shows
    // that loading clears the list first.
    dlg->LoadAliases(ConfigWith({{7, 7}, {8, 8}}));  // replaced, never added to
    TQ5::CONFIG config = TQ5::DefaultConfig;
    // All sixteen slots are filled whatever the count says, from (0, 99) to (15, 84), so a wrong
    // slot or a swapped pair shows up. The last two have IDs above the 31 that Add allows for
    // modes 14 and 15: loading takes pairs as they are.
    for (int i = 0; i < 16; ++i) config.aliases[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(99 - i)};
    config.num_beacon_aliases = c.count;
    dlg->LoadAliases(config);
    // Stops the test on a wrong count, since the loop below reads that many pairs.
    ASSERT_EQ(dlg->AliasCount(), c.loaded);
    for (int i = 0; i < c.loaded; ++i) {
        EXPECT_EQ(dlg->GetAlias(i).mode, i);
        EXPECT_EQ(dlg->GetAlias(i).id, 99 - i);
    }
}

// 17, 0x80 and 0xFF are cut to 16. The value 0x80 also checks that the count is read as unsigned:
// as a signed byte it would be -128 and nothing would be loaded.
INSTANTIATE_TEST_SUITE_P(Counts, LoadTest,
                         ::testing::Values(LoadCase{"Zero", 0, 0}, LoadCase{"Three", 3, 3}, LoadCase{"Sixteen", 16, 16},
                                           LoadCase{"Seventeen", 17, 16}, LoadCase{"HighBitSet", 0x80, 16},
                                           LoadCase{"Max", 0xFF, 16}),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

TEST_F(AdvancedDialogTest, ClearAliasesEmptiesThePairList) {
    dlg->LoadAliases(ConfigWith({{1, 2}, {3, 4}}));
    dlg->ClearAliases();
    EXPECT_EQ(dlg->AliasCount(), 0);
}

TEST_F(AdvancedDialogTest, HelpAsksForTopic200) {
    std::vector<int> topics;
    // Records the topic and returns true to report the request as handled.
    Application->SetHelpResponder([&](const std::string&, int context) {
        topics.push_back(context);
        return true;
    });
    dlg->HelpBtn->Click();
    // The responder refers to the local vector, so it is removed before the test ends.
    Application->SetHelpResponder(nullptr);
    EXPECT_EQ(topics, std::vector<int>{200});
}

}  // namespace
