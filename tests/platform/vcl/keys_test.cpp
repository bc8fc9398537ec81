// Keys and the wheel as the platform handles them: arrows in a radio group,
// F1 for the help of the focused form, the wheel over a combo box.
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/platform/vcl/shown_form.h"
#include "tests/platform/vcl/vcl_test_util.h"

namespace {

// Sends key and wheel events to the Qt widgets behind the controls and checks the focus, the
// selection and the events that follow. Each test builds its controls on the fixture's form, shows
// it, sets the focus and only then sends the input, as the result depends on which control has the
// focus. Counter tallies notifications, so a test can tell one event from none or two. Help
// requests go to a responder on the global Application, which is cleared again before the results
// are checked.
class Counter {
public:
    void Count(TObject*) { ++count; }
    // The event points at this counter, which must therefore be alive whenever the event fires.
    TNotifyEvent Event() { return {this, &Counter::Count}; }
    int count = 0;
};

class KeyForm : public vcltest::ShownForm {};

// ---------------------------------------------------------------------------
// Four radio buttons in one group box, the third disabled, and a checked one
// in another group box.
struct ArrowCase {
    const char* name;
    // Index of the button that is checked and focused before the key is pressed.
    int from;
    Qt::Key key;
    int reached;  // the button that is checked and has the focus afterwards
};

class RadioArrows : public KeyForm, public testing::WithParamInterface<ArrowCase> {};

// The checked button in the other group must stay checked: neither the arrows nor the unchecking
// of neighbours may reach beyond the group box.
TEST_P(RadioArrows, MoveWithinTheGroupAndCheckTheButtonReached) {
    const ArrowCase& c = GetParam();
    auto* group = new TGroupBox(form.get());
    group->SetParent(form.get());
    group->SetHeight(120);
    auto* otherGroup = new TGroupBox(form.get());
    otherGroup->SetParent(form.get());
    otherGroup->SetLeft(200);
    TRadioButton* radio[4];
    Counter clicks[4];
    // The buttons stand one below the other in index order, with tops at 16, 36, 56 and 76; the
    // last ends at 93, inside the group's height of 120.
    for (int i = 0; i < 4; ++i) {
        radio[i] = new TRadioButton(form.get());
        radio[i]->SetParent(group);
        radio[i]->SetBounds(8, 16 + 20 * i, 100, 17);
        radio[i]->SetCaption("Radio " + std::to_string(i));
    }
    radio[2]->SetEnabled(false);
    auto* other = new TRadioButton(form.get());
    other->SetParent(otherGroup);
    other->SetChecked(true);
    radio[c.from]->SetChecked(true);
    // Attached after the starting button is checked, so a click raised by that step is not
    // counted.
    for (int i = 0; i < 4; ++i) radio[i]->OnClick = clicks[i].Event();
    Show();
    radio[c.from]->SetFocus();

    QTest::keyClick(radio[c.from]->Widget(), c.key);

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(radio[i]->Checked(), i == c.reached);
        EXPECT_EQ(radio[i]->Focused(), i == c.reached);
        // A move gives one click on the button reached and none elsewhere: from 1 to 3, only
        // clicks[3] is 1. When the key moves nothing, all four counts stay 0.
        EXPECT_EQ(clicks[i].count, i == c.reached && c.reached != c.from ? 1 : 0);
    }
    EXPECT_TRUE(other->Checked());
}

