// tq5shots: starts the tool against the simulated receiver and grabs the main
// window (once connected), the message dialog and the advanced settings to PNG.
//
//   $ QT_QPA_PLATFORM=offscreen tq5shots build/screenshots
//   build/screenshots/mainform.png
//   build/screenshots/messagedialog.png
//   build/screenshots/advanced.png
#include <QDeadlineTimer>
#include <QTimer>

#include <iostream>
#include <string>
#include <vector>

#include "app/mainform.h"
#include "app/startup.h"
#include "dialogs/advanceddialog.h"
#include "dialogs/messagedialog.h"

namespace {

bool Grab(TForm* form, const std::string& path) {
    Application->ProcessMessages();
    const bool saved = form->SaveToPng(path);
    std::cout << (saved ? "" : "could not write ") << path << "\n";
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "screenshots";
    bool ok = true;
    Application->Initialize();

    QDeadlineTimer connectDeadline(10000);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!FormMain || (!FormMain->Connected && !connectDeadline.hasExpired())) return;
        poll.stop();
        if (!FormMain->Connected) std::cerr << "tq5shots: no receiver answered; the window shows what it has\n";
        ok = Grab(FormMain, dir + "/mainform.png") && ok;

        MsgDlg->SetCaption("Communication Error");
        MsgDlg->SetMessage("Cannot find Beacon Receiver.\nCheck that the CAN cable is properly connected.");
        if (!MsgDlg->Visible()) MsgDlg->Show();
        ok = Grab(MsgDlg, dir + "/messagedialog.png") && ok;
        MsgDlg->Close();

        TQ5::CONFIG pairs = TQ5::DefaultConfig;
        pairs.num_beacon_aliases = 3;
        pairs.aliases[0] = {3, 12};
        pairs.aliases[1] = {14, 31};
        pairs.aliases[2] = {7, 99};
        AdvancedDialog->LoadAliases(pairs);
        AdvancedDialog->Show();
        AdvancedDialog->AliasList->SetSelected(1, true);
        AdvancedDialog->UpBtn->SetEnabled(true);
        AdvancedDialog->DownBtn->SetEnabled(true);
        ok = Grab(AdvancedDialog, dir + "/advanced.png") && ok;
        Application->Terminate();
    });
    poll.start(50);

    std::vector<std::string> arguments = {argv[0], "--can=sim"};
    std::vector<char*> args;
    for (auto& a : arguments) args.push_back(a.data());
    args.push_back(nullptr);
    const int status = RunApplication(static_cast<int>(arguments.size()), args.data());
    return status == 0 && ok ? 0 : 1;
}
