#include "engine/formats/fat32/Fat32.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace {

bool IsMediaByte(std::uint8_t media) {
    return media == 0xF0 || media >= 0xF8;
}

// The 128 entries of a FAT's 512 bytes, copied at once rather than read a field at a time.
std::array<std::uint32_t, 128> Entries(ByteSpan bytes) {
    std::array<std::uint32_t, 128> entries{};
    std::memcpy(entries.data(), bytes.data(), sizeof(entries));
    if constexpr (std::endian::native == std::endian::big) {
        for (std::uint32_t& entry : entries) {
            entry = (entry >> 24) | ((entry >> 8) & 0xFF00u) | ((entry << 8) & 0xFF0000u) |
                    (entry << 24);
        }
    }
    return entries;
}

} // namespace

std::optional<Fat32BootSector> ParseFat32BootSector(ByteSpan bytes) {
    if (bytes.size() < 512 || !HasText(bytes, 0x52, "FAT32   ") || Le16(bytes, 510) != 0xAA55 ||
        (bytes[0] != 0xEB && bytes[0] != 0xE9)) {
        return std::nullopt;
    }
    Fat32BootSector boot;
    boot.bytesPerSector = Le16(bytes, 0x0B);
    boot.sectorsPerCluster = Le8(bytes, 0x0D);
    boot.reservedSectors = Le16(bytes, 0x0E);
    boot.fatCount = Le8(bytes, 0x10);
    boot.media = Le8(bytes, 0x15);
    boot.totalSectors = Le32(bytes, 0x20);
    boot.fatSectors = Le32(bytes, 0x24);
    boot.rootCluster = Le32(bytes, 0x2C);
    boot.fsInfoSector = Le16(bytes, 0x30);
    boot.backupBootSector = Le16(bytes, 0x32);
    boot.serial = Le32(bytes, 0x43);
    // The FAT12/16 fields stay zero on FAT32: root entries, 16-bit sector count, FAT size.
    if (Le16(bytes, 0x11) != 0 || Le16(bytes, 0x13) != 0 || Le16(bytes, 0x16) != 0) {
        return std::nullopt;
    }
    if (boot.bytesPerSector < 512 || boot.bytesPerSector > 4096 ||
        !IsPowerOfTwo(boot.bytesPerSector) || !IsPowerOfTwo(boot.sectorsPerCluster) ||
        boot.sectorsPerCluster > 128 || boot.reservedSectors == 0 || boot.fatCount == 0 ||
        boot.fatCount > 4 || boot.fatSectors == 0 || !IsMediaByte(boot.media) ||
        boot.rootCluster < 2) {
        return std::nullopt;
    }
    const std::uint64_t metadata =
        boot.reservedSectors + std::uint64_t{boot.fatCount} * boot.fatSectors;
    if (metadata >= boot.totalSectors) {
        return std::nullopt;
    }
    const std::uint64_t clusters = (boot.totalSectors - metadata) / boot.sectorsPerCluster;
    const std::uint64_t entries = std::uint64_t{boot.fatSectors} * boot.bytesPerSector / 4;
    if (clusters == 0 || entries < clusters + 2 || boot.rootCluster >= clusters + 2) {
        return std::nullopt;
    }
    // 0xFFFF or 0 mean there is no such sector.
    for (std::uint32_t* sector : {&boot.fsInfoSector, &boot.backupBootSector}) {
        if (*sector == 0xFFFF) {
            *sector = 0;
        }
        if (*sector >= boot.reservedSectors) {
            return std::nullopt;
        }
    }
    if (boot.backupBootSector != 0 &&
        std::uint64_t{boot.backupBootSector} + boot.fsInfoSector >= boot.reservedSectors) {
        return std::nullopt;
    }
    return boot;
}

bool IsFat32FsInfo(ByteSpan bytes) {
    return HasText(bytes, 0, "RRaA") && HasText(bytes, 484, "rrAa") &&
           Le32(bytes, 508) == 0xAA550000u;
}