// Button 2 is disabled, so Down from 1 lands on 3 and Up from 3 on 1. Taken for arrows, '(' (0x28,
// the code of Down on Windows) would move from 0 to 1, and '%' (0x25, Left) from 1 to 0.
INSTANTIATE_TEST_SUITE_P(Keys, RadioArrows,
                         testing::Values(ArrowCase{"DownToTheNext", 0, Qt::Key_Down, 1},
                                         ArrowCase{"RightToTheNext", 0, Qt::Key_Right, 1},
                                         ArrowCase{"DownSkipsTheDisabled", 1, Qt::Key_Down, 3},
                                         ArrowCase{"UpSkipsTheDisabled", 3, Qt::Key_Up, 1},
                                         ArrowCase{"DownFromTheLastWraps", 3, Qt::Key_Down, 0},
                                         ArrowCase{"LeftFromTheFirstWraps", 0, Qt::Key_Left, 3},
                                         // The key code of '(' is the arrow's number on X11.
                                         ArrowCase{"ParenthesisIsNoArrow", 0, Qt::Key_ParenLeft, 0},
                                         ArrowCase{"PercentIsNoArrow", 1, Qt::Key_Percent, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// F1 asks for the help context of the focused control or, when it has none,
// of the nearest parent that has one: for the system's forms, the form's.
struct HelpKeyCase {
    const char* name;
    int formContext;
    // Zero means that the control has no context of its own and a parent is to be asked.
    int controlContext;
    bool inGroupBox;
    int expected;
};

class HelpKey : public KeyForm, public testing::WithParamInterface<HelpKeyCase> {};

TEST_P(HelpKey, OpensTheTopicOfTheFocusedForm) {
    const HelpKeyCase& c = GetParam();
    std::vector<int> asked;
    // Collects the requests in a list, so that a topic asked for twice fails the comparison as
    // much as a wrong one.
    Application->SetHelpResponder([&](const std::string&, int context) {
        asked.push_back(context);
        return true;
    });
    form->SetHelpContext(c.formContext);
    TWinControl* parent = form.get();
    // The group box gets no context, so the search has to go on past it: edit 0, group none, form
    // 200.
    if (c.inGroupBox) {
        auto* group = new TGroupBox(form.get());
        group->SetParent(form.get());
        parent = group;
    }
    auto* edit = new TEdit(form.get());
    edit->SetParent(parent);
    edit->SetBounds(8, 20, 100, 21);
    edit->SetHelpContext(c.controlContext);
    Show();
    edit->SetFocus();

    QTest::keyClick(edit->Widget(), Qt::Key_F1);
    // The responder refers to the local list, so it is removed before the test ends.
    Application->SetHelpResponder(nullptr);

    EXPECT_EQ(asked, std::vector<int>{c.expected});
}

INSTANTIATE_TEST_SUITE_P(Forms, HelpKey,
                         testing::Values(HelpKeyCase{"MainWindow", 100, 0, false, 100},
                                         HelpKeyCase{"DialogThroughAGroupBox", 200, 0, true, 200},
                                         HelpKeyCase{"ControlWithItsOwnContext", 200, 300, true, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no context on the edit or the form, the search ends without a result and F1 must not reach
// the responder at all.
TEST_F(KeyForm, F1WithoutAnyHelpContextAsksForNothing) {
    bool asked = false;
    Application->SetHelpResponder([&](const std::string&, int) { return asked = true; });
    auto* edit = new TEdit(form.get());
    edit->SetParent(form.get());
    Show();
    edit->SetFocus();
    QTest::keyClick(edit->Widget(), Qt::Key_F1);
    Application->SetHelpResponder(nullptr);
    EXPECT_FALSE(asked);
}

// ---------------------------------------------------------------------------
struct WheelCase {
    const char* name;
    bool comboFocused;
    // The selection starts at 1, so 2 means the wheel moved it and 1 that it was ignored.
    int indexAfter;
};

class ComboWheel : public KeyForm, public testing::WithParamInterface<WheelCase> {};

TEST_P(ComboWheel, ChangesTheSelectionOnlyWhenTheComboHasTheFocus) {
    const WheelCase& c = GetParam();
    auto* edit = new TEdit(form.get());
    edit->SetParent(form.get());
    auto* combo = new TComboBox(form.get());
    combo->SetParent(form.get());
    combo->SetTop(40);
    combo->SetStyle(csDropDownList);
    for (const char* item : {"0", "1", "2"}) combo->Items()->Add(item);
    // The middle item leaves room to move either way. It is selected before OnChange is attached,
    // so the setup is not counted.
    combo->SetItemIndex(1);
    Counter changes;
    combo->OnChange = changes.Event();
    Show();
    if (c.comboFocused)
        combo->SetFocus();
    else
        edit->SetFocus();

    QWidget* target = combo->Widget();
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    // An angle delta of -120 is one notch towards the user and should select the next item, 1 to
    // 2.
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Goes straight to the combo box whether or not it has the focus, so the control itself must
    // decide to ignore it.
    QApplication::sendEvent(target, &wheel);

    EXPECT_EQ(combo->ItemIndex(), c.indexAfter);
    EXPECT_EQ(changes.count, c.indexAfter != 1 ? 1 : 0);
    // The wheel must not move the focus either: the edit keeps it in the unfocused case.
    EXPECT_EQ(edit->Focused(), !c.comboFocused);
}

INSTANTIATE_TEST_SUITE_P(Focus, ComboWheel,
                         testing::Values(WheelCase{"Focused", true, 2}, WheelCase{"Unfocused", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
