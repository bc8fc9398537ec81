// tq5shots: starts the tool against the simulated receiver and grabs the main
// window (once connected), its status while Send Config waits for the EE
// store, a message box, the message dialog, the CAN Bus dialog, the advanced
// settings, the history dialog, the communication test after a few cycles and
// a form holding a toggle list box to PNG. It keeps no history of its own.
//
//   $ QT_QPA_PLATFORM=offscreen tq5shots build/screenshots
//   build/screenshots/mainform.png
//   build/screenshots/sendconfig.png
//   build/screenshots/messagebox.png
//   build/screenshots/messagedialog.png
//   build/screenshots/busdialog.png
//   build/screenshots/advanced.png
//   build/screenshots/history.png
//   build/screenshots/commstest.png
//   build/screenshots/togglelist.png
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/mainform.h"
#include "app/startup.h"
#include "components/togglelist.h"
#include "dialogs/advanceddialog.h"
#include "dialogs/busdialog.h"
#include "dialogs/commstest.h"
#include "dialogs/historydialog.h"
#include "dialogs/messagedialog.h"

namespace {

// Handles pending events first, so that the picture shows what was last set. Returns false when
// the file could not be written and says so on the output.
bool Grab(TForm* form, const std::string& path) {
    Application->ProcessMessages();
    const bool saved = form->SaveToPng(path);
    std::cout << (saved ? "" : "could not write ") << path << "\n";
    return saved;
}

// Handles events for a while (timer ticks included).
void RunFor(int milliseconds) {
    // The time is a minimum: an event handler that is running when it expires is still finished.
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) Application->ProcessMessages();
}

// Handles events until done() holds (at most 20 s).
bool RunUntil(const std::function<bool()>& done) {
    // done() is asked before the first event is handled, so a condition that already holds costs
    // no wait.
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired()) Application->ProcessMessages();
    // Asked once more, so that a condition met by the very last event counts. False means that the
    // time ran out.
    return done();
}

// The history dialog with a few entries of each kind.
bool GrabHistory(const std::string& path) {
    // Builds a configuration block as raw bytes, the form in which a history record holds it. With
    // 3 pairs the aliases become {1, 7}, {2, 7} and {3, 7}.
    const auto block = [](std::uint8_t mode, std::uint8_t id, std::uint8_t can, std::uint8_t pairs) {
        TQ5::CONFIG config{};
        config.beacon_output_mode = mode;
        config.beacon_output_id = id;
        config.can_beacon = can;
        config.num_beacon_aliases = pairs;
        for (std::uint8_t i = 0; i < pairs; ++i) config.aliases[i] = {static_cast<std::uint8_t>(i + 1), 7};
        // Sealing comes after the last field is set, so that the bytes copied below are those of
        // the finished block.
        TQ5::SealConfig(config);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&config);
        // Copies the bytes, since config ends with this call.
        return std::vector<std::uint8_t>(bytes, bytes + sizeof config);
    };
    // User, host and firmware are fixed, so the picture does not depend on the machine that takes
    // it.
    const auto entry = [](const char* time, const char* operation, const char* outcome, std::vector<std::uint8_t> b,
                          std::vector<std::uint8_t> before, const char* program) {
        tq5::HistoryRecord r;
        r.timeUtc = time;
        r.operation = operation;
        r.outcome = outcome;
        r.block = std::move(b);
        r.before = std::move(before);
        r.program = program;
        r.user = "technician";
        r.host = "bench-pc";
        r.firmware = 105;
        return r;
    };
    THistoryDlg dialog(nullptr);
    dialog.Prepare("sim, base 0x4E4", "Reading the history...");
    dialog.Show();
    // The entries cover the operations send, read and restore and the outcomes shown for them. The
    // read entry has an empty block before it, as reading replaces nothing.
    dialog.SetRecords(
        {entry("2026-12-16T21:40:05Z", "send", "stored", block(3, 12, 0, 0), block(0xFF, 0xFF, 1, 0), "tq5config"),
         entry("2026-12-16T21:39:12Z", "send", "not confirmed", block(14, 31, 0, 0), block(0xFF, 0xFF, 1, 0), "tq5ctl"),
         entry("2026-12-16T21:38:40Z", "read", "read", block(0xFF, 0xFF, 1, 0), {}, "tq5config"),
         entry("2026-12-15T08:02:11Z", "restore", "stored", block(0xFF, 0xFF, 0, 3), block(5, 0xFF, 0, 0), "tq5ctl")},
        "");
    const bool saved = Grab(&dialog, path);
    dialog.Close();
    return saved;
}

