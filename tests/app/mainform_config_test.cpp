// Editing the configuration in the main window's controls, and the Get Config,
// Send Config and Device Info exchanges against the receiver model.
#include "tests/app/mainform_fixture.h"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <thread>

#include "platform/vcl/clipbrd.h"

namespace TQ5 {
// Has to be in TQ5: comparing two std::vector<BEACON> looks for the element's == by
// argument-dependent lookup, which does not search apptest. Static keeps it private to this source
// file.
static bool operator==(const BEACON& a, const BEACON& b) { return a.mode == b.mode && a.id == b.id; }
// Called by gtest when a comparison fails, in place of a raw byte dump. Without the casts an 8-bit
// 9 would print as a tab.
static void PrintTo(const BEACON& b, std::ostream* os) { *os << "{" << int(b.mode) << ", " << int(b.id) << "}"; }
}  // namespace TQ5

namespace apptest {
namespace {

// The combo's last item, after the modes 0 to 15. It reads "Any Mode", or "Advanced" while there
// are pairs, and goes into the block as mode 0xFF.
constexpr int kAnyItem = 16;

// Gives each test a form linked to the receiver model, with no block read yet: no mode is chosen
// and CurrentConfig is still the default. Handlers are run either through Click or by a direct
// call followed by Settle. The pairs live in AdvancedDialog, not in the form, so a test that needs
// them in both places loads both.
class ConfigTest : public MainFormTest {
protected:
    // The order matters: the base makes the form used here, and the simulated driver must be in
    // place before the link is opened. Clearing OnShow also lets tests call Show() later without
    // starting a connection.
    void SetUp() override {
        MainFormTest::SetUp();
        InstallSim();
        form->OnShow = nullptr;  // no connection cycle: the link is set up directly
        ConnectDirectly();
    }

    // Moves the focus away first, so that a later check of ActiveControl proves that the code
    // under test moved it.
    void FocusElsewhere() { form->CloseBtn->SetFocus(); }

