// The results of a completed calibration run: the conversion of raw ADC
// values, the limits, the judgement, the lines the log shows, the results
// file and the EE store of the new calibration data. No window here: the main
// window shows what these return.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/tq5cancomms.h"
#include "protocol/tq5blocks.h"

namespace cal {

constexpr int kAdcChannelCount = 8;

extern const char* const kResultsFileName;

// A raw ADC value converted as the channel's row of the channel table says.
double ScaleAdcValue(double raw, int channel);

// The results table, one line each, as the log shows it.
std::vector<std::string> ResultLines(const TQ5::CAL_RESULTS& results);

// One line per failed check, in the order of the checks; none: passed.
std::vector<std::string> CheckFailures(const TQ5::CAL_RESULTS& results);

// A channel's values as the results file writes them: rounded to two decimals.
struct ChannelValues {
    std::string name;  // "ADC_CHANNEL_BIAS"
    double minimum = 0, maximum = 0, average = 0;
};
// A run's values, as its line of the results file holds them.
struct ResultValues {
    std::vector<ChannelValues> channels;  // in the channel table's order
    double detectPeak = 0;
    unsigned thresholdMin = 0, thresholdMax = 0;
};
ResultValues ValuesOf(const TQ5::CAL_RESULTS& results);

// The header line and a run's line of the results file, each with its CR LF.
std::string ResultsFileHeader();
std::string ResultsFileLine(const TQ5::CAL_RESULTS& results, bool passed);

// The folder of the results file, ending with '/': the setting when given;
// else the program's folder when the program runs from where it was built
// (not installed) and may write there; else the documents folder, or home
// when the user has none.
std::string ResultsFolder(const std::string& setting, const std::string& programFolder, bool installed,
                          const std::string& documentsFolder, const std::string& homeFolder);

// Appends the run's line (after the header when the file is new) to the file
// at path; returns what went wrong, naming the file, or an empty text.
std::string AppendResults(const std::string& path, const TQ5::CAL_RESULTS& results, bool passed);

// Seals the data, writes it, reads it back and has the receiver store it in
// EE; true when the receiver reports it stored. A CANException, ETQ5Comms or
// ETQ5Cancelled passes through, for the caller to show.
bool StoreCalData(TQ5CanComms& link, TQ5::CAL_DATA& data);

// A completed run's results as read from the receiver and judged: the table
// and the failed checks, which the window shows before the store begins.
struct JudgedResults {
    TQ5::CAL_RESULTS results{};
    std::vector<std::string> table;
    std::vector<std::string> failures;  // none: passed
    bool Passed() const { return failures.empty(); }
};

// Reads the results block and judges it. A failure of the read, and an
// exchange given up (ETQ5Cancelled), pass through.
JudgedResults ReadResults(TQ5CanComms& link);

// What the window shows after the table, in this order: the store's warning
// box, the status, what went wrong in the store, what went wrong with the
// results file.
struct ResultsOutcome {
    std::string storeWarning;  // for a CAN failure a user can mend at the bench
    std::string status;        // empty: the run's own last status stays
    std::string storeDetails;  // the error's own text
    std::string fileError;     // names the file
    // For the history: the run as judged, and whether its data went to EE;
    // none when the store was not asked for (outside service mode, or failed).
    JudgedResults judged;
    std::optional<bool> storedInEe;
};

// The rest of a completed run's processing: in service mode a passed run's
// calibration data is stored in EE (a failed store is in the outcome); then
// the run's line goes to the results file at resultsPath. An exchange given
// up during the store (ETQ5Cancelled) passes through with nothing recorded.
ResultsOutcome StoreAndRecord(TQ5CanComms& link, JudgedResults& judged, bool serviceMode,
                              const std::string& resultsPath);

}  // namespace cal
