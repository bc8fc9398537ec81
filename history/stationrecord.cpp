/*
 * Builds the history records of a station run in stages. ReadStationGolden yields the parsed
 * golden block with its name and hash, SetStationRun copies the name and hash with the station's
 * details into a record shared by the run, and StationUnitRecord completes a copy of that record
 * for one unit. SetStationRun therefore has to fill the run's record before the first unit's
 * record is made from it.
 */
#include "history/stationrecord.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "history/identity.h"
#include "link/configfile.h"

namespace tq5 {

namespace {

// The explicit length keeps zero bytes inside the block; without it the array would end at the
// first one.
QByteArray BytesOf(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

}  // namespace

StationGolden ReadStationGolden(const std::string& path) {
    StationGolden golden;
    golden.name = path == "-" ? "standard input" : path;
    // Read once and used for both the parse and the hash, so the two describe the same text;
    // standard input could not be read a second time.
    const std::string text = TQ5::ReadConfigFileText(path);
    golden.config = TQ5::ParseConfigFile(text, golden.name);
    // Hashes the text rather than the parsed block, so two files that differ only in layout get
    // different hashes.
    golden.sha256 =
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
    return golden;
}

void SetStationRun(HistoryRecord& record, const StationGolden& golden, const std::string& station,
                   const std::string& operatorName, const std::string& note) {
    record.fileName = golden.name;
    record.fileSha256 = golden.sha256;
    record.station = station.empty() ? historydb::HostName() : station;
    record.operatorName = operatorName.empty() ? historydb::UserName() : operatorName;
    record.note = note;
}

// Dividing by 1000.0 keeps the fraction: a count of 1250 gives 1.25.
double StationSeconds(const StationUnit& unit) { return static_cast<double>(unit.took.count()) / 1000.0; }

HistoryRecord StationUnitRecord(HistoryRecord run, const StationUnit& unit,
                                const std::vector<std::uint8_t>& goldenBytes) {
    // The run's record comes in by value, so a caller that passes a copy can use it again for the
    // next unit.
    HistoryRecord record = std::move(run);
    record.operation = "station";
    record.base = static_cast<int>(unit.base);
    // -1 marks a unit whose firmware is not known.
    record.firmware = unit.firmware ? *unit.firmware : -1;
    record.deviceInfo = unit.deviceInfo;
    record.block = goldenBytes;
    record.before = unit.before;
    record.outcome = OutcomeText(unit.outcome);
    record.reason = unit.reason;
    record.exitStatus = unit.exitStatus;
    // Compact JSON keeps the details on one line. The bytes read back go in as hex text, so 0x01
    // 0xAB becomes "01ab"; hex digits are plain ASCII, which makes the Latin-1 conversion
    // lossless.
    record.details = QJsonDocument(QJsonObject{{"unit", unit.number},
                                               {"seconds", StationSeconds(unit)},
                                               {"read_back", QString::fromLatin1(BytesOf(unit.readBack).toHex())}})
                         .toJson(QJsonDocument::Compact)
                         .toStdString();
    return record;
}

}  // namespace tq5
