#include "calibration/calibratethread.h"

#include <algorithm>
#include <iterator>

#include "link/failure.h"
#include "protocol/tq5blocks.h"
#include "protocol/tq5protocol.h"

namespace {

constexpr std::uint8_t kPageControl = TQ5::page::CONTROL;
constexpr std::uint8_t kPageCalResults = TQ5::page::CAL_RESULTS;
constexpr std::uint16_t kCommandAddress = 0;
constexpr std::uint16_t kLedAddress = TQ5::page::LED_ADDRESS;
constexpr DWORD kPollPauseMs = 100;

const char* const kAbortedText = "Calibration aborted";

struct TStage {
    const char* name;
    const char* status;
    const char* prompt;  // null: the prompt is hidden
};

// Indexed by the stage byte of the results block, so the rows must keep the order of the stage
// codes; the assertion below checks only their count.
const TStage kStages[] = {
    {"cal_NOT_STARTED", "Calibration not started", nullptr},
    {"cal_OUTPUT_TEST", "Output test", nullptr},
    {"cal_ADC_TEST_INHIBITED", "Waiting for beacon signal to go off", "Please turn off beacon signal."},
    {"cal_ADC_TEST", "ADC test", nullptr},
    {"cal_NOISE_TEST_INHIBITED", "Waiting for beacon signal to go off", "Please turn off beacon signal."},
    {"cal_NOISE_TEST", "Noise test", nullptr},
    {"cal_SIGNAL_TEST_INHIBITED", "Waiting for calibrated beacon signal", "Please turn on beacon signal."},
    {"cal_SIGNAL_TEST", "Signal test", nullptr},
    {"cal_DONE", "Calibration completed OK", nullptr},
};
static_assert(std::size(kStages) == TQ5::cal_DONE + 1);

// A stage byte past the table gives null: the status then stays as it is and the prompt is hidden.
const TStage* FindStage(std::uint8_t stage) { return stage < std::size(kStages) ? &kStages[stage] : nullptr; }

// No answer at all (the window is gone, the program is ending) counts as No.
bool Declined(int answer) { return answer == IDNO || answer == 0; }

}  // namespace

std::uint64_t CalibrationRuns::TakeTurn() {
    std::lock_guard lock(FMutex);
    return FNextTurn++;
}

void CalibrationRuns::WaitForTurn(std::uint64_t turn) {
    std::unique_lock lock(FMutex);
    FTurnChanged.wait(lock, [this, turn] { return FServing == turn; });
}

void CalibrationRuns::EndTurn(std::uint64_t turn) {
    {
        std::lock_guard lock(FMutex);
        // Turns can end out of order, when a run is destroyed before it started. With FServing at
        // 3, ending 4 only stores it; ending 3 then erases both and leaves FServing at 5.
        FEnded.insert(turn);
        while (FEnded.erase(FServing) != 0) ++FServing;
    }
    // Each waiter waits for a different number, so waking just one could wake the wrong run.
    FTurnChanged.notify_all();
}

CalibrateThread::CalibrateThread(bool CreateSuspended, CalibrationRuns& runs, TQ5CanComms* link, HWND window)
    : TThread(CreateSuspended), FRuns(runs), FLink(link), FWindow(window), FTurn(runs.TakeTurn()) {}

CalibrateThread::~CalibrateThread() {
    Terminate();
    // FTurnReleased has no lock; it is read here only once the thread has ended.
    WaitFor();
    ReleaseTurn();  // a run that never started must not hold up the next
}

void CalibrateThread::ReleaseTurn() {
    // Execute and the destructor both come here. A second EndTurn would leave a number below
    // FServing in the set for good.
    if (FTurnReleased) return;
    FTurnReleased = true;
    FRuns.EndTurn(FTurn);
}

