/*
 * Computes three reflected CRCs over byte spans, the low bit of the register going first. The
 * lookup tables are built at compile time, and Update walks them a byte at a time. CRC-32C also
 * has two faster ways, chosen in Crc32cUpdate by a flag set once at start-up. The continuing
 * functions take and return the bare register, so calls can be chained; Crc32 alone inverts it, at
 * both ends.
 */
#include "engine/bytes/Checksums.h"

#include <array>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define TARNOVEX_CRC32C_SSE42 1
#include <cpuid.h>
#include <nmmintrin.h>
#endif

namespace {

// Entry i is the register after shifting byte i out bit by bit, adding the polynomial whenever a 1
// falls off. With 0xA001, entry 1 goes 0xA001, 0xF001, 0xD801 and on to 0xC0C1 after eight shifts.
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
constexpr auto kCrc16Table = ReflectedTable<std::uint16_t>(0xA001u);

// Slicing by eight: tables[k][b] is the register after byte b followed by k zero bytes, so
// eight bytes cost eight independent lookups in place of eight dependent ones.
using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr SliceTables MakeSliceTables(std::uint32_t polynomial) {
    SliceTables tables{};
    tables[0] = ReflectedTable<std::uint32_t>(polynomial);
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t previous = tables[k - 1][i];
            tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFFu];
        }
    }
    return tables;
}
constexpr SliceTables kCrc32cTables = MakeSliceTables(0x82F63B78u);

template <typename T> T Update(const std::array<T, 256>& table, T crc, ByteSpan bytes) {
    for (const std::uint8_t byte : bytes) {
        crc = static_cast<T>(table[(crc ^ byte) & 0xFFu] ^ (crc >> 8));
    }
    return crc;
}

// Put together byte by byte, so neither alignment nor the host's byte order matters.
std::uint32_t Le32At(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t Crc32cSliced(std::uint32_t crc, ByteSpan bytes) {
    const auto& t = kCrc32cTables;
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left >= 8) {
        const std::uint32_t low = crc ^ Le32At(p);
        const std::uint32_t high = Le32At(p + 4);
        // The register overlaps only the first four bytes. The first byte has seven more after it
        // in the block, hence t[7]; the last has none, hence t[0].
        crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^
              t[4][low >> 24] ^ t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^
              t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
        p += 8;
        left -= 8;
    }
    // The last 0 to 7 bytes go singly, through the plain table.
    return Update(t[0], crc, ByteSpan(p, left));
}

#ifdef TARNOVEX_CRC32C_SSE42

bool HasSse42() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSE4_2) != 0;
}

// The instruction computes the same reflected register as the tables, without inversions.
__attribute__((target("sse4.2"))) std::uint32_t Crc32cSse42(std::uint32_t crc, ByteSpan bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
#if defined(__x86_64__)
    std::uint64_t wide = crc;
    while (left >= 8) {
        std::uint64_t word = 0;
        // Copying allows any alignment, and x86 is little-endian, so the first byte enters the
        // register first.
        std::memcpy(&word, p, sizeof(word));
        wide = _mm_crc32_u64(wide, word);
        p += 8;
        left -= 8;
    }
    crc = static_cast<std::uint32_t>(wide);
#endif
    // After the 64-bit loop this runs at most once; on 32-bit x86 it does the bulk of the work.
    while (left >= 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, p, sizeof(word));
        crc = _mm_crc32_u32(crc, word);
        p += 4;
        left -= 4;
    }
    for (; left > 0; --left, ++p) {
        crc = _mm_crc32_u8(crc, *p);
    }
    return crc;
}

const bool kHardware = HasSse42();

#else

const bool kHardware = false;

#endif

} // namespace

std::uint32_t Crc32(ByteSpan bytes) {
    // Empty input gives 0, as the two inversions cancel.
    return ~Update(kCrc32Table, ~0u, bytes);
}

std::uint32_t Crc32cUpdate(std::uint32_t crc, ByteSpan bytes) {
#ifdef TARNOVEX_CRC32C_SSE42
    if (kHardware) {
        return Crc32cSse42(crc, bytes);
    }
#endif
    return Crc32cSliced(crc, bytes);
}

std::uint32_t Crc32cUpdateByTable(std::uint32_t crc, ByteSpan bytes) {
    return Crc32cSliced(crc, bytes);
}

bool Crc32cInHardware() {
    return kHardware;
}

std::uint16_t Crc16Update(std::uint16_t crc, ByteSpan bytes) {
    return Update(kCrc16Table, crc, bytes);
}
