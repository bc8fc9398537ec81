// The commands on the history: history (its entries, one entry's block, the
// pending records), what restore takes from it, and diff of its entries.
#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

#include "link/configfile.h"

#include "tools/tq5ctl/blocktext.h"
#include "tools/tq5ctl/failure.h"
#include "tools/tq5ctl/handlers.h"
#include "tools/tq5ctl/output.h"
#include "tools/tq5ctl/report.h"
#include "tools/tq5ctl/restore.h"

namespace tq5ctl {

namespace {

// A history that could not be read: its warning, the exit status.
int Unreadable(const std::string& warning, const char* after = "") {
    // The warning is made one line and gets its newline here; after is printed as it stands, so a
    // caller has to end it with a newline of its own.
    std::fprintf(stderr, "tq5ctl: %s\n%s", OneLine(warning).c_str(), after);
    return tq5::exitstatus::kUsage;
}

int NoSuchEntry(std::int64_t entry, const tq5::History& history) {
    return Refused("no entry " + std::to_string(entry) + " in the history at " + history.Location(),
                   "'tq5ctl history' lists its entries.");
}

// history --show ID: the block of the entry as get writes it.
int ShowEntry(Session& session) {
    tq5::History& history = session.history();
    const Command& command = session.command;
    const tq5::HistoryEntry found = history.Find(command.entry);
    // The warning is looked at before the record, so that a history that could not be read is not
    // reported as one without the entry.
    if (!found.warning.empty()) return Unreadable(found.warning);
    if (!found.record) return NoSuchEntry(command.entry, history);
    // Points into found, which therefore has to outlive each use of record below.
    const tq5::HistoryRecord* record = &*found.record;
    const std::optional<TQ5::CONFIG> block = RecordedConfig(record->block);
    if (!block) {
        std::fprintf(stderr, "tq5ctl: history entry %lld holds no configuration block (its %s %s)\n",
                     static_cast<long long>(record->id), record->operation.c_str(), record->outcome.c_str());
        // An entry without a block is a wrong choice of entry, hence the usage status; a block
        // that FileTextOf cannot turn into text ends with the protocol status instead.
        return tq5::exitstatus::kUsage;
    }
    std::string text, error;
    if (!FileTextOf(*block, text, error)) {
        std::fprintf(stderr, "History entry %lld: %s\n", static_cast<long long>(record->id), error.c_str());
        return tq5::exitstatus::kProtocol;
    }
    // The path is added only when there is an output file; session.output may be null here and
    // must be tested before Path() is called.
    PutFile(text, session.output, command.json,
            "History entry " + std::to_string(record->id) + ": " +
                (session.output ? session.output->Path() : std::string()));
    return 0;
}

// history --at: the one entry that says what the receiver held then. A
// history of several receivers needs the filters to choose one.
int HeldAt(Session& session, std::vector<tq5::HistoryRecord>& records) {
    tq5::History& history = session.history();
    const Command& command = session.command;
    // A copy, so that the command's filter stays as given: this one, with its end moved to the
    // moment asked for, only serves to count receivers, and the lookup below takes the original
    // filter and the moment separately.
    tq5::HistoryFilter upToThen = command.filter;
    upToThen.until = command.at;
    const tq5::HistoryList listed = history.List(upToThen);
    if (!listed.warning.empty()) return Unreadable(listed.warning);
    // Bus, base address and device information together tell receivers apart. The same base on two
    // buses counts as two, and so do entries of one bus and base whose device information differs,
    // such as one recorded with it and one without.
    std::set<std::tuple<std::string, int, std::string>> receivers;
    for (const tq5::HistoryRecord& r : listed.records) receivers.emplace(r.bus, r.base, r.deviceInfo);
    if (receivers.size() > 1) {
        std::fprintf(stderr,
                     "tq5ctl: --at: the history at %s holds %zu receivers up to then; choose one with --base, "
                     "--bus or --device\n",
                     history.Location().c_str(), receivers.size());
        return tq5::exitstatus::kUsage;
    }
    const tq5::HistoryEntry held = history.HeldAt(command.filter, command.at);
    if (!held.warning.empty()) return Unreadable(held.warning);
    // Finding nothing is no failure: records stays empty, the status is 0, and ListEntries reports
    // the empty result in the format asked for.
    if (held.record) records.push_back(*held.record);
    return 0;
}

// "No entries for --bus=virtualcan in /path/history.sqlite (22 entries in all)."
std::string NoneMatched(tq5::History& history, const Command& command) {
    if (command.filterText.empty()) return "No entries in the history at " + history.Location() + ".\n";
    // An empty filter lists the whole history, so the total shows whether the history is empty or
    // the filter merely matched nothing.
    const std::size_t all = history.List({}).records.size();
    return "No entries for " + Printable(command.filterText) + " in " + history.Location() + " (" +
           std::to_string(all) + (all == 1 ? " entry" : " entries") + " in all).\n";
}

int ListEntries(Session& session) {
    tq5::History& history = session.history();
    const Command& command = session.command;
    std::vector<tq5::HistoryRecord> records;
    if (!command.at.empty()) {
        // Only a status other than 0 ends the command here; with 0 the entry found, or none, goes
        // through the same three output formats as a filtered list.
        if (const int status = HeldAt(session, records)) return status;
    } else {
        tq5::HistoryList listed = history.List(command.filter);
        if (!listed.warning.empty()) return Unreadable(listed.warning);
        records = std::move(listed.records);
    }
    if (command.json) {
        QJsonArray entries;
        for (const tq5::HistoryRecord& r : records) entries.append(EntryJson(r));
        std::fputs(JsonText(entries).c_str(), stdout);
    } else if (command.csv) {
        std::fputs(CsvText(records).c_str(), stdout);
    } else {
        // A first pass finds the widest id so that the columns line up: with ids 7 and 120 the
        // width is 3, and 7 is printed after two spaces.
        int idWidth = 1;
        for (const tq5::HistoryRecord& r : records)
            idWidth = std::max(idWidth, static_cast<int>(std::to_string(r.id).size()));
        for (const tq5::HistoryRecord& r : records) std::printf("%s\n", EntryLine(r, idWidth).c_str());
        // Only the text format says in words that nothing matched. JSON gives an empty array and
        // CSV its header line alone, so a script can still parse them.
        if (records.empty()) std::fputs(NoneMatched(history, command).c_str(), stdout);
    }
    return 0;
}

// history --pending: the records that wait for a history they could not reach,
// under the history each waits for; --drop-pending takes them all out.
int Pending(const Command& command) {
    // Works on the file of pending records alone and never asks the session for its history, which
    // may be the very one that could not be reached.
    const std::string file = tq5::DefaultPendingLocation();
    if (command.dropPending) {
        const tq5::PendingDrop drop = tq5::DropPending(file);
        // A negative count marks the failure. Zero is a good result and prints "Dropped 0
        // records".
        if (drop.dropped < 0) return Unreadable(drop.warning);
        std::printf("Dropped %d %s that waited in %s.\n", drop.dropped, drop.dropped == 1 ? "record" : "records",
                    file.c_str());
        return 0;
    }
    const tq5::PendingList pending = tq5::ListPending(file);
    if (!pending.warning.empty()) return Unreadable(pending.warning);
    const std::vector<tq5::PendingRecord>& waiting = pending.records;
    if (command.json) {
        QJsonArray entries;
        for (const tq5::PendingRecord& p : waiting) {
            // The usual entry object with one more key, so that a reader of history's JSON can
            // take these entries too.
            QJsonObject entry = EntryJson(p.record);
            entry.insert(QStringLiteral("waits_for"), QString::fromStdString(Printable(p.location)));
            entries.append(entry);
        }
        std::fputs(JsonText(entries).c_str(), stdout);
        return 0;
    }
    if (waiting.empty()) std::printf("No records wait in %s.\n", file.c_str());
    int idWidth = 1;
    for (const tq5::PendingRecord& p : waiting)
        idWidth = std::max(idWidth, static_cast<int>(std::to_string(p.record.id).size()));
    // A heading is printed whenever the location differs from that of the record before. Records
    // for A, A, B give two headings, but A, B, A would give three, so the grouping relies on the
    // order of the list.
    std::string shownFor;
    for (const tq5::PendingRecord& p : waiting) {
        if (p.location != shownFor) {
            shownFor = p.location;
            std::printf("Waiting in %s for the history at %s:\n", file.c_str(), Printable(shownFor).c_str());
        }
        std::printf("%s\n", EntryLine(p.record, idWidth).c_str());
    }
    return 0;
}

}  // namespace

int HistoryCommand(Session& session) {
    const Command& command = session.command;
    // The pending options are tested first and so win over an entry id. An id of 0 stands for none
    // given and leads to the list.
    if (command.pending || command.dropPending) return Pending(command);
    return command.entry ? ShowEntry(session) : ListEntries(session);
}

// Returns a status when the command has to end here, and nullopt once command.config holds the
// block to restore.
std::optional<int> PrepareRestore(Session& session) {
    Command& command = session.command;
    tq5::History& history = session.history();
    const tq5::HistoryEntry found = history.Find(command.entry);
    if (!found.warning.empty()) return Unreadable(found.warning, "Nothing was sent.\n");
    if (!found.record) return NoSuchEntry(command.entry, history);
    const tq5::HistoryRecord* record = &*found.record;
    const RestoreChoice choice = ChooseRestore(*record, command.entry, command.before);
    command.restoring = *record;
    // The note, the details and the restored fields are set before the refusal is tested, so they
    // are in place for a refused restore as well as for one that goes on.
    session.record.note = command.note;
    session.record.details = tq5::RestoreDetails(command.entry, choice.kind);
    command.restored = choice.restored;
    command.restoredKind = choice.kind;
    if (!choice.config) {
        std::fputs(choice.refusal.c_str(), stderr);
        return choice.status;
    }
    command.config = *choice.config;
    return std::nullopt;
}

// diff ID ID and diff ID FILE, from the history alone; diff ID takes the
// entry's block to the receiver.
std::optional<int> PrepareDiff(Session& session) {
    Command& command = session.command;
    // Without an entry id this is a plain diff of a file, and the file's configuration is all
    // there is to prepare.
    if (!command.entry) return ReadConfigFile(session);
    tq5::History& history = session.history();
    // An entry's block as a file of it would send it, so that it compares as diff FILE does.
    const auto blockOf = [&](std::int64_t entry, TQ5::CONFIG& config) -> std::optional<int> {
        const tq5::HistoryEntry found = history.Find(entry);
        if (!found.warning.empty()) return Unreadable(found.warning);
        if (!found.record) return NoSuchEntry(entry, history);
        const tq5::HistoryRecord* record = &*found.record;
        const std::optional<TQ5::CONFIG> block = RecordedConfig(record->block);
        std::string text, error;
        if (!block) {
            std::fprintf(stderr, "tq5ctl: history entry %lld holds no configuration block (its %s %s)\n",
                         static_cast<long long>(entry), Printable(record->operation).c_str(),
                         Printable(record->outcome).c_str());
            return tq5::exitstatus::kUsage;
        }
        if (!FileTextOf(*block, text, error)) {
            std::fprintf(stderr, "History entry %lld: %s\n", static_cast<long long>(entry), error.c_str());
            return tq5::exitstatus::kProtocol;
        }
        // The second argument names the entry, as there is no file path to name as the source of
        // the text.
        config = TQ5::ParseConfigFile(text, "history entry " + std::to_string(entry));
        return std::nullopt;
    };
    TQ5::CONFIG first{};
    if (const auto status = blockOf(command.entry, first)) return status;
    const std::string firstName = "history entry " + std::to_string(command.entry);
    // With one entry and nothing to set against it, the block becomes the command's configuration,
    // and nullopt lets the command go on to the receiver.
    if (!command.otherEntry && command.file.empty()) {
        command.config = first;
        return std::nullopt;
    }
    TQ5::CONFIG second{};
    std::string secondName;
    // A second entry takes precedence over a file name; the labels further down follow the same
    // test and must agree with it.
    if (command.otherEntry) {
        if (const auto status = blockOf(command.otherEntry, second)) return status;
        secondName = "history entry " + std::to_string(command.otherEntry);
    } else {
        ReadConfigFile(session);
        second = command.config;
        secondName = command.file == "-" ? "standard input" : command.file;
    }
    // The order of the arguments matters: in each Difference the field named receiver carries the
    // first side and the one named file the second, though no receiver takes part here.
    const std::vector<Difference> differences = Differences(SealedConfig(first), SealedConfig(second));
    // Each side has a full name and a short label, such as "history entry 12" and "entry 12".
    const Side left{firstName, "entry " + std::to_string(command.entry)};
    const Side right{secondName, command.otherEntry ? "entry " + std::to_string(command.otherEntry) : "file"};
    std::fputs((command.json ? JsonText(SidesCompareJson(differences, left, right))
                             : SidesCompareText(differences, left, right))
                   .c_str(),
               stdout);
    // A status is returned in either case, so the command ends here without the receiver; 0 means
    // equal, and a script can tell a difference by kDiffers.
    return differences.empty() ? 0 : tq5::exitstatus::kDiffers;
}

}  // namespace tq5ctl
