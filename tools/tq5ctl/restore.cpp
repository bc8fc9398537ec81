#include "tools/tq5ctl/restore.h"

#include "protocol/format.h"
#include "tools/tq5ctl/blocktext.h"
#include "tools/tq5ctl/failure.h"

namespace tq5ctl {

RestoreChoice ChooseRestore(const tq5::HistoryRecord& record, std::int64_t entryId, bool sent) {
    RestoreChoice choice;
    const std::string entry = "history entry " + std::to_string(entryId);
    const auto refuse = [&](std::string text, int status) {
        choice.refusal = std::move(text);
        choice.status = status;
        return choice;
    };
    const bool wrote = record.operation != "read";
    std::vector<std::uint8_t> bytes = record.block;
    if (!wrote) {
        choice.restored = "the block read in " + entry;
        choice.kind = "read";
    } else if (sent) {
        choice.restored = "the block sent in " + entry;
        choice.kind = "sent";
    } else {
        if (record.before.empty())
            return refuse(tq5::Format("tq5ctl: %s (%s, %s) does not hold what the receiver had before it; "
                                      "'restore --sent %lld' sends the block it sent. Nothing was sent.\n",
                                      entry.c_str(), Printable(record.operation).c_str(),
                                      Printable(record.outcome).c_str(), static_cast<long long>(entryId)),
                          tq5::exitstatus::kUsage);
        bytes = record.before;
        choice.restored = "the block from before " + entry;
        choice.kind = "before";
    }
    const std::optional<TQ5::CONFIG> block = RecordedConfig(bytes);
    if (!block)
        return refuse(
            tq5::Format("tq5ctl: %s holds no configuration block (its %s %s). Nothing was sent.\n", entry.c_str(),
                        Printable(record.operation).c_str(), Printable(record.outcome).c_str()),
            tq5::exitstatus::kUsage);
    // Then the block itself, byte for byte, not the file's shape of it.
    std::string text, error;
    if (!FileTextOf(*block, text, error))
        return refuse(
            tq5::Format("tq5ctl: %s cannot be sent: %s. Nothing was sent.\n", choice.restored.c_str(), error.c_str()),
            tq5::exitstatus::kProtocol);
    choice.config = *block;
    return choice;
}

}  // namespace tq5ctl
