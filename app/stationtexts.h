// What the station window says: the golden configuration in one line, each
// state of the loop, the unit just done and how a run stopped, in the words
// tq5ctl station uses where it has them. Pure, for the window and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/station.h"
#include "protocol/tq5blocks.h"

namespace tq5 {

// "Use Switched Output, mode 3, ID 7", "Use CAN, pairs: mode 3 ID 7, mode 4 ID 1",
// as the main window's controls name them; what they cannot show follows.
std::string StationConfigLine(const TQ5::CONFIG& golden);

// "Waiting for a unit…", "Configuring unit 3 at 0x4E4…", "Waiting for unit 3
// to leave…"; unit is the number of the unit configured or left.
std::string StationStateText(StationState state, DWORD base, int unit);
// "Several receivers at once: 0x4E4, 0x1E4 — remove all but one".
std::string StationSeveralText(const std::vector<DWORD>& bases);
// Before a send is repeated: "Configuring unit 3 at 0x4E4: send attempt 2 of 3…".
std::string StationRepeatText(int unit, DWORD base, int attempt, int attempts);

// "Unit 3 at 0x4E4, firmware 105, TQ5 Beacon Receiver (simulated), 1.3 s".
std::string StationUnitText(const StationUnit& unit);
// Why it failed, in one line; "" for a pass.
std::string StationReasonText(const StationUnit& unit);
// "Passed: 2    Failed: 1".
std::string StationCountsText(int passed, int failed);

// After Stop between units: "Stopped: 3 units, 2 passed, 1 failed."
std::string StationStoppedText(int passed, int failed);
// After Stop during a unit: what it may hold now, as tq5ctl says it on Ctrl+C.
std::string StationInterruptedText(const StationUnit& unit);
// After a failure of the bus itself: "Stopped: REASON. 3 units, 2 passed, 1 failed."
std::string StationFailedText(const std::string& reason, int passed, int failed);
// Between units, while the bus cannot be used: "The bus is not available: REASON; trying again…".
std::string StationBusRetryText(const std::string& reason);

// What the station says to do about a bus that cannot be used: it has no
// Bus... button, and takes the bus it was opened on.
extern const char* const kStationBusAdvice;
// The driver's problem text with its closing advice (listingAdvice, which
// may send the user to the main window's Bus... button) replaced by advice,
// or taken away when advice is empty.
std::string StationProblemText(std::string problem, const std::string& listingAdvice, const std::string& advice);

}  // namespace tq5
