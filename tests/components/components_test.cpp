// TStdButton and TStdComboBox: height, extended keyboard interface as the
// window reports it, colours on disabling.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "components/stdbutton.h"
#include "components/stdcombo.h"

namespace {

// Counts the extended-interface messages that reach the window; can play a
// window that refuses the extended interface.
class TCountingCombo : public TStdComboBox {
public:
    using TStdComboBox::TStdComboBox;

    // Records first and forwards afterwards, so a message counts even if the base class then does
    // nothing with it. With refuseExtendedUI set, only the query is cut short with the answer 0.
    // CB_SETEXTENDEDUI still reaches the base class, so a test can see the request in setValues
    // while the window keeps reporting off.
    void Dispatch(TMessage& message) override {
        if (message.Msg == CB_SETEXTENDEDUI) setValues.push_back(message.WParam);
        if (message.Msg == CB_GETEXTENDEDUI) {
            ++gets;
            if (refuseExtendedUI) {
                message.Result = 0;
                return;
            }
        }
        TStdComboBox::Dispatch(message);
    }

    std::vector<WPARAM> setValues;
    int gets = 0;
    bool refuseExtendedUI = false;
};

struct ComboOnForm : testing::Test {
    ComboOnForm() : form(new TForm(nullptr)) {
        combo = new TCountingCombo(form.get());
        combo->SetParent(form.get());
    }
    std::unique_ptr<TForm> form;
    // Owned by the form that was passed to its constructor, so the fixture must not delete it.
    TCountingCombo* combo;
};

TEST(StdButton, IsTwentyThreePixelsHigh) {
    TButton plain(nullptr);
    TStdButton button(nullptr);
    EXPECT_EQ(button.Height(), 23);
    EXPECT_NE(plain.Height(), 23) << "the base button already has the height: the check proves nothing";
}

TEST_F(ComboOnForm, ExtendedInterfaceIsOnAndTheWindowIsToldWhenItIsCreated) {
    EXPECT_TRUE(combo->ExtendedUI());
    // Reading the property must not create the window, so this comes after the ExtendedUI call
    // above.
    EXPECT_FALSE(combo->HandleAllocated());
    EXPECT_TRUE(combo->setValues.empty());

    combo->HandleNeeded();
    EXPECT_EQ(combo->setValues, std::vector<WPARAM>{1});
    // Creation reads the value back once. This is checked before the Perform below, which sends
    // another query.
    EXPECT_EQ(combo->gets, 1);
    EXPECT_TRUE(combo->ExtendedUI());
    EXPECT_NE(combo->Perform(CB_GETEXTENDEDUI), 0);
}

TEST_F(ComboOnForm, SettingTheValueItHasSendsNothing) {
    combo->SetExtendedUI(true);  // no window yet
    EXPECT_FALSE(combo->HandleAllocated());

    combo->HandleNeeded();
    // Creating the window has already sent and queried the value, so both records are reset to
    // isolate the setter.
    combo->setValues.clear();
    combo->gets = 0;
    combo->SetExtendedUI(true);
    EXPECT_TRUE(combo->setValues.empty());
    EXPECT_EQ(combo->gets, 0);

    // The same check for false, because true is also the initial value and could pass for that
    // reason alone.
    combo->SetExtendedUI(false);
    combo->setValues.clear();
    combo->gets = 0;
    combo->SetExtendedUI(false);
    EXPECT_TRUE(combo->setValues.empty());
    EXPECT_EQ(combo->gets, 0);
}

TEST_F(ComboOnForm, ChangingTheValueReachesTheWindowCreatingItFirst) {
    combo->SetExtendedUI(false);
    EXPECT_TRUE(combo->HandleAllocated());
    ASSERT_FALSE(combo->setValues.empty());
    // Only the last value is checked, since creating the window may send a value of its own before
    // this 0.
    EXPECT_EQ(combo->setValues.back(), 0u);
    EXPECT_FALSE(combo->ExtendedUI());
    EXPECT_EQ(combo->Perform(CB_GETEXTENDEDUI), 0);

    combo->SetExtendedUI(true);
    EXPECT_EQ(combo->setValues.back(), 1u);
    EXPECT_NE(combo->Perform(CB_GETEXTENDEDUI), 0);
}

TEST_F(ComboOnForm, ExtendedUIIsWhatTheWindowReports) {
    // Has to be set before HandleNeeded, because the window is queried while it is being created.
    combo->refuseExtendedUI = true;
    combo->HandleNeeded();
    EXPECT_FALSE(combo->ExtendedUI());

    combo->SetExtendedUI(true);
    EXPECT_EQ(combo->setValues.back(), 1u);
    EXPECT_FALSE(combo->ExtendedUI());
}

TEST_F(ComboOnForm, DisabledShowsButtonFaceAndEnabledAlwaysWindowColour) {
    // Yellow is neither of the expected colours, so the end result shows that enabling does not
    // bring back the earlier colour.
    combo->SetColor(clYellow);
    combo->SetEnabled(false);
    EXPECT_FALSE(combo->Enabled());
    EXPECT_EQ(combo->Color(), clBtnFace);

    combo->SetEnabled(true);
    EXPECT_TRUE(combo->Enabled());
    EXPECT_EQ(combo->Color(), clWindow);
}

}  // namespace
