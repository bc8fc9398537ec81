// The main window as built: command line, compact layout, caption and box
// titles, help, and the log.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFontMetrics>
#include <QGroupBox>
#include <QScrollBar>
#include <QSettings>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/mainform.h"
#include "app/servicepassword.h"
#include "dialogs/advanceddialog.h"
#include "history/history.h"
#include "platform/candriver/settingsfile.h"

namespace {

// Builds the real main window, or its settings dialog, inside a test and checks what its public
// controls and fields show. Command line texts become TStartOptions through SwitchOptions or
// LineOptions, and UseStartOptions puts them on a form before its state is read. Two things
// outlast a single form: the settings file that the CommandLine suites redirect to a temporary
// directory, and the message box and help responders on Application, which a test sets and must
// take away again. A test that shows the main window clears OnShow first, since showing it would
// otherwise start the connection cycle.
std::unique_ptr<TFormMain> NewMainForm() { return std::unique_ptr<TFormMain>(new TFormMain(nullptr)); }

// The options of a line whose window switches are these.
TStartOptions SwitchOptions(std::vector<std::string> switches) {
    // Only the switches are filled in and the parser is passed by, so texts such as "b0", "-" or
    // an empty one reach StartOptions exactly as written.
    cmdline::CommandLine line;
    line.switches = std::move(switches);
    return StartOptions(line);
}

TStartOptions LineOptions(const std::vector<std::string>& arguments) {
    // Here the parser decides what is a switch and what is an option or its value, so a test of
    // that division has to use this function and not SwitchOptions.
    return StartOptions(cmdline::Parse(cmdline::Program::Tq5config, arguments));
}

// The service password lives in a settings file of the test's own.
class CommandLine : public testing::Test {
protected:
    // googletest runs this once for each suite built on the fixture, so the plain tests and the
    // parameterised cases each get a fresh directory and a fresh stored hash.
    static void SetUpTestSuite() {
        settingsDir = new QTemporaryDir;
        // The path counts for QSettings objects made after this call, so it has to come before
        // OpenSettingsFile; in the other order the hash would be written to the user's own
        // settings.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir->path());
        QSettings settings = candriver::OpenSettingsFile();
        // Hashes the password that the cases below pass as /pabc, so that this switch is the one
        // that opens service mode.
        settings.setValue("service/passwordHash", QString::fromStdString(ServicePasswordHash("abc", "5a1t")));
    }
    static void TearDownTestSuite() {
        // Deleting the QTemporaryDir also removes the directory and the settings file in it; the
        // pointer is cleared so that the next suite starts from nothing.
        delete settingsDir;
        settingsDir = nullptr;
    }
    static QTemporaryDir* settingsDir;
};
QTemporaryDir* CommandLine::settingsDir = nullptr;

// One line of switches and the state it must leave in the window. A baseId of 0 stands for no base
// taken from the line.
struct ArgumentsCase {
    std::vector<std::string> arguments;
    bool serviceMode;
    std::uint32_t baseId;
};

// Deriving from CommandLine gives the cases its settings file; without the stored hash no /p case
// could open service mode.
class CommandLineCases : public CommandLine, public testing::WithParamInterface<ArgumentsCase> {};

TEST_P(CommandLineCases, SetServiceModeAndBaseId) {
    auto form = NewMainForm();
    form->UseStartOptions(SwitchOptions(GetParam().arguments));
    EXPECT_EQ(form->ServiceMode, GetParam().serviceMode);
    EXPECT_EQ(form->BaseId, GetParam().baseId);
}

// The digit after /b does not count in even steps: bit 0 adds 0x100 and bit 1 adds 0x400 to 0xE4,
// so /b3 gives 0xE4 + 0x100 + 0x400 = 0x5E4 and /b2 gives 0x4E4. A switch that is not accepted
// leaves earlier results alone and does not stop the reading, while a later valid base replaces an
// earlier one.
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineCases,
                         testing::Values(ArgumentsCase{{}, false, 0},                   //
                                         ArgumentsCase{{"/pabc"}, true, 0},             //
                                         ArgumentsCase{{"/PABC"}, true, 0},             // any case, both
                                         ArgumentsCase{{"-paBc"}, true, 0},             //
                                         ArgumentsCase{{"/pabcd"}, false, 0},           // further characters
                                         ArgumentsCase{{"/pab"}, false, 0},             //
                                         ArgumentsCase{{"/p"}, false, 0},               //
                                         ArgumentsCase{{"/pabc", "/pwrong"}, true, 0},  // a wrong one changes nothing
                                         ArgumentsCase{{"-b3"}, false, 0x5E4},          //
                                         ArgumentsCase{{"/b0"}, false, 0xE4},           //
                                         ArgumentsCase{{"/B1"}, false, 0x1E4},          //
                                         ArgumentsCase{{"/b2x"}, false, 0x4E4},        // later characters not looked at
                                         ArgumentsCase{{"/b7", "/b2"}, false, 0x4E4},  // ignored, the next still read
                                         ArgumentsCase{{"/b", "/b3"}, false, 0x5E4},   //
                                         ArgumentsCase{{"b0", "/x", "/pabc"}, true, 0},  //
                                         ArgumentsCase{{"/b1", "/b0"}, false, 0xE4},     // the later wins
                                         ArgumentsCase{{"p", "", "-", "--can=sim"}, false, 0}));

