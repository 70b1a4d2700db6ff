// Btrfs's superblock, its chunks (the map from the trees' logical addresses to the device's
// bytes) and the header and items of its tree nodes, each checked as far as the structure
// allows: by its CRC-32C, its own address and the filesystem's UUID.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/bytes/Bytes.h"

/// Where the superblock and its copies lie on a device: 64 KiB, 64 MiB and 256 GiB.
inline constexpr std::array<std::uint64_t, 3> kBtrfsSuperblockPlaces = {
    std::uint64_t{64} << 10, std::uint64_t{64} << 20, std::uint64_t{256} << 30};
inline constexpr std::size_t kBtrfsSuperblockSize = 4096;
/// A tree node's header; a leaf's items follow it, and their data lie counted from its end.
inline constexpr std::size_t kBtrfsHeaderSize = 0x65;

/// Tree and item numbers the checks need.
inline constexpr std::uint64_t kBtrfsRootTree = 1;
inline constexpr std::uint64_t kBtrfsChunkTree = 3;
inline constexpr std::uint64_t kBtrfsFsTree = 5;
inline constexpr std::uint8_t kBtrfsRootItemKey = 132;
inline constexpr std::uint8_t kBtrfsChunkItemKey = 228;

/// One stripe of a chunk: the device and the byte on it where the chunk's copy begins.
struct BtrfsStripe {
    std::uint64_t devid = 0;
    std::uint64_t offset = 0;

    bool operator==(const BtrfsStripe&) const = default;
};

/// A chunk: `length` logical bytes from `logical`, of a profile its `type` names, on stripes.
struct BtrfsChunk {
    std::uint64_t logical = 0;
    std::uint64_t length = 0;
    std::uint64_t type = 0; ///< data 0x1, system 0x2, metadata 0x4, and the profile's bits
    std::vector<BtrfsStripe> stripes;

    /// True for a profile whose every stripe holds the whole chunk (single, DUP, RAID1 and
    /// its kin): the ones a single device's logical addresses can be mapped through.
    bool Mirrored() const;
    bool operator==(const BtrfsChunk&) const = default;
};

/// The most stripes a chunk is read with.
inline constexpr std::size_t kBtrfsMostStripes = 16;

/// Reads a chunk item (its data, after the key that names its logical start) of at most
/// `bytes.size()` bytes; refuses one with no stripes, more than it holds room for, a length of
/// zero or a logical range that wraps.
std::optional<BtrfsChunk> ParseBtrfsChunk(std::uint64_t logical, ByteSpan bytes);

/// The byte offsets on device `devid` of `length` bytes at `logical`, one per mirrored copy;
/// none when no chunk of `chunks` holds them whole.
std::vector<std::uint64_t> BtrfsPhysical(const std::vector<BtrfsChunk>& chunks, std::uint64_t devid,
                                         std::uint64_t logical, std::uint64_t length);

/// What a superblock says of the filesystem.
struct BtrfsSuperblock {
    std::array<std::uint8_t, 16> fsid{};
    /// The UUID its tree nodes carry: the fsid, or the metadata UUID when the filesystem has
    /// one apart.
    std::array<std::uint8_t, 16> metadataUuid{};
    std::uint64_t bytenr = 0; ///< the copy's own place on the device
    std::uint64_t generation = 0;
    std::uint64_t root = 0; ///< the root tree's logical address
    std::uint64_t chunkRoot = 0;
    std::uint64_t chunkRootGeneration = 0;
    std::uint64_t logRoot = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t numDevices = 0;
    std::uint32_t sectorSize = 0;
    std::uint32_t nodeSize = 0;
    std::uint8_t rootLevel = 0;
    std::uint8_t chunkRootLevel = 0;
    std::uint64_t devid = 0;           ///< this device's, from its device item
    std::uint64_t deviceBytes = 0;     ///< this device's size
    std::vector<BtrfsChunk> sysChunks; ///< from sys_chunk_array: where the chunk tree lies

