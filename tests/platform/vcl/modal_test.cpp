// Modal showing: the nested loop keeps delivering timer ticks and posted
// messages, and ends with the modal result of a button, a dialog key or Close.
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "tests/platform/vcl/vcl_test_util.h"

using vcltest::PumpUntil;

namespace {

constexpr UINT WM_TEST_TEXT = WM_APP + 1;

// A form whose timer handler opens a modal dialog from within a tick, so later ticks must re-enter
// that handler while the first call is still blocked. modalResult stays -1 until the dialog has
// ended.
class TickHost : public TForm {
public:
    explicit TickHost(TComponent* owner) : TForm(owner) {
        Timer = new TTimer(this);
        Timer->SetEnabled(false);
        Timer->SetInterval(10);
        Timer->OnTimer = {this, &TickHost::TimerTick};
        Dialog = new TForm(this);
    }

    // The first tick blocks in ShowModal(). The nested ticks see Modal() and take the first
    // branch: numbers 1 and 2 only count, number 3 closes the dialog, and then the first call
    // resumes and stores mrCancel.
    void TimerTick(TObject*) {
        if (Dialog->Modal()) {
            if (++ticksWhileModal == 3) Dialog->Close();
            return;
        }
        // Keeps a tick that arrives after the dialog has ended from opening it again.
        if (modalResult != -1) return;
        modalResult = Dialog->ShowModal();
        Timer->SetEnabled(false);
    }

