// The exception boundary around every handler, message boxes, help.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QLayout>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "tests/platform/vcl/vcl_test_util.h"

using vcltest::BoxRecorder;
using vcltest::PumpUntil;

namespace {

// Each test provokes the application's exception handling, a message box or the help system, and
// checks what the user would have been shown. A form that throws on demand drives the exception
// tests: an event reaches its throwing method, and BoxRecorder stores the resulting box as text,
// caption and flags. The real message box tests instead let a modal box come up and answer it from
// a timer polled inside its own event loop. The help tests run against a page written to a
// temporary folder. Application is shared by all of them, so handlers, responders and the help
// file set here are cleared again afterwards.
constexpr UINT WM_TEST_THROW = WM_APP + 4;

// Every event source of the form throws what `thrower` throws.
class ThrowingForm : public TForm {
public:
    // The form owns both components. The timer is disabled before it gets its interval and
    // handler, so no tick comes until a test enables it.
    explicit ThrowingForm(TComponent* owner) : TForm(owner) {
        Button = new TButton(this);
        Button->SetParent(this);
        Button->SetBounds(8, 8, 75, 23);
        Button->OnClick = {this, &ThrowingForm::Throw};
        Timer = new TTimer(this);
        Timer->SetEnabled(false);
        Timer->SetInterval(5);
        Timer->OnTimer = {this, &ThrowingForm::TimerThrow};
    }
    void Throw(TObject*) {
        // Counted before the call, because `thrower` leaves by exception and nothing after it
        // would run.
        ++handled;
        thrower();
    }
    void TimerThrow(TObject* sender) {
        // Stops the timer before throwing, so one enabling gives one tick. Left running, it would
        // tick every 5 ms and push `handled` and the number of boxes past what the test expects.
        Timer->SetEnabled(false);
        Throw(sender);
    }
    // Only the test message throws; the rest must reach TForm, which handles the form's normal
    // messages.
    void Dispatch(TMessage& m) override {
        if (m.Msg == WM_TEST_THROW)
            Throw(this);
        else
            TForm::Dispatch(m);
    }
    // Must be set before an event is fired: calling an empty std::function throws
    // std::bad_function_call, which would be reported in place of the intended exception.
    std::function<void()> thrower;
    TButton* Button;
    TTimer* Timer;
    int handled = 0;
};

// One way to make the form throw. `name` becomes part of a test name, so it may hold only letters,
// digits and underscores.
struct Source {
    const char* name;
    std::function<void(ThrowingForm*)> fire;
};

// One kind of exception, with the box text expected for it in `shown`.
struct Thrown {
    const char* name;
    std::function<void()> thrower;
    const char* shown;
};

class Boundary : public testing::TestWithParam<std::tuple<Source, Thrown>> {};

TEST_P(Boundary, ShowsTheExceptionWithTheTitleAndGoesOn) {
    const auto& [source, thrown] = GetParam();
    BoxRecorder boxes;
    Application->SetTitle("TQ5 Configuration");
    std::unique_ptr<ThrowingForm> form(new ThrowingForm(nullptr));
    form->thrower = thrown.thrower;
    form->Show();

    // The second round shows that the form still takes events after the first exception. A tick or
    // a posted message arrives only from the event loop, hence the wait after each firing. The
    // ASSERT also guards the boxes[1] reads below, which need two entries.
    for (int round = 1; round <= 2; ++round) {
        source.fire(form.get());
        ASSERT_TRUE(PumpUntil([&] { return boxes.boxes.size() == static_cast<std::size_t>(round); }));
    }
    EXPECT_EQ(form->handled, 2);
    EXPECT_EQ(boxes.boxes[1].text, thrown.shown);
    EXPECT_EQ(boxes.boxes[1].caption, "TQ5 Configuration");
    EXPECT_EQ(boxes.boxes[1].flags, MB_OK | MB_ICONSTOP);
}

// Four sources times three exceptions give twelve tests, named by joining both names, such as
// ClickClassLibrary. The int stands for a type that carries no message, so a fixed text is
// expected.
INSTANTIATE_TEST_SUITE_P(
    EventSources, Boundary,
    testing::Combine(
        testing::Values(
            Source{"Click", [](ThrowingForm* f) { QTest::mouseClick(f->Button->Widget(), Qt::LeftButton); }},
            Source{"TimerTick", [](ThrowingForm* f) { f->Timer->SetEnabled(true); }},
            Source{"PostedMessage", [](ThrowingForm* f) { PostMessageA(f->Handle(), WM_TEST_THROW, 0, 0); }},
            Source{"SentMessage", [](ThrowingForm* f) { SendMessageA(f->Handle(), WM_TEST_THROW, 0, 0); }}),
        testing::Values(Thrown{"ClassLibrary", [] { throw EConvertError("'x' is not a valid integer value"); },
                               "'x' is not a valid integer value"},
                        Thrown{"Standard", [] { throw std::runtime_error("out of range"); }, "out of range"},
                        Thrown{"Other", [] { throw 5; }, "Unknown exception"})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name; });

TEST(Boundary, OnExceptionReplacesTheDefaultDisplay) {
    BoxRecorder boxes;
    std::unique_ptr<ThrowingForm> form(new ThrowingForm(nullptr));
    form->thrower = [] { throw Exception("seen by the handler"); };
    TObject* sender = nullptr;
    std::string message;
    // The handler holds references to this test's locals, so it is removed again before they go.
    // The message is copied out because `e` is only a reference to the exception.
    Application->OnException = TExceptionEvent::FromFunction([&](TObject* s, const Exception& e) {
        sender = s;
        message = e.Message();
    });
    SendMessageA(form->Handle(), WM_TEST_THROW, 0, 0);
    Application->OnException = nullptr;
    EXPECT_EQ(sender, form.get());
    EXPECT_EQ(message, "seen by the handler");
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(MessageBox, TheResponderSeesEveryBoxAndAnswersIt) {
    // IDNO is not among the buttons of MB_OKCANCEL, so getting it back shows that the responder's
    // answer is returned as it is.
    BoxRecorder boxes(IDNO);
    EXPECT_EQ(Application->MessageBox("Delete?", "Advanced Settings", MB_OKCANCEL | MB_ICONWARNING), IDNO);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Delete?");
    EXPECT_EQ(boxes.boxes[0].caption, "Advanced Settings");
    EXPECT_EQ(boxes.boxes[0].flags, MB_OKCANCEL | MB_ICONWARNING);
}

// `flags` goes into the call, `icon` and `buttons` are what the box must then show, and `expected`
// is the return value once `answer` has dealt with the box.
struct BoxCase {
    const char* name;
    UINT flags;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    std::function<void(QMessageBox*)> answer;
    int expected;
};

class RealMessageBox : public testing::TestWithParam<BoxCase> {};

TEST_P(RealMessageBox, ShowsIconAndButtonsOfTheFlagsAndReturnsTheAnswer) {
    const BoxCase& c = GetParam();
    // Afterwards compared with null only, never dereferenced. What the checks need is copied while
    // the box is still up.
    QMessageBox* seen = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QString title;
    QTimer poll;
    // MessageBox blocks until it is answered, so the answer has to come from a timer that its
    // modal loop serves. The timer is therefore started before the call.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Ticks before the box is up find nothing to cast. Once `seen` is set, later ticks leave
        // the box alone, so it is answered once.
        if (!box || seen) return;
        seen = box;
        icon = box->icon();
        buttons = box->standardButtons();
        title = box->windowTitle();
        c.answer(box);
    });
    poll.start(10);
    const int answer = Application->MessageBox("Text", "Caption", c.flags);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(buttons, c.buttons);
    EXPECT_EQ(title, "Caption");
    EXPECT_EQ(answer, c.expected);
}

