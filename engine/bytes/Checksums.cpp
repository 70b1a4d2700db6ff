#include "engine/bytes/Checksums.h"

#include <array>

namespace {

template <typename T> constexpr std::array<T, 256> ReflectedTable(T polynomial) {
    std::array<T, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        T crc = static_cast<T>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<T>((crc & 1) != 0 ? (crc >> 1) ^ polynomial : crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrc32Table = ReflectedTable<std::uint32_t>(0xEDB88320u);
constexpr auto kCrc32cTable = ReflectedTable<std::uint32_t>(0x82F63B78u);
constexpr auto kCrc16Table = ReflectedTable<std::uint16_t>(0xA001u);

template <typename T> T Update(const std::array<T, 256>& table, T crc, ByteSpan bytes) {
    for (const std::uint8_t byte : bytes) {
        crc = static_cast<T>(table[(crc ^ byte) & 0xFFu] ^ (crc >> 8));
    }
    return crc;
}

} // namespace

std::uint32_t Crc32(ByteSpan bytes) {
    return ~Update(kCrc32Table, ~0u, bytes);
}

std::uint32_t Crc32cUpdate(std::uint32_t crc, ByteSpan bytes) {
    return Update(kCrc32cTable, crc, bytes);
}

std::uint16_t Crc16Update(std::uint16_t crc, ByteSpan bytes) {
    return Update(kCrc16Table, crc, bytes);
}