    bool operator==(const BtrfsSuperblock&) const = default;
};

/// Reads a superblock from the first 4,096 bytes of `bytes`. Refuses anything without the
/// magic "_BHRfS_M", with a checksum other than CRC-32C or one that does not match, a place
/// that is none of the copies', sizes that cannot be, or a sys_chunk_array whose items do not
/// parse whole.
std::optional<BtrfsSuperblock> ParseBtrfsSuperblock(ByteSpan bytes);

/// True when the CRC-32C of `bytes` past their first 32 bytes is the one their first four
/// hold (superblocks and tree nodes alike).
bool BtrfsChecksumHolds(ByteSpan bytes);

/// A key: which object, which kind of item, and a number whose meaning the kind gives.
struct BtrfsKey {
    std::uint64_t objectid = 0;
    std::uint8_t type = 0;
    std::uint64_t offset = 0;

    auto operator<=>(const BtrfsKey&) const = default;
};

/// A leaf's item: its key and where its data lie in the node.
struct BtrfsItem {
    BtrfsKey key;
    std::size_t dataAt = 0; ///< from the node's first byte
    std::size_t size = 0;
};

/// An inner node's pointer to a child.
struct BtrfsChildPointer {
    BtrfsKey key;
    std::uint64_t blockptr = 0; ///< the child's logical address
    std::uint64_t generation = 0;
};

/// A tree node's header with its items (a leaf) or its pointers (an inner node).
struct BtrfsNode {
    std::array<std::uint8_t, 16> fsid{};
    std::uint64_t bytenr = 0;
    std::uint64_t generation = 0;
    std::uint64_t owner = 0;
    std::uint8_t level = 0;
    std::vector<BtrfsItem> items;             ///< a leaf's
    std::vector<BtrfsChildPointer> children;  ///< an inner node's
    std::optional<BtrfsKey> FirstKey() const; ///< nothing for an empty node
};

/// The deepest a tree goes (the level of a root is below it).
inline constexpr std::uint8_t kBtrfsMaxLevel = 8;

/// Reads a tree node of `bytes.size()` bytes (the node size). Refuses one whose checksum does
/// not match, whose level is past the deepest, whose item count does not fit, whose keys do
/// not rise, or whose items' data lie outside the node or over its item headers.
std::optional<BtrfsNode> ParseBtrfsNode(ByteSpan bytes);

/// The chunks a chunk tree leaf's items hold (unparsable ones left out).
std::vector<BtrfsChunk> BtrfsLeafChunks(const BtrfsNode& leaf, ByteSpan bytes);

/// What a root item says of its tree's root node.
struct BtrfsRootItem {
    std::uint64_t generation = 0;
    std::uint64_t bytenr = 0;
    std::uint32_t refs = 0;
    std::uint8_t level = 0;
};

/// Reads a root item's data; nothing when it is shorter than a root item's first fields.
std::optional<BtrfsRootItem> ParseBtrfsRootItem(ByteSpan bytes);

/// What a tree node found on a member says: which tree, how deep, when written, and, for a
/// leaf of the chunk tree, the chunks it holds.
struct BtrfsTreeNode {
    std::array<std::uint8_t, 16> uuid{};
    std::uint64_t owner = 0;
    std::uint8_t level = 0;
    std::uint64_t generation = 0;
    std::vector<BtrfsChunk> chunks;
};

/// A Btrfs filesystem's geometry as the anchors give it: the UUID its nodes carry, their size,
/// the device's id, and the chunks known (sys_chunk_array's, then the chunk tree's leaves').
struct BtrfsHints {
    std::array<std::uint8_t, 16> metadataUuid{};
    std::uint32_t nodeSize = 0;
    std::uint64_t devid = 0;
    std::vector<BtrfsChunk> chunks; ///< by their logical start, none overlapping

    bool operator==(const BtrfsHints&) const = default;
};