TEST_F(CommandLine, TheWindowTakesTheParsedLinesSwitches) {
    auto form = NewMainForm();
    // Goes the whole way from typed arguments to window state: the parser must keep --can=sim to
    // itself and pass on the other two with their letter case and their different prefixes.
    form->UseStartOptions(LineOptions({"--can=sim", "-B2", "/PAbC"}));
    EXPECT_TRUE(form->ServiceMode);
    EXPECT_EQ(form->BaseId, 0x4E4u);
}

TEST_F(CommandLine, AnOptionsValueIsNeverASwitch) {
    auto form = NewMainForm();
    // Both values would count as switches if they stood alone: /b3.log would set base 0x5E4, as
    // characters after the digit are not looked at, and /pabc would open service mode.
    form->UseStartOptions(LineOptions({"--trace", "/b3.log", "--can", "/pabc"}));
    EXPECT_FALSE(form->ServiceMode);
    EXPECT_EQ(form->BaseId, 0u);
    // The driver gets each option joined to its value by an equals sign, with --can first although
    // it was typed last.
    EXPECT_EQ(form->DriverArguments, (std::vector<std::string>{"--can=/pabc", "--trace=/b3.log"}));
}

TEST_F(CommandLine, ADamagedSettingUnlocksNothing) {
    QSettings settings = candriver::OpenSettingsFile();
    // The suite's tests share one settings file, so the good hash is kept here and put back once
    // the switches have been read; otherwise tests running later would find the damaged value.
    const QVariant kept = settings.value("service/passwordHash");
    settings.setValue("service/passwordHash", "no separator");
    settings.sync();
    auto form = NewMainForm();
    // Tries the right password, the damaged text itself and an empty password. The second would
    // succeed if a value that cannot be taken apart were compared as plain text, the third if it
    // counted as no password.
    form->UseStartOptions(SwitchOptions({"/pabc", "/pno separator", "/p"}));
    settings.setValue("service/passwordHash", kept);
    EXPECT_FALSE(form->ServiceMode);
}

