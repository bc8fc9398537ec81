// Closing the main window: it asks before losing a configuration the
// receiver does not hold, and only then.
#include "tests/app/mainform_config_fixture.h"

namespace apptest {
namespace {

// --- Close ------------------------------------------------------------------

TEST_F(ConfigTest, CloseAfterGettingABlockThisProgramSentDoesNotAsk) {
    // Mode 9 and ID 44 with no pairs make the block that is sent and then read back, so at closing
    // the controls and the receiver agree.
    ChooseOutput(9, "44");
    AdvancedDialog->ClearAliases();
    form->WriteConfigClick(form->SetConfigBtn);
    Settle();
    ASSERT_EQ(Status(), "Configuration sent OK");
    form->ReadConfigClick(nullptr);
    Settle();
    // Drops what sending and reading may have shown, so that only a box from closing counts below.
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
    // The ID alone now differs from the block just read, 45 against 44, and that is enough for the
    // question.
    form->SpecificIdEdit->SetText("45");
    // No means the window closes without sending, hence no page written and a window that is gone.
    answers = {IDNO};
    form->Show();
    form->CloseBtnClick(form->CloseBtn);
    Settle();
    ASSERT_EQ(boxes.size(), 1u);
    ExpectBox(0, "You have changed the configuration, do you want to send it to the Beacon Receiver?",
              MB_YESNO | MB_ICONWARNING);
    EXPECT_EQ(modelLog->Count("write page"), 0);
    EXPECT_FALSE(form->Visible());
}

// A mode the list has no item for is named, and controls left as they were
// are no edit; choosing a mode then is one.
TEST_F(ConfigTest, AModeTheWindowCannotShowIsNamedAndIsNoEdit) {
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "a mode chosen" : "untouched");
        boxes.clear();
        // The list's item 16 stands for any mode, which a block writes as 0xFF, so a block with
        // mode 16 has no item of its own although the index exists.
        SetModelPage(sim::kPageEeConfig, Sealed(MakeConfig(16, 5, 0)));
        form->ReadConfigClick(nullptr);
        Settle();
        EXPECT_EQ(Status(), "The receiver's configuration has a mode this version cannot show (16)");
        if (edit) form->ModeCombo->SetItemIndex(3);
        // Used only in the pass with a chosen mode; in the untouched one no box comes up to take
        // it.
        answers = {IDNO};
        form->Show();
        form->CloseBtnClick(form->CloseBtn);
        Settle();
        EXPECT_EQ(boxes.size(), edit ? 1u : 0u);
        EXPECT_FALSE(form->Visible());
    }
}

TEST_F(ConfigTest, CloseWithUseCanAfterADefaultBlockDoesNotAsk) {
    SetModelPage(sim::kPageEeConfig, Sealed(MakeConfig(0xFF, 0xFF, 1)));
    form->ReadConfigClick(nullptr);
    Settle();
    // There and back again: what counts is the block the controls give at the end, not that they
    // were touched.
    form->UseOutputRadio->SetChecked(true);
    form->UseCanRadio->SetChecked(true);
    form->CloseBtnClick(form->CloseBtn);
    Settle();
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ConfigTest, CloseAfterAFailedFirstGetConfigAsksAndSendsNothing) {
    WithModel([](sim::Receiver& r) { r.MutableFaults().noAnswer = true; });
    form->ReadConfigClick(nullptr);
    Settle();
    ASSERT_EQ(Status(), "Configuration could not be read");
    boxes.clear();
    // Yes starts the sending, but without a mode there is no block to send. The second box says
    // so, nothing is written, and the window closes all the same.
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
    // Text that is no number ends the closing with an error box in place of the question, so here
    // the window stays, unlike after the missing mode above.
    ChooseOutput(3, "x");
    form->Show();
    Click(form->CloseBtn);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONSTOP);
    EXPECT_TRUE(form->Visible());
}

}  // namespace
}  // namespace apptest
