// The window's connection cycle and its receiver: the attempts every second
// until one answers, the choice among several, listening while idle, and
// the bus the user picks.
#include "app/mainform.h"
#include <chrono>
#include <initializer_list>
#include "app/connectioncycle.h"
#include "app/datafolder.h"
#include "components/dialoglook.h"
#include "dialogs/busdialog.h"
#include "dialogs/messagedialog.h"
#include "dialogs/receiverchoice.h"
#include "link/configexchange.h"
#include "link/connect.h"
#include "platform/vcl/clipbrd.h"

void TFormMain::Timer1Timer(TObject*) {
    Timer1->SetInterval(1000);
    if (Connected) return;
    // The last attempt is still going (a search takes up to four receive
    // time-outs), or the window is on its way out.
    if (ExchangeRunning() || Exchanges->CloseRequested()) return;
    ConnectToReceiver();
}

void TFormMain::ConnectToReceiver() {
    auto attempt = std::make_shared<tq5::ConnectionAttempt>();
    attempt->baseId = BaseId;
    attempt->bus = Bus;
    // The receiver choice has read the chosen one's already.
    attempt->deviceInfo = FDeviceInfo;
    RunExchange([attempt, existing = Comms.get(),
                 lockedBus = tq5::LockedBus(Bus.bus)] { tq5::AttemptConnection(*attempt, existing, lockedBus); },
                [this, attempt](std::exception_ptr error) { AttemptEnded(*attempt, error); });
}

void TFormMain::AttemptEnded(tq5::ConnectionAttempt& attempt, std::exception_ptr error) {
    if (attempt.created && !Comms) Comms = std::move(attempt.created);
    if (!attempt.choices.empty()) {
        ChooseReceiver(attempt.choices);
        return;
    }
    BaseId = attempt.baseId;
    if (error) {
        // A protocol error gets the default display. Ticks go on inside its
        // box's loop, so a lasting error would stack a new box every second:
        // the attempts wait until the box is answered.
        Timer1->SetEnabled(false);
        try {
            std::rethrow_exception(error);
        } catch (ETQ5Comms& e) {
            tq5::AddInterfaceProblem(e);
            tq5::AddSharedBaseHint(e);
            Application->HandleException(this);
        } catch (...) {
            Application->HandleException(this);
        }
        Timer1->SetEnabled(!Connected);
        return;
    }
    if (attempt.success) {
        MsgDlg->Close();
        Connected = true;
        FFirmware = attempt.firmware;
        FDeviceInfo = attempt.deviceInfo;
        // A chosen receiver heard again is named by what was read of it now.
        if (!FChosenInfo.empty()) FChosenInfo = FDeviceInfo.empty() ? std::string("(chosen)") : FDeviceInfo;
        ShowReceiver(attempt.firmware);
        FPresence = {};
        FSecondLook = attempt.searched;
        FSecondLookUntil.reset();
        PresenceTimer->SetEnabled(true);
        ReadConfigClick(nullptr);
        Timer1->SetEnabled(false);
    } else {
        MsgDlg->SetMessage(attempt.DialogText());
        // Later attempts end inside this modal loop and close the dialog on
        // success, which reads the configuration: the attempt that showed it
        // resumes connected and reads nothing.
        if (!MsgDlg->Visible() && !Exchanges->CloseRequested()) MsgDlg->ShowModal();
    }
}

void TFormMain::ChooseReceiver(const std::vector<tq5::ReceiverHeard>& choices) {
    // Ticks go on inside the dialog's loop: no attempt until it is answered.
    Timer1->SetEnabled(false);
    MsgDlg->Close();
    if (Exchanges->CloseRequested()) return;
    if (!FChoiceDlg) FChoiceDlg = new TReceiverChoiceDlg(this);
    std::vector<std::string> lines;
    lines.reserve(choices.size());
    for (const tq5::ReceiverHeard& receiver : choices) lines.push_back(tq5::ReceiverChoiceLine(receiver));
    FChoiceDlg->SetReceivers(lines);
    const bool chosen = FChoiceDlg->ShowModal() == mrOk && FChoiceDlg->Chosen() >= 0;
    if (!chosen) {
        Close();
        return;
    }
    const tq5::ReceiverHeard& receiver = choices[static_cast<std::size_t>(FChoiceDlg->Chosen())];
    // Kept for this connection: later attempts go to this base without a search.
    BaseId = receiver.base;
    FChosenInfo = receiver.deviceInfo.empty() ? std::string("(chosen)") : receiver.deviceInfo;
    FDeviceInfo = receiver.deviceInfo;
    LogLine("Beacon Receiver chosen: " + tq5::ReceiverChoiceLine(receiver));
    Timer1->SetInterval(10);
    Timer1->SetEnabled(true);
}

// Another receiver heard after a search that found one: both are named and
// the user chooses, as when the search hears both. (A search now could miss
// the one this window has just read, silent for a second after it.)
void TFormMain::OfferReceivers(const std::vector<DWORD>& others) {
    std::vector<DWORD> bases;
    for (const DWORD base : tq5::BaseCandidates())
        if (base == BaseId || std::find(others.begin(), others.end(), base) != others.end()) bases.push_back(base);
    LogLine("Another Beacon Receiver heard at " + Format("0x%X", static_cast<unsigned>(others.front())));
    auto choices = std::make_shared<std::vector<tq5::ReceiverHeard>>();
    RunExchange(
        [choices, link = Comms.get(), bases] {
            const auto held = link->Hold();
            *choices = tq5::DescribeReceivers(*link, bases);
        },
        [this, choices](std::exception_ptr error) {
            // Unreadable now: the one connected stays, and so does the choice it was.
            if (error || choices->size() < 2) return;
            PresenceTimer->SetEnabled(false);
            Connected = false;
            FDeviceInfo.clear();
            UpdateReceiverPanel();
            ChooseReceiver(*choices);
        });
}

