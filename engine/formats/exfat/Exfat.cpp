/*
 * Decides whether raw bytes are exFAT structures and reads out their fields, keeping no state
 * between calls. A boot sector is first matched on its fixed bytes, then decoded, then accepted
 * only if its geometry agrees with itself; the finders put hints through the same geometry test
 * before computing offsets from them. The boot checksum and the value its checksum sector repeats
 * are worked out separately, and the caller compares the two. Folder entry sets are checked for
 * size, then layout, then checksum, so a set cut off by the end of the buffer is told apart from a
 * wrong one.
 */
#include "engine/formats/exfat/Exfat.h"

#include <algorithm>
#include <cstring>

std::optional<ExfatBootSector> ParseExfatBootSector(ByteSpan bytes) {
    if (bytes.size() < 512 || !HasText(bytes, 3, "EXFAT   ") || Le16(bytes, 510) != 0xAA55 ||
        bytes[0] != 0xEB || bytes[1] != 0x76 || bytes[2] != 0x90) {
        return std::nullopt;
    }
    // FAT's parameter block would stand here: exFAT keeps it zero, so that no FAT driver
    // takes the volume for its own.
    if (!std::all_of(bytes.begin() + 11, bytes.begin() + 64,
                     [](std::uint8_t b) { return b == 0; })) {
        return std::nullopt;
    }
    ExfatBootSector boot;
    boot.volumeLength = Le64(bytes, 72);
    boot.fatOffset = Le32(bytes, 80);
    boot.fatLength = Le32(bytes, 84);
    boot.clusterHeapOffset = Le32(bytes, 88);
    boot.clusterCount = Le32(bytes, 92);
    boot.rootCluster = Le32(bytes, 96);
    boot.serial = Le32(bytes, 100);
    boot.volumeFlags = Le16(bytes, 106);
    boot.bytesPerSectorShift = Le8(bytes, 108);
    boot.sectorsPerClusterShift = Le8(bytes, 109);
    boot.fatCount = Le8(bytes, 110);
    // Byte 105 is the major revision; the minor one at 104 is not looked at.
    if (Le8(bytes, 105) != 1 || !ExfatGeometryHolds(boot)) {
        return std::nullopt;
    }
    return boot;
}

bool ExfatGeometryHolds(const ExfatBootSector& boot) {
    // The sector shift is bounded first, so the subtraction cannot go negative: 512-byte sectors
    // (9) allow a cluster shift up to 16, 4096-byte ones (12) up to 13, both 32 MiB. The highest
    // count makes the last cluster 0xFFFFFFF6, just below the bad-cluster mark.
    if (boot.bytesPerSectorShift < 9 || boot.bytesPerSectorShift > 12 ||
        boot.sectorsPerClusterShift > 25 - boot.bytesPerSectorShift ||
        (boot.fatCount != 1 && boot.fatCount != 2) || boot.clusterCount == 0 ||
        boot.clusterCount > 0xFFFFFFF5u) {
        return false;
    }
    const std::uint64_t sectorBytes = boot.SectorBytes();
    // Sizes in bytes must fit in 64 bits, and the volume hold at least 1 MiB.
    if (boot.volumeLength > (UINT64_MAX >> 12) || boot.volumeLength * sectorBytes < (1u << 20)) {
        return false;
    }
    const std::uint64_t fatsEnd =
        std::uint64_t{boot.fatOffset} + std::uint64_t{boot.fatCount} * boot.fatLength;
    // Entries 0 and 1 belong to no cluster, hence the 2: 1000 clusters need 4008 bytes, or 8
    // sectors of 512.
    const std::uint64_t entriesNeeded = (std::uint64_t{boot.clusterCount} + 2) * 4;
    const std::uint64_t heapSectors = std::uint64_t{boot.clusterCount}
                                      << boot.sectorsPerClusterShift;
    return boot.fatOffset >= 2 * kExfatBootRegionSectors &&
           std::uint64_t{boot.fatLength} * sectorBytes >= entriesNeeded &&
           boot.clusterHeapOffset >= fatsEnd &&
           std::uint64_t{boot.clusterHeapOffset} + heapSectors <= boot.volumeLength &&
           boot.IsCluster(boot.rootCluster);
}

std::optional<std::uint32_t> ExfatBootChecksum(ByteSpan region, std::size_t sectorBytes) {
    const std::size_t length = 11 * sectorBytes;
    if (sectorBytes < 512 || region.size() < length) {
        return std::nullopt;
    }
    std::uint32_t checksum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (i == 106 || i == 107 || i == 112) {
            continue;
        }
        // Rotates right by one bit, then adds the byte modulo 2^32: from 1, a byte of 5 gives
        // 0x80000005.
        checksum = ((checksum & 1u) != 0 ? 0x80000000u : 0u) + (checksum >> 1) + region[i];
    }
    return checksum;
}

