#include "calibration/calresults.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "link/configexchange.h"
#include "link/failure.h"
#include "protocol/systemerror.h"
#include "protocol/tq5protocol.h"

namespace cal {
namespace {

constexpr std::uint8_t kPageCalData = TQ5::page::CAL_DATA;

// A value is raw * multiplier / divisor + offset, then divided by ten decimalShift times.
struct TAdcChannel {
    const char* name;
    std::int32_t multiplier;
    std::int32_t divisor;
    std::int32_t offset;
    std::int32_t decimalShift;
};

const TAdcChannel AdcChannels[kAdcChannelCount] = {
    {"ADC_CHANNEL_BIAS", 1000, 255, 0, 2},    {"ADC_CHANNEL_THRESH1", 500, 255, 0, 2},
    {"ADC_CHANNEL_THRESH2", 500, 255, 0, 2},  {"ADC_CHANNEL_10V", 1600, 255, 0, 2},
    {"ADC_CHANNEL_TEMP", 5000, 255, -500, 1}, {"ADC_CHANNEL_12V", 1600, 255, 0, 2},
    {"ADC_CHANNEL_VBATT", 6100, 561, 0, 2},   {"ADC_CHANNEL_VDETECT", 500, 255, 0, 2},
};

// Bounds are exclusive: a value equal to one fails.
const double NoiseLimit[kAdcChannelCount] = {0.2, 0.15, 0.15, 0.5, 6.0, 0.6, 0.7, 0.2};
// Entries follow the rows of AdcChannels: the third ones, 2.9 and 3.1, belong to
// ADC_CHANNEL_THRESH2.
const double AverageMin[kAdcChannelCount] = {2.0, 0.9, 2.9, 10.3, 0.0, 11.6, 6.0, 2.4};
const double AverageMax[kAdcChannelCount] = {2.3, 1.1, 3.1, 10.9, 80.0, 12.3, 16.0, 2.6};
constexpr double kDetectPeakMin = 2.6;
constexpr double kDetectPeakMax = 3.4;
// The peak has no row of its own and is scaled as ADC_CHANNEL_VDETECT: raw 150 gives 150 * 500 /
// 255 / 100 = 2.94.
constexpr int kDetectPeakChannel = 7;

// Three columns for each of the eight channels in table order, then four more, 28 in all.
// ResultsFileLine must write its fields in this same order.
const char* const kResultsHeader =
    "bias_min,bias_max,bias_av,thresh1_min,thresh1_max,thresh1_av,thresh2_min,thresh2_max,thresh2_av,"
    "10V_min,10V_max,10V_av,temp_min,temp_max,temp_av,12V_min,12V_max,12V_av,vbatt_min,vbatt_max,vbatt_av,"
    "vdetect_min,vdetect_max,vdetect_av,detect_peak,threshold_min,threshold_max,result";

// "%.2f" in every locale: the file is comma-separated.
std::string Fixed2(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    // to_chars writes no terminating zero, so the length comes from its end pointer.
    return std::string(text, result.ptr);
}

struct TConverted {
    double minimum, maximum, average;
};

// The average comes in 256ths of a raw step and keeps its fraction: a CalAverageRaw of 13824 is
// raw 54, which is 2.12 on the bias channel.
TConverted Convert(const TQ5::CAL_RESULTS& results, int channel) {
    return {ScaleAdcValue(results.adc_min[channel], channel), ScaleAdcValue(results.adc_max[channel], channel),
            ScaleAdcValue(TQ5::CalAverageRaw(results, channel) * 0.00390625, channel)};
}

double DetectPeak(const TQ5::CAL_RESULTS& results) { return ScaleAdcValue(results.detect_peak, kDetectPeakChannel); }

// The value the file's text stands for, so that the history and the file agree.
double Rounded(double value) {
    const std::string text = Fixed2(value);
    double rounded = 0;
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return rounded;
}

}  // namespace

const char* const kResultsFileName = "TQ5 Calibration Values.txt";

// The offset is added before the decimal shift, so -500 with a shift of 1 takes off 50: raw 38 on
// the temperature row gives 745.1 - 500 = 245.1, then 24.5. The channel is not checked and must be
// 0 to 7.
double ScaleAdcValue(double raw, int channel) {
    const TAdcChannel& c = AdcChannels[channel];
    double value = raw * c.multiplier;
    value = value / c.divisor;
    value = value + c.offset;
    double scale = 1.0;
    for (int i = 0; i < c.decimalShift; ++i) scale = scale / 10;
    return value * scale;
}

std::vector<std::string> ResultLines(const TQ5::CAL_RESULTS& results) {
    // One table, so that the values below line up with the channels' too.
    std::vector<std::vector<std::string>> rows{{"Channel", "min", "max", "av"}};
    for (int channel = 0; channel < kAdcChannelCount; ++channel) {
        const TConverted v = Convert(results, channel);
        rows.push_back({AdcChannels[channel].name, Fixed2(v.minimum), Fixed2(v.maximum), Fixed2(v.average)});
    }
    rows.push_back({});
    rows.push_back({"detect_peak", Fixed2(DetectPeak(results))});
    rows.push_back({"threshold_min", std::to_string(unsigned{results.cal_data.threshold_min})});
    rows.push_back({"threshold_max", std::to_string(unsigned{results.cal_data.threshold_max})});
    return TQ5::AlignColumns(rows, 2);
}

ResultValues ValuesOf(const TQ5::CAL_RESULTS& results) {
    ResultValues values;
    for (int channel = 0; channel < kAdcChannelCount; ++channel) {
        const TConverted v = Convert(results, channel);
        values.channels.push_back(
            {AdcChannels[channel].name, Rounded(v.minimum), Rounded(v.maximum), Rounded(v.average)});
    }
    values.detectPeak = Rounded(DetectPeak(results));
    values.thresholdMin = results.cal_data.threshold_min;
    values.thresholdMax = results.cal_data.threshold_max;
    return values;
}

// Goes through all checks without stopping at the first failure, so one channel can add two lines.
// Unrounded values count: a bias average of 2.001 passes, though the table shows it as 2.00.
std::vector<std::string> CheckFailures(const TQ5::CAL_RESULTS& results) {
    std::vector<std::string> failures;
    for (int channel = 0; channel < kAdcChannelCount; ++channel) {
        const TConverted v = Convert(results, channel);
        const std::string name = AdcChannels[channel].name;
        // The offset cancels out in the difference. On the bias channel a spread of five raw steps
        // is 0.196 and passes, six are 0.235 and fail.
        if (v.maximum - v.minimum >= NoiseLimit[channel]) failures.push_back(name + ":\toutside noise limits");
        if (v.average <= AverageMin[channel] || v.average >= AverageMax[channel])
            failures.push_back(name + ":\taverage outside limits");
    }
    const double peak = DetectPeak(results);
    if (peak <= kDetectPeakMin || peak >= kDetectPeakMax) failures.push_back("detect_peak:\tvalue outside limits");
    const unsigned thresholdMin = results.cal_data.threshold_min;
    // Here the upper bound is inclusive: 1 to 4 pass. For threshold_max below, 41 to 59 pass.
    if (thresholdMin == 0 || thresholdMin > 4) failures.push_back("threshold_min:\tvalue outside limits");
    const unsigned thresholdMax = results.cal_data.threshold_max;
    if (thresholdMax <= 40 || thresholdMax >= 60) failures.push_back("threshold_max:\tvalue outside limits");
    return failures;
}

std::string ResultsFileHeader() { return std::string(kResultsHeader) + "\r\n"; }

// The verdict is the caller's and is not worked out again from the results.
std::string ResultsFileLine(const TQ5::CAL_RESULTS& results, bool passed) {
    std::string text;
    for (int channel = 0; channel < kAdcChannelCount; ++channel) {
        const TConverted v = Convert(results, channel);
        text += Fixed2(v.minimum) + "," + Fixed2(v.maximum) + "," + Fixed2(v.average) + ",";
    }
    text += Fixed2(DetectPeak(results)) + ",";
    text += std::to_string(unsigned{results.cal_data.threshold_min}) + ",";
    text += std::to_string(unsigned{results.cal_data.threshold_max}) + ",";
    text += passed ? "pass" : "fail";
    return text + "\r\n";
}

std::string ResultsFolder(const std::string& setting, const std::string& programFolder, bool installed,
                          const std::string& documentsFolder, const std::string& homeFolder) {
    const auto withSlash = [](std::string folder) {
        // The test for empty must come first, as back() on an empty string is undefined; an empty
        // folder becomes "/".
        if (folder.empty() || folder.back() != '/') folder += '/';
        return folder;
    };
    if (!setting.empty()) return withSlash(setting);
    // Returned as given, so programFolder must already end with '/'.
    if (!installed && ::access(programFolder.c_str(), W_OK) == 0) return programFolder;
    std::error_code error;
    // The overload with an error code does not throw when the folder can't be examined; the choice
    // then falls to the home folder.
    if (!documentsFolder.empty() && std::filesystem::is_directory(documentsFolder, error))
        return withSlash(documentsFolder);
    return withSlash(homeFolder);
}

std::string AppendResults(const std::string& path, const TQ5::CAL_RESULTS& results, bool passed) {
    struct stat info {};
    // Must be found out before fopen, which creates a missing file. An existing file of zero
    // length counts as existing and gets no header.
    const bool existed = ::stat(path.c_str(), &info) == 0;
    const std::string text = (existed ? std::string() : ResultsFileHeader()) + ResultsFileLine(results, passed);

    // Written on the exchange thread: the text must not come from strerror's shared buffer.
    const auto failed = [&path](int code) {
        return "The calibration results could not be saved to " + path + ": " + tq5::SystemErrorText(code);
    };
    // Every write goes to the end; what the file held stays as it was.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) return failed(errno);
    // The flush brings a write error out here, while errno still belongs to it.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    // Kept because fclose may change errno; the message below then names the first failure.
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) return failed(written ? errno : error);
    return {};
}

