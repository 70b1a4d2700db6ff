// XFS's on-disk structures: the superblock at the start of every allocation group, the AG
// headers beside it (AGF, AGI, AGFL), the short and long btree blocks, the inodes, the
// directory blocks and the extents of an inode's data fork. XFS is big-endian on disk; the
// version 5 structures carry a CRC-32C (stored little-endian), the filesystem's UUID and, but
// for the superblock, their own place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/bytes/Bytes.h"

/// What an XFS superblock says about the filesystem's geometry (every AG's copy says the same).
struct XfsSuperblock {
    std::uint32_t blockSize = 0;  ///< bytes, 512 to 65,536
    std::uint64_t dataBlocks = 0; ///< the data section's blocks
    std::array<std::uint8_t, 16> uuid{};
    /// The UUID the metadata blocks carry: the superblock's own unless the meta_uuid feature
    /// keeps the one it was made with.
    std::array<std::uint8_t, 16> metaUuid{};
    std::uint64_t rootInode = 0; ///< all ones in a copy written before the root was made
    std::uint32_t agBlocks = 0;  ///< blocks of every AG but perhaps the last
    std::uint32_t agCount = 0;
    std::uint16_t version = 0;    ///< 4 or 5 (with CRCs)
    std::uint16_t sectorSize = 0; ///< bytes of the superblock and of each AG header
    std::uint16_t inodeSize = 0;
    std::uint8_t agBlockLog = 0;        ///< bits of an AG block number within a block number
    std::uint8_t inodesPerBlockLog = 0; ///< bits of an inode's slot within its block
    std::uint8_t dirBlockLog = 0;       ///< a directory block is 2^this blocks
    std::uint32_t features2 = 0;
    std::uint32_t roCompat = 0;
    std::uint32_t incompat = 0;
    bool checksummed = false; ///< version 5: its CRC-32C matched

    bool V5() const { return version == 5; }
    bool FreeInodeBtree() const { return V5() && (roCompat & 0x1u) != 0; }
    bool FileTypes() const;
    bool SparseInodes() const { return V5() && (incompat & 0x2u) != 0; }

    /// Returns the byte offset of AG `ag`'s first block from the filesystem's start.
    std::uint64_t AgOffset(std::uint64_t ag) const;
    /// Returns the blocks of AG `ag` (the last may be shorter).
    std::uint32_t AgLength(std::uint64_t ag) const;
    std::uint32_t DirBlockSize() const { return blockSize << dirBlockLog; }
    /// Returns the byte offset of a block numbered as the filesystem numbers them (the AG in
    /// the high bits, agBlockLog bits of block within it); nothing when it lies outside.
    std::optional<std::uint64_t> BlockOffset(std::uint64_t fsBlock) const;
    /// Returns the byte offset of inode `inode`; nothing when its number names no place.
    std::optional<std::uint64_t> InodeOffset(std::uint64_t inode) const;
    /// Returns the number of the inode whose slot begins at `offset`; nothing when none does.
    std::optional<std::uint64_t> InodeAt(std::uint64_t offset) const;
    /// Returns the disk address (in 512-byte units) a version 5 block at `offset` names.
    static std::uint64_t DiskAddress(std::uint64_t offset) { return offset / 512; }

    bool operator==(const XfsSuperblock&) const = default;
};

/// Reads a superblock from the first sectorSize bytes of `bytes`. Refuses anything without the
/// magic "XFSB", with a geometry whose fields disagree (sizes and their logarithms, the AGs
/// against the blocks), or of version 5 with a CRC-32C that does not match.
std::optional<XfsSuperblock> ParseXfsSuperblock(ByteSpan bytes);

/// True when the geometry can be: sizes that are powers of two within XFS's limits, their
/// logarithms as stored, and the AGs that make up the data blocks. Hints made by hand are held
/// to it as the parser holds a superblock.
bool XfsGeometryHolds(const XfsSuperblock& sb);

/// True when the CRC-32C over the first `length` bytes of `bytes`, the four at `at` taken as
/// zeros, is the one stored there.
bool XfsChecksumHolds(ByteSpan bytes, std::size_t length, std::size_t at);

/// An AG header (AGF, AGI, AGFL) as far as it names its AG: checked by magic, version, CRC
/// and UUID (on version 5), and its AG's length.
struct XfsAgHeader {
    enum class Kind { Agf, Agi, Agfl };
    Kind kind = Kind::Agf;
    std::uint32_t ag = 0;     ///< the AG it names as its own
    std::uint32_t length = 0; ///< AGF, AGI: the AG's blocks
    /// AGF: the free space btrees' roots (by block, by count); AGI: the inode btree's and the
    /// free inode btree's. AG block numbers.
    std::array<std::uint32_t, 2> roots{};
    std::array<std::uint32_t, 2> levels{};
    std::uint32_t rootDirectory = 0; ///< AGI: unused, always all ones
};