// A small form holding a toggle list box; its owner keeps the tick states.
bool GrabToggleList(const std::string& path) {
    // Static, so that the two handlers below reach it without capturing anything. It needs one
    // entry for each item of the list.
    static std::vector<bool> ticks{true, false, true, true, false};
    std::unique_ptr<TForm> form(new TForm(nullptr));
    form->SetCaption("Toggle list box");
    form->SetBorderStyle(bsDialog);
    form->SetColor(clBtnFace);
    form->SetClientWidth(180);
    form->SetClientHeight(118);
    // The form is the owner, so the list is not deleted here.
    auto* list = new TToggleListBox(form.get());
    list->SetParent(form.get());
    // Leaves a margin of 8 pixels all round: 8 + 164 + 8 is the width 180, 8 + 102 + 8 the height
    // 118.
    list->SetBounds(8, 8, 164, 102);
    for (const char* item : {"Mode 3, ID 12", "Mode 14, ID 31", "Mode 7, Any ID", "Any Mode, ID 99", "Mode 0, ID 1"})
        list->Items()->Add(item);
    // The list asks for each state through this handler; at() throws if an item has no entry in
    // ticks.
    list->OnGetState = TGetStateEvent::FromFunction(
        [](TObject*, int item, bool& state) { state = ticks.at(static_cast<std::size_t>(item)); });
    list->OnSetState = TSetStateEvent::FromFunction(
        [](TObject*, int item, bool state) { ticks.at(static_cast<std::size_t>(item)) = state; });
    form->Show();
    list->SetItemIndex(2);
    return Grab(form.get(), path);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "screenshots";
    bool ok = true;
    // The Qt application has to exist before the timer below is started.
    Application->Initialize();

    // Ten seconds from here, start-up included; after that the pictures are taken without a
    // connection.
    QDeadlineTimer connectDeadline(10000);
    QTimer poll;
    // All pictures are taken in this one callback, which runs inside the message loop of
    // RunApplication further down. The lambda refers to locals of main, which outlive that loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Comes back on the next tick while the window does not exist yet, or is unconnected with
        // time left.
        if (!FormMain || (!FormMain->Connected && !connectDeadline.hasExpired())) return;
        // Stopped first, because the steps below handle events themselves, and a further tick
        // would start the whole sequence again inside this one.
        poll.stop();
        if (!FormMain->Connected) std::cerr << "tq5shots: no receiver answered; the window shows what it has\n";
        RunUntil([] { return !FormMain->ExchangeRunning(); });
        // Grab stands before "&& ok", so a picture is still taken after an earlier one failed, and
        // one failure keeps ok false to the end.
        ok = Grab(FormMain, dir + "/mainform.png") && ok;

        // Send Config against the receiver that stores slowly, caught while it waits.
        Application->SetMessageBoxResponder([](const std::string&, const std::string&, UINT) { return IDOK; });
        // The responder set above answers any box with OK, so that none stops the run.
        FormMain->SetConfigBtn->Click();
        // Waits for the status text of the third of ten steps; the store delay given to the
        // simulated receiver keeps that state up long enough to be caught.
        RunUntil([] { return FormMain->StatusBar->SimpleText().find("(3 of 10)") != std::string::npos; });
        ok = Grab(FormMain, dir + "/sendconfig.png") && ok;
        // The exchange has to be over before the next step shows a real box and other dialogs.
        RunUntil([] { return !FormMain->ExchangeRunning(); });

        // A message box of the window, wide enough for the window's caption.
        Application->SetMessageBoxResponder(nullptr);
        // ShowBox does not return until the box is closed, so a timer has to take the picture and
        // press the button from within the box's own event loop.
        QTimer boxPoll;
        QObject::connect(&boxPoll, &QTimer::timeout, [&] {
            // Null until the box is up; the next tick then tries again.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            boxPoll.stop();
            const std::string path = dir + "/messagebox.png";
            // The box is a plain Qt widget and no TForm, so Grab cannot take it.
            const bool saved = box->grab().save(QString::fromStdString(path));
            std::cout << (saved ? "" : "could not write ") << path << "\n";
            ok = saved && ok;
            // Closes the box, which lets the waiting ShowBox call return.
            box->button(QMessageBox::Ok)->click();
        });
        // Has to run before ShowBox is called, since nothing after that call happens while the box
        // is open.
        boxPoll.start(20);
        FormMain->ShowBox("Configuration read OK.", MB_OK | MB_ICONINFORMATION);

        MsgDlg->SetCaption("Communication Error");
        MsgDlg->SetMessage("Cannot find Beacon Receiver.\nCheck that the CAN cable is properly connected.");
        if (!MsgDlg->Visible()) MsgDlg->Show();
        ok = Grab(MsgDlg, dir + "/messagedialog.png") && ok;
        MsgDlg->Close();

        {
            TBusDlg bus(nullptr);
            bus.SetChoice({"socketcan:can0", candriver::BusSource::CommandLine});
            bus.Show();
            // Handles events until the list has a second entry, so that the picture shows more
            // than one bus.
            RunUntil([&] { return bus.ItemBuses().size() > 1; });
            ok = Grab(&bus, dir + "/busdialog.png") && ok;
            bus.Close();
        }

        // A copy, so that the default configuration itself stays as it is.
        TQ5::CONFIG pairs = TQ5::DefaultConfig;
        // The count must match the pairs filled in below.
        pairs.num_beacon_aliases = 3;
        pairs.aliases[0] = {3, 12};
        pairs.aliases[1] = {14, 31};
        pairs.aliases[2] = {7, 99};
        AdvancedDialog->LoadAliases(pairs);
        AdvancedDialog->Show();
        // Index 1 is the middle of the three pairs, from where a move up and a move down both make
        // sense; the two buttons are enabled by hand to match.
        AdvancedDialog->AliasList->SetSelected(1, true);
        AdvancedDialog->UpBtn->SetEnabled(true);
        AdvancedDialog->DownBtn->SetEnabled(true);
        ok = Grab(AdvancedDialog, dir + "/advanced.png") && ok;
        AdvancedDialog->Close();

        // Without a link the communication test has nothing to run on, so its picture is left out
        // and the result is not affected.
        if (FormMain->Comms) {
            // The dialog gets plain pointers and the main window keeps ownership. Both must be set
            // before the start button's handler runs.
            CommTestDlg->SetComms(FormMain->Comms.get());
            CommTestDlg->SetExchangeQueue(FormMain->Exchanges.get());
            CommTestDlg->Show();
            CommTestDlg->StartBtnClick(CommTestDlg->StartBtn);
            // Gives the test a second to run a few cycles before the picture.
            RunFor(1000);
            ok = Grab(CommTestDlg, dir + "/commstest.png") && ok;
            // Stops the cycles before the dialog closes.
            CommTestDlg->StopBtnClick(CommTestDlg->StopBtn);
            CommTestDlg->Close();
        }

        ok = GrabHistory(dir + "/history.png") && ok;
        ok = GrabToggleList(dir + "/togglelist.png") && ok;
        // Ends the message loop, so that RunApplication returns to main.
        Application->Terminate();
    });
    poll.start(50);

    // A receiver that takes three seconds to store, for the Send Config status.
    std::vector<std::string> arguments = {argv[0], "--can=sim:store-delay=3000", "--no-history"};
    std::vector<char*> args;
    // The pointers lead into the strings above, so that vector must not change from here on.
    for (auto& a : arguments) args.push_back(a.data());
    // argv ends with a null pointer by convention; the count passed below leaves it out.
    args.push_back(nullptr);
    const int status = RunApplication(static_cast<int>(arguments.size()), args.data());
    // Zero needs both a clean end of the program and every picture written.
    return status == 0 && ok ? 0 : 1;
}