std::optional<std::uint8_t> Fat32FatStartMedia(ByteSpan bytes) {
    constexpr std::uint32_t kMask = 0x0FFFFFFF;
    // The upper four bits of entry 0 are reserved and written as zero: a sector of 0xFF
    // bytes (a full bitmap) is no FAT.
    if (Le32(bytes, 0) >> 28 != 0) {
        return std::nullopt;
    }
    const std::uint32_t entry0 = Le32(bytes, 0);
    const std::uint32_t entry1 = Le32(bytes, 4) & 0x03FFFFFF;
    const std::uint32_t entry2 = Le32(bytes, 8) & kMask;
    const auto media = static_cast<std::uint8_t>(entry0);
    if (bytes.size() < 512 || (entry0 & 0x0FFFFF00u) != 0x0FFFFF00u || !IsMediaByte(media) ||
        entry1 != 0x03FFFFFF || entry2 < 2 || (entry2 > 0x0FFFFFF6 && entry2 < 0x0FFFFFF8)) {
        return std::nullopt;
    }
    return media;
}

std::optional<std::uint32_t> Fat32FatSectorNumber(ByteSpan bytes) {
    constexpr std::uint32_t kEntries = 128;
    constexpr std::uint32_t kAgreeing = 8;
    if (bytes.size() < 4 * kEntries) {
        return std::nullopt;
    }
    // Every entry of a FAT32 sector has its top four bits clear (the high nibble of its last
    // byte): ordinary data shows in its first entries that it is none, most often the first.
    constexpr std::size_t kFirstLooked = 16;
    for (std::size_t i = 0; i < kFirstLooked; ++i) {
        if ((bytes[4 * i + 3] & 0xF0) != 0) {
            return std::nullopt;
        }
    }
    // Then a test in one pass without branches, that most other sectors fail (zeros among
    // them): no entry's top four bits set, and enough entries that could vote (below).
    std::uint32_t top = 0;
    std::uint32_t voting = 0;
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        std::uint32_t entry = 0;
        std::memcpy(&entry, bytes.data() + 4 * std::size_t{i}, sizeof entry);
        if constexpr (std::endian::native == std::endian::big) {
            entry = (entry >> 24) | ((entry >> 8) & 0xFF00u) | ((entry << 8) & 0xFF0000u) |
                    (entry << 24);
        }
        top |= entry;
        voting += static_cast<std::uint32_t>(entry >= 2 && entry < 0x0FFFFFF0 &&
                                             ((entry - 1 - i) & (kEntries - 1)) == 0);
    }
    if (top >> 28 != 0 || voting < kAgreeing) {
        return std::nullopt;
    }
    const std::array<std::uint32_t, kEntries> copied = Entries(bytes);
    const std::uint32_t* entries = copied.data();
    // Each entry that points to the cluster after its own, or to one a whole number of
    // sectors' worth of entries further, votes for a sector; the most voted one must have
    // enough votes.
    std::array<std::uint32_t, kEntries> votes{};
    std::size_t voters = 0;
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        const std::uint32_t entry = entries[i];
        if (entry < 2 || entry >= 0x0FFFFFF0) {
            continue;
        }
        const std::uint32_t index = entry - 1; // the entry that would point here
        if (index >= i && (index - i) % kEntries == 0) {
            votes[voters++] = index - i;
        }
    }
    std::sort(votes.begin(), votes.begin() + static_cast<std::ptrdiff_t>(voters));
    std::uint32_t best = 0;
    std::size_t most = 0;
    for (std::size_t at = 0; at < voters;) {
        std::size_t end = at;
        while (end < voters && votes[end] == votes[at]) {
            ++end;
        }
        if (end - at > most) {
            most = end - at;
            best = votes[at];
        }
        at = end;
    }
    if (most < kAgreeing || best == 0) {
        return std::nullopt;
    }
    return best / kEntries;
}