// --no-history, else --history, else the setting, else the default.
TEST_F(CommandLine, TheHistoryGoesWhereTheLineOrTheSettingSays) {
    struct HistoryCase {
        std::vector<std::string> arguments;
        const char* setting;  // nullptr: none
        std::string location;
    };
    // The order of precedence, row by row: with neither line nor setting the default holds, the
    // setting replaces the default, --history replaces the setting in either spelling, and
    // --no-history gives an empty location even though a setting is there.
    const HistoryCase cases[] = {
        {{}, nullptr, tq5::DefaultHistoryLocation()},
        {{}, "/srv/tq5/team.sqlite", "/srv/tq5/team.sqlite"},
        {{"--history=/tmp/mine.sqlite"}, "/srv/tq5/team.sqlite", "/tmp/mine.sqlite"},
        {{"--history", "/tmp/mine.sqlite"}, nullptr, "/tmp/mine.sqlite"},
        {{"--no-history"}, "/srv/tq5/team.sqlite", ""},
    };
    QSettings settings = candriver::OpenSettingsFile();
    for (const HistoryCase& c : cases) {
        SCOPED_TRACE(c.location);
        // The file carries over from one case to the next, so a case without a setting has to
        // remove the key: the fourth follows one that stored a path and would otherwise not show
        // the option working alone.
        if (c.setting)
            settings.setValue(tq5::kHistorySettingKey, c.setting);
        else
            settings.remove(tq5::kHistorySettingKey);
        settings.sync();
        EXPECT_EQ(LineOptions(c.arguments).historyLocation, c.location);
    }
    // Leaves no history setting behind for the other tests that read this file.
    settings.remove(tq5::kHistorySettingKey);
}

