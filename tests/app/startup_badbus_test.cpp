// A bus from TQ5_CAN or the settings file that cannot be used: the window
// opens with the CAN Bus dialog over it, saying why, and no Communication
// Error box stands over the dialog; the bus chosen there is used at once and
// kept. Cancelled, the Communication Error box still says why. Each case runs the whole program in a process of its own (one
// message loop per process).
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/mainform.h"
#include "app/startup.h"
#include "dialogs/busdialog.h"
#include "dialogs/messagedialog.h"

namespace {

struct Seen {
    bool dialogShown = false;
    bool mainShown = false;
    bool errorBoxShown = false;
    std::string problem;
    std::string busInDialog;
    bool connected = false;
    std::string busAfter;
    std::string errorText;  // the Communication Error box's, when it showed
};

TBusDlg* BusDialogOf(TForm* form) {
    for (int i = 0; form && i < form->ComponentCount(); ++i)
        if (auto* dialog = dynamic_cast<TBusDlg*>(form->Components(i))) return dialog;
    return nullptr;
}

// Runs the program with the given settings file text and TQ5_CAN; in the
// dialog, types "sim" and presses Enter, or presses Cancel; closes the window
// once connected, or with the Communication Error box's Cancel.
Seen RunWithStoredBus(const std::string& settings, const char* environmentBus, int& status, bool cancel = false) {
    namespace fs = std::filesystem;
    const fs::path home = fs::temp_directory_path() / ("tq5-badbus-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "tq5");
    std::ofstream(home / "tq5" / "tq5config.ini") << settings;
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    if (environmentBus)
        ::setenv("TQ5_CAN", environmentBus, 1);
    else
        ::unsetenv("TQ5_CAN");

    Seen seen;
    Application->Initialize();  // the timers need the application's thread
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!FormMain) return;
        if (MsgDlg && MsgDlg->Visible()) {
            seen.errorBoxShown = true;
            if (cancel && seen.errorText.empty()) {
                for (const std::string& line : MsgDlg->Memo1->Lines()->ToVector()) seen.errorText += line + "\n";
                MsgDlg->AbortBtn->Click();
                return;
            }
        }
        TBusDlg* dialog = BusDialogOf(FormMain);
        if (!seen.dialogShown && dialog && dialog->Visible() && dialog->Widget()->isActiveWindow()) {
            seen.dialogShown = true;
            seen.mainShown = FormMain->Visible();
            seen.problem = dialog->Problem();
            seen.busInDialog = dialog->Bus();
            if (cancel) {
                dialog->CancelBtn->Click();
                return;
            }
            QTest::keyClicks(dialog->BusEdit->Widget(), "sim");
            QTest::keyClick(dialog->BusEdit->Widget(), Qt::Key_Return);
            return;
        }
        if (seen.dialogShown && FormMain->Connected) {
            seen.connected = true;
            seen.busAfter = FormMain->Bus.bus;
            FormMain->Close();
        }
    });
    poll.start(10);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (MsgDlg) MsgDlg->Close();
        if (FormMain) FormMain->Close();
    });
    watchdog.start(30000);
    Application->SetMessageBoxResponder([&](const std::string&, const std::string&, UINT) {
        seen.errorBoxShown = true;
        return IDOK;
    });
    std::vector<std::string> arguments = {"tq5config", "-platform", "offscreen", "--no-history"};
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    status = RunApplication(static_cast<int>(arguments.size()), argv.data());
    Application->SetMessageBoxResponder(nullptr);

    std::ifstream kept(home / "tq5" / "tq5config.ini");
    const std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    if (text.find("bus=sim") == std::string::npos) seen.busAfter += " (not kept in the settings file)";
    fs::remove_all(home);
    return seen;
}

struct Case {
    const char* name;
    std::string settings;
    const char* environmentBus;
    std::string reason;  // a part of what the dialog says
};

class BadStoredBus : public testing::TestWithParam<Case> {};

TEST_P(BadStoredBus, OpensTheWindowWithTheCanBusDialogAndTheReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Case& c = GetParam();
    const auto run = [&c] {
        int status = -1;
        const Seen seen = RunWithStoredBus(c.settings, c.environmentBus, status);
        const bool ok = status == 0 && seen.dialogShown && seen.mainShown && !seen.errorBoxShown &&
                        seen.busInDialog == "sockectan:can0" && seen.problem.starts_with("It cannot be used: ") &&
                        seen.problem.find(c.reason) != std::string::npos && seen.connected && seen.busAfter == "sim";
        if (!ok)
            std::fprintf(stderr,
                         "status %d, dialog %d, window %d, error box %d, bus in the dialog '%s', reason '%s', "
                         "connected %d, bus after '%s'\n",
                         status, seen.dialogShown, seen.mainShown, seen.errorBoxShown, seen.busInDialog.c_str(),
                         seen.problem.c_str(), seen.connected, seen.busAfter.c_str());
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(StartUp, BadStoredBus,
                         testing::Values(Case{"settings_file", "[can]\nbus=sockectan:can0\n", nullptr,
                                              "there is no CAN plugin 'sockectan'; did you mean --can=socketcan:can0?"},
                                         Case{"environment", "", "sockectan:can0",
                                              "from the environment variable TQ5_CAN"}),
                         [](const auto& info) { return std::string(info.param.name); });

// No other bus taken: the attempts fail without a driver, and the box adds
// why the bus cannot be used after the driver's own line, pointing to its
// own Bus... button.
TEST(BadStoredBusCancelled, TheCommunicationErrorBoxKeepsTheReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        int status = -1;
        const Seen seen = RunWithStoredBus("[can]\nbus=sockectan:can0\n", nullptr, status, true);
        const bool ok = status == 0 && seen.dialogShown && !seen.connected &&
                        seen.errorText.starts_with("CAN Error: Device driver file not found (Lnk470)\n") &&
                        seen.errorText.find("there is no CAN plugin 'sockectan'; did you mean --can=socketcan:can0?") !=
                            std::string::npos &&
                        seen.errorText.find(
                            "\nBus... (Alt+B) lists the buses this computer offers and takes "
                            "another.") != std::string::npos &&
                        seen.errorText.find("tq5ctl buses") == std::string::npos;
        if (!ok)
            std::fprintf(stderr, "status %d, dialog %d, connected %d, box '%s'\n", status, seen.dialogShown,
                         seen.connected, seen.errorText.c_str());
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