std::optional<std::uint32_t> ExfatChecksumSectorValue(ByteSpan bytes, std::size_t sectorBytes) {
    // Most sectors differ in their first eight bytes already.
    if (sectorBytes < 512 || bytes.size() < sectorBytes ||
        std::memcmp(bytes.data(), bytes.data() + 4, 4) != 0) {
        return std::nullopt;
    }
    const std::uint32_t value = Le32(bytes, 0);
    const auto byte = static_cast<std::uint8_t>(value);
    // Multiplying spreads the low byte over all four, so 0xF6F6F6F6 is refused as plain fill.
    if (value == byte * 0x01010101u) {
        return std::nullopt;
    }
    // The first eight bytes are already compared. `sectorBytes` must be a multiple of 4 for the
    // last comparison to stay inside the sector.
    for (std::size_t at = 8; at < sectorBytes; at += 4) {
        if (std::memcmp(bytes.data(), bytes.data() + at, 4) != 0) {
            return std::nullopt;
        }
    }
    return value;
}

bool IsExfatFatStart(ByteSpan bytes) {
    static constexpr std::uint8_t kHead[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (bytes.size() < 512 || std::memcmp(bytes.data(), kHead, sizeof kHead) != 0) {
        return false;
    }
    const std::uint32_t entry2 = Le32(bytes, 8);
    return entry2 != 1 &&
           (entry2 < 0xFFFFFFF6u || entry2 == kExfatBadCluster || entry2 == kExfatEndOfChain);
}

// A table may be fed in pieces, in order, each call taking the previous result; the first starts
// from 0.
std::uint32_t ExfatTableChecksum(std::uint32_t checksum, ByteSpan bytes) {
    for (const std::uint8_t b : bytes) {
        checksum = ((checksum & 1u) != 0 ? 0x80000000u : 0u) + (checksum >> 1) + b;
    }
    return checksum;
}

std::optional<std::uint16_t> ExfatSetChecksum(ByteSpan bytes, std::size_t entries) {
    if (entries == 0 || entries > kExfatMostSetEntries ||
        bytes.size() < entries * kExfatEntryBytes) {
        return std::nullopt;
    }
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < entries * kExfatEntryBytes; ++i) {
        if (i == 2 || i == 3) {
            continue;
        }
        // The cast drops the carry: 0xFFFF followed by a byte of 1 comes to 0x10000 and is kept as
        // 0.
        checksum = static_cast<std::uint16_t>(((checksum & 1u) != 0 ? 0x8000u : 0u) +
                                              (checksum >> 1) + bytes[i]);
    }
    return checksum;
}

// Fields are filled in before the later checks, so `set` is only to be relied on when the result
// is Holds.
ExfatSetState ReadExfatFileSet(ByteSpan bytes, ExfatFileSet& set) {
    if (bytes.size() < kExfatEntryBytes || bytes[0] != kExfatFileEntry) {
        return ExfatSetState::Broken;
    }
    const std::size_t secondaries = bytes[1];
    if (secondaries < 2 || secondaries + 1 > kExfatMostSetEntries) {
        return ExfatSetState::Broken;
    }
    set = {};
    set.entries = secondaries + 1;
    if (bytes.size() < set.entries * kExfatEntryBytes) {
        return ExfatSetState::Incomplete;
    }
    const ByteSpan stream = bytes.subspan(kExfatEntryBytes, kExfatEntryBytes);
    set.attributes = Le16(bytes, 4);
    set.streamFlags = stream[1];
    set.nameLength = stream[3];
    set.validDataLength = Le64(stream, 8);
    set.firstCluster = Le32(stream, 20);
    set.dataLength = Le64(stream, 24);
    // Rounds up at 15 characters an entry: 15 need one, 16 need two.
    const std::size_t names = (std::size_t{set.nameLength} + 14) / 15;
    // The extra 1 is the stream entry, which counts among the secondaries.
    if (stream[0] != kExfatStreamEntry || set.nameLength == 0 || names + 1 > secondaries ||
        set.validDataLength > set.dataLength) {
        return ExfatSetState::Broken;
    }
    for (std::size_t n = 0; n < names; ++n) {
        if (bytes[(2 + n) * kExfatEntryBytes] != kExfatNameEntry) {
            return ExfatSetState::Broken;
        }
    }
    // What follows the names is secondary and in use (vendor extensions, 0xE0 and on).
    for (std::size_t e = 2 + names; e < set.entries; ++e) {
        // 0x80 marks an entry in use and 0x40 a secondary one, so both a deleted 0x41 and a
        // primary 0x85 fail here.
        if ((bytes[e * kExfatEntryBytes] & 0xC0u) != 0xC0u) {
            return ExfatSetState::Broken;
        }
    }
    return ExfatSetChecksum(bytes, set.entries) == Le16(bytes, 2) ? ExfatSetState::Holds
                                                                  : ExfatSetState::Broken;
}

bool ExfatGuidSetHolds(ByteSpan bytes) {
    return bytes.size() >= kExfatEntryBytes && bytes[0] == kExfatGuidEntry && bytes[1] == 0 &&
           ExfatSetChecksum(bytes, 1) == Le16(bytes, 2);
}