// Whether two rectangles share any point.
bool Overlap(const TRect& a, const TRect& b) {
    // Right and Bottom lie just outside the rectangle, so the comparisons are strict and edges
    // that touch do not count: spans 0 to 10 and 10 to 20 share nothing, because 10 < 10 is false.
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

// Whether two controls stand on one line: their vertical extents meet.
bool SameLine(const TControl* a, const TControl* b) {
    // One shared pixel row is enough, and the horizontal position is ignored. Bounds are relative
    // to the parent, so the answer means something only for controls with the same parent.
    const TRect ra = a->BoundsRect(), rb = b->BoundsRect();
    return ra.Top < rb.Bottom && rb.Top < ra.Bottom;
}

// What a user sees of the compact window: every control shown whole inside its
// parent, none covering another, the buttons in a column right of the groups,
// the groups one under the other, each label before its control.
TEST(MainWindow, CompactLayoutAfterConstruction) {
    auto form = NewMainForm();
    const TControl* controls[] = {form->CloseBtn,        form->HelpBtn,        form->SetConfigBtn, form->GetConfigBtn,
                                  form->DeviceInfoBtn,   form->Connection,     form->UseCanRadio,  form->UseOutputRadio,
                                  form->OutputGroupBox,  form->ModeLabel,      form->ModeCombo,    form->AnyIdRadio,
                                  form->SpecificIdRadio, form->SpecificIdEdit, form->GroupBox3,    form->AdvancedCheck,
                                  form->AdvancedBtn};
    for (const TControl* c : controls) {
        SCOPED_TRACE(c->Name());
        EXPECT_TRUE(c->Visible());
        const TRect r = c->BoundsRect();
        // Stops the test here if there is no parent, because the size checks below go through the
        // pointer.
        ASSERT_NE(c->Parent(), nullptr);
        EXPECT_GT(r.Width(), 0);
        EXPECT_GT(r.Height(), 0);
        EXPECT_GE(r.Left, 0);
        EXPECT_GE(r.Top, 0);
        EXPECT_LE(r.Right, c->Parent()->ClientWidth());
        EXPECT_LE(r.Bottom, c->Parent()->ClientHeight());
        // Compares siblings only: a group's children lie inside it by design, and bounds under
        // different parents are measured from different origins. Each pair comes up twice, once
        // from either side, which is why the exception above names both orders.
        for (const TControl* other : controls) {
            // As built, the Any ID radio's box reaches one pixel into the
            // corner of the ID edit; its caption stays clear of it.
            const bool cornerAsBuilt = (c == form->AnyIdRadio && other == form->SpecificIdEdit) ||
                                       (c == form->SpecificIdEdit && other == form->AnyIdRadio);
            if (other != c && other->Parent() == c->Parent() && !cornerAsBuilt) {
                EXPECT_FALSE(Overlap(r, other->BoundsRect())) << "covers " << other->Name();
            }
        }
    }

    // The order of this array and the next is part of the check: the loops below require each
    // entry to start at or below the bottom of the one before it, so a new control has to be added
    // at its place from top to bottom.
    const TControl* groups[] = {form->Connection, form->OutputGroupBox, form->GroupBox3};
    const TControl* buttons[] = {form->CloseBtn, form->HelpBtn, form->SetConfigBtn, form->GetConfigBtn,
                                 form->DeviceInfoBtn};
    for (const TControl* button : buttons) {
        EXPECT_EQ(button->Parent(), form.get()) << button->Name();
        for (const TControl* group : groups)
            EXPECT_GE(button->Left(), group->BoundsRect().Right) << button->Name() << " beside " << group->Name();
    }
    for (std::size_t i = 1; i < std::size(buttons); ++i)
        EXPECT_GE(buttons[i]->Top(), buttons[i - 1]->BoundsRect().Bottom) << buttons[i]->Name();
    for (std::size_t i = 1; i < std::size(groups); ++i)
        EXPECT_GE(groups[i]->Top(), groups[i - 1]->BoundsRect().Bottom) << groups[i]->Name();

    // The common parent is checked first, since the line and left-to-right comparisons that follow
    // rely on both bounds having one origin.
    EXPECT_EQ(form->ModeLabel->Parent(), form->ModeCombo->Parent());
    EXPECT_TRUE(SameLine(form->ModeLabel, form->ModeCombo));
    EXPECT_LE(form->ModeLabel->BoundsRect().Right, form->ModeCombo->Left());
    EXPECT_TRUE(SameLine(form->SpecificIdRadio, form->SpecificIdEdit));
    EXPECT_LE(form->SpecificIdRadio->BoundsRect().Right, form->SpecificIdEdit->Left());
    EXPECT_TRUE(SameLine(form->AdvancedCheck, form->AdvancedBtn));
    EXPECT_LE(form->AdvancedCheck->BoundsRect().Right, form->AdvancedBtn->Left());

    EXPECT_FALSE(form->CalGroupBox->Visible());
    EXPECT_FALSE(form->RichEdit1->Visible());
}

// Shown without its connection cycle.
std::unique_ptr<TFormMain> NewShownMainForm() {
    auto form = NewMainForm();
    // Has to come before Show, which would otherwise run the handler and begin connecting.
    form->OnShow = nullptr;
    form->Show();
    // Handles the events that Show has queued, so that callers read bounds after the layout has
    // settled.
    Application->ProcessMessages();
    return form;
}

// Checking two controls against the bar is enough, because the compact layout test shows
// DeviceInfoBtn to be the lowest button and GroupBox3 the lowest group.
TEST(MainWindow, StatusBarAlongTheBottomOfTheCompactWindow) {
    auto form = NewShownMainForm();
    const TRect bar = form->StatusBar->BoundsRect();
    EXPECT_EQ(bar.Left, 0);
    EXPECT_EQ(bar.Right, form->ClientWidth());
    EXPECT_EQ(bar.Bottom, form->ClientHeight());
    EXPECT_GT(bar.Height(), 0);
    // Nothing of the compact window hides under it.
    for (const TControl* c :
         {static_cast<const TControl*>(form->DeviceInfoBtn), static_cast<const TControl*>(form->GroupBox3)})
        EXPECT_LE(c->BoundsRect().Bottom, bar.Top) << c->Name();
    form->Hide();
}

std::vector<const TGroupBox*> GroupBoxesOf(const TWinControl* parent) {
    std::vector<const TGroupBox*> found;
    for (int i = 0; i < parent->ControlCount(); ++i) {
        // Only windowed controls can hold others, so plain ones such as labels are passed over.
        const auto* control = dynamic_cast<const TWinControl*>(parent->Controls(i));
        if (!control) continue;
        if (const auto* group = dynamic_cast<const TGroupBox*>(control)) found.push_back(group);
        // Looks inside group boxes as well as other containers, so nested groups are found too; an
        // outer group stands in the result before its inner ones.
        const auto inner = GroupBoxesOf(control);
        found.insert(found.end(), inner.begin(), inner.end());
    }
    return found;
}

std::string Text(const QRect& r) { return Format("(%d,%d %dx%d)", r.x(), r.y(), r.width(), r.height()); }

// Holds a function and not a finished form, so that no window is built while the cases are being
// registered and every test makes and owns its own. The name becomes part of the test's name, so
// it must be unique and made of letters, digits or underscores.
struct GroupFormCase {
    const char* name;
    std::function<std::unique_ptr<TForm>()> make;
};

class GroupBoxes : public testing::TestWithParam<GroupFormCase> {};

// The controls sit where the tables place them, from 16 pixels down: each
// group box draws its title on its frame's top line and holds its controls
// inside the frame, below the title.
TEST_P(GroupBoxes, HoldTheirControlsUnderATitleOnTheFrameLine) {
    const std::unique_ptr<TForm> form = GetParam().make();
    form->Show();
    Application->ProcessMessages();
    const auto groups = GroupBoxesOf(form.get());
    // With no groups the loop would check nothing and the test would still pass.
    ASSERT_FALSE(groups.empty());
    for (const TGroupBox* group : groups) {
        SCOPED_TRACE(group->Name() + " \"" + group->Caption() + "\"");
        auto* box = qobject_cast<QGroupBox*>(group->Widget());
        ASSERT_NE(box, nullptr);
        // The contents rectangle leaves out the margins kept for frame and title, and it uses the
        // box's own coordinates, the same ones as the geometry of its children.
        const QRect contents = box->contentsRect();
        ASSERT_GT(group->ControlCount(), 0);
        for (int i = 0; i < group->ControlCount(); ++i) {
            const QRect control = group->Controls(i)->Widget()->geometry();
            EXPECT_TRUE(contents.contains(control))
                << group->Controls(i)->Name() << " " << Text(control) << " outside " << Text(contents);
        }
        // The group box's own initStyleOption is protected, so the option is filled by hand. The
        // style works out the label's rectangle from the text, so the title has to be set before
        // asking.
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect frame = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, box);
        EXPECT_LT(frame.top(), contents.top());
        // A box without a title has no label to measure; its frame and its controls have been
        // checked by this point.
        if (box->title().isEmpty()) continue;
        const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        // The title must straddle the frame's top line and end by the top of the contents: title
        // rows 0 to 14 with the frame at 7 and contents from 16 would pass, while a title starting
        // at 7 would hang below the line.
        EXPECT_LT(title.top(), frame.top()) << "title " << Text(title) << ", frame " << Text(frame);
        EXPECT_GT(title.bottom(), frame.top()) << "title " << Text(title) << ", frame " << Text(frame);
        EXPECT_LE(title.bottom(), contents.top()) << "title " << Text(title) << ", contents " << Text(contents);
        // The ampersand marks the shortcut letter and is not drawn, so it is taken out before
        // measuring; a narrower label would cut the title short.
        EXPECT_GE(title.width(), QFontMetrics(box->font()).horizontalAdvance(box->title().remove('&')));
    }
    form->Hide();
}