    TTimer* Timer;
    TForm* Dialog;
    int ticksWhileModal = 0;
    int modalResult = -1;
};

TEST(ModalLoop, TimerTicksReachTheirOwnHandlerInsideTheModalLoopItOpened) {
    std::unique_ptr<TickHost> host(new TickHost(nullptr));
    host->Timer->SetEnabled(true);

    ASSERT_TRUE(PumpUntil([&] { return host->modalResult != -1; }));
    EXPECT_EQ(host->ticksWhileModal, 3);
    EXPECT_EQ(host->modalResult, mrCancel);
    EXPECT_FALSE(host->Dialog->Visible());
    EXPECT_EQ(Application->ModalLevel(), 0);
}

// Takes the text message itself and leaves every other message to TForm. The dialog pointer is not
// owned and may be null, in which case the message is only recorded.
class TextReceiver : public TForm {
public:
    using TForm::TForm;
    void Dispatch(TMessage& m) override {
        if (m.Msg == WM_TEST_TEXT) {
            text = MessageText(m);
            wParam = m.WParam;
            // Must be read before Close(), which ends the modal state.
            arrivedWhileModal = dialog && dialog->Modal();
            // This is what lets ShowModal() in the test return; without it the modal loop would go
            // on.
            if (dialog) dialog->Close();
            return;
        }
        TForm::Dispatch(m);
    }
    TForm* dialog = nullptr;
    std::string text;
    WPARAM wParam = 0;
    bool arrivedWhileModal = false;
};

TEST(ModalLoop, MessagePostedFromAnotherThreadArrivesWithItsTextInsideTheModalLoop) {
    std::unique_ptr<TextReceiver> receiver(new TextReceiver(nullptr));
    std::unique_ptr<TForm> dialog(new TForm(nullptr));
    receiver->dialog = dialog.get();
    // The handle is fetched on the GUI thread beforehand, so the worker needs only its value and
    // never touches the form.
    const HWND target = receiver->Handle();
    // Declared outside the OnShow handler so that it outlives it and can be joined after the
    // dialog has closed.
    std::thread poster;
    // The thread starts only once the dialog is being shown, so the message cannot be posted
    // before the modal showing has begun.
    dialog->OnShow = TNotifyEvent::FromFunction([&](TObject*) {
        poster = std::thread([target] {
            std::string text = "Please turn off beacon signal.";
            PostTextMessage(target, WM_TEST_TEXT, 7, text);
            // Overwrites the string right after the post. The receiver must still see the first
            // text, so the post has to carry its own copy.
            text.assign("changed after posting");
        });
    });

    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    // A std::thread destroyed while joinable terminates the program, so the join comes before the
    // checks.
    poster.join();
    EXPECT_TRUE(receiver->arrivedWhileModal);
    EXPECT_EQ(receiver->text, "Please turn off beacon signal.");
    EXPECT_EQ(receiver->wParam, 7u);
}

// A dialog with OK (default, mrOk), Cancel (cancel, mrCancel) and an edit.
class OkCancelDialog : public TForm {
public:
    explicit OkCancelDialog(TComponent* owner) : TForm(owner) {
        SetClientWidth(300);
        SetClientHeight(100);
        Edit = new TEdit(this);
        Edit->SetParent(this);
        Edit->SetBounds(8, 8, 100, 21);
        OkBtn = new TButton(this);
        OkBtn->SetParent(this);
        OkBtn->SetBounds(200, 8, 75, 23);
        OkBtn->SetCaption("OK");
        OkBtn->SetDefault(true);
        OkBtn->SetModalResult(mrOk);
        CancelBtn = new TButton(this);
        CancelBtn->SetParent(this);
        CancelBtn->SetBounds(200, 40, 75, 23);
        CancelBtn->SetCaption("Cancel");
        CancelBtn->SetCancel(true);
        CancelBtn->SetModalResult(mrCancel);
    }
    TEdit* Edit;
    TButton* OkBtn;
    TButton* CancelBtn;
};

// One way to end the dialog: act is run inside the modal loop, expected is what ShowModal() must
// return, and name becomes the suffix of the test's name.
struct ModalCase {
    const char* name;
    std::function<void(OkCancelDialog*)> act;
    TModalResult expected;
};

class ModalResults : public testing::TestWithParam<ModalCase> {};

TEST_P(ModalResults, EndTheModalShowing) {
    std::unique_ptr<OkCancelDialog> dialog(new OkCancelDialog(nullptr));
    const ModalCase& c = GetParam();
    // The zero timer puts the action off until events are handled again, after OnShow has returned
    // and the modal loop is running. The references stay valid because ShowModal() does not return
    // until the dialog has ended.
    dialog->OnShow = TNotifyEvent::FromFunction([&](TObject*) { QTimer::singleShot(0, [&] { c.act(dialog.get()); }); });
    EXPECT_EQ(dialog->ShowModal(), c.expected);
    EXPECT_FALSE(dialog->Visible());
}

// The last argument names the cases, so each name must be unique and made of letters, digits or
// underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(
    ButtonsKeysAndClose, ModalResults,
    testing::Values(ModalCase{"EnterInAnEditPressesTheDefaultButton",
                              [](OkCancelDialog* d) { QTest::keyClick(d->Edit->Widget(), Qt::Key_Return); }, mrOk},
                    ModalCase{"EscPressesTheCancelButton",
                              [](OkCancelDialog* d) { QTest::keyClick(d->Edit->Widget(), Qt::Key_Escape); }, mrCancel},
                    ModalCase{"ClickOnAButtonWithAModalResult",
                              [](OkCancelDialog* d) { QTest::mouseClick(d->OkBtn->Widget(), Qt::LeftButton); }, mrOk},
                    ModalCase{"EnterOnAFocusedButtonPressesThatButton",
                              [](OkCancelDialog* d) {
                                  // OK is still the default button here, so a result of mrCancel
                                  // rather than mrOk shows that the focused button takes Enter
                                  // ahead of the default one.
                                  d->CancelBtn->SetFocus();
                                  QTest::keyClick(d->CancelBtn->Widget(), Qt::Key_Return);
                              },
                              mrCancel},
                    ModalCase{"CloseGivesCancel", [](OkCancelDialog* d) { d->Close(); }, mrCancel},
                    ModalCase{"ModalResultSetInCode", [](OkCancelDialog* d) { d->SetModalResult(mrYes); }, mrYes}),
    [](const testing::TestParamInfo<ModalCase>& info) { return std::string(info.param.name); });

