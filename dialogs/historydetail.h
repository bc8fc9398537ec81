// What the history dialog's detail area says: one entry whole (its note, the
// receiver, who and where, the file, repeats, the reason of a failure, both
// blocks field by field and its details), or two entries compared with the
// lines tq5ctl diff prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/history.h"

// A block's fields as the configuration file names them, in one line:
// "output: switched; mode: 3; id: 12; pairs: none; debug: false; ...".
std::string HistoryBlockFields(const std::vector<std::uint8_t>& block);
// An entry's details (JSON) in a few indented lines; "" for none.
std::string HistoryDetailsText(const std::string& details);
// The configuration an entry's row shows, in words: "the configuration this
// entry left in the receiver" (a stored write), "... read", "... was to send".
std::string HistoryRowBlockWords(const tq5::HistoryRecord& record);
// "History entry 12, 2027-01-05 05:55:17 +09:00: send, stored".
std::string HistoryEntryTitle(const tq5::HistoryRecord& record);
// The entry whole, a line for each thing it knows.
std::string HistoryEntryText(const tq5::HistoryRecord& record);
// The older entry first, as tq5ctl diff OLDER NEWER prints them.
std::string HistoryCompareText(const tq5::HistoryRecord& older, const tq5::HistoryRecord& newer);