INSTANTIATE_TEST_SUITE_P(
    Forms, GroupBoxes,
    testing::Values(GroupFormCase{"MainWindowFullLayout",
                                  [] {
                                      auto form = NewMainForm();
                                      form->OnShow = nullptr;
                                      TStartOptions options;
                                      options.fullLayout = true;
                                      form->UseStartOptions(options);
                                      // Hands ownership on as a TForm, the type the case's
                                      // function returns.
                                      return std::unique_ptr<TForm>(form.release());
                                  }},
                    GroupFormCase{"AdvancedSettings",
                                  [] { return std::unique_ptr<TForm>(new TAdvancedDialog(nullptr)); }}),
    [](const testing::TestParamInfo<GroupFormCase>& info) { return std::string(info.param.name); });

TEST(MainWindow, StateAfterConstruction) {
    auto form = NewMainForm();
    EXPECT_EQ(form->Comms, nullptr);
    EXPECT_FALSE(form->Connected);
    EXPECT_EQ(form->CalThread, nullptr);
    // Compares the whole structure byte by byte, padding included, so the window has to start from
    // a full copy of the default and not from fields set one at a time.
    EXPECT_EQ(std::memcmp(&form->CurrentConfig, &TQ5::DefaultConfig, sizeof(TQ5::CONFIG)), 0);

    EXPECT_FALSE(form->Timer1->Enabled());  // no connection attempt before the first show
    // ES_NUMBER is one bit among the window's styles, hence the mask; it makes the edit accept
    // typed digits only.
    EXPECT_NE(GetWindowLongA(form->SpecificIdEdit->Handle(), GWL_STYLE) & ES_NUMBER, 0);

    // Nothing chosen until a configuration has been read.
    EXPECT_EQ(form->ModeCombo->ItemIndex(), -1);
    for (const TRadioButton* radio : {form->UseCanRadio, form->UseOutputRadio, form->AnyIdRadio, form->SpecificIdRadio})
        EXPECT_FALSE(radio->Checked()) << radio->Caption();
    EXPECT_FALSE(form->AdvancedCheck->Checked());

    // The part after the > sign names the help window to open and is not part of the file name.
    EXPECT_EQ(Application->HelpFile(), ExtractFilePath(ParamStr(0)) + "TQ5Config.hlp >Window2");
    EXPECT_EQ(form->HelpContext(), 100);
}