// The result alone would not tell, since Esc pressing Cancel gives mrCancel just as Close() does.
// The click counter makes the difference.
TEST(ModalLoop, EnterAndEscPressNothingWithoutDefaultAndCancelButtons) {
    std::unique_ptr<OkCancelDialog> dialog(new OkCancelDialog(nullptr));
    dialog->OkBtn->SetDefault(false);
    dialog->CancelBtn->SetCancel(false);
    int clicks = 0;
    dialog->OkBtn->OnClick = TNotifyEvent::FromFunction([&](TObject*) { ++clicks; });
    // Both buttons share one handler, so a press of either raises the same counter.
    dialog->CancelBtn->OnClick = dialog->OkBtn->OnClick;
    dialog->OnShow = TNotifyEvent::FromFunction([&](TObject*) {
        QTimer::singleShot(0, [&] {
            QTest::keyClick(dialog->Edit->Widget(), Qt::Key_Return);
            QTest::keyClick(dialog->Edit->Widget(), Qt::Key_Escape);
            dialog->Close();
        });
    });
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    EXPECT_EQ(clicks, 0);
}

struct CloseBoxCase {
    TBorderIcons icons;
    bool closes;
};

class CloseBox : public testing::TestWithParam<CloseBoxCase> {};

TEST_P(CloseBox, ClosesOnlyWithASystemMenu) {
    std::unique_ptr<TForm> dialog(new TForm(nullptr));
    dialog->SetBorderStyle(bsDialog);
    dialog->SetBorderIcons(GetParam().icons);
    bool closeBoxHandled = false;
    dialog->OnShow = TNotifyEvent::FromFunction([&](TObject*) {
        QTimer::singleShot(0, [&] {
            // Closes the Qt widget, as the window's close box does, instead of calling the form's
            // own Close().
            dialog->Widget()->close();
            closeBoxHandled = true;
            // A refused close leaves mrNone, and the dialog would stay open for good. Setting
            // mrAbort ends it with a value of its own: no icons gives mrNone and then mrAbort,
            // while biSystemMenu gives mrCancel and skips this line.
            if (dialog->ModalResult() == mrNone) dialog->SetModalResult(mrAbort);
        });
    });
    const TModalResult result = dialog->ShowModal();
    EXPECT_TRUE(closeBoxHandled);
    EXPECT_EQ(result, GetParam().closes ? mrCancel : mrAbort);
    const Qt::WindowFlags flags = dialog->Widget()->windowFlags();
    EXPECT_EQ(flags.testFlag(Qt::WindowCloseButtonHint), GetParam().closes);
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

INSTANTIATE_TEST_SUITE_P(BorderIcons, CloseBox,
                         testing::Values(CloseBoxCase{TBorderIcons{}, false},
                                         CloseBoxCase{TBorderIcons{biSystemMenu}, true}));

TEST(Form, OnShowRunsOnEveryShowAndOnCloseOnClose) {
    std::unique_ptr<TForm> form(new TForm(nullptr));
    int shows = 0, closes = 0;
    form->OnShow = TNotifyEvent::FromFunction([&](TObject*) { ++shows; });
    form->OnClose = TCloseEvent::FromFunction([&](TObject*, TCloseAction&) { ++closes; });
    form->Show();
    form->Close();
    form->Show();
    EXPECT_EQ(shows, 2);
    // Counted before the last Close() below, so two shows stand against one close.
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(form->Visible());
    form->Close();
    EXPECT_FALSE(form->Widget()->isVisible());
}

// A form already on screen must be refused with an exception rather than enter a modal loop.
TEST(Form, ShowModalOfAVisibleFormFails) {
    std::unique_ptr<TForm> form(new TForm(nullptr));
    form->Show();
    EXPECT_THROW(form->ShowModal(), Exception);
}

}  // namespace