bool StoreCalData(TQ5CanComms& link, TQ5::CAL_DATA& data) {
    TQ5::STORE_RESULT result{};
    // Seals the caller's block in place, so the block compared below is the one that was sent.
    TQ5::SealCalData(data);
    link.SendBuffer(&data, sizeof data, kPageCalData, 0);
    TQ5::CAL_DATA readBack{};
    link.ReadBuffer(&readBack, sizeof readBack, kPageCalData, 0);
    // The EE store is asked for only once the receiver has returned the same bytes; a mismatch
    // ends here.
    if (std::memcmp(&readBack, &data, sizeof data) != 0) return false;
    if (!TQ5::StoreInEe(link, TQ5::page::CAL_STORE_ADDRESS, result)) return false;
    // The store request can succeed as an exchange and still report that nothing was stored.
    return result.cal_stored != 0;
}

JudgedResults ReadResults(TQ5CanComms& link) {
    JudgedResults judged;
    link.ReadBuffer(&judged.results, sizeof judged.results, TQ5::page::CAL_RESULTS, 0);
    judged.table = ResultLines(judged.results);
    judged.failures = CheckFailures(judged.results);
    return judged;
}

ResultsOutcome StoreAndRecord(TQ5CanComms& link, JudgedResults& judged, bool serviceMode,
                              const std::string& resultsPath) {
    ResultsOutcome outcome;
    const bool passed = judged.Passed();
    if (passed && serviceMode) {
        bool stored = false;
        try {
            stored = StoreCalData(link, judged.results.cal_data);
        } catch (const ETQ5Cancelled&) {
            throw;
        } catch (...) {
            const tq5::Failure failure = tq5::FailureOf(std::current_exception());
            outcome.storeWarning = failure.warning;
            outcome.storeDetails = failure.Details();
        }
        outcome.status = stored ? "Calibration OK, data written to EE."
                                : "Calibration data could not be written to EE, please try again";
        outcome.storedInEe = stored;
    }
    if (!passed) outcome.status = "Calibration failed, one or more values outside limits.";
    outcome.fileError = AppendResults(resultsPath, judged.results, passed);
    outcome.judged = judged;
    return outcome;
}

}  // namespace cal