struct TitleCase {
    const char* caption;  // nullptr: as built
    const char* expectedTitle;
};

class BoxTitle : public testing::TestWithParam<TitleCase> {};

TEST_P(BoxTitle, IsTheWindowsCurrentCaption) {
    auto form = NewMainForm();
    // Tests the pointer and not the text, so the empty case really sets an empty caption; its box
    // must then have an empty title, with no other name put in its place.
    if (GetParam().caption) form->SetCaption(GetParam().caption);
    std::vector<std::string> titles;
    std::vector<UINT> flags;
    // Answers in place of a real box, which would wait for a user. The responder refers to local
    // vectors, so it has to be removed before they go out of scope.
    Application->SetMessageBoxResponder([&](const std::string&, const std::string& caption, UINT f) {
        titles.push_back(caption);
        flags.push_back(f);
        return IDYES;
    });
    const int answer = form->ShowBox("You have changed the configuration", MB_ICONWARNING | MB_YESNO);
    Application->SetMessageBoxResponder(nullptr);
    // The responder's answer must come back unchanged, because callers decide by it whether to go
    // on.
    EXPECT_EQ(answer, IDYES);
    EXPECT_EQ(titles, std::vector<std::string>{GetParam().expectedTitle});
    EXPECT_EQ(flags, std::vector<UINT>{MB_ICONWARNING | MB_YESNO});
}

INSTANTIATE_TEST_SUITE_P(Captions, BoxTitle,
                         testing::Values(TitleCase{nullptr, "Quarn TQ5 Configuration V1.05"}, TitleCase{"", ""},
                                         TitleCase{"Other", "Other"}));

