// Start-up: --help without a window, the help pages beside the program, a bad
// bus, and a run that creates the four windows in order and returns 0.
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/datafolder.h"
#include "app/mainform.h"
#include "app/startup.h"
#include "dialogs/advanceddialog.h"
#include "dialogs/commstest.h"
#include "dialogs/messagedialog.h"
#include "platform/candriver/driver.h"
#include "sim/receiver.h"

namespace {

// The built program itself. Some tests start it as a process, others pass its path as argv[0] to
// RunApplication within this process.
const std::string kProgram = TQ5CONFIG_PATH;

// Runs a shell command; its standard output and exit status.
std::pair<std::string, int> RunShell(const std::string& command) {
    // Just standard output is collected; a caller that wants the error output too adds 2>&1 to the
    // command.
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    // Waits for the command to end, so the output is complete by now.
    const int status = ::pclose(pipe);
    // -1 stands for a shell that did not exit normally, so that it cannot be mistaken for a status
    // of the program.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The result points into the caller's strings, hence the non-const reference: the vector must
// outlive the result and stay unchanged. The closing null is not counted in the argc that callers
// pass.
std::vector<char*> Argv(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

TEST(StartUp, HelpPrintsTheOptionsWithoutOpeningAWindow) {
    // Without any display a window could not open: the program would abort.
    const auto [output, status] =
        RunShell("env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY '" + kProgram + "' --help 2>&1");
    // A run that tried to open a window would abort and give another status.
    EXPECT_EQ(status, 0) << output;
    for (const char* expected : {"/pPASSWORD", "/b0 .. /b3", "--can=BUS", "sim:OPTIONS", "PLUGIN:INTERFACE", "TQ5_CAN",
                                 "tq5config.ini", "--help", "--full-layout", "calibration/resultsFolder",
                                 "--history=PATH", "--no-history", "history/database", "Ctrl+O", "Ctrl+S", "Ctrl+H"})
        EXPECT_NE(output.find(expected), std::string::npos) << expected << " missing in:\n" << output;
}

TEST(StartUp, VersionPrintsTheProgramsVersionWithoutOpeningAWindow) {
    const auto [output, status] =
        RunShell("env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY '" + kProgram + "' --can sim --version 2>&1");
    EXPECT_EQ(status, 0) << output;
    // An exact match with the error output mixed in, so a single stray warning fails the test. The
    // --can option before --version must not start anything either.
    EXPECT_EQ(output, "tq5config " TQ5_VERSION "\n");
}

TEST(StartUp, HelpPagesLieBesideTheProgram) {
    // ExtractFilePath keeps the trailing slash, so the folder name can follow directly.
    const std::string dir = ExtractFilePath(kProgram) + "TQ5Config.help/";
    for (const char* page : {"100.html", "200.html"}) {
        std::ifstream in(dir + page);
        ASSERT_TRUE(in) << dir + page;
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("<title>"), std::string::npos) << page;
    }
}

// Searches the program file itself: if it knew the option, the text would be among its string
// data.
TEST(StartUp, TheProgramCarriesNoTestScript) {
    std::ifstream in(kProgram, std::ios::binary);
    ASSERT_TRUE(in) << kProgram;
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Guards the search below, which would also find nothing in an image that was read as empty or
    // cut short.
    ASSERT_GT(image.size(), 100000u);
    EXPECT_EQ(image.find("--send-config"), std::string::npos);
}

// Which folders hold the help pages, and where the program looks for them.
struct DataFolderCase {
    const char* name;
    bool beside;
    bool installed;
    const char* expected;  // relative to the program's folder
};

class DataFolder : public testing::TestWithParam<DataFolderCase> {};

TEST_P(DataFolder, BesideTheProgramFirstThenTheInstalledDataFolder) {
    const DataFolderCase& c = GetParam();
    namespace fs = std::filesystem;
    // The process number and the case name keep runs at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("tq5-datafolder-" + std::to_string(::getpid()) + c.name);
    // Clears what an aborted run with the same number may have left, since a leftover folder would
    // change the result.
    fs::remove_all(root);
    // Ends in a slash, the form in which ExtractFilePath gives the program's folder.
    const std::string bin = (root / "bin").string() + "/";
    fs::create_directories(bin);
    if (c.beside) fs::create_directories(bin + "TQ5Config.help");
    // The installed folder lies beside bin, not in it: root/bin and root/share/tq5config.
    if (c.installed) fs::create_directories(root / "share/tq5config/TQ5Config.help");

    // An empty text means the program's own folder. "share/tq5config" becomes
    // root/share/tq5config/ with the slash added.
    const std::string expected = c.expected[0] ? (root / c.expected).string() + "/" : bin;
    // The result is the folder that contains TQ5Config.help, not that folder itself.
    EXPECT_EQ(ProgramDataFolder(bin, "TQ5Config.help"), expected);
    fs::remove_all(root);
}

// "both" shows that the folder beside the program wins, "neither" that the program's folder is
// also the answer when nothing is found.
INSTANTIATE_TEST_SUITE_P(StartUp, DataFolder,
                         testing::Values(DataFolderCase{"build_tree", true, false, ""},
                                         DataFolderCase{"both", true, true, ""},
                                         DataFolderCase{"installed", false, true, "share/tq5config"},
                                         DataFolderCase{"neither", false, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartUp, ABadBusIsShownPlainlyAndEndsTheProgram) {
    std::vector<std::string> boxes;
    Application->SetMessageBoxResponder([&](const std::string& text, const std::string& caption, UINT flags) {
        // Caption, text and flags are joined with "|", so that one string can be checked from its
        // start and for its end.
        boxes.push_back(caption + "|" + text + "|" + std::to_string(flags));
        return IDOK;
    });
    std::vector<std::string> arguments = {kProgram, "--can=nonsense"};
    auto argv = Argv(arguments);
    // The message has to appear on standard error as well as in the box, so that output is caught
    // during the run.
    testing::internal::CaptureStderr();
    const int status = RunApplication(static_cast<int>(arguments.size()), argv.data());
    const std::string errors = testing::internal::GetCapturedStderr();
    Application->SetMessageBoxResponder(nullptr);

    EXPECT_NE(status, 0);
    // Exactly one box, and an ASSERT because it is read below.
    ASSERT_EQ(boxes.size(), 1u);
    // rfind with position 0 looks at the start alone, so this checks that the text begins this
    // way; what follows may vary.
    EXPECT_EQ(boxes[0].rfind("TQ5 Configuration|CAN bus 'nonsense' is not valid", 0), 0u) << boxes[0];
    EXPECT_NE(boxes[0].find("|" + std::to_string(MB_OK | MB_ICONSTOP)), std::string::npos) << boxes[0];
    EXPECT_NE(errors.find("CAN bus 'nonsense' is not valid"), std::string::npos) << errors;
}

// A command line the parser refuses is said on standard error with the
// usage, as other programs do: no box waits for a click in a script. What
// the driver refuses (also from the settings file) is shown in a box too.
TEST(StartUp, AnUnusableCommandLineIsRefusedBeforeTheWindow) {
    // What is given after the program name, how the message begins, and whether a box shows it
    // too.
    struct Case {
        std::vector<std::string> given;
        std::string message;
        bool box;
    };
    const Case cases[] = {
        {{"--versoin"}, "unknown option '--versoin'\nUsage: tq5config ", false},
        {{"--can=sim", "/x"}, "unknown option '/x'\nUsage: tq5config ", false},
        {{"--can"}, "missing value after '--can'\nUsage: tq5config ", false},
        {{"--history="}, "--history=PATH needs a path\nUsage: tq5config ", false},
        {{"--no-history", "--history=h.sqlite"},
         "--history and --no-history contradict each other\nUsage: tq5config ",
         false},
        {{"--bitrate", "fast"}, "--bitrate=N takes bits per second, e.g. 500000, not 'fast'", true},
    };
    // Each round runs the whole start-up again in this process, with its own responder and its own
    // captured output.
    for (const auto& [given, message, box] : cases) {
        SCOPED_TRACE(given.front());
        std::vector<std::string> boxes;
        Application->SetMessageBoxResponder([&](const std::string& text, const std::string&, UINT) {
            boxes.push_back(text);
            return IDOK;
        });
        std::vector<std::string> arguments = {kProgram};
        // The program's path stays first, as in a real argv.
        arguments.insert(arguments.end(), given.begin(), given.end());
        auto argv = Argv(arguments);
        testing::internal::CaptureStderr();
        const int status = RunApplication(static_cast<int>(arguments.size()), argv.data());
        const std::string errors = testing::internal::GetCapturedStderr();
        Application->SetMessageBoxResponder(nullptr);

        EXPECT_EQ(status, 1);
        // Checks the missing box as strictly as the expected one: a parser error that put up a box
        // would make a script wait.
        ASSERT_EQ(boxes.size(), box ? 1u : 0u);
        if (box) {
            // Compares just the beginning, since more text may follow the message.
            EXPECT_EQ(boxes[0].substr(0, message.size()), message) << boxes[0];
        }
        // The message goes to standard error in both kinds of refusal, with the program's name
        // before it.
        EXPECT_NE(errors.find("tq5config: " + message), std::string::npos) << errors;
    }
}

TEST(StartUp, OptionsInTheSpaceFormBesideQtsAndTheWindowsOwnReachTheDriverAndTheWindow) {
    // Filled by the hook while the program is up and checked after the run; if the hook is not
    // reached they keep values that fail the checks.
    std::uint32_t base = 0;
    std::uint32_t windowBase = 0;
    std::string windowBus;
    int windowWidth = 0;
    std::vector<std::string> boxes;
    Application->SetMessageBoxResponder([&](const std::string& text, const std::string&, UINT) {
        boxes.push_back(text);
        return IDOK;
    });
    // Qt's own "-platform offscreen" stands between the program's options and must not be refused.
    // "/b1" belongs to the window and "sim:base=0x1E4" to the driver.
    std::vector<std::string> arguments = {kProgram, "-platform",      "offscreen",    "/b1",
                                          "--can",  "sim:base=0x1E4", "--full-layout"};
    auto argv = Argv(arguments);
    // The hook's exception ends the run before the message loop, which runs once a process.
    const int status = RunApplication(static_cast<int>(arguments.size()), argv.data(), [&](const auto&) {
        // Reads the base ID from the simulated receiver, which shows what reached the driver and
        // not just what was parsed.
        candriver::WithSimulatedReceiver([&](sim::Receiver& receiver) { base = receiver.BaseId(); });
        windowBase = FormMain->BaseId;
        windowBus = FormMain->Bus.bus;
        windowWidth = FormMain->ClientWidth();
        throw Exception("seen");
    });
    Application->SetMessageBoxResponder(nullptr);
    EXPECT_EQ(status, 0);
    // The hook's exception ends up in a message box with its text, and the run still returns 0.
    EXPECT_EQ(boxes, std::vector<std::string>{"seen"});
    // Both sides name the same ID by different ways: the receiver from its bus option, the window
    // from "/b1".
    EXPECT_EQ(base, 0x1E4u);
    EXPECT_EQ(windowBase, 0x1E4u);
    EXPECT_EQ(windowBus, "sim:base=0x1E4");
    EXPECT_EQ(windowWidth, 705) << "the full layout";
}

TEST(StartUp, CreatesTheFourWindowsInOrderAndReturnsZeroWhenTheMainWindowCloses) {
    std::vector<TComponent*> owned;
    std::string title;
    bool mainShown = false;
    TForm* mainForm = nullptr;
    // The timer below needs the Qt application, which would otherwise first be created inside
    // RunApplication.
    Application->Initialize();
    // Fires once the message loop runs, which is after the windows have been created.
    QTimer::singleShot(0, [&] {
        // Keeps the forms and passes over other components; the order of the components gives the
        // order of creation.
        for (int i = 0; i < Application->ComponentCount(); ++i)
            if (dynamic_cast<TForm*>(Application->Components(i))) owned.push_back(Application->Components(i));
        title = Application->Title();
        mainForm = Application->MainForm();
        mainShown = FormMain && FormMain->Visible();
        // Closing the main window ends the message loop; without it RunApplication would not
        // return.
        if (FormMain) FormMain->Close();
    });
    std::vector<std::string> arguments = {kProgram, "--can=sim"};
    auto argv = Argv(arguments);
    // The one run in this program that goes into the message loop; the tests above end before it.
    const int status = RunApplication(static_cast<int>(arguments.size()), argv.data());

    EXPECT_EQ(status, 0);
    EXPECT_EQ(title, "TQ5 Configuration");
    ASSERT_NE(FormMain, nullptr);
    // Compares pointers alone, so it does not matter what state the windows are in after the run.
    EXPECT_EQ(owned, (std::vector<TComponent*>{FormMain, CommTestDlg, MsgDlg, AdvancedDialog}));
    EXPECT_EQ(mainForm, FormMain);
    EXPECT_TRUE(mainShown);
}

}  // namespace

int main(int argc, char** argv) {
    // Takes Google Test's own options out of argc and argv.
    testing::InitGoogleTest(&argc, argv);
    // Kept until after Finalize, which must wait for the last test because the tests share the one
    // Application.
    const int result = RUN_ALL_TESTS();
    Application->Finalize();
    return result;
}