/// Reads the AG header at the start of `bytes` (a sector of `sb`'s size); nothing when it is
/// not one, when its CRC or UUID do not match (version 5), or when its fields cannot be.
std::optional<XfsAgHeader> ParseXfsAgHeader(ByteSpan bytes, const XfsSuperblock& sb);

/// The header of a btree block: short ones (free space, inodes: AG block pointers) and long
/// ones (an inode's extent map).
struct XfsBtreeBlock {
    std::uint32_t magic = 0;
    std::uint16_t level = 0;
    std::uint16_t records = 0;
    std::uint64_t diskAddress = 0; ///< version 5: where it says it lies, in 512-byte units
    std::uint64_t owner = 0;       ///< version 5: its AG (short) or inode (long)
    std::size_t headerSize = 0;
};

/// True for the magic numbers of btree blocks: version 4 ("ABTB", "ABTC", "IABT", "FIBT",
/// "BMAP") and version 5 ("AB3B", "AB3C", "IAB3", "FIB3", "BMA3", "RMB3", "R3FC").
bool IsXfsBtreeMagic(std::uint32_t magic);

/// Reads a btree block's header from a block of `sb`'s size at the start of `bytes`; on
/// version 5, nothing unless its UUID and CRC hold. The block's own address is not checked.
std::optional<XfsBtreeBlock> ParseXfsBtreeBlock(ByteSpan bytes, const XfsSuperblock& sb);

/// The header of a version 5 directory block: a single-block directory ("XDB3"), a data block
/// ("XDD3"), a free index ("XDF3"), or a leaf or node block of its hash index.
struct XfsDirectoryBlock {
    std::uint32_t magic = 0;       ///< of leaf and node blocks, their 16-bit magic
    std::uint64_t diskAddress = 0; ///< where it says it lies, in 512-byte units
    std::uint64_t owner = 0;       ///< the directory's inode
};

/// Reads a version 5 directory block (a directory block of `sb`'s size) from the start of
/// `bytes`: nothing unless its magic, UUID and CRC hold.
std::optional<XfsDirectoryBlock> ParseXfsDirectoryBlock(ByteSpan bytes, const XfsSuperblock& sb);

/// An inode's core: what says what it is and where its data lies.
struct XfsInode {
    std::uint16_t mode = 0;
    std::uint8_t version = 0;
    std::uint8_t format = 0; ///< of its data fork: 1 in the inode, 2 extents, 3 a btree
    std::uint64_t size = 0;
    std::uint32_t extents = 0;
    std::uint8_t forkOffset = 0; ///< the attribute fork's place, in 8 bytes; 0: none
    std::uint64_t number = 0;    ///< version 3: its own number
    std::size_t coreSize = 0;    ///< where the data fork begins

    bool IsDirectory() const { return (mode & 0xF000) == 0x4000; }
    /// Returns the bytes of its data fork within an inode of `inodeSize`.
    std::size_t DataForkSize(std::size_t inodeSize) const;
};

/// Reads an inode of `sb`'s size from the start of `bytes`: nothing without the magic "IN" and
/// a version the filesystem writes (3 on version 5), or on version 5 when its UUID or CRC do
/// not match.
std::optional<XfsInode> ParseXfsInode(ByteSpan bytes, const XfsSuperblock& sb);

/// One extent of a data fork: file blocks from `fileBlock` lie from block `block` on.
struct XfsExtent {
    std::uint64_t fileBlock = 0;
    std::uint64_t block = 0; ///< numbered as the filesystem numbers blocks
    std::uint32_t count = 0;
    bool unwritten = false;
};

/// Reads the extents of an inode whose data fork (of `forkSize` bytes at the start of
/// `fork`) holds them; at most as many as fit.
std::vector<XfsExtent> ReadXfsExtents(ByteSpan fork, std::uint32_t count);

/// What a directory held in its inode says: its parent and the inodes its entries name.
struct XfsShortDirectory {
    std::uint64_t parent = 0;
    std::vector<std::uint64_t> inodes;
};

/// Reads a directory held in its inode's data fork (`fork`); nothing when its entries do not
/// fit the fork or their offsets do not rise.
std::optional<XfsShortDirectory> ReadXfsShortDirectory(ByteSpan fork, bool fileTypes);

/// A record of an inode btree's leaf: a chunk of 64 inodes from `firstInode` (an AG inode
/// number), which of them are free, and which groups of four are holes of a sparse chunk.
struct XfsInodeRecord {
    std::uint32_t firstInode = 0;
    std::uint16_t holes = 0; ///< bit i: inodes 4i to 4i + 3 are not there (sparse chunks)
    std::uint64_t free = 0;  ///< bit i: inode i is free

    bool InUse(unsigned i) const {
        return ((holes >> (i / 4)) & 1u) == 0 && ((free >> i) & 1u) == 0;
    }
};

/// Reads the records of an inode btree leaf (a block of `sb`'s size, `header` its parsed
/// header): at most as many as the block holds.
std::vector<XfsInodeRecord> ReadXfsInodeRecords(ByteSpan block, const XfsBtreeBlock& header,
                                                const XfsSuperblock& sb);