    // As the user picks an item: the selection, then OnChange.
    void PickMode(int item) {
        // Setting the index from code does not stand for a user's choice by itself; the handler
        // that keeps the ID controls consistent is called by hand.
        form->ModeCombo->SetItemIndex(item);
        form->ModeComboChange(form->ModeCombo);
    }
    // A switched-output block with this mode item and ID text.
    void ChooseOutput(int item, const std::string& id) {
        // Starts from a known state: switched output, no pairs, controls enabled. Whatever an
        // earlier step left in the controls is gone.
        form->ConfigToControls(MakeConfig(0, 0, 0));
        PickMode(item);
        if (id.empty()) {
            form->AnyIdRadio->SetChecked(true);
        } else {
            // Radio first, then text, as a user would do it. The text is not checked here, so
            // values such as "1x" or "100" can be put in on purpose.
            form->SpecificIdRadio->SetChecked(true);
            form->SpecificIdEdit->SetText(id);
        }
    }
    // Runs a handler as the layer runs it for a click: inside its exception boundary.
    // The exchange it starts runs to its end.
    void Click(TControl* control) {
        // An exception thrown by a handler ends in the boundary's message box instead of failing
        // the test. Tests of text that is no number depend on this; a direct call of the handler
        // would let the exception out.
        Guarded(control, [control] { control->Click(); });
        Settle();
    }
    // Answers the advanced settings dialog once it is shown.
    static void AnswerAdvancedDialog(TModalResult result, std::vector<TQ5::BEACON> pairs = {}) {
        // Must be called before the step that opens the dialog: the answer is queued and runs
        // while the dialog is up. It captures by value because this function has returned by then.
        Later([result, pairs] {
            if (result == mrOk) {
                // Replaces the list, so an OK with no pairs means that the user deleted them all.
                // The lines are written as the dialog's list has them, for example "Mode 3", a
                // tab, "ID 4".
                AdvancedDialog->AliasList->Items()->Clear();
                for (const auto& p : pairs)
                    AdvancedDialog->AliasList->Items()->Add(Format("Mode %u\tID %u", p.mode, p.id));
                AdvancedDialog->OKBtn->Click();
            } else {
                // The pairs are ignored on Cancel.
                AdvancedDialog->CancelBtn->Click();
            }
        });
    }
    std::vector<TQ5::BEACON> DialogPairs() const {
        std::vector<TQ5::BEACON> pairs;
        for (int i = 0; i < AdvancedDialog->AliasCount(); ++i) pairs.push_back(AdvancedDialog->GetAlias(i));
        return pairs;
    }
    TQ5::CONFIG EePage() const {
        const auto bytes = ModelPage(sim::kPageEeConfig);
        TQ5::CONFIG config{};
        // A wrong size is reported but does not stop the copy, which takes the smaller of both
        // sizes and leaves the rest of the struct zero.
        EXPECT_EQ(bytes.size(), sizeof config);
        std::memcpy(&config, bytes.data(), std::min(bytes.size(), sizeof config));
        return config;
    }
    void ExpectBox(std::size_t index, const std::string& text, UINT flags) const {
        // An ASSERT in a helper leaves just the helper, so the calling test goes on. Callers that
        // also care about the number of boxes check it themselves.
        ASSERT_GT(boxes.size(), index);
        EXPECT_EQ(boxes[index].text, text);
        EXPECT_EQ(boxes[index].caption, kCaption);
        EXPECT_EQ(boxes[index].flags, flags);
    }
};

// --- ControlsToConfig -------------------------------------------------------

struct IdCase {
    // The combo's index, which equals the mode for 0 to 15.
    int item;
    const char* id;  // "" for Any ID
    bool valid;
    // What the block must hold; looked at just for valid rows, so refused ones carry zeros.
    std::uint8_t mode, outputId;
    const char* message;
};

// Runs the one test below for each row, with a newly set up form each time.
class IdLimitTest : public ConfigTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(IdLimitTest, ControlsGiveTheBlockOrTheMessage) {
    const auto& param = GetParam();
    ChooseOutput(param.item, param.id);
    // Choosing the specific ID moves the focus to the edit, so it is taken away again; otherwise
    // the ActiveControl check would pass without the code doing anything.
    FocusElsewhere();
    TQ5::CONFIG config{};
    // A marker: a valid block replaces it with 0, and a refused one must leave it as it is.
    config.can_beacon = 0x55;
    EXPECT_EQ(form->ControlsToConfig(config, true), param.valid);
    if (param.valid) {
        EXPECT_EQ(config.beacon_output_mode, param.mode);
        EXPECT_EQ(config.beacon_output_id, param.outputId);
        EXPECT_EQ(config.can_beacon, 0);
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        ExpectBox(0, param.message, MB_OK | MB_ICONWARNING);
        EXPECT_EQ(form->ActiveControl(), form->SpecificIdEdit);
        EXPECT_EQ(config.can_beacon, 0x55) << "nothing written";
    }
    // Without messages: the same answer, nothing shown.
    boxes.clear();
    // The same controls once more with messages off, which is how a caller can ask whether they
    // are valid without disturbing the user.
    TQ5::CONFIG quiet{};
    EXPECT_EQ(form->ControlsToConfig(quiet, false), param.valid);
    EXPECT_TRUE(boxes.empty());
}

// Both sides of each limit: modes 14 and 15 stop at ID 31, the others tried here at 99. "007" is
// read as 7, and "-1" is a number and so gets the range message. An empty ID means Any ID and
// gives 0xFF, as does the mode of item 16.
INSTANTIATE_TEST_SUITE_P(Limits, IdLimitTest,
                         ::testing::Values(IdCase{14, "31", true, 14, 31, ""},
                                           IdCase{14, "32", false, 0, 0, "The id must be in the range 0 to 31."},
                                           IdCase{15, "32", false, 0, 0, "The id must be in the range 0 to 31."},
                                           IdCase{13, "99", true, 13, 99, ""},
                                           IdCase{13, "100", false, 0, 0, "The id must be in the range 0 to 99."},
                                           IdCase{0, "007", true, 0, 7, ""},
                                           IdCase{3, "-1", false, 0, 0, "The id must be in the range 0 to 99."},
                                           IdCase{3, "", true, 3, 0xFF, ""},
                                           IdCase{kAnyItem, "", true, 0xFF, 0xFF, ""}));

TEST_F(ConfigTest, NoModeAndNoIdAskForThem) {
    // Nothing chosen yet, as before the first Get Config.
    TQ5::CONFIG config{};
    // The mode is asked for first, before any look at the ID.
    EXPECT_FALSE(form->ControlsToConfig(config, true));
    ExpectBox(0, "Select a mode and try again.", MB_OK | MB_ICONWARNING);
    EXPECT_EQ(form->ActiveControl(), form->ModeCombo);

    ChooseOutput(5, "");
    // ChooseOutput has chosen Any ID for the empty text; switching the radio afterwards gives the
    // state wanted here, a specific ID with nothing entered.
    form->SpecificIdRadio->SetChecked(true);
    FocusElsewhere();
    EXPECT_FALSE(form->ControlsToConfig(config, true));
    // Index 1, since the boxes add up over the test and the question for the mode was box 0.
    ExpectBox(1, "Enter an id and try again.", MB_OK | MB_ICONWARNING);
    EXPECT_EQ(form->ActiveControl(), form->SpecificIdEdit);
}

TEST_F(ConfigTest, PastedTextThatIsNoNumberEndsSendConfigWithTheDefaultDisplay) {
    // "1x" fails as a number, which is not the same as being out of range: the conversion's
    // exception leaves the handler and reaches the boundary in Click.
    ChooseOutput(3, "1x");
    Click(form->SetConfigBtn);
    ASSERT_EQ(boxes.size(), 1u);
    // The caption is the application's title and the icon is the stop sign, which sets this
    // display apart from the window's own warnings.
    EXPECT_EQ(boxes[0].caption, Application->Title());
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONSTOP);
    EXPECT_EQ(Status(), "");
}

// --- Keeping the controls consistent ----------------------------------------

TEST_F(ConfigTest, AnyModeSwitchesToAnyIdAndANumberedModeEnablesTheIdAgain) {
    ChooseOutput(4, "12");
    ASSERT_TRUE(form->SpecificIdRadio->Checked());

    // Any mode goes with any ID, so the 12 is dropped and the specific choice is locked.
    PickMode(kAnyItem);
    EXPECT_TRUE(form->AnyIdRadio->Checked());
    EXPECT_FALSE(form->SpecificIdRadio->Checked());
    EXPECT_EQ(form->SpecificIdEdit->Text(), "");
    EXPECT_FALSE(form->SpecificIdRadio->Enabled());
    EXPECT_FALSE(form->SpecificIdEdit->Enabled());

    PickMode(7);
    EXPECT_TRUE(form->SpecificIdRadio->Enabled());
    EXPECT_TRUE(form->SpecificIdEdit->Enabled());
    // Going back to a numbered mode unlocks the ID but does not bring the 12 back; Any ID stays
    // until the user changes it.
    EXPECT_TRUE(form->AnyIdRadio->Checked());
}

TEST_F(ConfigTest, ClicksOnTheIdControls) {
    ChooseOutput(2, "");
    form->SpecificIdEdit->SetText("9");
    // With both radios off, the check that follows can pass through the edit's click handler
    // alone.
    form->AnyIdRadio->SetChecked(false);
    form->SpecificIdRadio->SetChecked(false);

    form->SpecificIdEditClick(form->SpecificIdEdit);
    EXPECT_TRUE(form->SpecificIdRadio->Checked());

    form->AnyIdRadio->SetChecked(true);  // a click: its handler empties the ID
    EXPECT_EQ(form->SpecificIdEdit->Text(), "");
    EXPECT_FALSE(form->SpecificIdRadio->Checked());

    // Checking the radio from code runs its handler too, and that handler moves the focus to the
    // edit.
    form->SpecificIdRadio->SetChecked(true);
    EXPECT_EQ(form->ActiveControl(), form->SpecificIdEdit);
}

TEST_F(ConfigTest, UseCanDisablesModeAndIdAndUseOutputEnablesThem) {
    ChooseOutput(4, "12");
    form->UseCanRadio->SetChecked(true);
    // A beacon over CAN has no mode or ID of its own, so the controls fall back to any mode and
    // any ID before they are locked.
    EXPECT_EQ(form->ModeCombo->ItemIndex(), kAnyItem);
    EXPECT_TRUE(form->AnyIdRadio->Checked());
    EXPECT_EQ(form->SpecificIdEdit->Text(), "");
    for (TControl* c : std::initializer_list<TControl*>{form->ModeCombo, form->ModeLabel, form->AnyIdRadio,
                                                        form->SpecificIdRadio, form->SpecificIdEdit})
        EXPECT_FALSE(c->Enabled());

    // Switching back unlocks the controls but does not restore mode 4 and ID 12. Any Mode is what
    // is selected, and that keeps the specific ID locked.
    form->UseOutputRadio->SetChecked(true);
    EXPECT_TRUE(form->ModeCombo->Enabled());
    EXPECT_TRUE(form->ModeLabel->Enabled());
    EXPECT_TRUE(form->AnyIdRadio->Enabled());
    EXPECT_FALSE(form->SpecificIdRadio->Enabled()) << "Any Mode is still chosen";
}

TEST_F(ConfigTest, ModeAnyWithAnIdShowsAnyModeAndNoIdChoice) {
    // A block can hold any mode together with a certain ID, but the controls have no way to show
    // it. Both radios stay off, so the window does not pretend that the ID is Any.
    form->ConfigToControls(MakeConfig(0xFF, 5, 0));
    EXPECT_EQ(form->ModeCombo->ItemIndex(), kAnyItem);
    EXPECT_EQ(form->ModeCombo->Items()->Strings(kAnyItem), "Any Mode");
    EXPECT_FALSE(form->AnyIdRadio->Checked());
    EXPECT_FALSE(form->SpecificIdRadio->Checked());
    EXPECT_TRUE(form->UseOutputRadio->Checked());
    EXPECT_FALSE(form->SpecificIdRadio->Enabled());
}

TEST_F(ConfigTest, ConfigToControlsRunsNoClickHandler) {
    form->ConfigToControls(MakeConfig(9, 42, 0));
    EXPECT_EQ(form->ModeCombo->ItemIndex(), 9);
    EXPECT_TRUE(form->SpecificIdRadio->Checked());
    EXPECT_EQ(form->SpecificIdEdit->Text(), "42");
    EXPECT_NE(form->ActiveControl(), form->SpecificIdEdit) << "SpecificIdRadioClick would move the focus";
    // Pairs: item 16 reads "Advanced"; the check box is set without showing the dialog.
    form->ConfigToControls(MakeConfig(0xFF, 0xFF, 0, {{1, 2}}));
    EXPECT_TRUE(form->AdvancedCheck->Checked());
    EXPECT_EQ(form->ModeCombo->Items()->Strings(kAnyItem), "Advanced");
    EXPECT_EQ(form->ModeCombo->ItemIndex(), kAnyItem);
    // With pairs present the combo just shows "Advanced" and cannot be used to pick a mode.
    EXPECT_FALSE(form->ModeCombo->Enabled());
}

// --- Advanced settings ------------------------------------------------------

TEST_F(ConfigTest, CheckingAdvancedWithAnEmptyListLeavesEverythingAsItWas) {
    ChooseOutput(6, "20");
    // OK with an empty list. Queued first, because the next line opens the dialog and returns
    // after it has closed.
    AnswerAdvancedDialog(mrOk);
    form->AdvancedCheck->SetChecked(true);
    // Without pairs there is nothing advanced to switch on, so the check is taken back and mode 6
    // with ID 20 survive.
    EXPECT_FALSE(form->AdvancedCheck->Checked());
    EXPECT_EQ(form->ModeCombo->ItemIndex(), 6);
    EXPECT_EQ(form->SpecificIdEdit->Text(), "20");
    EXPECT_TRUE(form->ModeCombo->Enabled());
}

TEST_F(ConfigTest, CheckingAdvancedWithPairsShowsAdvanced) {
    ChooseOutput(6, "20");
    AnswerAdvancedDialog(mrOk, {{3, 4}});
    form->AdvancedCheck->SetChecked(true);
    EXPECT_TRUE(form->AdvancedCheck->Checked());
    EXPECT_EQ(form->ModeCombo->Items()->Strings(kAnyItem), "Advanced");
    EXPECT_EQ(form->ModeCombo->ItemIndex(), kAnyItem);
    // Accepted pairs take the place of the single mode and ID: the 20 is cleared and the controls
    // are locked.
    EXPECT_EQ(form->SpecificIdEdit->Text(), "");
    EXPECT_FALSE(form->ModeCombo->Enabled());
    EXPECT_FALSE(form->AnyIdRadio->Enabled());
}

TEST_F(ConfigTest, UncheckingAdvancedAsksBeforeDeletingThePairs) {
    form->ConfigToControls(MakeConfig(0xFF, 0xFF, 0, {{1, 2}, {3, 4}}));
    // The same pairs go to the dialog, as ConfigToControls sets the form's controls but leaves the
    // dialog's list alone.
    AdvancedDialog->LoadAliases(MakeConfig(0xFF, 0xFF, 0, {{1, 2}, {3, 4}}));

    // The reply the next message box gets. After Cancel the check mark must come back and both
    // pairs must still be there.
    answers = {IDCANCEL};
    form->AdvancedCheck->SetChecked(false);
    ExpectBox(0, "Are you sure you want to delete all of the Advanced Settings?", MB_OKCANCEL | MB_ICONWARNING);
    EXPECT_TRUE(form->AdvancedCheck->Checked());
    EXPECT_EQ(AdvancedDialog->AliasCount(), 2);

    // After OK the pairs are gone and item 16 gets its old caption back. It remains the selected
    // item, so the mode is now any and the specific ID stays locked.
    answers = {IDOK};
    form->AdvancedCheck->SetChecked(false);
    EXPECT_FALSE(form->AdvancedCheck->Checked());
    EXPECT_EQ(AdvancedDialog->AliasCount(), 0);
    EXPECT_EQ(form->ModeCombo->Items()->Strings(kAnyItem), "Any Mode");
    EXPECT_EQ(form->ModeCombo->ItemIndex(), kAnyItem);
    EXPECT_TRUE(form->ModeCombo->Enabled());
    EXPECT_FALSE(form->SpecificIdRadio->Enabled());
}

TEST_F(ConfigTest, SettingsButtonFollowsWhatTheDialogHolds) {
    ChooseOutput(6, "20");
    // Cancel must leave check mark, mode and pairs untouched, although the dialog was open.
    AnswerAdvancedDialog(mrCancel);
    form->AdvancedBtnClick(form->AdvancedBtn);
    EXPECT_FALSE(form->AdvancedCheck->Checked());
    EXPECT_EQ(form->ModeCombo->ItemIndex(), 6) << "Cancel changes nothing";

    // The check mark is not clicked here; it follows the number of pairs the dialog holds once it
    // is closed with OK.
    AnswerAdvancedDialog(mrOk, {{14, 31}});
    form->AdvancedBtnClick(form->AdvancedBtn);
    EXPECT_TRUE(form->AdvancedCheck->Checked());
    EXPECT_EQ(form->ModeCombo->Items()->Strings(kAnyItem), "Advanced");
    EXPECT_FALSE(form->ModeCombo->Enabled());

    AnswerAdvancedDialog(mrOk);  // the user deleted the pairs
    form->AdvancedBtnClick(form->AdvancedBtn);
    // An emptied list clears the check mark without the question that unchecking it by hand brings
    // up, since the user has already deleted the pairs.
    EXPECT_FALSE(form->AdvancedCheck->Checked());
    EXPECT_EQ(form->ModeCombo->Items()->Strings(kAnyItem), "Any Mode");
    EXPECT_TRUE(form->ModeCombo->Enabled());
}

// --- Get Config -------------------------------------------------------------

TEST_F(ConfigTest, GetConfigShowsTheBlockAndConfirms) {
    const auto block = MakeConfig(13, 99, 0, {{2, 3}, {15, 31}});
    SetModelPage(sim::kPageEeConfig, Sealed(block));
    // A pair that is not in the block, to show that the read replaces the dialog's list and does
    // not add to it.
    AdvancedDialog->LoadAliases(MakeConfig(0, 0, 0, {{9, 9}}));

    // With the button as its sender, a good read is confirmed by a box; the reads with a null
    // sender further down show none.
    Click(form->GetConfigBtn);
    EXPECT_EQ(Status(), "Configuration read OK");
    ASSERT_EQ(boxes.size(), 1u);
    ExpectBox(0, "Configuration read OK.", MB_OK | MB_ICONINFORMATION);
    EXPECT_TRUE(form->UseOutputRadio->Checked());
    EXPECT_TRUE(form->AdvancedCheck->Checked());
    EXPECT_EQ(DialogPairs(), (std::vector<TQ5::BEACON>{{2, 3}, {15, 31}}));
    EXPECT_TRUE(TQ5::SameConfig(form->CurrentConfig, block));
    const auto log = Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "");
    EXPECT_EQ(log[1], "EE Configuration");
    EXPECT_EQ(log[2], "version:            105");
}

