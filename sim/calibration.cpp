/*
 * Plays the receiver's side of the calibration sequence as a script of stages, each lasting a
 * number of polls. OnCommand starts, continues or stops it; after that the tool's own reads of the
 * results page drive it, through BeforeRead, which calls Enter for the next stage. Progress shows
 * in the first two bytes of that page, stage and error flag, and the flag also serves as state:
 * while it is up, nothing moves on. No clock is involved, so a tool that stops reading stops the
 * sequence.
 */
#include "sim/calibration.h"

#include <algorithm>
#include <cstdio>

#include "protocol/crc16.h"
#include "sim/receiver.h"
#include "sim/receiverfacts.h"

namespace sim {

namespace {

bool IsPromptStage(int stage) { return stage == 2 || stage == 4 || stage == 6; }

}  // namespace

// Builds a complete results page for the final stage. With passing false, only the bias maximum
// and the upper threshold change.
std::vector<std::uint8_t> Calibration::Results(bool passing) {
    std::vector<std::uint8_t> results(kCalResultsSize, 0);
    results[0] = kCalStageDone;
    // bias, thresh1, thresh2, 10V, temp, 12V, vbatt, vdetect: well inside the limits
    std::uint8_t minimum[8] = {54, 50, 152, 167, 37, 190, 113, 126};
    std::uint8_t maximum[8] = {56, 52, 154, 171, 39, 192, 117, 129};
    // Averages are in 1/256 of a step: 55 * 256 stands for 55.0, and 32640 for 127.5, between that
    // channel's 126 and 129.
    const std::uint16_t average[8] = {55 * 256, 51 * 256, 153 * 256, 169 * 256, 38 * 256, 191 * 256, 115 * 256, 32640};
    std::uint8_t thresholdMax = 50;
    if (!passing) {
        maximum[0] = 66;    // bias: 0.47 V of noise
        thresholdMax = 60;  // one above the highest that passes
    }
    for (int channel = 0; channel < 8; ++channel) {
        results[3 + channel] = minimum[channel];
        results[11 + channel] = maximum[channel];
        PutBigEndian(results, 19 + 2 * channel, average[channel]);
    }
    results[35] = 153;  // detect_peak, 3.0 V
    std::vector<std::uint8_t> calData(kCalDataSize, 0);
    calData[4] = 2;  // threshold_min
    calData[5] = thresholdMax;
    for (std::size_t i = 6; i < kCalDataSize; ++i) calData[i] = static_cast<std::uint8_t>(0x10 + i);
    PutBigEndian(calData, 0, kBlockVersion);
    // Covers byte 4 onwards, so the thresholds and values above must already be in place.
    PutBigEndian(calData, 2, tq5::Crc16(calData.data() + 4, calData.size() - 4));
    std::copy(calData.begin(), calData.end(), results.begin() + kCalDataOffset);
    return results;
}

// Script() reads options_, so it runs in the body, after the options have been moved in.
Calibration::Calibration(CalibrationOptions options) : options_(std::move(options)) { script_ = Script(); }

// A script given in the options replaces the standard run through all stages in order.
std::vector<CalibrationStep> Calibration::Script() const {
    if (!options_.script.empty()) return options_.script;
    std::vector<CalibrationStep> script;
    for (int stage = 0; stage <= kCalStageDone; ++stage)
        script.push_back({stage, IsPromptStage(stage) ? options_.promptPolls : options_.polls});
    return script;
}

// Uses up one planned error of the stage. A negative count never runs out. With a count of 2,
// entering the stage fails, the first continue fails again and the second one clears the flag.
bool Calibration::TakeError(int stage) {
    const auto it = errorsLeft_.find(stage);
    if (it == errorsLeft_.end() || it->second == 0) return false;
    if (it->second > 0) --it->second;
    return true;
}

void Calibration::OnCommand(std::uint16_t word, Pages& pages, const Logger& log) {
    auto& results = pages[kPageCalResults];
    if (word == 0) {
        log(running_ ? "calibration stopped by the tool" : "calibration command 0 (not running)");
        running_ = false;
        return;
    }
    if (word == kCalStartCode) {
        log("calibration started");
        running_ = true;
        // A fresh copy for each start, so a repeated run meets the same errors. A start is also
        // accepted while running and begins again at the first step.
        errorsLeft_ = options_.errors;
        std::fill(results.begin() + 1, results.end(), 0);
        Enter(0, pages, log);
        return;
    }
    if (word == kCalContinueCode && running_ && results[1] != 0) {
        const int stage = results[0];
        if (TakeError(stage)) {
            log("calibration continued; error in stage " + std::to_string(stage) + " again");
        } else {
            // Only the flag is cleared; the stage stays, and later reads resume counting its
            // polls.
            results[1] = 0;
            log("calibration continued after the error in stage " + std::to_string(stage));
        }
        return;
    }
    log("calibration command " + Hex16(word) + " ignored");
}

void Calibration::Enter(std::size_t step, Pages& pages, const Logger& log) {
    step_ = step;
    polls_ = 0;
    auto& results = pages[kPageCalResults];
    const int stage = script_[step].stage;
    results[0] = static_cast<std::uint8_t>(stage);
    results[1] = 0;
    log("calibration stage " + std::to_string(stage));
    // Checked before TakeError, so an aborted stage raises no error flag. The command word is
    // zeroed in the control page, where the tool can read that the sequence has ended.
    if (stage == options_.abortStage) {
        auto& control = pages[kPageControl];
        control[kCalCommandAddress] = 0;
        control[kCalCommandAddress + 1] = 0;
        running_ = false;
        log("calibration aborted by the receiver in stage " + std::to_string(stage));
        return;
    }
    if (TakeError(stage)) {
        results[1] = 1;
        log("calibration error in stage " + std::to_string(stage));
    }
    if (stage == kCalStageDone) {
        const auto done = Results(!options_.failingResults);
        // Starts at byte 2 to keep the stage and error flag set above. running_ stays true in this
        // stage until a command 0.
        std::copy(done.begin() + 2, done.end(), results.begin() + 2);
        log(std::string("calibration results ") + (options_.failingResults ? "outside" : "within") + " the limits");
    }
}

void Calibration::BeforeRead(int page, Pages& pages, const Logger& log) {
    if (page != kPageCalResults || !running_) return;
    // A stage with its error flag up waits for the continue code.
    if (pages[kPageCalResults][1] != 0) return;
    // With polls at 3, three reads see the stage and the fourth sees the next one, which counts
    // that read as its first. A read advances by one step at most, and the last step is never
    // left.
    if (polls_ >= script_[step_].polls && step_ + 1 < script_.size()) {
        Enter(step_ + 1, pages, log);
        // A stage entered with an error or an abort does not count this read.
        if (!running_ || pages[kPageCalResults][1] != 0) return;
    }
    ++polls_;
}

void Calibration::AfterRead(int page, std::vector<std::uint8_t>& data, const Logger& log) const {
    if (page != kPageCalData || !options_.readBackDiffers || data.empty()) return;
    // Flipping one bit guarantees a difference, whatever the byte held.
    data.back() ^= 0x01;
    log("fault: calibration data read back with its last byte changed");
}

}  // namespace sim
