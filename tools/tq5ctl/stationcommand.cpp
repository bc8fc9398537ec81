// station GOLDEN: a production line's station, one unit at a time
// (link/station), each told in one line (PASS or FAIL), kept in the history
// and, with --report, in a CSV row.
//
//   $ tq5ctl station golden.json --station=line-2 --units=2
//   PASS unit 1 at 0x4E4, firmware 105, "TQ5 Beacon Receiver (simulated)", 3.4 s
//   FAIL unit 2 at 0x4E4, firmware 110, "Unit 7", 0.1 s: Firmware version 110 found; ...
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "history/identity.h"
#include "history/stationrecord.h"
#include "link/outputfile.h"
#include "link/station.h"
#include "platform/candriver/driver.h"
#include "protocol/format.h"
#include "protocol/tq5protocol.h"
#include "tools/tq5ctl/blocktext.h"
#include "tools/tq5ctl/handlers.h"
#include "tools/tq5ctl/interruption.h"
#include "tools/tq5ctl/output.h"
#include "tools/tq5ctl/report.h"

namespace tq5ctl {

namespace {

QString StationText(const std::string& text) { return QString::fromStdString(text); }

double Seconds(const tq5::StationUnit& unit) { return tq5::StationSeconds(unit); }

// Builds the line an operator reads, with the reason at its end for a failed unit alone. Firmware
// may be missing when the unit failed early, and is then named as not read instead of shown as 0.
std::string UnitLine(const tq5::StationUnit& unit) {
    std::string line =
        tq5::Format("%s unit %d at %s, ", unit.passed ? "PASS" : "FAIL", unit.number, Hex(unit.base).c_str());
    line += unit.firmware ? "firmware " + std::to_string(*unit.firmware) : std::string("firmware not read");
    // The device's own text is folded to one line and made printable, so that it cannot break the
    // rule of one line per unit.
    line += ", \"" + Printable(OneLine(unit.deviceInfo)) + "\"";
    line += tq5::Format(", %.1f s", Seconds(unit));
    if (!unit.passed) line += ": " + Printable(OneLine(unit.reason));
    return line;
}

// What was measured comes from the unit; the station, the operator and the golden file come from
// the record built for it. The seconds are not rounded here, unlike in the line and the report.
QJsonObject UnitJson(const tq5::StationUnit& unit, const tq5::HistoryRecord& record, bool written) {
    QJsonObject object{{"result", unit.passed ? "PASS" : "FAIL"},
                       {"unit", unit.number},
                       {"seconds", Seconds(unit)},
                       {"outcome", tq5::OutcomeText(unit.outcome)},
                       {"reason", StationText(unit.reason)},
                       {"station", StationText(record.station)},
                       {"operator", StationText(record.operatorName)},
                       {"file", StationText(record.fileName)},
                       {"sha256", StationText(record.fileSha256)}};
    // AddReceiver takes a plain number, so a firmware that was not read goes in as 0 and the next
    // line replaces it with null. The two must stay in this order.
    AddReceiver(object, unit.base, unit.firmware.value_or(0), unit.deviceInfo);
    if (!unit.firmware) object["firmware"] = QJsonValue();
    // The record exists even when the history did not take it; the null pointer then makes
    // history_id and history_time null.
    AddHistoryEntry(object, written ? &record : nullptr);
    return object;
}

// The unit's configuration after the store, in the file's words; empty
// fields when its EE block was not read.
std::vector<std::string> DecodedFields(const std::vector<std::uint8_t>& bytes) {
    const std::optional<DecodedBlock> block = DecodeBlock(bytes);
    // Five empty texts, not an empty list: the row must keep its number of columns when there is
    // no block to decode.
    if (!block) return {"", "", "", "", ""};
    return {block->output, block->mode, block->id, block->pairs, block->debug};
}

// The names must keep the order of ReportRow: 15 columns it lists itself, then the 5 of
// DecodedFields, 20 in all. A report begun earlier keeps its first header, so a changed column
// would not match the rows already there.
constexpr const char* kReportHeader =
    "time,station,operator,unit,result,base,firmware,device_info,seconds,outcome,reason,file,sha256,note,"
    "history_id,output,mode,id,pairs,debug\r\n";

// Texts go through CsvField, marked as coming from outside; numbers, PASS or FAIL and the hash
// hold nothing that needs quoting.
std::string ReportRow(const tq5::StationUnit& unit, const tq5::HistoryRecord& record, bool written) {
    std::vector<std::string> fields = {CsvField(record.timeUtc, true),
                                       CsvField(record.station, true),
                                       CsvField(record.operatorName, true),
                                       std::to_string(unit.number),
                                       unit.passed ? "PASS" : "FAIL",
                                       Hex(unit.base),
                                       unit.firmware ? std::to_string(*unit.firmware) : "",
                                       CsvField(unit.deviceInfo, true),
                                       tq5::Format("%.1f", Seconds(unit)),
                                       CsvField(tq5::OutcomeText(unit.outcome), true),
                                       CsvField(unit.reason, true),
                                       CsvField(record.fileName, true),
                                       record.fileSha256,
                                       CsvField(record.note, true),
                                       written ? std::to_string(record.id) : ""};
    for (std::string& field : DecodedFields(unit.readBack)) fields.push_back(CsvField(field, true));
    std::string row;
    // The comma is left out while the row is still empty, so the first field must hold something:
    // with an empty time the next comma would be lost and the columns would shift. Station fills
    // in the time before it calls ReportRow.
    for (const std::string& field : fields) row += (row.empty() ? "" : ",") + field;
    return row + "\r\n";
}

// The rows so far and one more: a regular file is replaced whole (the safe
// write), so it is never seen half written; a stream gets the row.
class Report {
public:
    explicit Report(std::string path) : path_(std::move(path)) {}