TEST_F(ConfigTest, GetConfigOfABadBlockShowsTheDefaultButKeepsTheBlock) {
    auto bytes = Sealed(MakeConfig(3, 7, 0));
    // One bit changed after sealing, so that the CRC no longer fits. Changed earlier, it would be
    // part of what the CRC covers and the block would be good.
    bytes[20] ^= 0x01;
    SetModelPage(sim::kPageEeConfig, bytes);

    form->ReadConfigClick(form->GetConfigBtn);
    Settle();
    // Reading worked, so the status says so; that the content is bad is told by the log, and the
    // controls fall back to the default.
    EXPECT_EQ(Status(), "Configuration read OK");
    EXPECT_TRUE(form->UseCanRadio->Checked()) << "controls show DefaultConfig";
    const auto log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "");
    EXPECT_EQ(log.back(), "Version and/or CRC incorrect");
    // What the receiver really holds is kept, although the controls show something else.
    EXPECT_EQ(form->CurrentConfig.beacon_output_mode, 3);
    EXPECT_EQ(form->CurrentConfig.beacon_output_id, 7);
}

// --- Send Config ------------------------------------------------------------

TEST_F(ConfigTest, SendConfigStoresTheSealedBlock) {
    form->ConfigToControls(MakeConfig(0xFF, 0xFF, 1));
    ChooseOutput(14, "31");
    // Supplies the pairs and nothing else: mode 14 and ID 31 come from the controls.
    AdvancedDialog->LoadAliases(MakeConfig(0, 0, 0, {{1, 10}, {2, 20}}));
    std::vector<DWORD> waits;
    // Replaces the waits of the exchange. The polls of the store byte are cut from 500 ms to 50
    // ms, long enough for the store to end, and other waits take no time. The vector is filled by
    // reference, which works because Click returns after the exchange has ended.
    win32::testing::SetSleepHook([&](DWORD ms) {
        waits.push_back(ms);
        if (ms == 500) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });

    Click(form->SetConfigBtn);
    EXPECT_EQ(Status(), "Configuration sent OK");
    ExpectBox(0, "Configuration sent OK.", MB_OK | MB_ICONINFORMATION);
    EXPECT_TRUE(form->SetConfigBtn->Enabled());

    const auto expected = MakeConfig(14, 31, 0, {{1, 10}, {2, 20}});
    // Compared byte for byte, so what Sealed adds to the block is checked as well.
    EXPECT_EQ(ModelPage(sim::kPageEeConfig), Sealed(expected));
    EXPECT_TRUE(TQ5::SameConfig(form->CurrentConfig, expected));
    EXPECT_EQ(form->CurrentConfig.version, 105) << "kept in host order";
    // At least one poll must have happened; the exact number depends on thread timing.
    EXPECT_GE(std::count(waits.begin(), waits.end(), 500u), 1);
}

