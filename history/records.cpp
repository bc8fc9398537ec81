#include "history/records.h"

#include <algorithm>
#include <cstring>

#include "protocol/format.h"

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

std::string RestoredBlockKind(const HistoryRecord& record, bool before) {
    if (record.operation == "read") return "read";
    if (before) return "before";
    return record.operation == "write" ? "written" : "sent";
}

std::string RestoreDetails(std::int64_t id, const std::string& kind) {
    return "{\"restored_from\":" + std::to_string(id) + ",\"block\":\"" + kind + "\"}";
}

std::vector<ReceiverDifference> ReceiverDifferences(const HistoryRecord& record, const ReceiverIdentity& now) {
    const auto base = [](int value) {
        return value < 0 ? std::string("unknown") : Format("0x%X", static_cast<unsigned>(value));
    };
    std::vector<ReceiverDifference> differences;
    if (!record.bus.empty() && record.bus != now.bus) differences.push_back({"bus", record.bus, now.bus});
    if (record.base >= 0 && record.base != now.base) differences.push_back({"base", base(record.base), base(now.base)});
    if (!record.deviceInfo.empty() && record.deviceInfo != now.deviceInfo)
        differences.push_back({"device information", record.deviceInfo, now.deviceInfo});
    return differences;
}

std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string ShortReason(const std::string& text) {
    constexpr std::size_t kLongest = 160;
    std::string line = OneLine(text);
    if (line.size() <= kLongest) return line;
    // Cut at a blank, else before a character's first byte, never inside one.
    std::size_t cut = line.rfind(' ', kLongest - 1);
    if (cut == std::string::npos || cut < kLongest / 2) {
        cut = kLongest - 1;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    }
    line.resize(cut);
    while (!line.empty() && (line.back() == ' ' || line.back() == ',' || line.back() == ';')) line.pop_back();
    return line + "\u2026";
}

}  // namespace tq5
