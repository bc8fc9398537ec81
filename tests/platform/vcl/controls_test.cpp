// Controls: what code-made changes do and do not run, keyboard filters and
// modes, radio groups, list box notifications, focus, layout.
#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QHelpEvent>
#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>

#include "tests/platform/vcl/shown_form.h"
#include "tests/platform/vcl/vcl_test_util.h"

using vcltest::PumpUntil;

namespace {

// Receives a control's event, counts the calls and keeps the last sender. The closure from Event()
// refers to this very object, so a Counter has to live as long as a control may still call it.
class Counter {
public:
    void Count(TObject* sender) {
        ++count;
        last = sender;
    }
    TNotifyEvent Event() { return {this, &Counter::Count}; }
    int count = 0;
    TObject* last = nullptr;
};

using vcltest::ShownForm;

// ---------------------------------------------------------------------------
// How the characters arrive: one key each, as a keyboard layout gives them
// (the key code is the character's upper case, as on X11), or committed by
// the input method, as dead keys and compose sequences are.
enum class Typing { Keys, Composed };

// Splits the text by code points, so a character outside the basic plane is not sent as two
// halves. Composed text comes as an input method commit with no key event at all, so a filter that
// watched key presses alone would miss it.
void Type(QWidget* widget, const QString& text, Typing how) {
    for (const char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        if (how == Typing::Composed) {
            QInputMethodEvent commit;
            commit.setCommitString(one);
            QApplication::sendEvent(widget, &commit);
            continue;
        }
        // For é (U+00E9) the key code is É (U+00C9), while the event's text stays é. A character
        // without an upper case, such as ² (U+00B2), is its own code. Where the upper case is
        // longer than one character, the first is taken.
        const auto key = static_cast<Qt::Key>(one.toUpper().toUcs4().value(0));
        QTest::sendKeyEvent(QTest::Press, widget, key, one, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, key, one, Qt::NoModifier);
    }
}

// One run of typing into an edit: `number` turns on ES_NUMBER, and a maxLength of 0 sets no limit,
// as the cases that keep longer texts show.
struct EditCase {
    const char* name;
    bool number;
    int maxLength;
    Typing how;
    const char* typed;  // UTF-8
    const char* expected;
};

// Joins the form that ShownForm provides with the case given as parameter, so each case types into
// an edit on a form of its own.
class EditTyping : public ShownForm, public testing::WithParamInterface<EditCase> {};

TEST_P(EditTyping, KeepsWhatTheStyleAndLengthAllow) {
    const EditCase& c = GetParam();
    auto* edit = new TEdit(form.get());
    edit->SetParent(form.get());
    edit->SetMaxLength(c.maxLength);
    // The style is read first and ES_NUMBER added to it, so the edit's other style bits stay.
    if (c.number) SetWindowLongA(edit->Handle(), GWL_STYLE, GetWindowLongA(edit->Handle(), GWL_STYLE) | ES_NUMBER);
    Show();
    edit->SetFocus();
    Type(edit->Widget(), QString::fromUtf8(c.typed), c.how);
    EXPECT_EQ(edit->Text(), c.expected);
}

// Just the digits 0 to 9 pass the number style. U+0663 is a decimal digit in Unicode and U+00B2 a
// number, so a filter that asked for the Unicode class could let them in. The filter works on
// characters and not on a value: "0071234" with a limit of 4 leaves "0071", leading zeros
// included.
INSTANTIATE_TEST_SUITE_P(
    Styles, EditTyping,
    testing::Values(EditCase{"NumberDropsOtherCharacters", true, 0, Typing::Keys, "1a2-3 .4", "1234"},
                    EditCase{"NumberDropsAccentedLetters", true, 0, Typing::Keys, "1\u00e92\u00c93", "123"},
                    EditCase{"NumberDropsSuperscriptDigits", true, 0, Typing::Keys, "4\u00b25\u00b9", "45"},
                    EditCase{"NumberDropsOtherScriptsDigits", true, 0, Typing::Keys,
                             "\u0663"
                             "6\u06f17",
                             "67"},
                    EditCase{"NumberDropsComposedLetters", true, 0, Typing::Composed, "8\u00ea9\u00b2", "89"},
                    EditCase{"PlainKeepsEverything", false, 0, Typing::Keys, "1a\u00e9\u00b22-3", "1a\u00e9\u00b22-3"},
                    EditCase{"PlainKeepsComposedLetters", false, 0, Typing::Composed, "\u00ea1", "\u00ea1"},
                    EditCase{"NumberWithMaxLength", true, 4, Typing::Keys, "0071234", "0071"},
                    EditCase{"MaxLength", false, 4, Typing::Keys, "abcdef", "abcd"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShownForm, NumberStyleLeavesPastedTextAlone) {
    auto* edit = new TEdit(form.get());
    edit->SetParent(form.get());
    SetWindowLongA(edit->Handle(), GWL_STYLE, ES_NUMBER);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(edit->Handle(), GWL_STYLE)), ES_NUMBER);
    Show();
    // insert() sends no key or input method event, but QLineEdit does check it against a
    // validator. A validator for digits would refuse "-5x", so the number style has to act on
    // typing alone.
    static_cast<QLineEdit*>(edit->Widget())->insert("-5x");
    EXPECT_EQ(edit->Text(), "-5x");
}

// ---------------------------------------------------------------------------
struct ComboKeyCase {
    const char* name;
    bool extended;
    Qt::Key key;
    bool opens;
    int indexAfter;
};

// A form of its own for each key, so a list opened or an item picked in one case does not carry
// over to the next.
class ComboKeys : public ShownForm, public testing::WithParamInterface<ComboKeyCase> {};

TEST_P(ComboKeys, FollowTheExtendedInterfaceSetting) {
    const ComboKeyCase& c = GetParam();
    auto* combo = new TComboBox(form.get());
    combo->SetParent(form.get());
    combo->SetStyle(csDropDownList);
    for (const char* item : {"0", "1", "2"}) combo->Items()->Add(item);
    combo->SetItemIndex(0);
    // The setting is made before Show() and read back at once, so the message has to work on a
    // combo box that is not on screen yet.
    combo->Perform(CB_SETEXTENDEDUI, c.extended ? 1 : 0, 0);
    EXPECT_EQ(combo->Perform(CB_GETEXTENDEDUI, 0, 0), c.extended ? 1 : 0);
    Show();
    combo->SetFocus();
    QTest::keyClick(combo->Widget(), c.key);
    auto* q = static_cast<QComboBox*>(combo->Widget());
    // The open list is a popup with the view inside it, so the view's visibility tells whether the
    // key opened it.
    EXPECT_EQ(q->view()->isVisible(), c.opens);
    EXPECT_EQ(combo->ItemIndex(), c.indexAfter);
    // An open popup grabs the input, so it is closed before the form goes away.
    q->hidePopup();
}

// The setting swaps what the two keys do. Standard: F4 opens the list and Down moves from item 0
// to item 1 with the list closed. Extended: F4 does nothing and Down opens the list, leaving the
// index at 0.
INSTANTIATE_TEST_SUITE_P(Keys, ComboKeys,
                         testing::Values(ComboKeyCase{"ExtendedF4DoesNotOpen", true, Qt::Key_F4, false, 0},
                                         ComboKeyCase{"ExtendedDownOpens", true, Qt::Key_Down, true, 0},
                                         ComboKeyCase{"StandardF4Opens", false, Qt::Key_F4, true, 0},
                                         ComboKeyCase{"StandardDownSelectsNext", false, Qt::Key_Down, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShownForm, ComboOnChangeRunsForTheUsersPickOnly) {
    auto* combo = new TComboBox(form.get());
    combo->SetParent(form.get());
    combo->SetStyle(csDropDownList);
    Counter changes;
    combo->OnChange = changes.Event();
    for (const char* item : {"0", "1", "Any Mode"}) combo->Items()->Add(item);
    // A plain QComboBox selects the first item added to it while empty; here the index has to stay
    // -1 until code or the user picks.
    EXPECT_EQ(combo->ItemIndex(), -1);
    combo->SetItemIndex(2);
    // Item 2 is the selected one, so this changes the text on show, and still no OnChange may run.
    combo->Items()->SetString(2, "Advanced");
    combo->SetItemIndex(-1);
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(combo->Items()->Strings(2), "Advanced");

    Show();
    combo->SetFocus();
    // The index is -1 at this point, so one step down lands on item 0.
    QTest::keyClick(combo->Widget(), Qt::Key_Down);  // the user picks the first item
    EXPECT_EQ(combo->ItemIndex(), 0);
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(changes.last, combo);
}

TEST_F(ShownForm, EditOnChangeRunsForTypingOnly) {
    auto* edit = new TEdit(form.get());
    edit->SetParent(form.get());
    Counter changes;
    edit->OnChange = changes.Event();
    // QLineEdit emits textChanged for text set by code as well as for typing, so a handler tied to
    // that signal would count this call.
    edit->SetText("12");
    EXPECT_EQ(changes.count, 0);
    Show();
    edit->SetFocus();
    QTest::keyClick(edit->Widget(), Qt::Key_3);
    EXPECT_EQ(changes.count, 1);
    // The 3 lands behind "12", so after SetText() and SetFocus() the cursor has to be at the end
    // with nothing selected.
    EXPECT_EQ(edit->Text(), "123");
}

TEST_F(ShownForm, SetFocusRunsOnEnterOncePerArrival) {
    auto* first = new TEdit(form.get());
    first->SetParent(form.get());
    auto* second = new TEdit(form.get());
    second->SetParent(form.get());
    second->SetTop(30);
    Counter enters;
    second->OnEnter = enters.Event();
    Show();
    second->SetFocus();
    // The edit already has the focus, so nothing arrives and the count stays at 1. Only after the
    // focus has gone to `first` does the mouse click make the second arrival.
    second->SetFocus();
    EXPECT_EQ(enters.count, 1);
    first->SetFocus();
    QTest::mouseClick(second->Widget(), Qt::LeftButton);
    EXPECT_EQ(enters.count, 2);
    EXPECT_TRUE(second->Focused());
}

// ---------------------------------------------------------------------------
TEST_F(ShownForm, RadioButtonsOfOneParentAreOneGroup) {
    auto* groupA = new TGroupBox(form.get());
    groupA->SetParent(form.get());
    auto* groupB = new TGroupBox(form.get());
    groupB->SetParent(form.get());
    groupB->SetLeft(200);
    TRadioButton* a[3];
    Counter clicks[3];
    for (int i = 0; i < 3; ++i) {
        // The form owns the radio buttons of both groups; what makes them a group is the parent
        // set on the next line.
        a[i] = new TRadioButton(form.get());
        a[i]->SetParent(groupA);
        a[i]->SetBounds(8, 16 + 20 * i, 100, 17);
        a[i]->SetCaption("Radio &" + std::to_string(i));
        a[i]->OnClick = clicks[i].Event();
    }
    auto* other = new TRadioButton(form.get());
    other->SetParent(groupB);
    // Checked in the second box for the whole test, to show that changes in the first box do not
    // reach it.
    other->SetChecked(true);

    a[0]->SetChecked(true);
    a[1]->SetChecked(true);
    EXPECT_FALSE(a[0]->Checked());
    EXPECT_TRUE(a[1]->Checked());
    EXPECT_TRUE(other->Checked());
    // Checking a[1] unchecked a[0], and that ran no OnClick: a[0] still has the one call from its
    // own SetChecked(true).
    EXPECT_EQ(clicks[0].count, 1);  // only on becoming checked
    EXPECT_EQ(clicks[1].count, 1);

    a[1]->SetChecked(true);   // no change, no click
    a[1]->SetChecked(false);  // unchecking runs nothing; none of the group is checked
    EXPECT_EQ(clicks[1].count, 1);
    // Qt refuses to uncheck the checked button of an auto-exclusive group, so SetChecked(false)
    // cannot simply be handed on to an ordinary QRadioButton.
    EXPECT_FALSE(a[0]->Checked() || a[1]->Checked() || a[2]->Checked());

    Show();
    // A spot on the round indicator at the left, half way down the button's 17 pixels, so the
    // click does not depend on the width of the caption.
    const QPoint onIndicator(6, 8);
    QTest::mouseClick(a[2]->Widget(), Qt::LeftButton, {}, onIndicator);
    EXPECT_TRUE(a[2]->Checked());
    EXPECT_EQ(clicks[2].count, 1);
    QTest::mouseClick(a[2]->Widget(), Qt::LeftButton, {}, onIndicator);  // already checked: stays checked
    EXPECT_TRUE(a[2]->Checked());
    EXPECT_EQ(clicks[2].count, 1);
    QTest::mouseClick(a[0]->Widget(), Qt::LeftButton, {}, onIndicator);
    EXPECT_TRUE(a[0]->Checked());
    EXPECT_FALSE(a[2]->Checked());
    EXPECT_TRUE(other->Checked());
}

TEST_F(ShownForm, CheckBoxRunsOnClickOnEveryChange) {
    auto* check = new TCheckBox(form.get());
    check->SetParent(form.get());
    check->SetCaption("&Enabled");
    Counter clicks;
    check->OnClick = clicks.Event();
    check->SetChecked(true);
    check->SetChecked(true);
    check->SetChecked(false);
    // The first true and the false count; the repeated true changes nothing. Unlike a radio
    // button, a check box also runs OnClick when it is unchecked.
    EXPECT_EQ(clicks.count, 2);
    Show();
    QTest::mouseClick(check->Widget(), Qt::LeftButton, {}, QPoint(6, 8));
    EXPECT_TRUE(check->Checked());
    EXPECT_EQ(clicks.count, 3);
    // Detached, the state changes without a click.
    check->OnClick = nullptr;
    check->SetChecked(false);
    EXPECT_FALSE(check->Checked());
    EXPECT_EQ(clicks.count, 3);
}

// ---------------------------------------------------------------------------
class ListParent : public TForm {
public:
    using TForm::TForm;
    // Keeps a copy of each WM_COMMAND before the form handles it, then passes every message on, so
    // the form goes on working as usual.
    void Dispatch(TMessage& m) override {
        if (m.Msg == WM_COMMAND) commands.push_back(m);
        TForm::Dispatch(m);
    }
    std::vector<TMessage> commands;
};

TEST(ListBox, UserSelectionNotifiesTheParentAndCodeSelectionDoesNot) {
    std::unique_ptr<ListParent> form(new ListParent(nullptr));
    auto* list = new TListBox(form.get());
    list->SetParent(form.get());
    list->SetBounds(8, 8, 145, 225);
    list->SetMultiSelect(true);
    list->SetItemHeight(13);
    for (const char* item : {"Mode 1\tID 2", "Mode 3\tID 4", "Mode 5\tID 6"}) list->Items()->Add(item);
    // Set from inside OnMouseDown: the row under the mouse has to be selected before the handler
    // runs, so that a handler can act on the selection.
    bool selectedAtMouseDown = false;
    list->OnMouseDown = TMouseEvent::FromFunction(
        [&](TObject*, TMouseButton, TShiftState, int, int) { selectedAtMouseDown = list->Selected(1); });
    Counter clicks;
    list->OnClick = clicks.Event();

    list->SetSelected(0, true);
    list->SetItemIndex(2);
    // Inserting at the top moves each row down by one: the selected item 0 becomes row 1, and its
    // selection has to go with it.
    list->Items()->Insert(0, "Mode 7\tID 8");
    EXPECT_TRUE(form->commands.empty());
    EXPECT_TRUE(list->Selected(1));  // the selection moved with its item

    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
    // Row 1 is still selected, so a click on it might change nothing. Cleared, the click is a true
    // change of selection.
    list->ClearSelection();
    const TRect r = list->ItemRect(1);
    QTest::mouseClick(static_cast<QListWidget*>(list->Widget())->viewport(), Qt::LeftButton, {},
                      QPoint(r.Left + 5, r.Top + r.Height() / 2));
    EXPECT_TRUE(list->Selected(1));
    EXPECT_TRUE(selectedAtMouseDown);
    // Exactly one message in all: the click sent it, and ClearSelection() before it sent none.
    ASSERT_EQ(form->commands.size(), 1u);
    // WM_COMMAND carries the notification code in the high word of WParam and the sender's window
    // handle in LParam.
    EXPECT_EQ(HIWORD(form->commands[0].WParam), LBN_SELCHANGE);
    EXPECT_EQ(reinterpret_cast<HWND>(form->commands[0].LParam), list->Handle());
    EXPECT_EQ(clicks.count, 1);
    EXPECT_EQ(list->ItemAtPos(Point(5, r.Top + 1), true), 1);
    // Four items of 13 pixels end at 52, so y = 72 is inside the list, which is 225 high, but
    // below its last item. With `true` that gives -1 and not the nearest item.
    EXPECT_EQ(list->ItemAtPos(Point(5, 4 * 13 + 20), true), -1);
}

TEST(ListBox, IntegralHeightDropsThePartialItem) {
    std::unique_ptr<TForm> form(new TForm(nullptr));
    auto* list = new TListBox(form.get());
    list->SetParent(form.get());
    list->SetItemHeight(13);
    list->SetIntegralHeight(true);
    list->SetBounds(243, 8, 145, 230);
    // The frame takes room on both sides, and only what is left holds items. With a frame 1 pixel
    // wide, 230 leaves 228, which fits 17 items of 13 (221), so the height becomes 223.
    const int frame = 2 * static_cast<QListWidget*>(list->Widget())->frameWidth();
    EXPECT_EQ((list->Height() - frame) % 13, 0);
    EXPECT_LE(list->Height(), 230);
    // The list may lose less than one item's height: a smaller result would have dropped an item
    // that fitted whole.
    EXPECT_GT(list->Height(), 230 - 13);
}

// Items wider than the list: the scroll bar reaches their ends, and with
// ShowHint the hint over an item is its whole text.
TEST(ListBox, ScrollWidthReachesTheEndOfLongItemsAndTheHintShowsThemWhole) {
    std::unique_ptr<TForm> form(new TForm(nullptr));
    auto* list = new TListBox(form.get());
    list->SetParent(form.get());
    list->SetBounds(8, 8, 120, 80);
    const std::string longItem = "virtualcan:tcp://127.0.0.1:PORT/can0   a virtual bus on a port of its own";
    list->Items()->Add("sim");
    list->Items()->Add(longItem);
    const int textWidth = TextWidth(list, longItem);
    // Measured with the list's own font, and a little wider than the text, so the end of the text
    // can be scrolled to.
    list->SetScrollWidth(textWidth + 8);
    list->SetShowHint(true);
    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));

    auto* w = static_cast<QListWidget*>(list->Widget());
    QScrollBar* bar = w->horizontalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    // The bar's maximum is the furthest the content moves left; with the viewport's width added it
    // gives the last pixel that can be seen.
    EXPECT_GE(bar->maximum() + w->viewport()->width(), textWidth);
    bar->setValue(bar->maximum());
    const TRect r = list->ItemRect(1);
    EXPECT_GE(r.Right, w->viewport()->width()) << "the end scrolled into view";

    const QPoint at(w->viewport()->width() / 2, r.Top + r.Height() / 2);
    // Sent straight to the viewport, where the items are drawn, so the test need not wait for the
    // mouse to rest over the item.
    QHelpEvent tip(QEvent::ToolTip, at, w->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(w->viewport(), &tip);
    EXPECT_EQ(QToolTip::text().toStdString(), longItem);
    // The tool tip belongs to the whole application, so it would otherwise stay up into the next
    // test.
    QToolTip::hideText();
}

// ---------------------------------------------------------------------------
TEST(Memo, LinesCountAsThePlatformCountsThem) {
    std::unique_ptr<TForm> form(new TForm(nullptr));
    auto* memo = new TMemo(form.get());
    memo->SetParent(form.get());
    TStrings* lines = memo->Lines();
    // An empty Qt text document still has one block, so the number of blocks is not the number of
    // lines here.
    EXPECT_EQ(lines->Count(), 0);
    lines->SetText("Cannot find Beacon Receiver.\r\nCheck that the CAN cable is properly connected.");
    EXPECT_EQ(lines->Count(), 2);
    lines->SetText("one\n");
    // A line break ends a line and does not start another, so "one\n" is a single line.
    EXPECT_EQ(lines->Count(), 1);
    lines->Add("two");
    lines->Insert(0, "zero");
    EXPECT_EQ(lines->ToVector(), (std::vector<std::string>{"zero", "one", "two"}));
    lines->Delete(2);
    lines->SetString(0, "first");
    // Text() ends every line with "\n", the last included. After the insert the lines were zero,
    // one, two; the last is deleted and the first renamed, which leaves "first" and "one".
    EXPECT_EQ(lines->Text(), "first\none\n");
    lines->Clear();
    EXPECT_EQ(lines->Count(), 0);
}

TEST(Memo, AddedBlankLinesAreKept) {
    std::unique_ptr<TForm> form(new TForm(nullptr));
    auto* memo = new TMemo(form.get());
    memo->SetParent(form.get());
    TStrings* lines = memo->Lines();
    // The memo looks the same before and after this call, yet it goes from no lines to one blank
    // line. Counting from the visible text alone would lose it.
    lines->Add("");
    lines->Add("a");
    lines->Add("");
    lines->Add("b");
    EXPECT_EQ(lines->ToVector(), (std::vector<std::string>{"", "a", "", "b"}));
    lines->SetText("x\ny");  // no final line break
    lines->Add("");
    // The text "x\ny" has an open last line. Adding to it first has to end y and then add the
    // blank line, which gives three lines and not two.
    EXPECT_EQ(lines->ToVector(), (std::vector<std::string>{"x", "y", ""}));
}

// What the user reads on the control, not only what Caption() gives back.
TEST(Captions, ShowOnButtonsChecksRadiosAndGroupBoxes) {
    std::unique_ptr<TForm> form(new TForm(nullptr));
    auto* button = new TButton(form.get());
    auto* check = new TCheckBox(form.get());
    auto* radio = new TRadioButton(form.get());
    auto* group = new TGroupBox(form.get());
    for (TControl* c : std::initializer_list<TControl*>{button, check, radio, group}) {
        c->SetParent(form.get());
        c->SetCaption("&Shown");
        EXPECT_EQ(c->Caption(), "&Shown");
    }
    // Qt marks the accelerator with "&" too, so the caption has to reach the widget with the mark
    // in place, neither removed nor doubled.
    EXPECT_EQ(qobject_cast<QAbstractButton*>(button->Widget())->text(), "&Shown");
    EXPECT_EQ(qobject_cast<QAbstractButton*>(check->Widget())->text(), "&Shown");
    EXPECT_EQ(qobject_cast<QAbstractButton*>(radio->Widget())->text(), "&Shown");
    EXPECT_EQ(qobject_cast<QGroupBox*>(group->Widget())->title(), "&Shown");
}

// The frame's top line runs through the middle of the title, and stops
// either side of it: drawn through, it strikes the title out.
TEST(GroupBox, FrameLineStopsAtTheTitle) {
    std::unique_ptr<TForm> form(new TForm(nullptr));
    auto* group = new TGroupBox(form.get());
    group->SetParent(form.get());
    group->SetBounds(8, 8, 240, 80);
    group->SetCaption("Switched Output");
    QWidget* widget = group->Widget();
    // Colours no anti-aliased text pixel takes: the etched line's two edges.
    QPalette palette = widget->palette();
    // The frame is drawn in the palette's dark and light colours. With pure red and blue there, an
    // exact match on a pixel means the frame's line and not the text.
    palette.setColor(QPalette::Dark, Qt::red);
    palette.setColor(QPalette::Light, Qt::blue);
    widget->setPalette(palette);
    QImage image(widget->size(), QImage::Format_RGB32);
    widget->render(&image);

    // The same style that draws the box is asked where title and frame lie, so the test does not
    // rest on one font or on fixed pixel positions.
    QStyleOptionGroupBox option;
    option.initFrom(widget);
    option.text = QString::fromStdString(group->Caption());
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect title = widget->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, widget);
    const QRect frame = widget->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, widget);
    ASSERT_FALSE(title.isEmpty());
    // The probes below look 2 pixels outside the title on either side, so the frame has to reach
    // further than that.
    ASSERT_GT(title.left(), frame.left() + 2);
    ASSERT_LT(title.right(), frame.right() - 2);
    const int middle = title.top() + title.height() / 2;
    ASSERT_GE(middle, frame.top());
    ASSERT_LE(middle, frame.top() + 1) << "the line runs through the title's middle";
    const auto isFrame = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c == QColor(Qt::red) || c == QColor(Qt::blue);
    };
    EXPECT_TRUE(isFrame(title.left() - 2, middle)) << "the line before the title";
    EXPECT_TRUE(isFrame(title.right() + 2, middle)) << "the line after the title";
    int struck = 0;
    // Walks each column of the title along the line's height. Text pixels do not count, since they
    // match neither colour.
    for (int x = title.left(); x <= title.right(); ++x) struck += isFrame(x, middle) ? 1 : 0;
    EXPECT_EQ(struck, 0) << "pixels of the line under the title, of " << title.width();
}

