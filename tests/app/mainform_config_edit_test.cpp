// Editing the configuration in the main window's controls: what they give
// as a block, how they keep each other consistent, and the advanced settings.
#include "tests/app/mainform_config_fixture.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace apptest {
namespace {

// --- ControlsToConfig -------------------------------------------------------

struct IdCase {
    // The index in ModeCombo. Items 0 to 15 are also the mode's number in the block, while
    // kAnyItem becomes 0xFF.
    int item;
    const char* id;  // "" for Any ID
    bool valid;
    // Looked at only when valid is true; the refused rows fill them with 0.
    std::uint8_t mode, outputId;
    // Looked at only when valid is false.
    const char* message;
};

class IdLimitTest : public ConfigTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(IdLimitTest, ControlsGiveTheBlockOrTheMessage) {
    const auto& param = GetParam();
    ChooseOutput(param.item, param.id);
    // Takes the focus off the ID first, so that finding it there later proves that the refusal
    // moved it.
    FocusElsewhere();
    TQ5::CONFIG config{};
    // A mark that is neither 0 nor 1. An accepted choice overwrites it with 0, as the output is in
    // use, and a refused one must leave it, which shows that the block is not touched before the
    // checks are through.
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
    // The second call differs only in its last argument: it decides the same way but must not open
    // a box.
    TQ5::CONFIG quiet{};
    EXPECT_EQ(form->ControlsToConfig(quiet, false), param.valid);
    EXPECT_TRUE(boxes.empty());
}

// Modes 14 and 15 take IDs up to 31, the other numbered modes here up to 99, and the rows sit on
// both sides of each limit. "007" is read as decimal 7. "-1" is a number, so it gets the range
// message and not the error for text that is none. An empty ID stands for Any ID and gives 0xFF.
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
    // The mode is checked before the ID, so with neither chosen the only message is the one about
    // the mode.
    EXPECT_FALSE(form->ControlsToConfig(config, true));
    ExpectBox(0, "Select a mode and try again.", MB_OK | MB_ICONWARNING);
    EXPECT_EQ(form->ActiveControl(), form->ModeCombo);

    ChooseOutput(5, "");
    // Specific ID chosen with an empty field is not the same as Any ID: it is refused, not turned
    // into 0xFF.
    form->SpecificIdRadio->SetChecked(true);
    // Needed after the line above, because choosing Specific ID moves the focus to the field by
    // itself.
    FocusElsewhere();
    EXPECT_FALSE(form->ControlsToConfig(config, true));
    ExpectBox(1, "Enter an id and try again.", MB_OK | MB_ICONWARNING);
    EXPECT_EQ(form->ActiveControl(), form->SpecificIdEdit);
}

TEST_F(ConfigTest, PastedTextThatIsNoNumberEndsSendConfigWithTheDefaultDisplay) {
    // "1x" fails as a number before any range is looked at. The box therefore has the
    // application's title and the stop icon in place of the warning of the range messages, and the
    // status stays empty because nothing was sent.
    ChooseOutput(3, "1x");
    Click(form->SetConfigBtn);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, Application->Title());
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONSTOP);
    EXPECT_EQ(Status(), "");
}

// --- Keeping the controls consistent ----------------------------------------

TEST_F(ConfigTest, AnyModeSwitchesToAnyIdAndANumberedModeEnablesTheIdAgain) {
    // Starts from a specific ID, so that the switch to Any Mode has something to undo.
    ChooseOutput(4, "12");
    ASSERT_TRUE(form->SpecificIdRadio->Checked());

    PickMode(kAnyItem);
    EXPECT_TRUE(form->AnyIdRadio->Checked());
    EXPECT_FALSE(form->SpecificIdRadio->Checked());
    EXPECT_EQ(form->SpecificIdEdit->Text(), "");
    EXPECT_FALSE(form->SpecificIdRadio->Enabled());
    EXPECT_FALSE(form->SpecificIdEdit->Enabled());

    // A numbered mode only makes the ID controls usable again. The 12 does not come back, and Any
    // ID stays chosen until the user picks otherwise.
    PickMode(7);
    EXPECT_TRUE(form->SpecificIdRadio->Enabled());
    EXPECT_TRUE(form->SpecificIdEdit->Enabled());
    EXPECT_TRUE(form->AnyIdRadio->Checked());
}

TEST_F(ConfigTest, ClicksOnTheIdControls) {
    ChooseOutput(2, "");
    form->SpecificIdEdit->SetText("9");
    // With both radio buttons off and a text in the field, the click on the field below has to
    // choose Specific ID itself.
    form->AnyIdRadio->SetChecked(false);
    form->SpecificIdRadio->SetChecked(false);

    form->SpecificIdEditClick(form->SpecificIdEdit);
    EXPECT_TRUE(form->SpecificIdRadio->Checked());

    form->AnyIdRadio->SetChecked(true);  // a click: its handler empties the ID
    EXPECT_EQ(form->SpecificIdEdit->Text(), "");
    EXPECT_FALSE(form->SpecificIdRadio->Checked());

    form->SpecificIdRadio->SetChecked(true);
    EXPECT_EQ(form->ActiveControl(), form->SpecificIdEdit);
}

