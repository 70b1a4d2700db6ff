// exFAT's structures: the boot sector and its boot region (with the boot checksum and its
// backup), the FAT's first entries, the up-case table's checksum and the directory entries and
// entry sets of its folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/bytes/Bytes.h"

/// What an exFAT boot sector says about the volume.
struct ExfatBootSector {
    std::uint64_t volumeLength = 0;      ///< in sectors
    std::uint32_t fatOffset = 0;         ///< in sectors
    std::uint32_t fatLength = 0;         ///< sectors per FAT
    std::uint32_t clusterHeapOffset = 0; ///< in sectors
    std::uint32_t clusterCount = 0;      ///< clusters in the heap, numbered from 2
    std::uint32_t rootCluster = 0;       ///< the root folder's first cluster
    std::uint32_t serial = 0;
    std::uint16_t volumeFlags = 0;
    std::uint8_t bytesPerSectorShift = 0;    ///< 9 to 12
    std::uint8_t sectorsPerClusterShift = 0; ///< clusters up to 32 MiB
    std::uint8_t fatCount = 0;               ///< 1, or 2 for TexFAT

    std::uint64_t SectorBytes() const { return std::uint64_t{1} << bytesPerSectorShift; }
    std::uint64_t ClusterBytes() const {
        return std::uint64_t{1} << (bytesPerSectorShift + sectorsPerClusterShift);
    }
    /// Returns the byte offset of FAT `copy`.
    std::uint64_t FatByteOffset(std::uint32_t copy) const {
        return (std::uint64_t{fatOffset} + std::uint64_t{copy} * fatLength) * SectorBytes();
    }
    /// Returns the byte offset of cluster `cluster` (2 or more).
    std::uint64_t ClusterOffset(std::uint64_t cluster) const {
        return std::uint64_t{clusterHeapOffset} * SectorBytes() + (cluster - 2) * ClusterBytes();
    }
    bool IsCluster(std::uint64_t value) const {
        return value >= 2 && value < std::uint64_t{clusterCount} + 2;
    }

    bool operator==(const ExfatBootSector&) const = default;
};

/// A boot sector and, when the sectors after it were at hand, the boot region's checksum.
struct ExfatBootRegion {
    ExfatBootSector boot;
    std::optional<std::uint32_t> checksum; ///< the checksum sector's, when it held

    bool operator==(const ExfatBootRegion&) const = default;
};

/// The sectors of a boot region: the boot sector, 8 extended boot sectors, the OEM
/// parameters, a reserved one and the checksum sector; the backup region follows it.
inline constexpr std::uint32_t kExfatBootRegionSectors = 12;

/// Reads a boot sector from its first 512 bytes: "EXFAT   " at 3, zeros from 11 to 63 (where
/// FAT's parameter block would be), 0x55AA at 510, revision 1.x, and a geometry that holds:
/// sector and cluster sizes exFAT allows, the FATs after the boot regions and before the
/// cluster heap, each FAT large enough for the clusters, the heap inside the volume and the
/// root folder's cluster inside the heap.
std::optional<ExfatBootSector> ParseExfatBootSector(ByteSpan bytes);

/// True when a boot sector's geometry holds (see ParseExfatBootSector).
bool ExfatGeometryHolds(const ExfatBootSector& boot);

/// Returns the boot checksum of the first 11 sectors of `region` (sectors of `sectorBytes`),
/// VolumeFlags (bytes 106, 107) and PercentInUse (112) of the boot sector left out; nothing
/// when `region` is shorter.
std::optional<std::uint32_t> ExfatBootChecksum(ByteSpan region, std::size_t sectorBytes);

/// Returns the value a checksum sector of `sectorBytes` repeats, when `bytes` begins with one:
/// the same 32 bits in every place, not all its bytes alike (a sector of zeros, of 0xFF).
std::optional<std::uint32_t> ExfatChecksumSectorValue(ByteSpan bytes, std::size_t sectorBytes);

/// True when `bytes` begins like an exFAT FAT: entry 0 the media byte 0xF8 with the rest set,
/// entry 1 all set (F8 FF FF FF FF FF FF FF), and entry 2 free, a cluster number, bad or an
/// end of chain.
bool IsExfatFatStart(ByteSpan bytes);

/// Continues the up-case table's checksum over `bytes` from `checksum`.
std::uint32_t ExfatTableChecksum(std::uint32_t checksum, ByteSpan bytes);

/// The FAT's values that are no cluster number.
inline constexpr std::uint32_t kExfatBadCluster = 0xFFFFFFF7;
inline constexpr std::uint32_t kExfatEndOfChain = 0xFFFFFFFF;

/// Directory entry types (the in-use bit set).
enum ExfatEntryType : std::uint8_t {
    kExfatEndOfDirectory = 0x00,
    kExfatBitmapEntry = 0x81,
    kExfatUpcaseEntry = 0x82,
    kExfatLabelEntry = 0x83,
    kExfatFileEntry = 0x85,
    kExfatGuidEntry = 0xA0,
    kExfatStreamEntry = 0xC0,
    kExfatNameEntry = 0xC1,
};

inline constexpr std::size_t kExfatEntryBytes = 32;
/// The most entries a set holds: a file, its stream and 17 name entries (255 characters).
inline constexpr std::size_t kExfatMostSetEntries = 19;

/// What a file entry set says: the file's attributes and its stream.
struct ExfatFileSet {
    std::size_t entries = 0; ///< the set's entries, the file entry among them
    std::uint16_t attributes = 0;
    std::uint8_t streamFlags = 0; ///< bit 0: allocation possible, bit 1: no FAT chain
    std::uint8_t nameLength = 0;
    std::uint64_t validDataLength = 0;
    std::uint32_t firstCluster = 0;
    std::uint64_t dataLength = 0;

    bool IsFolder() const { return (attributes & 0x10u) != 0; }
    bool NoFatChain() const { return (streamFlags & 0x02u) != 0; }
};

/// Returns the checksum of an entry set of `entries` entries at the start of `bytes` (the
/// primary entry's own checksum field left out); nothing when they are not all there.
std::optional<std::uint16_t> ExfatSetChecksum(ByteSpan bytes, std::size_t entries);

/// How an entry set at the start of `bytes` stands.
enum class ExfatSetState {
    Holds,      ///< its entries are of their kinds and its checksum matches
    Broken,     ///< it is all there, and its entries or its checksum are wrong
    Incomplete, ///< its secondary entries reach past `bytes`
};

/// Reads a file entry set (0x85) at the start of `bytes`: a secondary count of 2 to 18, a
/// stream extension then as many name entries as the name needs, the set's checksum, and a
/// valid data length not past the data's.
ExfatSetState ReadExfatFileSet(ByteSpan bytes, ExfatFileSet& set);

/// Checks a volume GUID entry set (0xA0, no secondary entries) at the start of `bytes`.
bool ExfatGuidSetHolds(ByteSpan bytes);