TEST(RichEdit, SetSelMinusOneAndScrollCaretShowTheEnd) {
    std::unique_ptr<TForm> form(new TForm(nullptr));
    auto* log = new TRichEdit(form.get());
    log->SetParent(form.get());
    log->SetBounds(0, 0, 200, 100);
    log->SetScrollBars(ssVertical);
    form->Show();
    for (int i = 0; i < 200; ++i) log->Lines()->Add("line " + std::to_string(i));
    auto* edit = static_cast<QTextEdit*>(log->Widget());
    auto* bar = edit->verticalScrollBar();
    // Adding lines may already have scrolled to the end. Cursor and scroll bar go back to the
    // start, so that whatever the checks find is the work of the two messages.
    QTextCursor start = edit->textCursor();
    start.setPosition(0);
    edit->setTextCursor(start);
    bar->setValue(0);
    // A start of -1 asks for no selection, and the caret has to end up behind the last character.
    // EM_SCROLLCARET then brings it into view.
    log->Perform(EM_SETSEL, static_cast<WPARAM>(-1), 0);
    log->Perform(EM_SCROLLCARET, 0, 0);
    EXPECT_TRUE(edit->textCursor().atEnd());
    EXPECT_FALSE(edit->textCursor().hasSelection());
    // The caret only has to be visible, so the bar need not stand at its very maximum; the last
    // check settles that the caret is in the view.
    EXPECT_GT(bar->value(), bar->maximum() / 2);
    EXPECT_TRUE(edit->viewport()->rect().contains(edit->cursorRect()));
}