// `which` is captured by value since the function outlives this call. It must be one of the box's
// buttons, as button() returns null for others.
std::function<void(QMessageBox*)> Press(QMessageBox::StandardButton which) {
    return [which](QMessageBox* box) { box->button(which)->click(); };
}

// Esc as a user presses it: to the focused button, which passes it on.
void PressEscape(QMessageBox* box) {
    QWidget* focused = box->focusWidget();
    QTest::keyClick(focused ? focused : box, Qt::Key_Escape);
}

std::function<void(QMessageBox*)> Escape() { return PressEscape; }

// Esc and the close box must leave the box up; then `which` answers it. A box
// that Esc or the close box ended keeps the answer they gave.
std::function<void(QMessageBox*)> EscapeAndCloseThenPress(QMessageBox::StandardButton which) {
    // Events are processed after each attempt so that a closing takes effect before visibility is
    // checked.
    return [which](QMessageBox* box) {
        PressEscape(box);
        QCoreApplication::processEvents();
        if (!box->isVisible()) return;
        box->close();
        QCoreApplication::processEvents();
        if (!box->isVisible()) return;
        box->button(which)->click();
    };
}

// Esc gives Cancel where there is such a button and OK where that is the only one. Yes/No and
// Abort/Retry/Ignore have neither, so those boxes must stay up until a button is pressed.
INSTANTIATE_TEST_SUITE_P(
    Flags, RealMessageBox,
    testing::Values(BoxCase{"OkInformation", MB_OK | MB_ICONINFORMATION, QMessageBox::Information, QMessageBox::Ok,
                            Press(QMessageBox::Ok), IDOK},
                    BoxCase{"YesNoWarningNo", MB_YESNO | MB_ICONWARNING, QMessageBox::Warning,
                            QMessageBox::Yes | QMessageBox::No, Press(QMessageBox::No), IDNO},
                    BoxCase{"YesNoQuestionYes", MB_YESNO | MB_ICONQUESTION, QMessageBox::Question,
                            QMessageBox::Yes | QMessageBox::No, Press(QMessageBox::Yes), IDYES},
                    BoxCase{"OkCancelEscape", MB_OKCANCEL | MB_ICONWARNING, QMessageBox::Warning,
                            QMessageBox::Ok | QMessageBox::Cancel, Escape(), IDCANCEL},
                    BoxCase{"OkEscapeAnswersOk", MB_OK | MB_ICONINFORMATION, QMessageBox::Information, QMessageBox::Ok,
                            Escape(), IDOK},
                    BoxCase{"YesNoCancelEscape", MB_YESNOCANCEL | MB_ICONQUESTION, QMessageBox::Question,
                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, Escape(), IDCANCEL},
                    BoxCase{"YesNoIgnoresEscapeAndCloseBox", MB_YESNO | MB_ICONWARNING, QMessageBox::Warning,
                            QMessageBox::Yes | QMessageBox::No, EscapeAndCloseThenPress(QMessageBox::Yes), IDYES},
                    BoxCase{"AbortRetryIgnoreIgnoresEscape", MB_ABORTRETRYIGNORE | MB_ICONERROR, QMessageBox::Critical,
                            QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore,
                            EscapeAndCloseThenPress(QMessageBox::Retry), IDRETRY},
                    BoxCase{"ErrorOk", MB_OK | MB_ICONERROR, QMessageBox::Critical, QMessageBox::Ok,
                            Press(QMessageBox::Ok), IDOK}),
    [](const testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

// The window manager draws the title in a bold font of its own beside the
// window's icon and buttons: the box leaves room for all of it.
TEST(MessageBoxTitle, FitsTheBoxWithTheTitleBarsIconAndButtons) {
    const std::string title = "Quarn TQ5 Configuration V1.05 - a title longer than the text";
    // Zero also means not measured yet, which keeps later ticks from measuring again. The width is
    // read before the click that ends the box.
    int inside = 0;  // the width within the box's margins
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || inside) return;
        const QMargins margins = box->layout()->contentsMargins();
        inside = box->width() - margins.left() - margins.right();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(10);
    Application->MessageBox("Sent.", title, MB_OK | MB_ICONINFORMATION);
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    // The bar is the title's height with 5 pixels above and below; the icon
    // and the three buttons are each a square of it, and a character's width
    // keeps the title off them on either side.
    const int barHeight = metrics.height() + 10;
    // Four squares are the icon and three buttons. With a font height of 16 and an average
    // character width of 7, the bar is 26 high and the room is the title's width + 104 + 14.
    const int room =
        metrics.horizontalAdvance(QString::fromStdString(title)) + 4 * barHeight + 2 * metrics.averageCharWidth();
    EXPECT_GE(inside, room);
}

// Sets up a help file whose topic 100 exists as 100.html in a .help folder beside the .hlp name.
// The .hlp file itself is never created. The folder is removed with `dir`, after TearDown has
// cleared the help file name.
class Help : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        const QString pages = dir.path() + "/TQ5Config.help";
        ASSERT_TRUE(QDir().mkpath(pages));
        QFile page(pages + "/100.html");
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("<html><body><h1>Main window</h1></body></html>");
        // Closing flushes the page to disk, so it is complete before a test opens it.
        page.close();
        Application->SetHelpFile(dir.path().toStdString() + "/TQ5Config.hlp >Window2");
    }
    void TearDown() override { Application->SetHelpFile(""); }
    QTemporaryDir dir;
};