// ---------------------------------------------------------------------------
// The receiver's presence while the window is idle

void TFormMain::PresenceTimerTimer(TObject*) {
    if (!Connected || !Comms || ExchangeRunning() || Exchanges->CloseRequested() || CalibrationInProgress() ||
        FPresencePaused > 0 || FClosing)
        return;
    auto listen = std::make_shared<tq5::PresenceListen>();
    const bool restart = std::exchange(FPresenceRestart, false);
    std::vector<DWORD> others;
    if (FSecondLook)
        for (const DWORD base : tq5::BaseCandidates())
            if (base != BaseId) others.push_back(base);
    RunExchange(
        [listen, link = Comms.get(), base = BaseId, others] {
            // Not the user's exchange: a wait for the bus is not shown, only noted.
            bool waited = false;
            const tq5::LockWaitReport quiet([&waited](const std::string&) { waited = true; });
            const auto held = link->Hold();
            *listen = tq5::ListenForPresence(*link, base, tq5::kPresenceListen, others);
            listen->waited = waited;
        },
        [this, listen, restart](std::exception_ptr error) {
            FListening = false;
            // A listen that failed tells nothing; the next one will.
            if (error) return;
            if (restart) FPresence.Restart();
            PresenceListened(*listen);
        },
        [this] { FListening = false; });
    FListening = true;
    // Started by this listen, not another exchange.
    FPresenceRestart = false;
    UpdateExchangeButtons();
}

void TFormMain::PresenceListened(const tq5::PresenceListen& listen) {
    if (FSecondLook) {
        if (!FSecondLookUntil) FSecondLookUntil = listen.from + tq5::kSecondLook;
        if (listen.to >= *FSecondLookUntil) FSecondLook = false;
    }
    if (!listen.othersHeard.empty()) {
        FSecondLook = false;
        OfferReceivers(listen.othersHeard);
        return;
    }
    switch (FPresence.Listened(listen)) {
    case tq5::Presence::Change::None: break;
    case tq5::Presence::Change::Lost: {
        // The local time of the last hearing, from the link's time.
        const auto ago = std::chrono::duration_cast<std::chrono::system_clock::duration>(
            listen.to - FPresence.LastHeard().value_or(listen.to));
        const std::string since = tq5::LocalClockText(std::chrono::system_clock::now() - ago);
        FReceiverPanel->ShowNotHeard(BaseId, since);
        SetStatus("Beacon Receiver not heard", "Nothing heard from the Beacon Receiver since " + since +
                                                   "; check that it has power and that the CAN cable is connected");
        LogLine("Beacon Receiver not heard since " + since);
        break;
    }
    case tq5::Presence::Change::Regained:
        // Perhaps another unit at this base: read anew, as the connection cycle does.
        LogLine("Beacon Receiver heard again at " + tq5::LocalClockText(std::chrono::system_clock::now()));
        PresenceTimer->SetEnabled(false);
        Connected = false;
        FHeardAgain = true;
        // Perhaps swapped: the attempt reads its device information anew, and
        // the panel (hidden until then) names a chosen one by that.
        FDeviceInfo.clear();
        UpdateReceiverPanel();
        Timer1->SetInterval(10);
        Timer1->SetEnabled(true);
        break;
    }
}

std::uint16_t TFormMain::ReadFirmwareVersion(TQ5CanComms& link) { return tq5::ReadFirmwareVersion(link); }

void TFormMain::CancelCommsClick(TObject*) { Close(); }

void TFormMain::BusBtnClick(TObject*) {
    if (!FBusDlg) {
        FBusDlg = new TBusDlg(this);
        // The driver itself judges the text: form, plugin, simulated receiver's options.
        FBusDlg->CheckBus = [](const std::string& bus) {
            return tq5::BusProblem({bus, candriver::BusSource::BusDialog});
        };
    }
    FBusDlg->SetChoice(Bus);
    if (FBusDlg->ShowModal() != mrOk) return;
    UseBus(FBusDlg->Bus());
}

void TFormMain::UseBus(const std::string& bus) {
    candriver::SaveBusSetting(bus);
    // An attempt on the old bus gives up; the link goes before the driver.
    Exchanges->Cancel();
    Exchanges->WhenFree([this, bus] {
        Comms.reset();
        if (!FBaseGiven) BaseId = 0;  // the receiver may sit elsewhere on this bus
        FChosenInfo.clear();
        // Another receiver, perhaps: nothing known of it yet.
        FLastRead.clear();
        FFirmware = -1;
        FDeviceInfo.clear();
        candriver::DriverSettings settings = candriver::LoadDriverSettings(DriverArguments);
        settings.bus = bus;
        candriver::InstallDriver(settings);
        Bus = {bus, candriver::BusSource::Settings};
        // The next attempt goes at once, on the new bus.
        if (!Connected && Timer1->Enabled()) Timer1->SetInterval(10);
    });
}