// ---------------------------------------------------------------------------
TEST_F(ShownForm, LabelAcceleratorFocusesItsControlAndTabOrderIsTheProperty) {
    auto* label = new TLabel(form.get());
    label->SetParent(form.get());
    label->SetCaption("&Mode :");
    auto* a = new TEdit(form.get());
    a->SetParent(form.get());
    auto* b = new TEdit(form.get());
    b->SetParent(form.get());
    b->SetTop(30);
    auto* c = new TEdit(form.get());
    c->SetParent(form.get());
    c->SetTop(60);
    // A label takes no focus itself, so its accelerator, Alt+M from "&Mode", has to hand the focus
    // to this edit.
    label->SetFocusControl(c);
    // Moving c to the front pushes the others back by one: a goes from 0 to 1 and b from 1 to 2.
    // The Tab keys below follow this order and not the order of creation.
    c->SetTabOrder(0);  // now c, a, b
    EXPECT_EQ(a->TabOrder(), 1);
    Show();
    EXPECT_TRUE(c->Focused());  // the first in tab order gets the focus
    QTest::keyClick(c->Widget(), Qt::Key_Tab);
    EXPECT_TRUE(a->Focused());
    QTest::keyClick(a->Widget(), Qt::Key_Tab);
    EXPECT_TRUE(b->Focused());
    QTest::keyClick(b->Widget(), Qt::Key_M, Qt::AltModifier);
    EXPECT_TRUE(c->Focused());
}

