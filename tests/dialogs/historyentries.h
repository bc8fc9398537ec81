// Blocks and entries of the history for the dialog tests: blocks as the
// receiver holds them, entries as the history gives them back.
#pragma once

#include <QListWidget>
#include <QTest>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "history/history.h"
#include "platform/vcl/vcl.h"
#include "protocol/tq5blocks.h"

namespace dialogtest {

// A host-order block, as the receiver holds it (sealed, big-endian version and CRC).
inline std::vector<std::uint8_t> Held(std::uint8_t mode, std::uint8_t id, std::uint8_t can,
                                      const std::vector<TQ5::BEACON>& pairs = {}) {
    TQ5::CONFIG config{};
    config.beacon_output_mode = mode;
    config.beacon_output_id = id;
    config.can_beacon = can;
    config.num_beacon_aliases = static_cast<std::uint8_t>(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) config.aliases[i] = pairs[i];
    TQ5::SealConfig(config);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&config);
    return {bytes, bytes + sizeof config};
}

inline tq5::HistoryRecord Entry(const std::string& time, const std::string& operation, const std::string& outcome,
                                std::vector<std::uint8_t> block, std::vector<std::uint8_t> before = {}) {
    tq5::HistoryRecord r;
    r.timeUtc = time;
    r.program = "tq5config";
    r.user = "technician";
    r.host = "bench-pc";
    r.operation = operation;
    r.outcome = outcome;
    r.block = std::move(block);
    r.before = std::move(before);
    return r;
}

// A click on a row of an owner-drawn list, with modifiers (Ctrl adds a row).
inline void ClickRow(TListBox* list, int row, Qt::KeyboardModifiers modifiers = {}) {
    auto* widget = static_cast<QListWidget*>(list->Widget());
    QTest::mouseClick(widget->viewport(), Qt::LeftButton, modifiers,
                      widget->visualItemRect(widget->item(row)).center());
}

}  // namespace dialogtest
