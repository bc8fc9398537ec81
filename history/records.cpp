#include "history/records.h"

#include <cstring>

namespace tq5 {

std::vector<std::uint8_t> RecordBytes(TQ5::CONFIG hostOrder) {
    TQ5::ConfigToReceiverOrder(hostOrder);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&hostOrder);
    return std::vector<std::uint8_t>(bytes, bytes + sizeof hostOrder);
}

std::optional<TQ5::CONFIG> RecordedConfig(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != sizeof(TQ5::CONFIG)) return std::nullopt;
    TQ5::CONFIG config{};
    std::memcpy(&config, bytes.data(), sizeof config);
    TQ5::ConfigToHostOrder(config);
    return config;
}

const std::vector<std::uint8_t>& RestoredBlock(const HistoryRecord& record, bool before) {
    return before && record.operation != "read" ? record.before : record.block;
}

std::string RestoredBlockName(const HistoryRecord& record, std::int64_t id, bool before) {
    const std::string entry = "history entry " + std::to_string(id);
    if (before && record.operation != "read") return "the block from before " + entry;
    if (record.operation == "read") return "the block " + entry + " read";
    if (record.operation == "write") return "the block " + entry + " wrote";
    return "the block " + entry + (record.outcome == "failed" ? " was to send" : " sent");
}

}  // namespace tq5