TEST(StatusBar, StaysAlongTheBottomWhenTheClientAreaChanges) {
    std::unique_ptr<TForm> form(new TForm(nullptr));
    form->SetClientWidth(705);
    form->SetClientHeight(303);
    auto* status = new TStatusBar(form.get());
    status->SetParent(form.get());
    status->SetSimplePanel(true);
    status->SetSimpleText("Configuration sent OK");
    // The bar is 19 high, so in a client area of 303 it starts at 284, before the form has been
    // shown. After the change to 212 it starts at 193 and takes the new width of 389.
    EXPECT_EQ(status->BoundsRect(), Bounds(0, 284, 705, 19));
    form->SetClientHeight(212);
    form->SetClientWidth(389);
    form->Show();
    EXPECT_EQ(status->BoundsRect(), Bounds(0, 193, 389, 19));
    EXPECT_EQ(status->SimpleText(), "Configuration sent OK");
}

// A control placed on the bar, aligned right, keeps its room: the simple
// text ends where it begins, and has the whole bar again once it is hidden.
TEST(StatusBar, ControlsPlacedOnItKeepTheirRoom) {
    std::unique_ptr<TForm> form(new TForm(nullptr));
    form->SetClientWidth(389);
    form->SetClientHeight(212);
    auto* status = new TStatusBar(form.get());
    status->SetParent(form.get());
    status->SetSimplePanel(true);
    // Far wider than the bar, so without a limit the text would run on beneath the panel.
    status->SetSimpleText(std::string(200, 'x'));
    auto* panel = new TProgressBar(form.get());
    panel->SetParent(status);
    panel->SetWidth(90);
    panel->SetAlign(alRight);
    form->Show();
    const auto* text = status->Widget()->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    // The panel keeps its width of 90 at the right end, 389 - 90 = 299, and is stretched to the
    // bar's full height of 19.
    EXPECT_EQ(panel->BoundsRect(), Bounds(299, 0, 90, 19));
    EXPECT_LE(text->geometry().right(), 299);
    panel->SetVisible(false);
    // This reads the limit on the label's width and not its geometry, so it need not wait for a
    // new layout pass.
    EXPECT_GT(text->maximumWidth(), 299);
}

