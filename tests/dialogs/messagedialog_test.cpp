// TMsgDlg: text replacement, Cancel's order (handler, then close), Close on a
// hidden dialog, repeated show requests, and the keys that must not press Cancel.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/messagedialog.h"
#include "tests/dialogs/modalrun.h"

namespace {

// A key pressed and released on a widget, as the user types it.
void KeyClick(QWidget* widget, Qt::Key key) {
    // sendEvent delivers at once and leaves ownership with the caller, so events on the stack are
    // fine. It goes straight to the widget, whatever has the focus, and a key the widget ignores
    // is passed on to its parents.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // The release matters: a Qt push button held down with Space clicks when the key comes up.
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Each test gets a new dialog that has never been shown, and a watchdog flag that starts false.
struct MessageDialog : testing::Test {
    MessageDialog() : dialog(new TMsgDlg(nullptr)) {}

    // Runs step inside the modal loop; see dialogtest::ShowModalAndRun.
    TModalResult ShowModalAndRun(std::function<void()> step) {
        return dialogtest::ShowModalAndRun(
            dialog.get(), [] { return true; }, step, watchdogFired);
    }

    std::unique_ptr<TMsgDlg> dialog;
    bool watchdogFired = false;
};

struct LinesCase {
    const char* text;
    std::vector<std::string> lines;
};

// Uses WithParamInterface because MessageDialog already derives from testing::Test; TestWithParam
// would bring in that base a second time.
class MessageLines : public MessageDialog, public testing::WithParamInterface<LinesCase> {};

TEST_P(MessageLines, EachLineBreakStartsALine) {
    dialog->SetMessage(GetParam().text);
    EXPECT_EQ(dialog->Memo1->Lines()->ToVector(), GetParam().lines);
}

// A carriage return followed by a line feed is one break, not two, while two line feeds keep the
// empty line between them: "a\n\nb" gives "a", "" and "b".
INSTANTIATE_TEST_SUITE_P(
    Texts, MessageLines,
    testing::Values(LinesCase{"Cannot find Beacon Receiver.\nCheck that the CAN cable is properly connected.",
                              {"Cannot find Beacon Receiver.", "Check that the CAN cable is properly connected."}},
                    LinesCase{"a\rb", {"a", "b"}}, LinesCase{"a\r\nb", {"a", "b"}}, LinesCase{"a\n\nb", {"a", "", "b"}},
                    LinesCase{"one line", {"one line"}}));

TEST_F(MessageDialog, ASecondMessageReplacesTheWholeText) {
    // The memo starts with a text of its own, which the first SetMessage has to clear too.
    EXPECT_EQ(dialog->Memo1->Lines()->ToVector(), std::vector<std::string>{"Memo1"});
    dialog->SetMessage("first\nsecond");
    dialog->SetMessage("only");
    EXPECT_EQ(dialog->Memo1->Lines()->ToVector(), std::vector<std::string>{"only"});
}

TEST_F(MessageDialog, CancelRunsTheHandlerWhileVisibleThenCloses) {
    std::vector<std::string> events;
    TObject* sender = nullptr;
    // The handler writes to locals by reference; they stay alive throughout the modal run below.
    dialog->SetCancelHandler(TNotifyEvent::FromFunction([&](TObject* s) {
        sender = s;
        events.push_back(dialog->Visible() ? "handler while visible" : "handler while hidden");
    }));
    const TModalResult result = ShowModalAndRun([&] { dialog->AbortBtn->Click(); });
    // ShowModal has returned by now, so this entry lands after the handler's and the vector
    // records the order of the two steps.
    events.push_back(dialog->Visible() ? "visible after" : "hidden after");

    EXPECT_FALSE(watchdogFired);
    EXPECT_EQ(result, mrCancel);
    // The handler is told of the dialog, not of the button that was clicked.
    EXPECT_EQ(sender, dialog.get());
    EXPECT_EQ(events, (std::vector<std::string>{"handler while visible", "hidden after"}));
}

// Closing from inside the handler must neither change the modal result nor make Cancel's own close
// run the handler again.
TEST_F(MessageDialog, CancelClosesAlsoWhenTheHandlerClosedItAlready) {
    int calls = 0;
    dialog->SetCancelHandler(TNotifyEvent::FromFunction([&](TObject*) {
        ++calls;
        dialog->Close();
    }));
    const TModalResult result = ShowModalAndRun([&] { dialog->AbortBtn->Click(); });
    EXPECT_FALSE(watchdogFired);
    EXPECT_EQ(result, mrCancel);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(dialog->Visible());
}

TEST_F(MessageDialog, WithoutAHandlerCancelOnlyCloses) {
    const TModalResult result = ShowModalAndRun([&] { dialog->AbortBtn->Click(); });
    EXPECT_FALSE(watchdogFired);
    EXPECT_EQ(result, mrCancel);
    EXPECT_FALSE(dialog->Visible());
}

TEST_F(MessageDialog, CloseOnTheHiddenDialogLeavesTheNextShowingAlone) {
    int calls = 0;
    dialog->SetCancelHandler(TNotifyEvent::FromFunction([&](TObject*) { ++calls; }));
    dialog->SetCaption("Communication Error");
    dialog->SetMessage("text");
    // Closing a dialog that is not shown must not count as a cancel: the handler stays silent, and
    // caption and text survive for the next showing.
    dialog->Close();
    EXPECT_FALSE(dialog->Visible());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(dialog->Caption(), "Communication Error");
    EXPECT_EQ(dialog->Memo1->Lines()->ToVector(), std::vector<std::string>{"text"});

    // A close left pending would end this showing at once.
    bool shownWhenTheStepRan = false;
    // The flag is set inside the loop, so it stays false if the showing ends before the step has
    // run.
    ShowModalAndRun([&] {
        shownWhenTheStepRan = dialog->Visible() && dialog->Modal();
        dialog->Close();
    });
    EXPECT_FALSE(watchdogFired);
    EXPECT_TRUE(shownWhenTheStepRan);
}

TEST_F(MessageDialog, AShowRequestWhileShownOnlyReplacesTheText) {
    // The owner's rule: set the text, show only when not visible already.
    int showings = 0;
    // The outer call blocks in ShowModal until the dialog closes. The call from the timer finds
    // the dialog visible and returns after changing the text.
    const auto report = [&](const std::string& text) {
        dialog->SetMessage(text);
        if (!dialog->Visible()) {
            ++showings;
            dialog->ShowModal();
        }
    };
    int modalLevelInside = 0;
    // Must be queued before report("first"), which does not return until the dialog is closed.
    // With no event loop running yet, the timer fires inside that first ShowModal.
    QTimer::singleShot(0, [&] {
        report("second");
        modalLevelInside = Application->ModalLevel();
        EXPECT_EQ(dialog->Memo1->Lines()->ToVector(), std::vector<std::string>{"second"});
        dialog->Close();
    });
    report("first");
    EXPECT_EQ(showings, 1);
    // A level of 1 shows that the second report did not open a modal loop inside the first.
    EXPECT_EQ(modalLevelInside, 1);
    EXPECT_FALSE(dialog->Visible());
}

TEST_F(MessageDialog, EnterAndEscDoNotPressCancelAndThereIsNoCloseBox) {
    int calls = 0;
    dialog->SetCancelHandler(TNotifyEvent::FromFunction([&](TObject*) { ++calls; }));
    bool focused = false;
    bool stillShown = false;
    ShowModalAndRun([&] {
        // Focus is put on the button first, as that is where Enter would be most likely to press
        // it.
        dialog->AbortBtn->SetFocus();
        focused = dialog->AbortBtn->Focused();
        // Qt has separate codes for the main Return key and the keypad's Enter, so both are tried.
        KeyClick(dialog->AbortBtn->Widget(), Qt::Key_Return);
        KeyClick(dialog->AbortBtn->Widget(), Qt::Key_Enter);
        KeyClick(dialog->AbortBtn->Widget(), Qt::Key_Escape);
        // Escape is tried from the memo as well, since the key may be handled by whichever control
        // has the focus.
        KeyClick(dialog->Memo1->Widget(), Qt::Key_Escape);
        // Sampled before the test's own Close, which would otherwise hide whether a key had closed
        // the dialog.
        stillShown = dialog->Visible();
        dialog->Close();
    });
    EXPECT_FALSE(watchdogFired);
    EXPECT_TRUE(focused);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(stillShown);

    EXPECT_TRUE(dialog->BorderIcons().Empty());
    EXPECT_FALSE(dialog->Widget()->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(dialog->AbortBtn->Default());
    EXPECT_FALSE(dialog->AbortBtn->Cancel());
}

// The counterpart of the test above: the button stays usable from the keyboard. The step does not
// close the dialog, so if Space did nothing the watchdog would end the run.
TEST_F(MessageDialog, SpaceOnTheFocusedButtonStillPressesCancel) {
    int calls = 0;
    dialog->SetCancelHandler(TNotifyEvent::FromFunction([&](TObject*) { ++calls; }));
    const TModalResult result = ShowModalAndRun([&] {
        dialog->AbortBtn->SetFocus();
        KeyClick(dialog->AbortBtn->Widget(), Qt::Key_Space);
    });
    EXPECT_FALSE(watchdogFired);
    EXPECT_EQ(result, mrCancel);
    EXPECT_EQ(calls, 1);
}

// Unlike Cancel, this button must not end the showing, so visibility is sampled both inside the
// handler and after the click. Setting the handler shows the button, and setting nullptr hides it
// again.
TEST_F(MessageDialog, BusButtonShowsOnlyWithAHandlerAndLeavesTheDialogUp) {
    EXPECT_FALSE(dialog->BusBtn->Visible());
    TObject* sender = nullptr;
    bool upDuringHandler = false;
    dialog->SetBusHandler(TNotifyEvent::FromFunction([&](TObject* s) {
        sender = s;
        upDuringHandler = dialog->Visible();
    }));
    EXPECT_TRUE(dialog->BusBtn->Visible());
    EXPECT_EQ(dialog->BusBtn->Caption(), "&Bus...");
    bool upAfter = false;
    ShowModalAndRun([&] {
        dialog->BusBtn->Click();
        upAfter = dialog->Visible();
        dialog->Close();
    });
    EXPECT_FALSE(watchdogFired);
    EXPECT_EQ(sender, dialog.get());
    EXPECT_TRUE(upDuringHandler);
    EXPECT_TRUE(upAfter);
    dialog->SetBusHandler(nullptr);
    EXPECT_FALSE(dialog->BusBtn->Visible());
}

// The designed size holds two lines; a longer text (the interface's trouble
// beside the failure) makes the dialog taller, the buttons staying under it.
TEST_F(MessageDialog, ALongTextMakesTheDialogTallerAndAShortOneGivesTheDesignBack) {
    dialog->SetMessage("Cannot find Beacon Receiver.\nCheck that the CAN cable is properly connected.");
    // These are the designed measures: the button's top at 60 plus the 31 below it makes 91. The
    // later checks write that 31 as 23 + 8.
    EXPECT_EQ(dialog->ClientHeight(), 91);
    EXPECT_EQ(dialog->AbortBtn->Top(), 60);
    // There is one line break here, but the second part is too long for one row and wraps, so the
    // height has to follow the wrapped rows and not the count of breaks.
    dialog->SetMessage(
        "CAN Error: The interface cable is not connected to the PC\nThe CAN interface socketcan:vcan9 cannot be "
        "used: No such device. Check it with ip link; tq5ctl buses lists the buses this computer offers.");
    EXPECT_GT(dialog->ClientHeight(), 91);
    // Four rows of 13 need 52, more than the 40 the memo has by design.
    EXPECT_GE(dialog->Memo1->Height(), 4 * 13) << "room for four lines at least";
    EXPECT_LE(dialog->Memo1->Top() + dialog->Memo1->Height(), dialog->AbortBtn->Top());
    EXPECT_EQ(dialog->BusBtn->Top(), dialog->AbortBtn->Top());
    EXPECT_EQ(dialog->AbortBtn->Top() + 23 + 8, dialog->ClientHeight());
    // The height is worked out afresh for each text, so a short one brings back the designed
    // values instead of keeping the taller layout.
    dialog->SetMessage("one line");
    EXPECT_EQ(dialog->ClientHeight(), 91);
    EXPECT_EQ(dialog->Memo1->Height(), 40);
    EXPECT_EQ(dialog->AbortBtn->Top(), 60);
}

// Lines are as tall as the memo's own font makes them, not the form's.
TEST_F(MessageDialog, TheMemosFontSetsTheRoomForEachLine) {
    dialog->SetMessage("one\ntwo\nthree");
    const int designFontHeight = dialog->Memo1->Height();
    EXPECT_GT(designFontHeight, 40) << "three lines do not fit the designed two";
    // A negative height gives the size of the characters themselves, as in Windows fonts. The text
    // is set again afterwards so that the layout is measured with the new font.
    dialog->Memo1->Font()->SetHeight(-22);
    dialog->SetMessage("one\ntwo\nthree");
    // Three lines of 22 need at least 66; the comparison with the earlier height shows that the
    // font, not the text, made the difference.
    EXPECT_GE(dialog->Memo1->Height(), 3 * 22);
    EXPECT_GT(dialog->Memo1->Height(), designFontHeight);
    EXPECT_EQ(dialog->AbortBtn->Top() + 23 + 8, dialog->ClientHeight());
}

}  // namespace