    // The whole text is read and written again for each unit, so rows from an earlier run stay
    // ahead of the new one.
    void Add(const std::string& row) {
        tq5::OutputFile file(path_);
        std::string text;
        // A stream cannot be read back, so its text starts empty. A file that does not exist yet
        // also gives an empty text, as the failed open yields no characters.
        if (!file.IsStream()) {
            std::ifstream in(path_, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // A regular file gets the header when it is empty, which holds across runs: a second run
        // on the same file adds rows only. A stream has no content to judge by, so the flag gives
        // it one header per Report.
        const bool header = file.IsStream() ? !headerWritten_ : text.empty();
        if (header) text += kReportHeader;
        headerWritten_ = true;
        file.Write(text + row);
    }

private:
    std::string path_;
    bool headerWritten_ = false;
};

// The last two texts end in "at" because the caller puts the receiver's base after them. The empty
// text after the switch covers a value outside the enumeration.
const char* StateText(tq5::StationState state) {
    switch (state) {
    case tq5::StationState::WaitingForUnit: return "waiting for a unit";
    case tq5::StationState::Configuring: return "configuring the unit at";
    case tq5::StationState::WaitingForLeave: return "waiting for the unit to leave at";
    }
    return "";
}

struct Tally {
    int passed = 0, failed = 0;
    // One failed unit is enough for kUnitsFailed, however many passed; a run that saw no unit ends
    // with 0.
    int Status() const { return failed > 0 ? tq5::exitstatus::kUnitsFailed : 0; }
    void Tell(const char* how) const {
        std::fprintf(stderr, "tq5ctl: station %s: %d unit%s, %d passed, %d failed\n", how, passed + failed,
                     passed + failed == 1 ? "" : "s", passed, failed);
    }
};

}  // namespace

// Must run before Station, which takes the golden configuration from the command and the run's
// details from the session's record, both filled here. The empty optional tells the caller to go
// on.
std::optional<int> PrepareStation(Session& session) {
    // The golden file and the report are refused before the bus is opened.
    Command& command = session.command;
    const tq5::StationGolden golden = tq5::ReadStationGolden(command.file);
    command.config = golden.config;
    // Built for its constructor alone, which refuses a path that cannot serve; the object is gone
    // at the end of the statement and no row is written through it.
    if (!command.report.empty()) tq5::OutputFile refusedHere(command.report);
    tq5::SetStationRun(session.record, golden, command.station, command.operatorName, command.note);
    return std::nullopt;
}

// Runs the line: wait for a unit, let the station handle it, then history, output and report in
// that order. Results go to standard output, one line per unit; progress and warnings go to
// standard error, so that the results can be piped.
int Station(Session& session) {
    const Command& command = session.command;
    // A copy taken before the first unit. Each unit's record starts from it, so that no outcome or
    // reason of one unit carries over to the next.
    const tq5::HistoryRecord kept = session.record;  // the bus, the file, the station, the operator
    tq5::StationSettings settings;
    settings.golden = command.config;
    // Without a base in the command the settings keep their own default list.
    if (command.base) settings.bases = {*command.base};
    settings.gone = command.gone;
    settings.retries = command.retries;
    // The function itself is handed over, not its answer, so the controller can be asked at the
    // time of a failure.
    settings.controller = ControllerNow;
    settings.conditions = [] { return candriver::InterfaceProblem(); };
    tq5::Station::Events events;
    // Base 0 stands for no receiver in particular, as while waiting, and the address is then left
    // out of the line.
    events.state = [](tq5::StationState state, DWORD base) {
        if (base == 0)
            std::fprintf(stderr, "tq5ctl: station %s\n", StateText(state));
        else
            std::fprintf(stderr, "tq5ctl: station %s %s\n", StateText(state), Hex(base).c_str());
    };
    events.several = [](const std::vector<DWORD>& bases) {
        std::string named;
        for (const DWORD base : bases) named += (named.empty() ? "" : ", ") + Hex(base);
        std::fprintf(stderr, "tq5ctl: more than one receiver at once: %s; nothing is written until one is alone\n",
                     named.c_str());
    };
    events.repeated = [](int attempt, int attempts, const std::exception_ptr& why) {
        std::fprintf(stderr, "send attempt %d of %d after: %s\n", attempt, attempts, FailureReason(why).c_str());
    };
    tq5::Station station(*session.comms, settings, events);
    std::fprintf(stderr, "tq5ctl: station %s, operator %s, golden %s (SHA-256 %s)\n", Printable(kept.station).c_str(),
                 Printable(kept.operatorName).c_str(), Printable(kept.fileName).c_str(), kept.fileSha256.c_str());
    std::optional<Report> report;
    if (!command.report.empty()) report.emplace(command.report);

    Tally tally;
    // units 0 means no limit. Failed units count as done too: with --units=2, one pass and one
    // failure end the run.
    for (int done = 0; command.units == 0 || done < command.units; ++done) {
        tq5::StationUnit unit;
        // A unit that fails comes back as a StationUnit with passed false; an exception here ends
        // the whole run. The cancellation is caught first, as handlers are tried in order.
        try {
            unit = station.Next();
        } catch (const ETQ5Cancelled&) {
            // Between units: nothing was under way.
            tally.Tell("ended by Ctrl+C");
            // Stopping between units is an ordinary end, so the status tells of the units alone: 0
            // if none failed.
            return tally.Status();
        } catch (const vcl::Exception&) {
            tally.Tell("stopped");
            // The bare throw passes on the same exception with its type intact, so the caller can
            // still tell what it was.
            throw;
        }
        (unit.passed ? tally.passed : tally.failed) += 1;

        tq5::HistoryRecord record = tq5::StationUnitRecord(kept, unit, station.GoldenBytes());
        // From the unit straight to its record: a signal now waits for it.
        session.interruption->SetRecording(true);
        // Stays false when no history is kept or the entry is not taken; JSON then has a null
        // history_id, the report an empty one.
        bool written = false;
        if (session.historyKept) {
            const tq5::HistoryWrite write = session.history().Add(record);
            written = write.written;
            // A history that fails costs a warning, not the run: the unit itself has been dealt
            // with.
            if (!write.warning.empty()) std::fprintf(stderr, "tq5ctl: warning: %s\n", OneLine(write.warning).c_str());
        }
        // Without an entry in the history the record may have no time yet, and the report's first
        // column needs one.
        if (record.timeUtc.empty()) record.timeUtc = tq5::historydb::NowUtc();
        // Compact JSON keeps each unit on a line of its own, so a reader can take the output line
        // by line while the run goes on.
        if (command.json)
            std::fputs(
                QJsonDocument(UnitJson(unit, record, written)).toJson(QJsonDocument::Compact).append('\n').data(),
                stdout);
        else
            std::printf("%s\n", UnitLine(unit).c_str());
        // Standard output into a pipe or a file is held back in blocks; the flush lets a reader
        // see each unit as it is done.
        std::fflush(stdout);
        // The row comes after the history, as it carries the entry's ID. A report that cannot be
        // written loses this row with a warning, and the next unit tries the file again.
        if (report) {
            try {
                report->Add(ReportRow(unit, record, written));
            } catch (const tq5::OutputFileError& e) {
                std::fprintf(stderr, "tq5ctl: warning: the report has no row for unit %d: %s\n", unit.number, e.what());
            }
        }
        // Asked before the state goes back to exchanging, and acted on further down, so that an
        // interruption of the unit itself is told first.
        const bool stop = session.interruption->CameWhileRecording();
        session.interruption->SetExchanging(true);
        // The signal hit the unit's own exchange, so this ends in kInterrupted whatever the tally
        // says. The unit has already been counted, recorded and printed, and writeBegan decides
        // what the operator is told of its state.
        if (unit.interrupted) {
            std::fprintf(stderr, "%s\n",
                         unit.writeBegan
                             ? "tq5ctl: interrupted after the write began: the unit may hold the old configuration, "
                               "or the new one without having stored it in EE, and then the old one returns at its "
                               "next power-up; put it on the station again to be sure"
                             : "tq5ctl: interrupted before anything was written to the unit");
            tally.Tell("interrupted");
            return tq5::exitstatus::kInterrupted;
        }
        // The signal came while the finished unit was being recorded: its line and row are
        // complete, so the run ends like one stopped between units.
        if (stop) {
            tally.Tell("ended by Ctrl+C");
            return tally.Status();
        }
    }
    // Reached when the number given by --units is done; a run without a limit leaves through one
    // of the exits above.
    tally.Tell("done");
    return tally.Status();
}

}  // namespace tq5ctl
