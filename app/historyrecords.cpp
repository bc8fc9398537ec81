/*
 * Builds the history's records of read and sent configurations and works out what they say about
 * the receiver. ConfigOfBlock brings a recorded block back to host order after checking it. A
 * send's end is first named by SendEnded, SendFailed or SendGivenUp; SendRecord copies that
 * SendEnd into the record, OfReceiver adds the receiver's fields, and HeldAfter tells from the
 * outcome which block the receiver now holds.
 */
#include "app/historyrecords.h"

#include "history/records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "link/configview.h"
#include "link/failure.h"

namespace tq5 {

const char* const kOutcomeRead = "read";
const char* const kOutcomeStored = "stored";
const char* const kOutcomeNotConfirmed = "not confirmed";
const char* const kOutcomeFailed = "failed";

namespace {

bool AllZero(const std::uint8_t* begin, const std::uint8_t* end) {
    return std::all_of(begin, end, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

Block BlockBytes(const TQ5::CONFIG& config) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&config);
    return {bytes, bytes + sizeof config};
}

Block ReceiverBlock(TQ5::CONFIG config) { return RecordBytes(config); }

Block SealedBlock(TQ5::CONFIG config) {
    TQ5::SealConfig(config);
    return BlockBytes(config);
}

// Validation runs on a copy, so whatever it does to its argument stays out of the block returned.
// When the bytes give no configuration the copy is an empty CONFIG, but the first test then
// rejects the block before validation is reached.
std::optional<TQ5::CONFIG> ConfigOfBlock(const Block& block) {
    const std::optional<TQ5::CONFIG> config = RecordedConfig(block);
    TQ5::CONFIG checked = config.value_or(TQ5::CONFIG{});
    if (!config || !TQ5::ValidateConfig(checked)) return std::nullopt;
    return config;
}

SendEnd SendEnded(TQ5::SendConfigOutcome outcome) {
    const char* name = outcome == TQ5::SendConfigOutcome::Stored             ? kOutcomeStored
                       : outcome == TQ5::SendConfigOutcome::StoreNotReported ? kOutcomeNotConfirmed
                                                                             : kOutcomeFailed;
    return {name, TQ5::SendConfigOutcomeText(outcome)};
}

SendEnd SendFailed(const std::string& reason, bool storeAsked) {
    return {OutcomeText(SendFailureOutcome(storeAsked)), reason};
}

SendEnd SendGivenUp() {
    return {kOutcomeNotConfirmed, "The send was given up before it ended: the window closed or the bus changed."};
}

HistoryRecord ReadRecord(const Block& asRead) {
    HistoryRecord record;
    record.operation = "read";
    record.block = asRead;
    record.outcome = kOutcomeRead;
    return record;
}

HistoryRecord SendRecord(const Block& sent, const Block& before, const SendEnd& end, const std::string& note) {
    HistoryRecord record;
    record.operation = "send";
    record.block = sent;
    record.before = before;
    record.outcome = end.outcome;
    record.reason = end.reason;
    record.note = note;
    return record;
}

// After a failed or unconfirmed send the earlier block is kept, as nothing proves that the
// receiver holds the sent one.
Block HeldAfter(const HistoryRecord& record, const Block& held) {
    // A stored send was read back and found equal before the store.
    const bool holds = record.outcome == kOutcomeRead || record.outcome == kOutcomeStored;
    return holds ? record.block : held;
}

HistoryRecord OfReceiver(HistoryRecord record, const KnownReceiver& receiver) {
    record.bus = receiver.bus;
    record.base = receiver.base;
    record.firmware = receiver.firmware;
    record.deviceInfo = receiver.deviceInfo;
    return record;
}

ReceiverHistory HistoryOf(const KnownReceiver& receiver) {
    ReceiverHistory history;
    if (!receiver.deviceInfo.empty()) {
        // The same unit on another bus, or moved to another base, is still this one.
        history.filter.device = receiver.deviceInfo;
        history.shown = receiver.deviceInfo + ", on any bus";
        return history;
    }
    history.filter.bus = receiver.bus;
    history.shown = receiver.bus;
    // A base of -1 means not connected, and the filter then covers the whole bus. Base 484 is
    // shown as "0x1E4".
    if (receiver.base >= 0) {
        history.filter.base = receiver.base;
        char base[16];
        std::snprintf(base, sizeof base, "0x%X", static_cast<unsigned>(receiver.base));
        history.shown += std::string(", base ") + base;
    }
    return history;
}

std::string UnshownParts(const TQ5::CONFIG& config) {
    // A round trip through the controls' view: if it is refused or comes back different, the
    // general text is the answer and the single fields below are not looked at.
    const ViewedConfig shown = ConfigOfView(ViewOfConfig(config));
    if (shown.refusal != ViewRefusal::None || !TQ5::SameConfig(shown.config, config)) return "a mode, ID or pairs";
    std::vector<std::string> fields;
    const auto* aliases = reinterpret_cast<const std::uint8_t*>(config.aliases);
    const auto pairs = static_cast<std::size_t>(TQ5::UsableAliasCount(config));
    // Looks past the usable pairs: with 3 of them, the check starts at byte 3 * sizeof(BEACON) and
    // runs to the end of the array.
    if (!AllZero(aliases + pairs * sizeof(TQ5::BEACON), aliases + sizeof config.aliases))
        fields.emplace_back("unused_aliases");
    if (config.debug_enabled != 0) fields.emplace_back("debug");
    if (!AllZero(std::begin(config.reserved), std::end(config.reserved))) fields.emplace_back("reserved");
    if (fields.empty()) return "";
    std::string text = fields.size() == 1 ? "the field " : "the fields ";
    // Three names give "the fields unused_aliases, debug and reserved": index 1 gets the comma and
    // index 2, the last, gets " and ".
    for (std::size_t i = 0; i < fields.size(); ++i)
        text += (i == 0 ? "" : i + 1 == fields.size() ? " and " : ", ") + fields[i];
    return text;
}

}  // namespace tq5