void CalibrateThread::Execute() {
    FRuns.WaitForTurn(FTurn);
    // The link is the run's from its first transfer to its stop: an exchange
    // of the window asked for meanwhile waits on its own thread.
    const auto held = FLink->Hold();
    bool aborted = false;
    // Cancelled while the run before it was still stopping: nothing to do.
    if (Terminated()) {
        PostMessageA(FWindow, WM_CAL_FINISHED, 1, 0);
        ReleaseTurn();
        return;
    }
    try {
        if (!Calibrate(aborted)) {
            ReleaseTurn();
            return;
        }
    } catch (...) {
        aborted = true;
        const tq5::Failure failure = tq5::FailureOf(std::current_exception());
        if (!failure.warning.empty()) Ask(failure.warning, MB_ICONEXCLAMATION);
        // The warning stands for a CAN failure; any other keeps its own text,
        // on the status bar's one line.
        std::string status = kAbortedText;
        if (failure.warning.empty() && !failure.error.empty()) status += " - " + failure.error;
        std::replace(status.begin(), status.end(), '\n', ' ');
        ShowStatus(status);
    }
    // Whatever the stop write meets, the window still gets its finish message.
    try {
        WriteCommand(0);
    } catch (...) {
        if (!aborted) ShowStatus(kAbortedText);
        aborted = true;
    }
    PostMessageA(FWindow, WM_CAL_FINISHED, aborted ? 1 : 0, 0);
    // Only now may the next run use the link: its messages follow this one's.
    ReleaseTurn();
}

bool CalibrateThread::Calibrate(bool& aborted) {
    FLink->PurgeResponse();
    WriteLed(0xFF);
    const int led = Ask("Is the Beacon Receiver LED on?", MB_YESNO);
    WriteLed(0);
    if (Declined(led)) {
        ShowStatus(kAbortedText);
        PostMessageA(FWindow, WM_CAL_FINISHED, 1, 0);
        return false;
    }
    WriteCommand(TQ5::CAL_START_CODE);
    for (;;) {
        if (Terminated()) {
            ShowStatus(kAbortedText);
            aborted = true;
            return true;
        }
        if (ReadCommand() == 0) {
            ShowStatus("Calibration aborted by beacon receiver");
            aborted = true;
            return true;
        }
        TQ5::CAL_RESULTS results{};
        FLink->ReadBuffer(&results, sizeof results, kPageCalResults, 0);
        const TStage* stage = FindStage(results.stage);
        if (results.error != 0) {
            const std::string text = std::string("Calibration error in stage: ") + (stage ? stage->name : "");
            ShowStatus(text);
            if (Declined(Ask(text + "\n\nDo you want to continue?", MB_YESNO))) {
                ShowStatus(kAbortedText);
                aborted = true;
                return true;
            }
            WriteCommand(TQ5::CAL_CONTINUE_CODE);
            continue;
        }
        if (stage) ShowStatus(stage->status);
        ShowPrompt(stage && stage->prompt, stage && stage->prompt ? stage->prompt : "");
        FLink->Pause(kPollPauseMs);  // in the link's time: a test's bus has its own
        if (results.stage == TQ5::cal_DONE) return true;
    }
}

void CalibrateThread::ShowStatus(const std::string& text) { PostTextMessage(FWindow, WM_CAL_STATUS, 0, text); }

void CalibrateThread::ShowPrompt(bool show, const std::string& text) {
    // Counted even when nothing changes. From a count of 0, a change is held back on the first two
    // calls and posted on the third; after ten steady polls it is posted at once.
    ++FRuns.PromptPollCount;
    if (show == FPromptShown) return;
    if (FRuns.PromptPollCount <= 2) return;
    FPromptShown = show;
    PostTextMessage(FWindow, WM_CAL_PROMPT, show ? 1 : 0, text);
    FRuns.PromptPollCount = 0;
}

int CalibrateThread::Ask(const std::string& text, UINT flags) {
    std::string question = text;
    // SendMessage returns only when the window has answered, so the pointer to the local string
    // stays valid; a posted message would outlive it.
    return static_cast<int>(SendMessageA(FWindow, WM_CAL_QUESTION, reinterpret_cast<WPARAM>(&question), flags));
}

void CalibrateThread::WriteCommand(std::uint16_t word) {
    // High byte first: 0x1234 goes out as 0x12, 0x34, and ReadCommand puts it together the same
    // way.
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word & 0xFF)};
    FLink->SendBuffer(bytes, sizeof bytes, kPageControl, kCommandAddress);
}

std::uint16_t CalibrateThread::ReadCommand() {
    std::uint8_t bytes[2] = {};
    FLink->ReadBuffer(bytes, sizeof bytes, kPageControl, kCommandAddress);
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

void CalibrateThread::WriteLed(std::uint8_t value) { FLink->SendBuffer(&value, 1, kPageControl, kLedAddress); }
