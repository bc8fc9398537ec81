// Configuration files in the main window: Ctrl+S writes what the controls
// show as the file tq5ctl reads, Ctrl+O loads such a file for Send Config, a
// file with more than the controls can show is refused, and a loaded file
// counts as a change when the window closes. The file chooser is answered
// by the test; the receiver is the model on the simulated bus.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "link/configfile.h"
#include "mainform_fixture.h"

namespace apptest {
namespace {

class FilesTest : public MainFormTest {
protected:
    void SetUp() override {
        MainFormTest::SetUp();
        InstallSim();
        form->OnShow = nullptr;  // no connection cycle: the link is set up directly
        ConnectDirectly();
        vcl::SetFileDialogResponder([this](const TOpenDialog& dialog) {
            chooserTitles.push_back(dialog.Title());
            return chosen;
        });
    }
    void TearDown() override {
        vcl::SetFileDialogResponder(nullptr);
        MainFormTest::TearDown();
    }

    // As a user presses it (the ID box would check Specific ID on taking the focus).
    void Press(Qt::Key key) {
        form->Show();
        QApplication::setActiveWindow(form->Widget());
        form->HelpBtn->SetFocus();
        QTest::keyClick(QApplication::focusWidget(), key, Qt::ControlModifier);
        Settle();
    }

    void Show(const TQ5::CONFIG& config) {
        form->ConfigToControls(config);
        AdvancedDialog->LoadAliases(config);
    }
    TQ5::CONFIG Shown() {
        TQ5::CONFIG config{};
        EXPECT_TRUE(form->ControlsToConfig(config, false));
        return config;
    }
    std::string Path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
    void WriteFile(const std::string& path, const std::string& text) const { std::ofstream(path) << text; }

    QTemporaryDir dir;
    std::string chosen;  // what the file chooser answers
    std::vector<std::string> chooserTitles;
};

bool SameBytes(const TQ5::CONFIG& a, const TQ5::CONFIG& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class RoundTrip : public FilesTest, public testing::WithParamInterface<std::pair<const char*, TQ5::CONFIG>> {};

// Saved, read back as tq5ctl reads it, opened into controls that showed
// something else, and sent: the receiver stores what the controls showed.
TEST_P(RoundTrip, CtrlSWritesWhatCtrlOLoadsAndSendConfigStores) {
    Show(GetParam().second);
    const TQ5::CONFIG shown = Shown();
    chosen = Path("saved.json");
    Press(Qt::Key_S);
    EXPECT_EQ(chooserTitles, std::vector<std::string>{"Save Configuration File"});
    EXPECT_EQ(Status(), "Saved saved.json");
    const TQ5::CONFIG read = TQ5::ParseConfigFile(TQ5::ReadConfigFileText(chosen), chosen);
    EXPECT_TRUE(SameBytes(read, shown));

    Show(MakeConfig(9, 44, 0));
    AdvancedDialog->ClearAliases();
    Press(Qt::Key_O);
    EXPECT_EQ(chooserTitles.back(), "Open Configuration File");
    EXPECT_TRUE(SameBytes(Shown(), shown));
    EXPECT_EQ(Status(), "Opened saved.json; Send Config sends it");
    EXPECT_TRUE(boxes.empty());

    form->WriteConfigClick(form->SetConfigBtn);
    Settle();
    EXPECT_EQ(Status(), "Configuration sent OK");
    EXPECT_EQ(ModelPage(sim::kPageEeConfig), Sealed(shown));
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, RoundTrip,
    testing::Values(std::pair{"ModeAndId", MakeConfig(3, 12, 0)}, std::pair{"Pi4AnyId", MakeConfig(15, TQ5::ANY, 0)},
                    std::pair{"AnyMode", MakeConfig(TQ5::ANY, TQ5::ANY, 0)},
                    std::pair{"PairsOverCan", MakeConfig(TQ5::ANY, TQ5::ANY, 0xFF, {{2, 7}, {14, 31}})},
                    std::pair{"PairsSwitched", MakeConfig(TQ5::ANY, TQ5::ANY, 0, {{1, 1}})}),
    [](const auto& info) { return std::string(info.param.first); });

TEST_F(FilesTest, CancelledChooserWritesNothing) {
    Show(MakeConfig(3, 12, 0));
    const TQ5::CONFIG shown = Shown();
    chosen.clear();
    Press(Qt::Key_S);
    Press(Qt::Key_O);
    EXPECT_EQ(chooserTitles.size(), 2u);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(SameBytes(Shown(), shown));
    EXPECT_TRUE(boxes.empty());
}

struct RefusedFile {
    const char* name;
    std::string text;  // none: no such file
    std::string said;  // a part of the box's text
};

class Refused : public FilesTest, public testing::WithParamInterface<RefusedFile> {};

// The controls and the advanced settings stay as they were; the box says why.
TEST_P(Refused, FileIsNotLoaded) {
    const RefusedFile& c = GetParam();
    Show(MakeConfig(TQ5::ANY, TQ5::ANY, 0, {{4, 4}}));
    const TQ5::CONFIG shown = Shown();
    form->StatusBar->SetSimpleText("before");
    chosen = Path("file.json");
    if (!c.text.empty()) WriteFile(chosen, c.text);
    Press(Qt::Key_O);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(c.said), std::string::npos) << boxes[0].text;
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_OK | MB_ICONWARNING));
    EXPECT_TRUE(SameBytes(Shown(), shown));
    EXPECT_EQ(AdvancedDialog->AliasCount(), 1);
    EXPECT_EQ(Status(), "before");
}