TEST_F(ConfigTest, SendConfigOverCanKeepsTheAdvancedPairs) {
    form->ConfigToControls(MakeConfig(0xFF, 0xFF, 0, {{5, 6}}));
    AdvancedDialog->LoadAliases(MakeConfig(0xFF, 0xFF, 0, {{5, 6}}));
    // Runs the click handler, which puts mode and ID to any; both are stored as 0xFF. The choice
    // of CAN does not touch the pairs.
    form->UseCanRadio->SetChecked(true);
    form->WriteConfigClick(form->SetConfigBtn);
    Settle();

    EXPECT_EQ(Status(), "Configuration sent OK");
    const auto stored = EePage();
    // Use CAN is written as 0xFF.
    EXPECT_EQ(stored.can_beacon, 0xFF);
    EXPECT_EQ(stored.beacon_output_mode, 0xFF);
    EXPECT_EQ(stored.beacon_output_id, 0xFF);
    ASSERT_EQ(stored.num_beacon_aliases, 1);
    EXPECT_EQ(stored.aliases[0], (TQ5::BEACON{5, 6}));
}

// The block the window sends back for a stored one it shows is ShownConfig,
// the block tq5ctl's files hold; the window sends none for a mode it has no
// item for or an ID beyond the mode's limit.
TEST_F(ConfigTest, UntouchedControlsGiveTheShownBlock) {
    TQ5::CONFIG manyPairs = MakeConfig(0xFF, 0xFF, 0);
    // Count and array are set separately: the count says 20, while the loop fills as many entries
    // as MAX_BEACON_ALIASES allows.
    manyPairs.num_beacon_aliases = 20;
    for (int i = 0; i < TQ5::MAX_BEACON_ALIASES; ++i) manyPairs.aliases[i] = {9, static_cast<std::uint8_t>(i)};
    // True marks blocks the window can send back. Mode 16 has no item and ID 32 is beyond mode
    // 14's limit of 31, so these two give no block. The others include repeated pairs, a pair with
    // large values, and a CAN byte that is neither 0 nor 0xFF.
    const std::pair<TQ5::CONFIG, bool> cases[] = {
        {MakeConfig(3, 7, 1), true},
        {MakeConfig(0xFF, 7, 0), true},
        {MakeConfig(3, 7, 0, {{1, 2}, {1, 2}, {20, 200}}), true},
        {MakeConfig(3, 7, 0x5A, {{1, 2}}), true},
        {MakeConfig(14, 0xFF, 0), true},
        {MakeConfig(13, 99, 0), true},
        {manyPairs, true},
        {MakeConfig(16, 1, 0), false},
        {MakeConfig(14, 32, 0), false},
    };
    for (const auto& [stored, sendable] : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(stored.beacon_output_mode) << " id "
                                        << int(stored.beacon_output_id) << " can " << int(stored.can_beacon)
                                        << " pairs " << int(stored.num_beacon_aliases));
        form->ConfigToControls(stored);
        // Needed for each case, also for those without pairs: the dialog would otherwise still
        // hold the list of the case before.
        AdvancedDialog->LoadAliases(stored);
        // Starts as zeros, since the comparison below takes in the entries behind the last pair
        // too.
        TQ5::CONFIG sent{};
        // Asked without messages. A wrong answer ends the whole test, as the block would be
        // worthless for the comparison.
        ASSERT_EQ(form->ControlsToConfig(sent, false), sendable);
        if (!sendable) continue;
        // ControlsToConfig leaves the pairs out, so they are taken from the dialog, in its order.
        sent.num_beacon_aliases = static_cast<std::uint8_t>(AdvancedDialog->AliasCount());
        for (int i = 0; i < AdvancedDialog->AliasCount(); ++i) sent.aliases[i] = AdvancedDialog->GetAlias(i);
        const TQ5::CONFIG shown = TQ5::ShownConfig(stored);
        EXPECT_EQ(std::memcmp(&sent, &shown, sizeof sent), 0);
    }
}

