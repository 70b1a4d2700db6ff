// FAT32's boot sector and its backup, the FSInfo sector, and the first sector of each copy of
// the FAT.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/bytes/Bytes.h"

/// What a FAT32 boot sector says about the volume.
struct Fat32BootSector {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::uint32_t fatSectors = 0; ///< sectors per copy of the FAT
    std::uint32_t totalSectors = 0;
    std::uint32_t rootCluster = 0;
    std::uint32_t fsInfoSector = 0;     ///< 0 when there is none
    std::uint32_t backupBootSector = 0; ///< 0 when there is none
    std::uint8_t media = 0;
    std::uint32_t serial = 0;

    /// Returns the number of data clusters (numbered from 2).
    std::uint64_t Clusters() const {
        const std::uint64_t metadata = reservedSectors + std::uint64_t{fatCount} * fatSectors;
        return totalSectors > metadata && sectorsPerCluster != 0
                   ? (totalSectors - metadata) / sectorsPerCluster
                   : 0;
    }
    /// Returns the byte offset of the first sector of FAT copy `copy`.
    std::uint64_t FatOffset(std::uint32_t copy) const {
        return (std::uint64_t{reservedSectors} + std::uint64_t{copy} * fatSectors) * bytesPerSector;
    }

    bool operator==(const Fat32BootSector&) const = default;
};

/// Reads a boot sector: "FAT32   " at 0x52, 0x55AA at 510, and a BIOS parameter block whose
/// sizes can be (sector and cluster sizes, FATs large enough for the clusters, the FSInfo and
/// backup sectors inside the reserved area).
std::optional<Fat32BootSector> ParseFat32BootSector(ByteSpan bytes);

/// True when `bytes` begins with an FSInfo sector: its three signatures in place.
bool IsFat32FsInfo(ByteSpan bytes);

/// Returns the media byte when `bytes` begins like the first sector of a FAT32 FAT: entry 0
/// holds the media byte with the upper 20 of its 28 bits set and its reserved top four bits
/// clear, entry 1 an end-of-chain mark
/// (its two flag bits aside) and entry 2, the root folder's first cluster, a cluster number
/// or an end-of-chain mark.
std::optional<std::uint8_t> Fat32FatStartMedia(ByteSpan bytes);

/// Returns which 512 bytes of a FAT32 FAT `bytes` begins with (its first entry ÷ 128), from
/// the chains it holds: a file stored in a run of clusters has entry k pointing to cluster
/// k + 1, so such entries give their own numbers. Needs at least 8 entries
/// that agree and every entry's reserved top four bits clear; nothing for sector 0 (see
/// Fat32FatStartMedia) or for a sector without runs.
std::optional<std::uint32_t> Fat32FatSectorNumber(ByteSpan bytes);
