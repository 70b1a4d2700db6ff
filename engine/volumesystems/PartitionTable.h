// Partition tables at a volume's start: the MBR's four entries (with the chain of boot
// records an extended partition holds), and GPT's header (checked by its CRC-32) with its
// partition entries when they follow it; and the partitions they describe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/bytes/Bytes.h"

/// One of an MBR's four entries.
struct MbrEntry {
    std::uint8_t status = 0; ///< 0x80 bootable, 0 not
    std::uint8_t type = 0;   ///< 0: unused; 0xEE: GPT's protective entry
    std::uint32_t firstSector = 0;
    std::uint32_t sectors = 0;
};

/// A master boot record's partition table.
struct Mbr {
    std::array<MbrEntry, 4> entries{};
    /// True when it looks like the boot record of an extended partition as well: one
    /// partition and a link to the next, or only one of them, in the first two entries (GPT's
    /// protective entry aside).
    bool LooksExtended() const;
};

/// Reads an MBR: 0x55AA at 510, four entries with a status of 0 or 0x80, every used entry with
/// a first sector past 0 and a length, no two used entries overlapping, at least one used.
/// Refuses a boot sector of FAT, exFAT or NTFS, which end in 0x55AA too.
std::optional<Mbr> ParseMbr(ByteSpan bytes);

/// One GPT partition entry that is in use.
struct GptEntry {
    std::array<std::uint8_t, 16> type{};
    std::array<std::uint8_t, 16> id{};
    std::uint64_t firstLba = 0;
    std::uint64_t lastLba = 0;
    std::uint32_t number = 0; ///< its place in the entries, from 1
};

/// A GPT header: the primary at LBA 1 or the backup at the disk's last LBA.
struct GptHeader {
    std::uint64_t currentLba = 0; ///< where it says it lies
    std::uint64_t backupLba = 0;  ///< where the other header lies
    std::uint64_t firstUsableLba = 0;
    std::uint64_t lastUsableLba = 0;
    std::uint64_t entriesLba = 0;
    std::uint32_t entryCount = 0;
    std::uint32_t entrySize = 0;
    std::uint32_t entriesCrc = 0;
    std::array<std::uint8_t, 16> diskId{};
    /// The sector size by which the entries were found right after the header (512 or 4,096);
    /// 0 when they were not read.
    std::uint32_t sectorSize = 0;
    std::vector<GptEntry> entries; ///< the used entries, when read and matching entriesCrc
};

/// The most bytes of GPT partition entries read after a header: four times the 16 KiB that
/// partitioning tools write.
inline constexpr std::size_t kGptEntriesRead = 64 * 1024;

/// Reads a GPT header from the start of `bytes`: "EFI PART", revision 1.0, a header size from
/// 92 bytes to 512 and a matching CRC-32, LBAs that are in order. When the entries lie in the
/// next sector (as after the primary header), take at most kGptEntriesRead bytes and `bytes`
/// holds them, they are read too, with either sector size, and kept when their CRC-32 matches.
std::optional<GptHeader> ParseGptHeader(ByteSpan bytes);

/// True for the MBR types of an extended partition, which holds the chain of boot records of
/// its logical partitions rather than a filesystem: 0x05, 0x0F and 0x85.
bool IsExtendedPartitionType(std::uint8_t type);

/// One partition: where it lies on its disk, in bytes, and its type.
struct Partition {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::uint8_t mbrType = 0;               ///< the MBR's type byte; 0 for a GPT partition
    std::array<std::uint8_t, 16> gptType{}; ///< the GPT's type GUID; zeros for an MBR one
    /// Its number as Linux gives it: a GPT entry's place from 1; an MBR's primary entries 1 to
    /// 4 by their slot, the logical partitions from 5 along the chain.
    std::uint32_t number = 0;

    bool operator==(const Partition&) const = default;
};

/// The partitions that an MBR at the disk's start describes, in 512-byte sectors: its primary
/// entries (neither unused, GPT's protective 0xEE, nor extended), then the logical partitions
/// of its extended partition, by the chain of boot records read through `read` (each link
/// counted from the extended partition's start, each logical partition from its own record;
/// the chain ends at a record that cannot be read or be, or one seen before). An empty `read`
/// follows no chain.
std::vector<Partition> PartitionsOf(const Mbr& mbr, const ByteReader& read);

/// The partitions of a GPT whose header was read `headerAt` bytes into the disk: a primary
/// header at LBA 1, so that its place gives the sector size (512 or 4,096), whose entries were
/// read with that sector size. None for any other header.
std::vector<Partition> PartitionsOf(const GptHeader& header, std::uint64_t headerAt);

/// The sub-volumes of a disk of `diskSize` bytes read through `read`: when its first sector
/// ends in 0x55AA, the partitions of its MBR (see above), then those of a GPT whose primary
/// header lies at byte 512 or 4,096 (see above); those that begin past the disk's end left out.
/// Reads a few sectors and, of a GPT, kGptEntriesRead bytes.
std::vector<Partition> ReadPartitions(const ByteReader& read, std::uint64_t diskSize);

/// The same, with those that begin past the disk's end too: for a caller that names them.
std::vector<Partition> ListPartitions(const ByteReader& read, std::uint64_t diskSize);