// Before the first connection attempt there is no link: exchanges fail with
// their usual texts, or a plain message, never a crash.
TEST(MainWindow, ExchangesBeforeAnyLinkFailPlainly) {
    auto form = NewMainForm();
    std::vector<std::string> boxes;
    Application->SetMessageBoxResponder([&](const std::string& text, const std::string&, UINT) {
        boxes.push_back(text);
        return IDOK;
    });
    form->ReadConfigClick(form->GetConfigBtn);
    EXPECT_EQ(form->StatusBar->SimpleText(), "Configuration could not be read");
    form->DeviceInfoBtnClick(form->DeviceInfoBtn);
    EXPECT_EQ(form->StatusBar->SimpleText(), "The device information could not be read");
    Application->SetMessageBoxResponder(nullptr);
    // Two exchanges have failed but only one box appeared: reading the configuration reports in a
    // box and on the status bar, the device information on the status bar alone.
    EXPECT_EQ(boxes, std::vector<std::string>{"Configuration could not be read."});
    try {
        // Unlike the two handlers above, this one reports the missing link by throwing. The line
        // after it is reached only if nothing was thrown, and turns that into a failure.
        form->ReadVersionClick(nullptr);
        ADD_FAILURE() << "no link, yet the version was read";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "The Beacon Receiver is not connected yet.");
    }
}

TEST(MainWindow, HelpShowsTopic100OfTheProgramsHelpFile) {
    auto form = NewMainForm();
    std::vector<std::pair<std::string, int>> requests;
    Application->SetHelpResponder([&](const std::string& file, int context) {
        requests.emplace_back(file, context);
        return true;
    });
    form->HelpBtn->Click();
    Application->SetHelpResponder(nullptr);
    // Stops before requests[0] is read from an empty list, and also catches a click that asks for
    // help twice.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, ExtractFilePath(ParamStr(0)) + "TQ5Config.hlp >Window2");
    EXPECT_EQ(requests[0].second, 100);
}

TEST(MainWindow, LogLineWritesTheHiddenLog) {
    auto form = NewMainForm();
    form->LogLine("Configuration read OK");
    form->LogLine("EE Configuration");
    // The log is hidden in the compact layout but takes lines all the same, in the order they were
    // written.
    EXPECT_EQ(form->RichEdit1->Lines()->ToVector(),
              (std::vector<std::string>{"Configuration read OK", "EE Configuration"}));
}

// The layer's memo drops an empty last line when the next line is added.
TEST(MainWindow, LogLineKeepsBlankLines) {
    auto form = NewMainForm();
    form->LogLine("Version and/or CRC incorrect");
    form->LogLine("");
    form->LogLine("EE Configuration");
    EXPECT_EQ(form->RichEdit1->Lines()->ToVector(),
              (std::vector<std::string>{"Version and/or CRC incorrect", "", "EE Configuration"}));
}

TEST(MainWindow, LogLineScrollsToTheEnd) {
    auto form = NewShownMainForm();
    form->RichEdit1->SetVisible(true);  // the full layout, so that there is something to scroll
    form->SetClientWidth(705);
    form->SetClientHeight(303);
    auto* log = qobject_cast<QTextEdit*>(form->RichEdit1->Widget());
    ASSERT_NE(log, nullptr);
    QScrollBar* bar = log->verticalScrollBar();
    // True when the caret stands at the end of the document and its rectangle lies inside the
    // visible area. Both are needed, since scrolling by the bar moves the view and leaves the
    // caret where it was.
    const auto lastLineInView = [&] {
        return log->textCursor().atEnd() && log->viewport()->rect().contains(log->cursorRect());
    };

    for (int i = 0; i < 60; ++i) form->LogLine("line " + std::to_string(i));
    const int count = form->RichEdit1->Lines()->Count();
    EXPECT_EQ(count, 60);
    EXPECT_EQ(form->RichEdit1->Lines()->Strings(count - 1), "line 59");
    // Shows that 60 lines do not fit this height; if they did, the end would be in view without
    // any scrolling and the next check would prove nothing.
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(lastLineInView());
    // Moving the caret to the end must not leave text selected.
    EXPECT_EQ(form->RichEdit1->SelLength(), 0);

    // Scrolls back to the top as a user might, so that the next line has to bring the end into
    // view again and cannot merely stay there.
    bar->setValue(0);
    form->LogLine("line 60");
    EXPECT_TRUE(lastLineInView());
    form->Hide();
}

}  // namespace