// A fault to switch on in the model, and what must be seen of it: in the receiver's own log, in
// the number of polls, and in the reason shown to the user.
struct SendFailureCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*fault)(sim::Faults&);
    const char* modelLine;  // what the receiver logs of the failure
    // Exact; 0 means that the receiver must not log the line.
    int modelLineCount;
    int storePolls;      // the 500 ms waits for the store byte
    const char* reason;  // in the status bar's hint and the log
};

class SendFailures : public ConfigTest, public testing::WithParamInterface<SendFailureCase> {};

// Every way a send ends unstored looks the same to the user, asks nothing,
// and leaves what the window holds as the receiver's configuration alone.
TEST_P(SendFailures, SayTryAgainAndKeepTheReceiversConfiguration) {
    const SendFailureCase& c = GetParam();
    ChooseOutput(1, "1");
    // Switched on after the link is up, so it affects nothing but the send.
    WithModel([&c](sim::Receiver& r) { c.fault(r.MutableFaults()); });
    // Short polls, each well past the receiver's 20 ms store.
    auto storePolls = std::make_shared<std::atomic<int>>(0);
    // Counts the polls by their requested length, then sleeps 100 ms at most. The counter is
    // shared and atomic, as the exchange calls the hook from its own thread. Ten polls thus cost
    // one second and not five.
    win32::testing::SetSleepHook([storePolls](DWORD ms) {
        if (ms == 500) ++*storePolls;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(ms, 100)));
    });

    form->WriteConfigClick(form->SetConfigBtn);
    Settle();
    EXPECT_EQ(Status(), "Configuration could not be sent, please try again");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(modelLog->Count(c.modelLine), c.modelLineCount);
    EXPECT_EQ(*storePolls, c.storePolls);
    EXPECT_TRUE(form->SetConfigBtn->Enabled());
    // No read has happened in this fixture, so the default is what the window held before. Storing
    // the 1 and 1 from the controls here would claim that the receiver has them.
    EXPECT_TRUE(TQ5::SameConfig(form->CurrentConfig, TQ5::DefaultConfig)) << "unchanged";
    // The text stays the fixed one; why is a hover away, and in the log.
    EXPECT_NE(form->StatusBar->Hint().find(c.reason), std::string::npos) << form->StatusBar->Hint();
    EXPECT_TRUE(form->StatusBar->ShowHint());
    const std::vector<std::string> log = Log();
    // Searches all lines, because other messages may follow the reason.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [&c](const std::string& line) { return line.find(c.reason) != std::string::npos; }));
}