TEST_F(Help, ATopicOpensItsPageInTheHelpWindow) {
    BoxRecorder boxes;
    EXPECT_TRUE(Application->HelpContext(100));
    // The help window is not returned by the call, so it is looked for among the visible top-level
    // widgets.
    QTextBrowser* shown = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QTextBrowser*>(w); b && b->isVisible()) shown = b;
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->toPlainText().contains("Main window"));
    EXPECT_TRUE(boxes.boxes.empty());
    // Esc closes it, as it closes the program's other windows.
    QApplication::setActiveWindow(shown);
    QTest::keyClick(shown, Qt::Key_Escape);
    EXPECT_FALSE(shown->isVisible());
}

TEST_F(Help, AMissingTopicSaysSo) {
    BoxRecorder boxes;
    // SetUp wrote a page for topic 100 only.
    EXPECT_FALSE(Application->HelpContext(200));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("200"), std::string::npos);
    // The mask leaves just the icon bits, so the check does not depend on the buttons.
    EXPECT_EQ(boxes.boxes[0].flags & MB_ICONMASK, MB_ICONERROR);
}

TEST_F(Help, TheResponderSeesTheRequest) {
    std::string file;
    int context = 0;
    // Returning true makes HelpContext succeed for topic 200, which has no page. The file name
    // arrives whole, with the window part after it.
    Application->SetHelpResponder([&](const std::string& f, int n) {
        file = f;
        context = n;
        return true;
    });
    EXPECT_TRUE(Application->HelpContext(200));
    Application->SetHelpResponder(nullptr);
    EXPECT_EQ(file, dir.path().toStdString() + "/TQ5Config.hlp >Window2");
    EXPECT_EQ(context, 200);
}

}  // namespace
