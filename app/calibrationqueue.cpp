/*
 * Queues calibration runs for the window and takes a completed run through reading, judging,
 * storing and recording. The oldest run is at the front of threads_ and messages are matched to it
 * by position, so Finish has to pop the front on each finish message, or FromCurrent would go on
 * crediting messages to an ended run. CalResultsPipeline chains two exchanges, the second started
 * from the first one's done callback.
 */
#include "app/calibrationqueue.h"

#include <QSettings>
#include <QStandardPaths>

#include "app/datafolder.h"
#include "app/settingskeys.h"
#include "platform/candriver/settingsfile.h"

namespace tq5 {

CalibrateThread* CalibrationQueue::Start(TQ5CanComms* link, HWND window) {
    threads_.push_back(std::make_unique<CalibrateThread>(false, runs_, link, window));
    return threads_.back().get();
}

// A null current gets false. With A cancelled but still stopping and B started, the front is A, so
// B gets false; once Finish has popped A, B gets true.
bool CalibrationQueue::FromCurrent(const CalibrateThread* current) const {
    return current && (threads_.empty() || threads_.front().get() == current);
}

bool CalibrationQueue::Finish(const CalibrateThread* current) {
    std::unique_ptr<CalibrateThread> run;
    if (!threads_.empty()) {
        run = std::move(threads_.front());
        threads_.pop_front();
    }
    const bool earlierRun = run && current && run.get() != current;
    // It has posted its last message; Execute returns at once.
    if (run) run->WaitFor();
    return earlierRun;
}

// Two passes: with one, waiting for the first run would free the link for the next before that one
// was told to stop.
void CalibrationQueue::StopAll() {
    for (const auto& run : threads_) run->Terminate();
    for (const auto& run : threads_) run->WaitFor();
    threads_.clear();
}

void CalResultsPipeline::Process(bool serviceMode) {
    pending_ = true;
    window_.whenFree([this, serviceMode] {
        // Shared by both callbacks: the work fills it on the exchange thread, and done reads it
        // here afterwards.
        auto judged = std::make_shared<cal::JudgedResults>();
        window_.run(
            [judged](TQ5CanComms& link) { *judged = cal::ReadResults(link); },
            [this, judged, serviceMode](std::exception_ptr error) {
                if (error) {
                    Processed();
                    std::rethrow_exception(error);  // no guarded section here: the default display shows its text
                }
                window_.showJudgement(*judged);
                StoreAndRecord(judged, serviceMode);
            },
            [this] { GivenUp(); });
    });
}

void CalResultsPipeline::StoreAndRecord(const std::shared_ptr<cal::JudgedResults>& judged, bool serviceMode) {
    auto outcome = std::make_shared<cal::ResultsOutcome>();
    const std::string resultsPath = CalResultsPath();
    window_.run([judged, outcome, serviceMode, resultsPath](
                    TQ5CanComms& link) { *outcome = cal::StoreAndRecord(link, *judged, serviceMode, resultsPath); },
                [this, outcome](std::exception_ptr error) {
                    // Comes before the rethrow, so that a failed store also clears pending_ and
                    // beeps.
                    Processed();
                    if (error) std::rethrow_exception(error);
                    window_.showOutcome(*outcome);
                },
                [this] { GivenUp(); });
}

void CalResultsPipeline::Processed() {
    pending_ = false;
    MessageBeep(0xFFFFFFFF);
}

std::string CalResultsPath() {
    const QSettings settings = candriver::OpenSettingsFile();
    const std::string setting = candriver::SettingText(settings.value(settingskey::kCalResultsFolder));
    const std::string documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    const std::string home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString();
    const std::string programFolder = ExtractFilePath(Application->ExeName());
    // True when the help pages were found in the data folder and not beside the program; if they
    // are in neither place, it is false.
    const bool installed = ProgramDataFolder(programFolder, kHelpFolder) != programFolder;
    return cal::ResultsFolder(setting, programFolder, installed, documents, home) + cal::kResultsFileName;
}

}  // namespace tq5
