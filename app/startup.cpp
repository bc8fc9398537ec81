#include "app/startup.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/mainform.h"
#include "app/servicepassword.h"
#include "app/stationform.h"
#include "dialogs/advanceddialog.h"
#include "dialogs/commstest.h"
#include "dialogs/messagedialog.h"
#include "history/history.h"
#include "platform/candriver/driver.h"
#include "platform/candriver/interfacestate.h"
#include "platform/candriver/settingsfile.h"
#include "platform/cmdline/cmdline.h"
#include "platform/vcl/vcl.h"
#include "protocol/tq5protocol.h"

namespace {

const char* const kTitle = "TQ5 Configuration";
const char* const kBusButtonAdvice = "Bus... (Alt+B) lists the buses this computer offers and takes another.";
constexpr int kUsageExit = 1;  // an unknown option, or a usage error of --can, --bitrate or --trace
const char* const kSynopsis =
    "Usage: tq5config [--can=BUS] [--bitrate=N] [--trace=FILE] [--trace-all] [--full-layout]\n"
    "                 [--history=PATH | --no-history] [--station=GOLDEN] [/pPASSWORD] [/bN]\n"
    "'tq5config --help' lists the options.";

void PrintUsage(std::ostream& out) {
    out << "Usage: tq5config [OPTION]...\n"
           "Reads, edits and sends the configuration of a TQ5 Beacon Receiver on the CAN bus.\n"
           "\n"
           "  /pPASSWORD  service mode (the service password, case ignored)\n"
           "  /b0 .. /b3  the receiver's base identifier 0xE4, 0x1E4, 0x4E4 or 0x5E4\n"
           "              (no search); '-' may replace '/'\n"
           "  --can=BUS   the CAN bus:\n"
           "                sim                the built-in simulated receiver\n"
           "                sim:OPTIONS        the same with options, e.g. sim:base=0x1E4,firmware=110\n"
           "                PLUGIN:INTERFACE   a QtSerialBus plugin, e.g. socketcan:can0, peakcan:usb0,\n"
           "                                   virtualcan:tcp://127.0.0.1:35468/can0\n"
           "  --bitrate=N the bus's bit rate in bit/s, where the plugin sets it (as can/bitrate)\n"
           "  --full-layout  the full window: the log and the Calibration group (service staff)\n"
           "  --trace=FILE  every frame sent or received, added to FILE in the candump log\n"
           "              format that can-utils (log2asc, canplayer) and python-can read\n"
           "  --trace-all the trace shows every frame on the bus, not only the receiver's\n"
           "  --history=PATH  where each configuration read or sent is recorded: an SQLite\n"
           "              file, or postgresql://USER@HOST[:PORT]/DATABASE; by default the\n"
           "              setting history/database, else "
        << tq5::DefaultHistoryLocation()
        << ".\n"
           "              Keep a server's password in ~/.pgpass, not on the command line\n"
           "  --no-history    record nothing\n"
           "  --station=GOLDEN  a production line's station in a window of its own, as\n"
           "              'tq5ctl station GOLDEN' runs one: each unit alone on the bus is sent\n"
           "              the configuration file GOLDEN, read back and compared, shown as\n"
           "              PASS or FAIL and recorded; then the next, once it has left\n"
           "  -h, --help  this text\n"
           "  --version   the program's version\n"
           "Options go anywhere on the line, as --opt=VALUE or --opt VALUE; any other\n"
           "option is refused.\n"
           "\n"
           "The bus: first found of --can=BUS, the environment variable TQ5_CAN, the key\n"
           "can/bus of the settings file, the default socketcan:can0.\n"
           "'tq5ctl buses' lists the plugins and interfaces as --can= texts.\n"
           "Settings file: "
        << candriver::SettingsFilePath()
        << "\n"
           "  can/bus, can/receiveTimeoutMs (default 250, 100 to 10000), can/bitrate, service/passwordHash,\n"
           "  calibration/resultsFolder (where \"TQ5 Calibration Values.txt\" goes; default the\n"
           "  program's folder in a build tree, else the documents folder),\n"
           "  history/database (the history's place for every program, as --history takes it)\n"
           "Ctrl+O opens a configuration file as 'tq5ctl get' writes it, Ctrl+S saves one,\n"
           "Ctrl+H shows the receiver's history; also from the window's right-click menu.\n"
           "Qt's own options (e.g. -platform offscreen) work as usual.\n";
}

// A bus from TQ5_CAN or the settings file that cannot be used: the window
// opens on the CAN Bus dialog instead of refusing to start, since from a
// desktop menu there is no command line to put it right.
bool UnusableStoredBus(const candriver::BusChoice& choice) {
    if (choice.source == candriver::BusSource::CommandLine) return false;
    try {
        candriver::ValidateBus(choice);
    } catch (const std::invalid_argument&) {
        return true;
    }
    return false;
}

// The arguments with a bus that is always usable, so that the other settings
// are checked as for any run.
std::vector<std::string> WithUsableBus(std::vector<std::string> arguments) {
    arguments.emplace_back("--can=sim");
    return arguments;
}

// The window shows, then the CAN Bus dialog over it; which says why the bus
// cannot be used. No connection attempt runs meanwhile: its Communication
// Error box would stand over the dialog.
void ChooseAnotherBus() {
    FormMain->Show();
    FormMain->Timer1->SetEnabled(false);
    FormMain->BusBtnClick(nullptr);
    FormMain->Timer1->SetEnabled(true);
}

// The station's window alone: the main window's connection cycle would talk
// to each unit before the station does. A golden file that cannot be used is
// said on standard error too, as a bad --can is.
int RunStationAlone(const std::string& golden, const std::string& historyLocation, bool busUnusable) {
    // The CAN Bus dialog first, as the main window would open on it.
    if (busUnusable) FormMain->BusBtnClick(nullptr);
    const std::string refusal = RunStationWindow(Application, {golden, FormMain->Bus.bus, historyLocation, "", ""});
    if (refusal.empty()) return 0;
    std::cerr << "tq5config: " << refusal << "\n";
    return kUsageExit;
}

}  // namespace

