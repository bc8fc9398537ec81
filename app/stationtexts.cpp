/*
 * Turns the golden configuration, a unit's result and the run's counts into the sentences the
 * station window shows. Each function works from its arguments alone and keeps nothing between
 * calls, so no call order matters. Small helpers give shared wording for base addresses and unit
 * counts, and text that comes from a receiver or a failure is flattened to one line before it is
 * built in.
 */
#include "app/stationtexts.h"

#include <algorithm>

#include "app/historyrecords.h"
#include "protocol/format.h"
#include "history/stationrecord.h"

namespace tq5 {

namespace {

std::string BaseText(DWORD base) { return Format("0x%X", static_cast<unsigned>(base)); }

std::string UnitsText(int passed, int failed) {
    const int units = passed + failed;
    return Format("%d unit%s, %d passed, %d failed", units, units == 1 ? "" : "s", passed, failed);
}

// A receiver's text may hold line breaks; a line of the window holds none.
std::string OneLineOf(std::string text) {
    // Each break or tab becomes one space, so the length stays the same and "\r\n" leaves two
    // spaces.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    return text;
}

}  // namespace

std::string StationConfigLine(const TQ5::CONFIG& golden) {
    std::string line = golden.can_beacon != 0 ? "Use CAN" : "Use Switched Output";
    // Usable pairs take precedence: the single output mode and ID are named only when there are no
    // pairs and CAN is off. With CAN on and no pairs the line is just "Use CAN".
    const int pairs = TQ5::UsableAliasCount(golden);
    if (pairs > 0) {
        line += ", pairs:";
        // The format itself starts with a space, so the first pair follows "pairs:" directly and
        // only later ones bring a comma.
        for (int i = 0; i < pairs; ++i)
            line += Format("%s mode %u ID %u", i == 0 ? "" : ",", unsigned{golden.aliases[i].mode},
                           unsigned{golden.aliases[i].id});
    } else if (golden.can_beacon == 0) {
        line += golden.beacon_output_mode == TQ5::ANY ? ", any mode"
                                                      : Format(", mode %u", unsigned{golden.beacon_output_mode});
        line += golden.beacon_output_id == TQ5::ANY ? ", any ID" : Format(", ID %u", unsigned{golden.beacon_output_id});
    }
    if (const std::string unshown = UnshownParts(golden); !unshown.empty()) line += "; it also sets " + unshown;
    return line;
}

std::string StationStateText(StationState state, DWORD base, int unit) {
    switch (state) {
    case StationState::WaitingForUnit: return "Waiting for a unit\u2026";
    case StationState::Configuring: return Format("Configuring unit %d at %s\u2026", unit, BaseText(base).c_str());
    case StationState::WaitingForLeave: return Format("Waiting for unit %d to leave\u2026", unit);
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "";
}

std::string StationSeveralText(const std::vector<DWORD>& bases) {
    std::string named;
    for (const DWORD base : bases) named += (named.empty() ? "" : ", ") + BaseText(base);
    return "Several receivers at once: " + named + " \u2014 remove all but one";
}

std::string StationRepeatText(int unit, DWORD base, int attempt, int attempts) {
    return Format("Configuring unit %d at %s: send attempt %d of %d\u2026", unit, BaseText(base).c_str(), attempt,
                  attempts);
}

std::string StationUnitText(const StationUnit& unit) {
    std::string text = Format("Unit %d at %s, ", unit.number, BaseText(unit.base).c_str());
    text += unit.firmware ? "firmware " + std::to_string(*unit.firmware) : std::string("firmware not read");
    text += unit.deviceInfo.empty() ? ", no device information" : ", " + OneLineOf(unit.deviceInfo);
    return text + Format(", %.1f s", StationSeconds(unit));
}

// A passed unit's reason is dropped even if one is set.
std::string StationReasonText(const StationUnit& unit) { return unit.passed ? "" : OneLineOf(unit.reason); }

std::string StationCountsText(int passed, int failed) { return Format("Passed: %d    Failed: %d", passed, failed); }

std::string StationStoppedText(int passed, int failed) { return "Stopped: " + UnitsText(passed, failed) + "."; }

std::string StationInterruptedText(const StationUnit& unit) {
    return Format("Stopped during unit %d: ", unit.number) +
           (unit.writeBegan ? "interrupted after the write began: the unit may hold the old configuration, or the new "
                              "one without having stored it in EE, and then the old one returns at its next "
                              "power-up; put it on the station again to be sure."
                            : "interrupted before anything was written to the unit.");
}

std::string StationFailedText(const std::string& reason, int passed, int failed) {
    std::string said = OneLineOf(reason);
    // Adds the full stop only when the reason lacks one, so "Bus off" and "Bus off." both give
    // "Stopped: Bus off. 3 units, 2 passed, 1 failed."
    if (said.empty() || said.back() != '.') said += '.';
    return "Stopped: " + said + " " + UnitsText(passed, failed) + ".";
}

std::string StationBusRetryText(const std::string& reason) {
    // The sentence runs on after the reason, so its closing stops and spaces are stripped; a
    // reason made only of those counts as none given.
    std::string said = OneLineOf(reason);
    while (!said.empty() && (said.back() == '.' || said.back() == ' ')) said.pop_back();
    return "The bus is not available: " + (said.empty() ? std::string("no reason given") : said) +
           "; trying again\u2026";
}

const char* const kStationBusAdvice =
    "'tq5ctl buses' lists the buses this computer offers; close the station to take another.";

std::string StationProblemText(std::string problem, const std::string& listingAdvice, const std::string& advice) {
    // With no advice to look for, the search text would be a lone space and every space in the
    // problem would be replaced.
    if (listingAdvice.empty()) return problem;
    // The space before the advice belongs to the match, so removal leaves no stray blank: "No bus.
    // Pick one." without "Pick one." becomes "No bus."
    const std::string told = " " + listingAdvice;
    const std::string instead = advice.empty() ? std::string() : " " + advice;
    // The search resumes behind the inserted text, so advice that itself contains the searched
    // words cannot be matched again and loop forever.
    for (std::size_t at = problem.find(told); at != std::string::npos; at = problem.find(told, at + instead.size()))
        problem.replace(at, told.size(), instead);
    return problem;
}

}  // namespace tq5
