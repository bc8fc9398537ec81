// What a production line's station keeps of its run and of each unit, for
// tq5ctl station and the station window alike: the golden file as both read
// it, who runs the station and where, and one history record a unit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/history.h"
#include "link/station.h"
#include "protocol/tq5blocks.h"

namespace tq5 {

// The golden file as a station sends it.
struct StationGolden {
    TQ5::CONFIG config{};  // host order, not sealed
    std::string name;      // as the records name it: the path given, "standard input" for "-"
    std::string sha256;    // of the file's text, lower-case hex
};

// Reads and checks the file as send reads one ("-": standard input); throws
// TQ5::ConfigFileReadError or TQ5::ConfigFileError.
StationGolden ReadStationGolden(const std::string& path);

// What every unit's record of a run has: the golden file's name and SHA-256,
// the station and its operator (this host's and this user's names when
// empty), the note.
void SetStationRun(HistoryRecord& record, const StationGolden& golden, const std::string& station,
                   const std::string& operatorName, const std::string& note);

// The seconds a unit took, as its line, its record and its report row give them.
double StationSeconds(const StationUnit& unit);

// One unit's record: the run's, with the unit's receiver, the golden block as
// the receiver holds it once sent, what the unit held before, its outcome and
// its details (its number, its seconds, its EE block read back).
HistoryRecord StationUnitRecord(HistoryRecord run, const StationUnit& unit,
                                const std::vector<std::uint8_t>& goldenBytes);

}  // namespace tq5
