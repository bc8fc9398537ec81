/*
 * Turns the outcome of a completed calibration run into a history record. CalibrationRecord takes
 * passed or failed from the judgement alone and joins the failed checks, and any trouble with the
 * store or the results file, into one reason line. CalibrationDetails puts the measured values
 * into compact JSON for the same record.
 */
#include "app/calibrationrecord.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>

#include "app/historyrecords.h"

namespace tq5 {

const char* const kOperationCalibrate = "calibrate";
const char* const kOutcomePassed = "passed";

namespace {

// The log's "NAME:\tcheck" in one line.
std::string Plain(std::string text) {
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Empty text adds nothing, so callers need not test for it. "A: x" and then "B" give "A: x; B".
void AddReason(std::string& reason, const std::string& more) {
    if (!more.empty()) reason += (reason.empty() ? "" : "; ") + Plain(more);
}

}  // namespace

std::string CalibrationDetails(const cal::ResultsOutcome& outcome) {
    const cal::ResultValues values = cal::ValuesOf(outcome.judged.results);
    QJsonArray channels;
    for (const cal::ChannelValues& c : values.channels)
        channels.append(QJsonObject{
            {"name", QString::fromStdString(c.name)}, {"min", c.minimum}, {"max", c.maximum}, {"average", c.average}});
    QJsonArray failures;
    for (const std::string& failure : outcome.judged.failures) failures.append(QString::fromStdString(Plain(failure)));
    // An unset storedInEe becomes JSON null, which is what a default QJsonValue holds.
    const QJsonObject details{
        {"passed", outcome.judged.Passed()},
        {"channels", channels},
        {"detect_peak", values.detectPeak},
        {"threshold_min", static_cast<int>(values.thresholdMin)},
        {"threshold_max", static_cast<int>(values.thresholdMax)},
        {"failures", failures},
        {"stored_in_ee", outcome.storedInEe ? QJsonValue(*outcome.storedInEe) : QJsonValue()},
    };
    return QJsonDocument(details).toJson(QJsonDocument::Compact).toStdString();
}

HistoryRecord CalibrationRecord(const cal::ResultsOutcome& outcome) {
    HistoryRecord record;
    record.operation = kOperationCalibrate;
    const bool passed = outcome.judged.Passed();
    record.outcome = passed ? kOutcomePassed : kOutcomeFailed;
    for (const std::string& failure : outcome.judged.failures) AddReason(record.reason, failure);
    // storedInEe has three states: unset when no store was asked for, true, and false. Of these,
    // false alone is a trouble, and it leaves a passed run passed.
    if (outcome.storedInEe.has_value() && !*outcome.storedInEe) {
        std::string store = "The calibration data could not be written to EE";
        if (!outcome.storeDetails.empty()) store += ": " + outcome.storeDetails;
        AddReason(record.reason, store);
    }
    AddReason(record.reason, outcome.fileError);
    record.details = CalibrationDetails(outcome);
    return record;
}

}  // namespace tq5