TEST_F(ConfigTest, UseCanDisablesModeAndIdAndUseOutputEnablesThem) {
    ChooseOutput(4, "12");
    // Use CAN resets the choice as well as disabling it: mode 4 becomes any mode and the ID 12 is
    // emptied.
    form->UseCanRadio->SetChecked(true);
    EXPECT_EQ(form->ModeCombo->ItemIndex(), kAnyItem);
    EXPECT_TRUE(form->AnyIdRadio->Checked());
    EXPECT_EQ(form->SpecificIdEdit->Text(), "");
    for (TControl* c : std::initializer_list<TControl*>{form->ModeCombo, form->ModeLabel, form->AnyIdRadio,
                                                        form->SpecificIdRadio, form->SpecificIdEdit})
        EXPECT_FALSE(c->Enabled());

    // The specific ID needs two things, the output in use and a numbered mode. Only the first is
    // true here, since the reset left Any Mode selected.
    form->UseOutputRadio->SetChecked(true);
    EXPECT_TRUE(form->ModeCombo->Enabled());
    EXPECT_TRUE(form->ModeLabel->Enabled());
    EXPECT_TRUE(form->AnyIdRadio->Enabled());
    EXPECT_FALSE(form->SpecificIdRadio->Enabled()) << "Any Mode is still chosen";
}

TEST_F(ConfigTest, ModeAnyWithAnIdShowsAnyModeAndNoIdChoice) {
    // Any mode together with ID 5 is a block the controls cannot give. Neither radio button is
    // chosen then, so the window does not claim Any ID for it.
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
    EXPECT_FALSE(form->ModeCombo->Enabled());
}

// --- Advanced settings ------------------------------------------------------

TEST_F(ConfigTest, CheckingAdvancedWithAnEmptyListLeavesEverythingAsItWas) {
    ChooseOutput(6, "20");
    // Set up before the check box changes, because checking it opens the dialog and the answer
    // must be waiting by then.
    AnswerAdvancedDialog(mrOk);
    form->AdvancedCheck->SetChecked(true);
    // OK was pressed, but the list is empty: it is the pairs that decide, not the button, so the
    // check is taken back and mode 6 with ID 20 stays.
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
    // The pairs replace the single choice, so mode 6 and ID 20 are given up, and the mode and ID
    // controls are locked.
    EXPECT_EQ(form->SpecificIdEdit->Text(), "");
    EXPECT_FALSE(form->ModeCombo->Enabled());
    EXPECT_FALSE(form->AnyIdRadio->Enabled());
}

TEST_F(ConfigTest, UncheckingAdvancedAsksBeforeDeletingThePairs) {
    // The window's controls and the dialog are loaded one after the other with the same two pairs;
    // the dialog's copy is the one AliasCount counts.
    form->ConfigToControls(MakeConfig(0xFF, 0xFF, 0, {{1, 2}, {3, 4}}));
    AdvancedDialog->LoadAliases(MakeConfig(0xFF, 0xFF, 0, {{1, 2}, {3, 4}}));

    answers = {IDCANCEL};
    // The box is already unchecked when the question comes, so Cancel has to check it again and
    // leave both pairs alone.
    form->AdvancedCheck->SetChecked(false);
    ExpectBox(0, "Are you sure you want to delete all of the Advanced Settings?", MB_OKCANCEL | MB_ICONWARNING);
    EXPECT_TRUE(form->AdvancedCheck->Checked());
    EXPECT_EQ(AdvancedDialog->AliasCount(), 2);

    answers = {IDOK};
    // With OK the pairs go and item 16 gets its old name back. It stays selected, which is why the
    // mode list is usable again but the specific ID is not.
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
    // First of three answers: Cancel, then OK with a pair, then OK with none. The check box must
    // follow the list after each, whichever state it was in before.
    AnswerAdvancedDialog(mrCancel);
    form->AdvancedBtnClick(form->AdvancedBtn);
    EXPECT_FALSE(form->AdvancedCheck->Checked());
    EXPECT_EQ(form->ModeCombo->ItemIndex(), 6) << "Cancel changes nothing";

    // This time the button opens the dialog, not the check box, and the check must appear all the
    // same.
    AnswerAdvancedDialog(mrOk, {{14, 31}});
    form->AdvancedBtnClick(form->AdvancedBtn);
    EXPECT_TRUE(form->AdvancedCheck->Checked());
    EXPECT_EQ(form->ModeCombo->Items()->Strings(kAnyItem), "Advanced");
    EXPECT_FALSE(form->ModeCombo->Enabled());

    AnswerAdvancedDialog(mrOk);  // the user deleted the pairs
    form->AdvancedBtnClick(form->AdvancedBtn);
    EXPECT_FALSE(form->AdvancedCheck->Checked());
    // The item's name has to change back along with the check, or the list would still read
    // "Advanced" with no pairs behind it.
    EXPECT_EQ(form->ModeCombo->Items()->Strings(kAnyItem), "Any Mode");
    EXPECT_TRUE(form->ModeCombo->Enabled());
}

}  // namespace
}  // namespace apptest