// Three points at which a send can fail. A read-back that differs stops it before the store is
// started, so there are no polls and no store line. A reported failure is seen at the first poll.
// A byte that is not set makes the send poll 10 times and then give up. The closing lambda
// supplies the test names, which gtest wants unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Faults, SendFailures,
    testing::Values(SendFailureCase{"StoreByteNeverSet", [](sim::Faults& f) { f.storeNeverSet = true; },
                                    "configuration store started", 1, 10,
                                    "the receiver did not report the block stored"},
                    SendFailureCase{"StoreEndsNotStored", [](sim::Faults& f) { f.storeFails = true; },
                                    "fault: configuration store done, not stored", 1, 1,
                                    "the receiver reports that the block was not stored"},
                    SendFailureCase{"ReadBackDiffers", [](sim::Faults& f) { f.readBackDiffers = true; },
                                    "configuration store started", 0, 0,
                                    "the block read back differs from the one written"}),
    [](const auto& info) { return std::string(info.param.name); });

// After a failed send the reason is one key away: Ctrl+L shows the log in a
// window of its own, which follows the log until Esc closes it.
TEST_F(ConfigTest, CtrlLShowsTheLogWithTheReasonOfAFailedSend) {
    ChooseOutput(1, "1");
    WithModel([](sim::Receiver& r) { r.MutableFaults().storeFails = true; });
    form->WriteConfigClick(form->SetConfigBtn);
    Settle();
    const std::string reason = "the receiver reports that the block was not stored";
    ASSERT_EQ(Status(), "Configuration could not be sent, please try again");
    // The rest of the test looks for this text, so it stops here if the reason is another one.
    ASSERT_EQ(form->StatusReason(), reason);

    form->Show();
    // Qt has no focus widget without an active window, and keyClick needs a widget. The key is
    // then sent to the focused button, so the shortcut has to work while a child control has the
    // focus.
    QApplication::setActiveWindow(form->Widget());
    form->HelpBtn->SetFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
    // Checked first, as the lines below use the pointer.
    ASSERT_NE(form->LogWindow, nullptr);
    EXPECT_TRUE(form->LogWindow->Visible());
    EXPECT_NE(form->LogWindow->Widget(), form->Widget());
    EXPECT_EQ(form->LogWindow->Widget()->font(), form->Widget()->font()) << "the main window's look";
    EXPECT_EQ(form->LogWindow->Color(), form->Color());
    // Reads the memo anew at each call, so the same comparison serves before and after the log
    // changes.
    const auto shown = [this] { return form->LogWindowMemo->Lines()->ToVector(); };
    EXPECT_EQ(shown(), Log());
    EXPECT_NE(form->LogWindowMemo->Text().find(reason), std::string::npos) << form->LogWindowMemo->Text();

    // Lines that arrive while it is up, and an operation that empties the log.
    form->LogLine("one more line");
    // Checked straight after LogLine, with no Settle: the memo has to follow at once.
    EXPECT_EQ(shown(), Log());
    // A new operation empties the log, so the old reason must vanish from the open window as well.
    form->ReadConfigClick(nullptr);
    Settle();
    EXPECT_EQ(shown(), Log());
    EXPECT_EQ(form->LogWindowMemo->Text().find(reason), std::string::npos);

    QApplication::setActiveWindow(form->LogWindow->Widget());
    // Sent to the memo, which would hold the focus while the user reads the log; Esc closes the
    // log window and leaves the main window open.
    QTest::keyClick(form->LogWindowMemo->Widget(), Qt::Key_Escape);
    EXPECT_FALSE(form->LogWindow->Visible());
    EXPECT_TRUE(form->Visible());
}

TEST_F(ConfigTest, SendConfigWithoutAModeOnlyAsksForIt) {
    form->StatusBar->SetSimpleText("before");
    // Kept for comparison; the count of page writes below adds what it cannot show, a write of
    // identical bytes.
    const auto before = ModelPage(sim::kPageEeConfig);
    form->WriteConfigClick(form->SetConfigBtn);
    Settle();
    ASSERT_EQ(boxes.size(), 1u);
    ExpectBox(0, "Select a mode and try again.", MB_OK | MB_ICONWARNING);
    // Empty, not "before": the handler clears the old status even though it sends nothing.
    EXPECT_EQ(Status(), "");
    EXPECT_TRUE(form->SetConfigBtn->Enabled());
    EXPECT_EQ(ModelPage(sim::kPageEeConfig), before);
    EXPECT_EQ(modelLog->Count("write page"), 0);
}

// --- Close ------------------------------------------------------------------

TEST_F(ConfigTest, CloseAfterGettingABlockThisProgramSentDoesNotAsk) {
    ChooseOutput(9, "44");
    // ChooseOutput does not empty the dialog, and pairs left in it would be sent along with the
    // block.
    AdvancedDialog->ClearAliases();
    form->WriteConfigClick(form->SetConfigBtn);
    Settle();
    ASSERT_EQ(Status(), "Configuration sent OK");
    // Reads the block back, so that closing compares the controls with what came from the
    // receiver.
    form->ReadConfigClick(nullptr);
    Settle();
    // Drops the boxes of the exchanges; from here on any box would be the question at closing.
    boxes.clear();
    form->Show();
    form->CloseBtnClick(form->CloseBtn);
    Settle();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(form->Visible());
}

TEST_F(ConfigTest, CloseAfterChangingTheIdAsks) {
    SetModelPage(sim::kPageEeConfig, Sealed(MakeConfig(9, 44, 0)));
    form->ReadConfigClick(nullptr);
    Settle();
    // The text alone is changed, with no further handler called by the test; closing must find the
    // edit by comparing the controls with the block that was read.
    form->SpecificIdEdit->SetText("45");
    answers = {IDNO};
    form->Show();
    form->CloseBtnClick(form->CloseBtn);
    Settle();
    // One box in all, so the read with a null sender showed none. No means that nothing is
    // written, and the window closes all the same.
    ASSERT_EQ(boxes.size(), 1u);
    ExpectBox(0, "You have changed the configuration, do you want to send it to the Beacon Receiver?",
              MB_YESNO | MB_ICONWARNING);
    EXPECT_EQ(modelLog->Count("write page"), 0);
    EXPECT_FALSE(form->Visible());
}

