// What a structure found on a member is and says: its kind, how far it can be trusted, where
// it lies on the member and where in the volume it may lie, and what the anchors among them
// say of their filesystem's geometry (the hints that place the others). Shared by every
// format's finders and the scanner that runs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "engine/formats/btrfs/Btrfs.h"
#include "engine/formats/exfat/Exfat.h"
#include "engine/formats/ext4/Ext4.h"
#include "engine/formats/fat32/Fat32.h"
#include "engine/formats/ntfs/Ntfs.h"
#include "engine/formats/xfs/Xfs.h"
#include "engine/volumesystems/MdSuperblock.h"
#include "engine/volumesystems/PartitionTable.h"

/// What a found structure is. `EvidenceItem::number` says which one for some kinds.
enum class EvidenceKind {
    Ext4Superblock,    ///< number: the group whose copy it is (modulo 65,536 if unsure)
    Ext4Descriptors,   ///< a sector of group descriptors; number: the first group in it
    Ext4Inodes,        ///< a sector of an inode table; number: the inode whose slot starts it
    NtfsBootSector,    ///< the boot sector or its copy at the volume's end
    NtfsMftRecord,     ///< number: the record's own number ($MFT or $MFTMirr)
    Fat32BootSector,   ///< the boot sector or its backup
    Fat32FsInfo,       ///< the FSInfo sector or its copy beside the backup boot sector
    Fat32FatStart,     ///< the first sector of one copy of the FAT
    Fat32FatSector,    ///< later 512 bytes of a FAT, by its chains; number: which 512
    MbrPartitionTable, ///< a master boot record
    GptHeader,         ///< number: the LBA it names as its own
    MdSuperblock,      ///< member metadata: it lies on the member, not in the volume
    XfsSuperblock,     ///< number: the AG whose copy it is, when the AGF after it says so
    XfsAgHeader,       ///< an AGF, AGI or AGFL; number: the AG it names
    XfsBtreeBlock,     ///< number: the disk address (512-byte units) it names as its own
    XfsDirectoryBlock, ///< number: the disk address it names as its own
    XfsInode,          ///< number: the inode's own number
    BtrfsSuperblock,   ///< number: which copy (0: the primary at 64 KiB, 1, 2)
    BtrfsNode,         ///< a tree node; number: its logical address
    ExfatBootSector,   ///< the boot sector or its backup, 12 sectors on
    ExfatBootChecksum, ///< the boot region's checksum sector, or its backup's
    ExfatFatStart,     ///< the first sector of a FAT
    /// 512 bytes of a folder holding entry sets whose checksums hold; placed only when they
    /// begin the root folder, whose cluster the boot sector names
    ExfatDirectorySector,
};

/// How much a found structure can be trusted not to be chance.
enum class EvidenceStrength {
    Pattern,   ///< a few bytes that ordinary data holds now and then (FAT start, MBR)
    Signature, ///< a magic number with fields that agree with each other
    Checksum,  ///< a checksum or update sequence over the structure matched
};

/// What a sector of ext4 group descriptors says: where each of its groups' inode table lies.
struct Ext4DescriptorSector {
    std::uint64_t firstGroup = 0;
    std::vector<std::uint64_t> inodeTables; ///< block numbers, from firstGroup on
};

/// One structure found on a member.
struct EvidenceItem {
    EvidenceKind kind = EvidenceKind::Ext4Superblock;
    EvidenceStrength strength = EvidenceStrength::Pattern;
    std::uint64_t memberOffset = 0; ///< byte offset on the member where it begins
    std::uint32_t length = 0;       ///< its bytes
    std::uint64_t number = 0;       ///< see EvidenceKind
    /// The byte offsets where it may lie, counted from the start of its filesystem (the
    /// volume's start unless a partition table puts the filesystem further on; partition
    /// tables count from the volume's start). One offset: its place is known. Several: it is
    /// one of a few copies that look alike (a boot sector and its backup, the copies of the
    /// FAT or the group descriptors, an MFT record and its mirror, a GPT header's two sector
    /// sizes). None: only its place relative to a structure is known (`number`), or, for md
    /// superblocks, it has no place in the volume.
    std::vector<std::uint64_t> volumeOffsets;
    /// What the anchors and the md superblocks say, for the hints and the search.
    std::variant<std::monostate, Ext4Superblock, Ext4DescriptorSector, NtfsBootSector,
                 NtfsMftRecord, Fat32BootSector, Mbr, GptHeader, MdSuperblock, XfsSuperblock,
                 BtrfsSuperblock, BtrfsTreeNode, ExfatBootRegion>
        details;
};

/// An NTFS volume's geometry, and where its MFT lies when record 0 was found.
struct NtfsHints {
    NtfsBootSector boot;
    std::vector<MftExtent> mftRuns; ///< from record 0; empty: only record 0's place is known

    bool operator==(const NtfsHints&) const = default;
};

/// The geometry of the filesystems a second pass places its items by.
struct FilesystemHints {
    std::optional<Ext4Superblock> ext4;
    /// The block of each group's inode table, by group, from the descriptors found.
    std::map<std::uint64_t, std::uint64_t> ext4InodeTables;
    std::optional<NtfsHints> ntfs;
    std::optional<Fat32BootSector> fat32;
    std::optional<XfsSuperblock> xfs;
    std::optional<BtrfsHints> btrfs;
    std::optional<ExfatBootRegion> exfat;

    bool operator==(const FilesystemHints&) const = default;
};