TEST(ProgressBar, KeepsItsPositionWithinTheRange) {
    std::unique_ptr<TForm> form(new TForm(nullptr));
    auto* bar = new TProgressBar(form.get());
    bar->SetParent(form.get());
    bar->SetMax(12);
    bar->SetPosition(5);
    EXPECT_EQ(bar->Position(), 5);
    bar->SetPosition(40);
    // Out of range goes to the nearer end: 40 becomes 12 and -1 becomes 0. QProgressBar ignores a
    // value outside its range and would have stayed at 5, so the position has to be clamped before
    // it gets there.
    EXPECT_EQ(bar->Position(), 12);
    bar->SetPosition(-1);
    EXPECT_EQ(bar->Position(), 0);
}

TEST(Memo, LineCountCountsTheLinesAsWrapped) {
    std::unique_ptr<TForm> form(new TForm(nullptr));
    auto* memo = new TMemo(form.get());
    memo->SetParent(form.get());
    memo->SetBounds(0, 0, 120, 200);
    // The second line starts with two words of twenty w's each, too wide to share a row of 120
    // pixels, so it wraps at least once. Lines() counts the two lines of the text, while
    // EM_GETLINECOUNT counts the rows on screen.
    memo->Lines()->SetText("short\n" + std::string(40, 'w').insert(20, " ") + " and more words to wrap");
    EXPECT_EQ(memo->Lines()->Count(), 2);
    EXPECT_GE(memo->Perform(EM_GETLINECOUNT), 3);
    memo->Lines()->SetText("one");
    EXPECT_EQ(memo->Perform(EM_GETLINECOUNT), 1);
}