// Only the switches the parser set apart: a value such as "--trace /b3.log"
// is an option's, not a base.
TStartOptions StartOptions(const cmdline::CommandLine& line) {
    TStartOptions options;
    for (const std::string& argument : line.switches) {
        if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) continue;
        const char option = static_cast<char>(std::tolower(static_cast<unsigned char>(argument[1])));
        if (option == 'p') {
            if (ServicePasswordMatches(argument.substr(2))) options.serviceMode = true;
        } else if (option == 'b' && argument.size() >= 3) {
            const char digit = argument[2];
            if (digit >= '0' && digit <= '3') options.baseId = TQ5::BASE_IDS[digit - '0'];
        }
    }
    options.fullLayout = line.Has("full-layout");
    options.driverArguments = cmdline::DriverArguments(line);
    const QSettings settings = candriver::OpenSettingsFile();
    options.historyLocation = tq5::ChooseHistoryLocation(
        line.Has("no-history"), line.Value("history"), candriver::SettingText(settings.value(tq5::kHistorySettingKey)));
    return options;
}

void CreateApplicationForms() {
    Application->CreateForm(FormMain);
    Application->CreateForm(CommTestDlg);
    Application->CreateForm(MsgDlg);
    Application->CreateForm(AdvancedDialog);
}

int RunApplication(int argc, char** argv, const TStartHook& afterFormsCreated) {
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    cmdline::CommandLine line;
    std::string refusal;
    try {
        line = cmdline::Parse(cmdline::Program::Tq5config, arguments);
        // As tq5ctl refuses them.
        if (line.Has("history") && line.Value("history").empty())
            throw cmdline::UsageError("--history=PATH needs a path");
        if (line.Has("history") && line.Has("no-history"))
            throw cmdline::UsageError("--history and --no-history contradict each other");
        if (line.Has("station") && line.Value("station").empty())
            throw cmdline::UsageError("--station=GOLDEN needs a configuration file");
    } catch (const cmdline::UsageError& e) {
        refusal = std::string(e.what()) + "\n" + kSynopsis;
    }
    // Without a window: these need no display. A command line that cannot be
    // used is said where it was typed, as other programs do, with no box to
    // wait on.
    if (!refusal.empty()) {
        std::cerr << "tq5config: " << refusal << "\n";
        return kUsageExit;
    }
    if (line.Has("help")) {
        PrintUsage(std::cout);
        return 0;
    }
    if (line.Has("version")) {
        std::cout << cmdline::VersionText(cmdline::Program::Tq5config) << "\n";
        return 0;
    }
    int status = 0;
    try {
        Application->Initialize();
        Application->SetTitle(kTitle);
        // The Communication Error dialog that shows the text has the button.
        candriver::SetBusListingAdvice(kBusButtonAdvice);
        const std::vector<std::string> driverArguments = cmdline::DriverArguments(line);
        const candriver::BusChoice choice = candriver::FindBusChoice(driverArguments);
        const bool busUnusable = UnusableStoredBus(choice);
        try {
            // The rest of the settings is judged as always, whatever the bus.
            const candriver::DriverSettings settings =
                candriver::LoadDriverSettings(busUnusable ? WithUsableBus(driverArguments) : driverArguments);
            if (!busUnusable) candriver::InstallDriver(settings);
        } catch (const std::invalid_argument& e) {
            std::cerr << "tq5config: " << e.what() << "\n";
            Application->MessageBox(e.what(), Application->Title(), MB_OK | MB_ICONSTOP);
            Application->Finalize();
            return kUsageExit;
        }
        CreateApplicationForms();
        // The window names the bus the driver serves, and sets it up the same
        // way when the user chooses another.
        const TStartOptions options = StartOptions(line);
        FormMain->UseStartOptions(options);
        // The bus chosen in the dialog takes over; a TQ5_CAN that cannot be
        // used would otherwise refuse every driver the window sets up.
        if (busUnusable && choice.source == candriver::BusSource::Environment) candriver::SetEnvironmentBusAside();
        if (afterFormsCreated) afterFormsCreated(arguments);
        if (line.Has("station")) {
            status = RunStationAlone(line.Value("station"), options.historyLocation, busUnusable);
        } else {
            if (busUnusable) ChooseAnotherBus();
            Application->Run();
        }
    } catch (const Exception& e) {
        Application->ShowException(e);
    } catch (const std::exception& e) {
        Application->ShowException(Exception(e.what()));
    }
    // The windows go first: the main window's link still uses the driver.
    Application->Finalize();
    candriver::UninstallDriver();
    return status;
}