// A mode the list has no item for is named, and controls left as they were
// are no edit; choosing a mode then is one.
TEST_F(ConfigTest, AModeTheWindowCannotShowIsNamedAndIsNoEdit) {
    // Both rounds use the same form: the second one shows it again after the first has closed it,
    // and the new read sets the controls back.
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "a mode chosen" : "untouched");
        boxes.clear();
        SetModelPage(sim::kPageEeConfig, Sealed(MakeConfig(16, 5, 0)));
        form->ReadConfigClick(nullptr);
        Settle();
        EXPECT_EQ(Status(), "The receiver's configuration has a mode this version cannot show (16)");
        // Sets the index without OnChange, so the question depends on what the controls hold and
        // not on a handler having run.
        if (edit) form->ModeCombo->SetItemIndex(3);
        answers = {IDNO};
        form->Show();
        form->CloseBtnClick(form->CloseBtn);
        Settle();
        // Untouched controls cannot match mode 16, yet must not count as a change; otherwise every
        // close would ask.
        EXPECT_EQ(boxes.size(), edit ? 1u : 0u);
        EXPECT_FALSE(form->Visible());
    }
}

TEST_F(ConfigTest, CloseWithUseCanAfterADefaultBlockDoesNotAsk) {
    SetModelPage(sim::kPageEeConfig, Sealed(MakeConfig(0xFF, 0xFF, 1)));
    form->ReadConfigClick(nullptr);
    Settle();
    // There and back again: passing through the other choice must not count as an edit once the
    // controls show the same as before.
    form->UseOutputRadio->SetChecked(true);
    form->UseCanRadio->SetChecked(true);
    form->CloseBtnClick(form->CloseBtn);
    Settle();
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ConfigTest, CloseAfterAFailedFirstGetConfigAsksAndSendsNothing) {
    // With no answer there is no block to compare with, and no mode has been chosen in the
    // controls.
    WithModel([](sim::Receiver& r) { r.MutableFaults().noAnswer = true; });
    form->ReadConfigClick(nullptr);
    Settle();
    ASSERT_EQ(Status(), "Configuration could not be read");
    boxes.clear();
    // Answers the first box, the question. Yes starts a send, which stops at the second box
    // because no mode is chosen, so nothing is written and the window still closes.
    answers = {IDYES};
    form->Show();
    form->CloseBtnClick(form->CloseBtn);
    Settle();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "You have changed the configuration, do you want to send it to the Beacon Receiver?");
    EXPECT_EQ(boxes[1].text, "Select a mode and try again.");
    EXPECT_EQ(modelLog->Count("write page"), 0);
    EXPECT_FALSE(form->Visible());
}

TEST_F(ConfigTest, CloseWithAnIdThatIsNoNumberStaysOpen) {
    // The comparison at closing needs the ID as a number. The exception ends the handler before
    // the window is hidden, so the user can correct the text.
    ChooseOutput(3, "x");
    form->Show();
    Click(form->CloseBtn);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONSTOP);
    EXPECT_TRUE(form->Visible());
}

// --- Device Info ------------------------------------------------------------

struct InfoCase {
    const char* name;
    // The bytes as the receiver holds them, with or without a zero byte at the end of the text.
    std::vector<std::uint8_t> page;
    std::string shown;
};

class DeviceInfoTest : public ConfigTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(DeviceInfoTest, ShowsTheTextUpToItsFirstZeroByte) {
    SetModelPage(sim::kPageDeviceInfo, GetParam().page);
    form->StatusBar->SetSimpleText("before");
    form->DeviceInfoBtnClick(form->DeviceInfoBtn);
    Settle();
    EXPECT_EQ(Status(), GetParam().shown);
    EXPECT_TRUE(boxes.empty());
    // The bar may cut it: the hint holds it whole, and Copy takes it.
    EXPECT_EQ(form->StatusBar->Hint(), GetParam().shown);
    // Different from all expected texts, the empty one included, so a Copy without effect fails
    // the test.
    Clipboard()->SetAsText("before");
    form->CopyStatusItem->Click();
    EXPECT_EQ(Clipboard()->AsText(), GetParam().shown);
}

