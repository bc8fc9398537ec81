// The main window's calibration: its runs on the calibration thread, their
// messages, and what a completed run's results come to.
#include "app/calibrationqueue.h"
#include "app/calibrationrecord.h"
#include "app/mainform.h"
#include "dialogs/messagedialog.h"

// ---------------------------------------------------------------------------
// Calibration run

void TFormMain::StartCalBtnClick(TObject* Sender) {
    if (CalThread) return;
    // A link whose receiver has not been found and checked has no base to
    // talk to: every transfer of the run would go unanswered.
    if (!Comms || !Connected) {
        ShowBox("The Beacon Receiver is not connected yet.", MB_OK | MB_ICONWARNING);
        return;
    }
    if (ExchangeRunning()) {
        WhenFree([this, Sender] { StartCalBtnClick(Sender); });
        return;
    }
    RichEdit1->Lines()->Clear();
    SetStatus("Calibrating...");
    StatusBar->Repaint();
    StartCalBtn->SetEnabled(false);
    AbortCalBtn->SetEnabled(true);
    MsgDlg->SetCaption("Calibration");
    MsgDlg->SetCancelHandler({this, &TFormMain::AbortCalBtnClick});
    MsgDlg->SetBusHandler(nullptr);
    CalThread = FCalRuns.Start(Comms.get(), Handle());
    UpdateExchangeButtons();
}

void TFormMain::AbortCalBtnClick(TObject*) {
    if (!CalThread) return;
    CalThread->Terminate();
    CalThread = nullptr;
    UpdateExchangeButtons();
    AbortCalBtn->SetEnabled(false);
    MsgDlg->Close();
}

bool TFormMain::CalibrationHoldsLink() {
    if (!CalThread) return false;
    ShowBox("A calibration is running. Cancel it first.", MB_OK | MB_ICONWARNING);
    return true;
}

bool TFormMain::FromCurrentRun() const { return FCalRuns.FromCurrent(CalThread); }

void TFormMain::WMCalStatus(TMessage& message) {
    // A cancelled run's last words must not cover those of the run after it.
    if (CalThread && !FromCurrentRun()) return;
    SetStatus(MessageText(message));
}

void TFormMain::WMCalPrompt(TMessage& message) {
    if (CalThread && !FromCurrentRun()) return;
    if (message.WParam == 0) {
        MsgDlg->Close();
        return;
    }
    // A cancelled run asks the user for nothing more.
    if (!CalThread || FClosing) return;
    MsgDlg->SetMessage(MessageText(message));
    if (!MsgDlg->Visible()) MsgDlg->ShowModal();
}

void TFormMain::WMCalQuestion(TMessage& message) {
    const std::string& text = *reinterpret_cast<const std::string*>(message.WParam);
    // A cancelled run, or one the closing window stops, gets No without a box.
    if (FClosing || Application->Terminated() || !FromCurrentRun()) {
        message.Result = IDNO;
        return;
    }
    const int answer = ShowBox(text, static_cast<unsigned>(message.LParam));
    // A box that the program's end closed was not answered by the user.
    message.Result = FClosing || Application->Terminated() ? IDNO : answer;
}

void TFormMain::WMCalFinished(TMessage& message) {
    if (!FCalRuns.Finish(CalThread)) {
        CalThread = nullptr;
        MsgDlg->Close();
        UpdateExchangeButtons();
        AbortCalBtn->SetEnabled(false);
        // The beep follows the results, as they come in.
        if (message.WParam == 0) {
            FCalResults->Process(ServiceMode);
            return;
        }
    }
    MessageBeep(0xFFFFFFFF);
}

// ---------------------------------------------------------------------------
// Calibration results: read and judged, in service mode stored, and recorded
// on the exchange thread (app/calibrationqueue); shown here, and kept in the
// history (app/calibrationrecord).

void TFormMain::ShowCalJudgement(const cal::JudgedResults& judged) {
    TStrings* lines = RichEdit1->Lines();
    lines->Clear();
    for (const std::string& line : judged.table) lines->Add(line);
    LogLine("");
    for (const std::string& line : judged.failures) LogLine(line);
}

void TFormMain::ShowCalOutcome(const cal::ResultsOutcome& outcome) {
    // Before the box: its modal loop must not hold the record back.
    Record(tq5::CalibrationRecord(outcome));
    if (!outcome.storeWarning.empty()) ShowBox(outcome.storeWarning, MB_ICONEXCLAMATION);
    if (!outcome.status.empty()) SetStatus(outcome.status);
    if (!outcome.storeDetails.empty()) LogLine(outcome.storeDetails);
    if (!outcome.fileError.empty()) {
        LogLine(outcome.fileError);
        SetStatus(StatusBar->SimpleText() + " - " + outcome.fileError);
    }
}
