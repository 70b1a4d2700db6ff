// NTFS's boot sector (and its copy at the volume's end) and MFT records, each of which names
// its own number and is checked by its update sequence.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/bytes/Bytes.h"

/// What an NTFS boot sector says about the volume.
struct NtfsBootSector {
    std::uint32_t bytesPerSector = 0;    ///< 512 to 4,096
    std::uint32_t sectorsPerCluster = 0; ///< a power of two
    std::uint64_t totalSectors = 0;      ///< the volume's sectors, less the boot sector's copy
    std::uint64_t mftCluster = 0;
    std::uint64_t mftMirrorCluster = 0;
    std::uint32_t recordSize = 0; ///< bytes per MFT record
    std::uint64_t serial = 0;

    std::uint64_t ClusterSize() const { return std::uint64_t{bytesPerSector} * sectorsPerCluster; }
    /// Returns the byte offset of the boot sector's copy: the volume's last sector.
    std::uint64_t CopyOffset() const { return totalSectors * bytesPerSector; }
};

/// Reads a boot sector: "NTFS    " at byte 3, 0x55AA at 510, sizes that can be, the MFT and
/// its mirror inside the volume.
std::optional<NtfsBootSector> ParseNtfsBootSector(ByteSpan bytes);

/// A run of the MFT: `clusters` clusters from `firstVcn` of the MFT lie at cluster `lcn`.
struct MftExtent {
    std::uint64_t firstVcn = 0;
    std::uint64_t clusters = 0;
    std::uint64_t lcn = 0;
};

/// What an MFT record says of itself.
struct NtfsMftRecord {
    std::uint32_t number = 0; ///< its own number in the MFT
    std::uint32_t size = 0;   ///< bytes
    bool inUse = false;
    /// Record 0 ($MFT, or its copy in $MFTMirr) only: where the MFT lies, from its unnamed
    /// $DATA attribute, in order. Empty for other records or when the runs cannot be read.
    std::vector<MftExtent> runs;
};

/// Reads an MFT record from the start of `bytes`: "FILE", an update sequence of one entry per
/// 512 bytes whose number ends every 512 bytes, a record number (NTFS 3.1 and later) and
/// sizes that fit. `recordSize` 0 takes the record's own allocated size (1,024 to 4,096);
/// otherwise the record must have that size.
std::optional<NtfsMftRecord> ParseMftRecord(ByteSpan bytes, std::uint32_t recordSize = 0);

/// Returns the byte offset of MFT record `number` from the volume's start, by the MFT's runs;
/// nothing when the runs do not reach it.
std::optional<std::uint64_t> MftRecordOffset(const NtfsBootSector& boot,
                                             const std::vector<MftExtent>& runs,
                                             std::uint64_t number);
