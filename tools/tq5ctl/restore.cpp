/*
 * Settles the two questions a restore must answer before anything is sent: which block of the
 * history entry goes out, and whether the connected receiver is the one the entry tells of.
 * ChooseRestore gives back either a block or a refusal with its exit status; OtherReceiver gives
 * an empty text to go ahead, or the refusal. Neither prints or sends, so the caller has to check
 * config and the text and act on them.
 */
#include "tools/tq5ctl/restore.h"

#include "history/records.h"
#include "protocol/format.h"
#include "tools/tq5ctl/blocktext.h"
#include "tools/tq5ctl/failure.h"

namespace tq5ctl {

namespace {

// "base 0x4E4, Workshop unit 7, on sim"
std::string ReceiverWords(const std::string& bus, int base, const std::string& info) {
    // A negative base means unknown and is tested before the cast: as an unsigned number, -1 would
    // be shown as 0xFFFFFFFF.
    std::string text = base < 0 ? "base unknown" : "base " + Hex(static_cast<std::uint32_t>(base));
    if (!info.empty()) text += ", " + Printable(OneLine(info));
    return text + ", on " + (bus.empty() ? "a bus not recorded" : Printable(bus));
}

}  // namespace

// The checks run from the entry to the block's content, and config is filled in the last step, so
// a choice that carries a refusal has no block to send.
RestoreChoice ChooseRestore(const tq5::HistoryRecord& record, std::int64_t entryId, bool before) {
    RestoreChoice choice;
    const std::string entry = "history entry " + std::to_string(entryId);
    // Works on the choice outside it and returns a copy, so kind and restored, where already set,
    // go out with the refusal.
    const auto refuse = [&](std::string text, int status) {
        choice.refusal = std::move(text);
        choice.status = status;
        return choice;
    };
    const bool read = record.operation == "read";
    const std::vector<std::uint8_t>& bytes = tq5::RestoredBlock(record, before);
    // An entry that read is let through: its block counts as what the receiver held, so asking for
    // the one before is no error there.
    if (!read && before && record.before.empty())
        return refuse(tq5::Format("tq5ctl: %s (%s, %s) does not hold what the receiver had before it; "
                                  "'restore %lld' sends the block its row shows. Nothing was sent.\n",
                                  entry.c_str(), Printable(record.operation).c_str(), Printable(record.outcome).c_str(),
                                  static_cast<long long>(entryId)),
                      tq5::exitstatus::kUsage);
    // Both names are set ahead of the block checks because the last refusal below quotes
    // choice.restored.
    choice.kind = tq5::RestoredBlockKind(record, before);
    choice.restored = tq5::RestoredBlockName(record, entryId, before);
    const std::optional<TQ5::CONFIG> block = RecordedConfig(bytes);
    if (!block)
        return refuse(
            tq5::Format("tq5ctl: %s holds no configuration block (its %s %s). Nothing was sent.\n", entry.c_str(),
                        Printable(record.operation).c_str(), Printable(record.outcome).c_str()),
            tq5::exitstatus::kUsage);
    // Then the block itself, byte for byte, not the file's shape of it.
    std::string text, error;
    // The conversion serves as a test: the text it makes is thrown away, and its error goes into
    // the refusal.
    if (!FileTextOf(*block, text, error))
        return refuse(
            tq5::Format("tq5ctl: %s cannot be sent: %s. Nothing was sent.\n", choice.restored.c_str(), error.c_str()),
            tq5::exitstatus::kProtocol);
    choice.config = *block;
    return choice;
}

std::string OtherReceiver(const tq5::HistoryRecord& record, const std::string& bus, std::uint32_t base,
                          const std::string& info) {
    // The history's rule, which the window's restore asks by too.
    const std::vector<tq5::ReceiverDifference> differences =
        tq5::ReceiverDifferences(record, {bus, static_cast<int>(base), info});
    // No difference means the same receiver as far as the entry can tell, and the empty text lets
    // the restore go on.
    if (differences.empty()) return "";
    std::string differ;
    // One field reads "its A differs", two "its A and B differ", three "its A, B and C differ";
    // the verb is chosen after the loop.
    for (std::size_t i = 0; i < differences.size(); ++i)
        differ += (i == 0 ? "" : i + 1 == differences.size() ? " and " : ", ") + differences[i].field;
    differ += differences.size() == 1 ? " differs" : " differ";
    return tq5::Format(
        "tq5ctl: history entry %lld is of the receiver at %s; the receiver now connected is at %s: its %s.\n"
        "Nothing was sent; --force sends the block to this receiver all the same.\n",
        static_cast<long long>(record.id), ReceiverWords(record.bus, record.base, record.deviceInfo).c_str(),
        ReceiverWords(bus, static_cast<int>(base), info).c_str(), differ.c_str());
}

}  // namespace tq5ctl
