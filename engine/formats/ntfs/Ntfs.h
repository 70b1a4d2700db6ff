// NTFS's boot sector (and its copy at the volume's end) and MFT records, each of which names
// its own number and is checked by its update sequence; the update sequence of any
// multi-sector structure, a record's attributes and the runs of a non-resident one.
#pragma once

#include <cstddef>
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

    bool operator==(const NtfsBootSector&) const = default;
};

/// Reads a boot sector: "NTFS    " at byte 3, 0x55AA at 510, sizes that can be, the MFT and
/// its mirror inside the volume.
std::optional<NtfsBootSector> ParseNtfsBootSector(ByteSpan bytes);

/// A run of a non-resident attribute (the MFT's own data among them): `clusters` clusters from
/// `firstVcn` of the attribute lie at cluster `lcn`, or nowhere when the run is sparse.
struct MftExtent {
    std::uint64_t firstVcn = 0;
    std::uint64_t clusters = 0;
    std::uint64_t lcn = 0; ///< 0 for a sparse run
    bool sparse = false;   ///< no clusters: the run reads as zeros

    bool operator==(const MftExtent&) const = default;
};

/// Decodes a non-resident attribute's mapping pairs from the start of `pairs`, the first run
/// beginning at `firstVcn`. Each pair: a header byte whose low four bits give the length
/// field's size (1 to 8 bytes, unsigned) and whose high four bits the offset field's (0 to 8
/// bytes, signed, relative to the run before; 0: a sparse run), then the two fields; a zero
/// header ends the list. A list is corrupt, and refused whole, when a pair does not fit before
/// the end of `pairs` or no zero header ends it, when a field's size is out of range, when a
/// run is empty, or when the clusters it reaches fall below 0 or past 2^63.
std::optional<std::vector<MftExtent>> DecodeNtfsRuns(ByteSpan pairs, std::uint64_t firstVcn = 0);

/// True when the update sequence of the multi-sector structure at the start of `block`
/// (an MFT record, an index block, a log page) holds: its array (offset at 0x04, count at
/// 0x06, at least 2 entries, within the first 512 bytes) covers 512-byte sectors inside
/// `block`, and each of them ends with the sequence's number.
bool NtfsUpdateSequenceHolds(ByteSpan block);

/// Returns a copy of the structure at the start of `block` with the last two bytes of each
/// 512 put back from its update sequence; the caller has checked it by NtfsUpdateSequenceHolds.
std::vector<std::uint8_t> NtfsFixedUp(ByteSpan block);

/// Returns where the first attribute of `type` of a fixed-up MFT record begins, resident or
/// non-resident, named or unnamed as asked, walking the attributes from the record's first
/// until the end marker, the bytes in use, or an attribute whose length cannot be (under 16
/// bytes, not a multiple of 8, or past the bytes in use).
std::optional<std::size_t> FindNtfsAttribute(ByteSpan record, std::uint32_t type, bool nonResident,
                                             bool named);

/// A non-resident attribute's runs, from its lowest VCN 0, and the size of its data.
struct NtfsRuns {
    std::vector<MftExtent> runs;
    std::uint64_t dataSize = 0;
};

/// Returns the runs of the non-resident attribute that begins at `at` in a fixed-up record;
/// nothing when it does not start at VCN 0, its mapping pairs do not lie within it, or they
/// are corrupt.
std::optional<NtfsRuns> NtfsAttributeRuns(ByteSpan record, std::size_t at);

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
/// nothing when the runs do not reach it or place it in a sparse run.
std::optional<std::uint64_t> MftRecordOffset(const NtfsBootSector& boot,
                                             const std::vector<MftExtent>& runs,
                                             std::uint64_t number);