TEST(Form, SavesItsClientAreaAsPng) {
    QTemporaryDir dir;
    std::unique_ptr<TForm> form(new TForm(nullptr));
    form->SetClientWidth(316);
    form->SetClientHeight(91);
    // The border style changes after the size was set, and the client area has to keep its 316 by
    // 91.
    form->SetBorderStyle(bsDialog);
    auto* button = new TButton(form.get());
    button->SetParent(form.get());
    button->SetBounds(232, 60, 76, 23);
    button->SetCaption("Cancel");
    form->Show();
    const std::string path = dir.path().toStdString() + "/form.png";
    ASSERT_TRUE(form->SaveToPng(path));
    const QImage image(QString::fromStdString(path));
    // Exactly the client size, so neither title bar nor border is in the picture.
    EXPECT_EQ(image.width(), 316);
    EXPECT_EQ(image.height(), 91);
}

TEST(Components, OwnerDeletesWhatItOwnsAndParentsDeleteTheirControls) {
    // Counts its own destruction in the caller's variable, which therefore has to outlive the
    // form.
    struct Probe : TComponent {
        Probe(TComponent* owner, int* deaths) : TComponent(owner), deaths_(deaths) {}
        ~Probe() override { ++*deaths_; }
        int* deaths_;
    };
    int deaths = 0;
    auto* form = new TForm(nullptr);
    new Probe(form, &deaths);
    auto* group = new TGroupBox(form);
    group->SetParent(form);
    auto* orphanOwnerChild = new TButton(nullptr);  // owned by nobody, parented in the group
    orphanOwnerChild->SetParent(group);
    // The owner counts the probe and the group box. The button has no owner and is not among them,
    // but it is a control of the group, which therefore has to delete it.
    EXPECT_EQ(form->ComponentCount(), 2);
    EXPECT_EQ(group->ControlCount(), 1);
    delete form;  // would double-delete or leak under the sanitizers if either rule failed
    EXPECT_EQ(deaths, 1);
}

TEST(Closures, CompareByObjectAndMethod) {
    Counter a, b;
    // Two closures made separately are equal when object and method match; the next line has the
    // same method on another object, which is not.
    EXPECT_EQ(a.Event(), a.Event());
    EXPECT_FALSE(a.Event() == b.Event());
    TNotifyEvent empty;
    EXPECT_FALSE(empty);
    EXPECT_TRUE(empty == nullptr);
    empty(nullptr);  // an empty closure does nothing
    TNotifyEvent e = a.Event();
    TObject sender;
    e(&sender);
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.last, &sender);
}

}  // namespace
