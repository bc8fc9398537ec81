// restore ID: which block of a history entry goes back to the receiver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "history/history.h"
#include "protocol/tq5blocks.h"

namespace tq5ctl {

struct RestoreChoice {
    std::optional<TQ5::CONFIG> config;  // the block to send, in host order; nothing: none
    std::string restored;               // "the block from before history entry 2", for the result
    std::string kind;                   // "before", "sent" or "read"
    std::string refusal;                // without a block: the message for standard error
    int status = 0;                     // and the exit status
};

// The block the receiver held before the entry (for an entry that read, the
// block it read), or with sent the block the entry sent; only one a
// configuration file could hold, as send takes only such a file.
// entry is the ID asked for, record what the history holds under it.
RestoreChoice ChooseRestore(const tq5::HistoryRecord& record, std::int64_t entry, bool sent);

}  // namespace tq5ctl
