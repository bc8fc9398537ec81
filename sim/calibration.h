// The receiver's calibration sequence as the tool sees it: the command word on
// the control page starts, continues and stops it; every read of the results
// page is one poll, and a stage lasts a given number of polls, so a test moves
// the sequence on by polling, without clocks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct CalibrationStep {
    int stage = 0;  // 0 to 255; 8 is done, above 8 the tool knows no name
    int polls = 0;  // reads of the results page that the stage lasts
};

struct CalibrationOptions {
    // The stages in order; empty: 0 to 8, with the polls below.
    std::vector<CalibrationStep> script;
    int polls = 5;         // polls per stage of the default script
    int promptPolls = 30;  // ... for 2, 4 and 6, where a person switches the beacon
    // Stage -> how many times its error flag is raised (-1: every time).
    std::map<int, int> errors;
    int abortStage = -1;           // the receiver clears the command word on entering it
    bool failingResults = false;   // results outside the tool's limits
    bool readBackDiffers = false;  // page 8 reads back with its last byte changed
};

class Calibration {
public:
    using Pages = std::map<int, std::vector<std::uint8_t>>;
    using Logger = std::function<void(const std::string&)>;

    explicit Calibration(CalibrationOptions options = {});

    // The command word was written with word.
    void OnCommand(std::uint16_t word, Pages& pages, const Logger& log);
    // Before a read of page: a read of the results page is a poll.
    void BeforeRead(int page, Pages& pages, const Logger& log);
    // The bytes of a read of page as they go out.
    void AfterRead(int page, std::vector<std::uint8_t>& data, const Logger& log) const;

    bool Running() const { return running_; }
    std::vector<CalibrationStep> Script() const;

    // The 62-byte results block of a finished sequence, passing or failing
    // the tool's limits, its calibration data sealed.
    static std::vector<std::uint8_t> Results(bool passing);

private:
    void Enter(std::size_t step, Pages& pages, const Logger& log);
    bool TakeError(int stage);

    CalibrationOptions options_;
    std::vector<CalibrationStep> script_;
    bool running_ = false;
    std::size_t step_ = 0;
    int polls_ = 0;
    std::map<int, int> errorsLeft_;
};

}  // namespace sim
