// What the window records of a completed calibration run in the history: one
// entry of the operation "calibrate", passed or failed, with the run's values
// in its details, so that a line of the results file can be told to a unit.
//
// The details, one JSON object (tq5ctl's manual documents it too):
//   {"passed": true,
//    "channels": [{"name": "ADC_CHANNEL_BIAS", "min": 2.12, "max": 2.2, "average": 2.16}, ...],
//    "detect_peak": 3.0, "threshold_min": 2, "threshold_max": 50,
//    "failures": ["ADC_CHANNEL_BIAS: outside noise limits", ...],
//    "stored_in_ee": null}
// The values are the results file's (two decimals), the channels in its
// order; stored_in_ee is null unless the store was asked for (service mode,
// a passed run).
#pragma once

#include <string>

#include "calibration/calresults.h"
#include "history/history.h"

namespace tq5 {

extern const char* const kOperationCalibrate;
// A passed run, whatever became of the store in EE; a failed one is kOutcomeFailed.
extern const char* const kOutcomePassed;

std::string CalibrationDetails(const cal::ResultsOutcome& outcome);

// The run's record, without the receiver's fields (the window fills them):
// failed with the failed checks as its reason; passed with no reason unless
// the store in EE or the results file went wrong. Either's trouble is in
// the reason too.
HistoryRecord CalibrationRecord(const cal::ResultsOutcome& outcome);

}  // namespace tq5
