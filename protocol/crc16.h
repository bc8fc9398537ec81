// CRC-16 of the block transfer protocol and the receiver's blocks:
// polynomial 0x1021, initial value 0, no reflection, no final XOR.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tq5 {

constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i << 8;
        for (int bit = 0; bit < 8; ++bit) value = (value & 0x8000) ? ((value << 1) ^ 0x1021) : (value << 1);
        table[i] = static_cast<std::uint16_t>(value);
    }
    return table;
}

inline constexpr std::array<std::uint16_t, 256> kCrc16Table = MakeCrc16Table();

constexpr std::uint16_t Crc16Step(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>(kCrc16Table[((crc >> 8) ^ byte) & 0xFF] ^ (crc << 8));
}

// Carries crc on over length bytes; start from 0 for a fresh CRC.
constexpr std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t length, std::uint16_t crc = 0) {
    for (std::size_t i = 0; i < length; ++i) crc = Crc16Step(crc, bytes[i]);
    return crc;
}

}  // namespace tq5
