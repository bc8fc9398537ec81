// restore ID: which block of a history entry goes back to the receiver, and
// onto which receiver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "history/history.h"
#include "protocol/tq5blocks.h"

namespace tq5ctl {

struct RestoreChoice {
    std::optional<TQ5::CONFIG> config;  // the block to send, in host order; nothing: none
    std::string restored;               // "the block history entry 2 sent", for the result
    std::string kind;                   // "sent", "written", "read" or "before"
    std::string refusal;                // without a block: the message for standard error
    int status = 0;                     // and the exit status
};

// The block the entry's row shows (the block it sent, wrote or read), or with
// before the block the receiver held before it (for an entry that read, the
// block it read); only one a configuration file could hold, as send takes
// only such a file. entry is the ID asked for, record what the history holds
// under it.
RestoreChoice ChooseRestore(const tq5::HistoryRecord& record, std::int64_t entry, bool before);

// The receiver now connected (bus, base, device information) against the
// entry's: empty when it is the same one, as far as the entry knows it; else
// the refusal for standard error, naming both.
std::string OtherReceiver(const tq5::HistoryRecord& record, const std::string& bus, std::uint32_t base,
                          const std::string& info);

}  // namespace tq5ctl