const std::string kZeros60(60, '0');

INSTANTIATE_TEST_SUITE_P(
    Files, Refused,
    testing::Values(RefusedFile{"Debug", R"({"output": "switched", "mode": 3, "id": 12, "pairs": [], "debug": true})",
                                "it sets the field debug, which this window cannot show."},
                    RefusedFile{"Reserved",
                                R"({"output": "can", "mode": "any", "id": "any", "pairs": [], "reserved": ")" +
                                    std::string(34, '0') + R"(ff"})",
                                "it sets the field reserved, which this window cannot show."},
                    RefusedFile{
                        "UnusedAliasesAndDebug",
                        R"({"output": "switched", "mode": "any", "id": "any", "pairs": [], "unused_aliases": "0102)" +
                            kZeros60 + R"(", "debug": true})",
                        "it sets the fields unused_aliases and debug, which this window cannot show."},
                    RefusedFile{"NotJson", "{\"output\": ", "not JSON"},
                    RefusedFile{"ModeBeyondTheList", R"({"output": "switched", "mode": 16, "id": 1, "pairs": []})",
                                "mode: 16 is not a whole number 0 to 15"},
                    RefusedFile{"Missing", "", "cannot read '"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the receiver holds was read; a file then loaded counts as a change
// only when the controls now show something else.
TEST_F(FilesTest, CloseAsksAfterAFileThatDiffersFromTheReceiver) {
    const std::pair<TQ5::CONFIG, bool> cases[] = {{MakeConfig(9, 44, 0), false}, {MakeConfig(9, 45, 0), true}};
    for (const auto& [file, asks] : cases) {
        SCOPED_TRACE(asks);
        SetModelPage(sim::kPageEeConfig, Sealed(MakeConfig(9, 44, 0)));
        form->ReadConfigClick(nullptr);
        Settle();
        Show(MakeConfig(2, 2, 0));
        chosen = Path("file.json");
        WriteFile(chosen, TQ5::ConfigFileText(file));
        Press(Qt::Key_O);
        ASSERT_TRUE(boxes.empty());
        answers = {IDNO};
        form->CloseBtnClick(form->CloseBtn);
        Settle();
        EXPECT_EQ(boxes.size(), asks ? 1u : 0u);
        if (asks) {
            EXPECT_EQ(boxes[0].text,
                      "You have changed the configuration, do you want to send it to the Beacon Receiver?");
        }
        EXPECT_FALSE(form->Visible());
        EXPECT_EQ(modelLog->Count("write page"), 0);
        boxes.clear();
    }
}

// A right click anywhere on the window (here on a group box) offers the
// three and the log with their keys; each item runs what its key runs.
TEST_F(FilesTest, TheRightClickMenuOffersTheFilesAndTheHistory) {
    Show(MakeConfig(3, 12, 0));
    form->Show();
    QWidget* group = form->GroupBox3->Widget();
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), group->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(group, &click);
    QMenu* menu = form->PopupMenu1->Menu();
    EXPECT_TRUE(menu->isVisible());
    std::vector<std::string> items;
    for (QAction* action : menu->actions())
        items.push_back(action->text().toStdString() + " " + action->shortcut().toString().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"&Open Configuration File... Ctrl+O",
                                               "&Save Configuration File... Ctrl+S", "&History... Ctrl+H",
                                               "&Note for Next Send... Ctrl+N", "&Log... Ctrl+L", "S&tation... "}));
    menu->hide();

    for (TMenuItem* item : {form->OpenFileItem, form->SaveFileItem, form->HistoryItem}) item->Action()->trigger();
    Settle();
    EXPECT_EQ(chooserTitles, (std::vector<std::string>{"Open Configuration File", "Save Configuration File"}));
    ASSERT_EQ(boxes.size(), 1u) << "the window has no history";
    EXPECT_EQ(boxes[0].text, "There is no history: tq5config was started with --no-history.");
}

}  // namespace
}  // namespace apptest