// A zero byte ends the text early ("AB"), and without one the whole page is text, up to 255 bytes.
// Bytes from 0x80 up are taken as Latin-1, so 0xB0 shows as the degree sign.
INSTANTIATE_TEST_SUITE_P(
    Texts, DeviceInfoTest,
    ::testing::Values(InfoCase{"NoZeroByte", {'T', 'Q', '5', ' ', 'r', 'x'}, "TQ5 rx"},
                      InfoCase{"ZeroInside", {'A', 'B', 0, 'C', 'D'}, "AB"},
                      InfoCase{"Latin1", {'2', '5', 0xB0, 'C', ' ', 0xE9, 0xFF}, "25\u00b0C \u00e9\u00ff"},
                      InfoCase{"Empty", {}, ""},
                      InfoCase{"FullPage", std::vector<std::uint8_t>(255, 'x'), std::string(255, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Failures of the three exchanges ----------------------------------------

enum class Exchange { GetConfig, SendConfig, DeviceInfo };
// The faults enter at different places: the power loss is an option of the simulated driver, InUse
// is an error of the driver's calls, and Silent and Nak are set in the receiver model.
enum class Fault { PowerLoss, Silent, Nak, InUse };

struct FailureCase {
    const char* name;
    Exchange exchange;
    Fault fault;
    const char* box;  // nullptr: no box
    UINT flags;
    const char* status;
};

// Built on MainFormTest, not ConfigTest, because each row has to choose its driver before the link
// is set up.
class ExchangeFailureTest : public MainFormTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExchangeFailureTest, BoxAndStatusNameTheFailure) {
    const auto& param = GetParam();
    // The link's first two frames (firmware and configuration read at connection)
    // go through; the exchange's first frame is the third.
    std::shared_ptr<SwitchableDriver> driver;
    if (param.fault == Fault::InUse) {
        driver = InstallSwitchable("sim:store-delay=20");
        CreateForm();
    } else {
        InstallSim(param.fault == Fault::PowerLoss ? "store-delay=20,bus-power-loss-after=3" : "store-delay=20");
    }
    ConnectDirectly();
    // The attempt as the connection cycle makes it at a known base, on the exchange thread.
    form->ConnectToReceiver();
    Settle();
    // The connection must have worked completely; otherwise the failure below could stem from it
    // and not from the exchange under test.
    ASSERT_NE(form->ReceiverLabel->Caption().find("fw 105"), std::string::npos) << form->ReceiverLabel->Caption();
    ASSERT_EQ(Status(), "Configuration read OK");
    // Another program has taken the interface over.
    if (param.fault == Fault::InUse) *driver->callError = 5;
    // Set after the connection, which needs the receiver's answers.
    if (param.fault == Fault::Silent) WithModel([](sim::Receiver& r) { r.MutableFaults().noAnswer = true; });
    if (param.fault == Fault::Nak)
        WithModel([](sim::Receiver& r) {
            r.MutableFaults().nakCode = 10;
            r.MutableFaults().nakCount = -1;
        });
    // Shows that the status was really set by the exchange and is not left from the connection.
    form->StatusBar->SetSimpleText("before");

    switch (param.exchange) {
    case Exchange::GetConfig:
        form->ReadConfigClick(form->GetConfigBtn);
        Settle();
        break;
    case Exchange::SendConfig:
        form->WriteConfigClick(form->SetConfigBtn);
        Settle();
        // The button must be usable again after a failure too, or the user could not follow the
        // advice to try again.
        EXPECT_TRUE(form->SetConfigBtn->Enabled());
        break;
    case Exchange::DeviceInfo:
        form->DeviceInfoBtnClick(form->DeviceInfoBtn);
        Settle();
        break;
    }
    if (param.box) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, param.box);
        EXPECT_EQ(boxes[0].caption, kCaption);
        EXPECT_EQ(boxes[0].flags, param.flags);
    } else {
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(Status(), param.status);
    // Whatever the box says, the log keeps the error's own text.
    std::string log;
    for (const auto& line : Log()) log += line + "\n";
    // A refusal is an answer from the receiver and so a communication error; in the other three
    // faults the error comes from the CAN side.
    const char* own = param.fault == Fault::Nak ? "Comms Error : " : "CAN Error: ";
    EXPECT_NE(log.find(own), std::string::npos) << log;
    // The status keeps its fixed text; why, in the error's own words, is in
    // the hint, and Copy takes both.
    const std::string reason = form->StatusReason();
    // rfind with position 0 tests for a prefix: the reason must begin with the error's own words,
    // not just contain them.
    EXPECT_EQ(reason.rfind(own, 0), 0u) << reason;
    EXPECT_NE(form->StatusBar->Hint().find("Reason: " + reason), std::string::npos) << form->StatusBar->Hint();
    Clipboard()->SetAsText("before");
    form->CopyStatusItem->Click();
    // The parentheses are needed: the newline has to be joined to the std::string first, since
    // adding it to the const char* status would not compile.
    EXPECT_EQ(Clipboard()->AsText(), param.status + ("\n" + reason));
}

constexpr UINT kWarn = MB_OK | MB_ICONWARNING;
constexpr UINT kInfo = MB_OK | MB_ICONINFORMATION;
// Power and cable messages are the same for all three exchanges; it is the status that names the
// one that failed.
const char* const kNoPower = "The CAN interface has no power";
const char* const kCable = "Check that the CAN cable is properly connected.";
// Status texts have no full stop, while the boxes with the same words in the table do.
const char* const kNotRead = "Configuration could not be read";
const char* const kNotSent = "Configuration could not be sent, please try again";
const char* const kNoInfo = "The device information could not be read";

// Four faults for each of three exchanges. No power and no answer give a warning on what to check.
// A refusal or a taken interface gives a plain notice for the two configuration exchanges and no
// box for Device Info, where status and hint are all there is.
INSTANTIATE_TEST_SUITE_P(
    Table, ExchangeFailureTest,
    ::testing::Values(
        FailureCase{"GetConfigNoPower", Exchange::GetConfig, Fault::PowerLoss, kNoPower, kWarn, kNotRead},
        FailureCase{"SendConfigNoPower", Exchange::SendConfig, Fault::PowerLoss, kNoPower, kWarn, kNotSent},
        FailureCase{"DeviceInfoNoPower", Exchange::DeviceInfo, Fault::PowerLoss, kNoPower, kWarn, kNoInfo},
        FailureCase{"GetConfigTimeout", Exchange::GetConfig, Fault::Silent, kCable, kWarn, kNotRead},
        FailureCase{"SendConfigTimeout", Exchange::SendConfig, Fault::Silent, kCable, kWarn, kNotSent},
        FailureCase{"DeviceInfoTimeout", Exchange::DeviceInfo, Fault::Silent, kCable, kWarn, kNoInfo},
        FailureCase{"GetConfigNak", Exchange::GetConfig, Fault::Nak, "Configuration could not be read.", kInfo,
                    kNotRead},
        FailureCase{"SendConfigNak", Exchange::SendConfig, Fault::Nak,
                    "Configuration could not be sent, please try again.", kInfo, kNotSent},
        FailureCase{"DeviceInfoNak", Exchange::DeviceInfo, Fault::Nak, nullptr, 0, kNoInfo},
        FailureCase{"GetConfigInUse", Exchange::GetConfig, Fault::InUse, "Configuration could not be read.", kInfo,
                    kNotRead},
        FailureCase{"SendConfigInUse", Exchange::SendConfig, Fault::InUse,
                    "Configuration could not be sent, please try again.", kInfo, kNotSent},
        FailureCase{"DeviceInfoInUse", Exchange::DeviceInfo, Fault::InUse, nullptr, 0, kNoInfo}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apptest
