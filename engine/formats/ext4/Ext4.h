// ext4's superblock and group descriptors: the fields that say where each copy lies, checked
// as far as the structure allows (with metadata_csum, by its CRC-32C).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/bytes/Bytes.h"

/// What an ext4 (or ext2/ext3) superblock says about the filesystem's geometry, and which
/// group's copy it is.
struct Ext4Superblock {
    std::uint32_t blockSize = 0;      ///< bytes, 1024 to 65,536
    std::uint32_t firstDataBlock = 0; ///< 1 with 1 KiB blocks, 0 otherwise
    std::uint32_t blocksPerGroup = 0;
    std::uint64_t blocksCount = 0;
    std::uint32_t inodesPerGroup = 0;
    std::uint32_t inodesCount = 0;
    std::uint16_t inodeSize = 128; ///< bytes per inode
    /// The block group this copy names (0: the primary), in 16 bits: past 65,535 groups a
    /// copy names its group modulo 65,536.
    std::uint16_t namedGroup = 0;
    std::uint32_t featureCompat = 0;
    std::uint32_t featureIncompat = 0;
    std::uint32_t featureRoCompat = 0;
    std::array<std::uint8_t, 16> uuid{};
    std::uint16_t descriptorSize = 32; ///< bytes per group descriptor
    std::uint32_t checksumSeed = 0;    ///< CRC-32C seed of the metadata checksums
    std::uint8_t logGroupsPerFlex = 0; ///< flex_bg: 2^this groups share their bitmaps' place
    std::array<std::uint32_t, 2> backupGroups{}; ///< sparse_super2: the two groups with copies
    std::uint16_t raidStride = 0;      ///< blocks per RAID chunk, as mke2fs was told (0: none)
    std::uint32_t raidStripeWidth = 0; ///< blocks per RAID stripe of data (0: none)
    bool checksummed = false;          ///< metadata_csum: the superblock's own CRC matched

    bool MetadataChecksums() const { return (featureRoCompat & 0x400u) != 0; }
    bool GroupDescriptorChecksums() const { return (featureRoCompat & 0x10u) != 0; }
    bool SparseSuper() const { return (featureRoCompat & 0x1u) != 0; }
    bool SparseSuper2() const { return (featureCompat & 0x200u) != 0; }
    bool MetaGroups() const { return (featureIncompat & 0x10u) != 0; }
    bool FlexGroups() const { return (featureIncompat & 0x200u) != 0; }
    bool SixtyFourBit() const { return (featureIncompat & 0x80u) != 0; }

    /// Returns the number of block groups.
    std::uint64_t GroupCount() const;
    /// True when `group` holds a copy of the superblock (and of the group descriptors).
    bool HasSuperblock(std::uint64_t group) const;
    /// Returns every group that holds a copy, in rising order, the primary's group 0 first
    /// (without sparse_super that is every group: ask only of small filesystems).
    std::vector<std::uint64_t> SuperblockGroups() const;
    /// Returns the byte offset from the filesystem's start of the copy in `group`.
    std::uint64_t SuperblockOffset(std::uint64_t group) const;
    /// Returns the byte offset of the copy of the group descriptor table that follows the
    /// superblock of `group`; nothing with meta_bg, where the table is spread out.
    std::optional<std::uint64_t> DescriptorTableOffset(std::uint64_t group) const;

    bool operator==(const Ext4Superblock&) const = default;
};

/// Reads a superblock from the first 1,024 bytes of `bytes`. Refuses anything without the
/// magic 0xEF53, with a geometry that cannot be (block size, groups, descriptor size, a group
/// number past the last group), or with metadata_csum and a CRC-32C that does not match.
std::optional<Ext4Superblock> ParseExt4Superblock(ByteSpan bytes);

/// True when `descriptor` (descriptorSize bytes) is the descriptor of `group` by its
/// checksum: CRC-32C with metadata_csum, CRC-16 with gdt_csum. False when the filesystem has
/// neither, since nothing then ties a descriptor to its group.
bool Ext4DescriptorMatches(const Ext4Superblock& superblock, ByteSpan descriptor,
                           std::uint64_t group);

/// What a group descriptor says of its group: where its bitmaps and inode table lie, and
/// what the checksums of the group hold.
struct Ext4GroupDescriptor {
    std::uint64_t blockBitmap = 0; ///< block numbers
    std::uint64_t inodeBitmap = 0;
    std::uint64_t inodeTable = 0;
    std::uint16_t flags = 0;        ///< 0x1: inodes not initialised; 0x2: blocks not
    std::uint32_t itableUnused = 0; ///< slots at the inode table's end never used
    std::uint32_t blockBitmapChecksum = 0;
    std::uint32_t inodeBitmapChecksum = 0;
};

/// Reads the group descriptor at the start of `descriptor` (descriptorSize bytes): each field's
/// low half, and with the 64bit feature and descriptors of 64 bytes or more its high half too.
Ext4GroupDescriptor ReadExt4GroupDescriptor(const Ext4Superblock& superblock, ByteSpan descriptor);

/// Finds an inode's number from its CRC-32C, which covers the number though the inode does
/// not hold it. The checksum is affine in the number's bits, so one pass over the inode with
/// the number taken as 0 and a 32 × 32 bit matrix, inverted once, give the only number that
/// fits; what makes it evidence is that the number then lies inside the filesystem.
class Ext4InodeNumbers {
public:
    /// Needs metadata_csum and inodes with room for the checksum's high half (over 128 bytes).
    explicit Ext4InodeNumbers(const Ext4Superblock& superblock);
    bool Usable() const { return usable_; }
    /// Returns the number of the inode at the start of `inode`, or nothing when it does not
    /// look like an inode (its type, its extra size) or no number inside the filesystem fits.
    std::optional<std::uint32_t> NumberOf(ByteSpan inode) const;

private:
    Ext4Superblock superblock_;
    bool usable_ = false;
    std::array<std::uint32_t, 32> inverseRows_{}; ///< row r: the bits that give bit r
};
