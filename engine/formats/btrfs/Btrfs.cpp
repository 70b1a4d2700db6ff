/*
 * Decodes Btrfs's on-disk structures from raw bytes and maps logical addresses to byte offsets on
 * one device. A superblock comes first: the chunks in its sys_chunk_array let BtrfsPhysical place
 * the chunk tree's nodes, whose leaves, through ParseBtrfsNode and BtrfsLeafChunks, give the map
 * that places the other trees. The parsers keep no state and return nothing when a check fails,
 * while BtrfsLeafChunks drops just the chunk that does not parse. An item's position in a parsed
 * node has meaning only with the bytes that node was parsed from.
 */
#include "engine/formats/btrfs/Btrfs.h"

#include <algorithm>
#include <utility>

#include "engine/bytes/Checksums.h"

namespace {

constexpr std::size_t kChunkItemHead = 48;
constexpr std::size_t kStripeSize = 32;
constexpr std::size_t kKeySize = 17;
// Packed without padding: 8 bytes of objectid, 1 of type, 8 of offset.
constexpr std::size_t kItemSize = kKeySize + 8;
constexpr std::size_t kPointerSize = kKeySize + 16;
constexpr std::size_t kSysChunkArrayAt = 0x32B;
constexpr std::size_t kSysChunkArrayMost = 2048;
// One past the last byte ParseBtrfsRootItem reads, the level at 238.
constexpr std::size_t kRootItemLeast = 239;
constexpr std::uint64_t kMetadataUuidFlag = 1u << 10;

// The profile bits: RAID0, RAID1, DUP, RAID10, RAID5, RAID6, RAID1C3, RAID1C4.
constexpr std::uint64_t kProfileBits = 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400;
constexpr std::uint64_t kMirroredBits = 0x10 | 0x20 | 0x200 | 0x400;

// The caller must have made sure that 16 bytes lie at `at`.
std::array<std::uint8_t, 16> Uuid(ByteSpan bytes, std::size_t at) {
    std::array<std::uint8_t, 16> uuid{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), uuid.size(), uuid.begin());
    return uuid;
}

BtrfsKey ReadKey(ByteSpan bytes, std::size_t at) {
    return {Le64(bytes, at), Le8(bytes, at + 8), Le64(bytes, at + 9)};
}

} // namespace

// Type 0x24 (metadata, DUP) leaves profile 0x20 and is mirrored; type 0x9 (data, RAID0) leaves 0x8
// and is not.
bool BtrfsChunk::Mirrored() const {
    const std::uint64_t profile = type & kProfileBits;
    return profile == 0 || (profile & ~kMirroredBits) == 0;
}

std::optional<BtrfsChunk> ParseBtrfsChunk(std::uint64_t logical, ByteSpan bytes) {
    if (bytes.size() < kChunkItemHead) {
        return std::nullopt;
    }
    const std::uint16_t stripes = Le16(bytes, 44);
    // Dividing the room left gives the stripes that fit: 112 bytes hold (112 - 48) / 32 = 2. Bytes
    // left over after the last stripe are accepted.
    if (stripes == 0 || stripes > kBtrfsMostStripes ||
        (bytes.size() - kChunkItemHead) / kStripeSize < stripes) {
        return std::nullopt;
    }
    BtrfsChunk chunk;
    chunk.logical = logical;
    chunk.length = Le64(bytes, 0);
    chunk.type = Le64(bytes, 24);
    // Callers compare chunks by `logical + length` without checking again, so a wrapping range
    // must stop here.
    if (chunk.length == 0 || !CheckedAdd(logical, chunk.length)) {
        return std::nullopt;
    }
    for (std::size_t s = 0; s < stripes; ++s) {
        const std::size_t at = kChunkItemHead + s * kStripeSize;
        chunk.stripes.push_back({Le64(bytes, at), Le64(bytes, at + 8)});
        // The whole chunk length is used as the bound for striped profiles too, though each of
        // their stripes holds less.
        if (!CheckedAdd(chunk.stripes.back().offset, chunk.length)) {
            return std::nullopt;
        }
    }
    return chunk;
}

std::vector<std::uint64_t> BtrfsPhysical(const std::vector<BtrfsChunk>& chunks, std::uint64_t devid,
                                         std::uint64_t logical, std::uint64_t length) {
    std::vector<std::uint64_t> places;
    for (const BtrfsChunk& chunk : chunks) {
        // Written with subtractions so that no sum can wrap. For a chunk at 1000 of length 100, 60
        // bytes at 1050 are refused, as only 50 remain; a range that runs on into the next chunk
        // is refused likewise.
        if (logical < chunk.logical || logical - chunk.logical >= chunk.length ||
            chunk.length - (logical - chunk.logical) < length || !chunk.Mirrored()) {
            continue;
        }
        for (const BtrfsStripe& stripe : chunk.stripes) {
            // ParseBtrfsChunk let no stripe wrap.
            if (stripe.devid == devid) {
                places.push_back(stripe.offset + (logical - chunk.logical));
            }
        }
        // The first chunk that holds the range settles it, even when none of its stripes is on
        // `devid`, so `chunks` should not overlap.
        break;
    }
    // Two stripes naming the same byte give one place, so a caller that reads each copy does not
    // read it twice.
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
}

// The checksum field takes up the first 32 bytes, of which CRC-32C uses four. `bytes` must end
// where the structure ends, since extra bytes would change the sum.
bool BtrfsChecksumHolds(ByteSpan bytes) {
    if (bytes.size() <= 32) {
        return false;
    }
    return ~Crc32cUpdate(0xFFFFFFFFu, bytes.subspan(32)) == Le32(bytes, 0);
}

std::optional<BtrfsSuperblock> ParseBtrfsSuperblock(ByteSpan bytes) {
    if (bytes.size() < kBtrfsSuperblockSize || !HasText(bytes, 0x40, "_BHRfS_M") ||
        Le16(bytes, 0xC4) != 0) {
        return std::nullopt;
    }
    bytes = bytes.first(kBtrfsSuperblockSize);
    BtrfsSuperblock sb;
    sb.bytenr = Le64(bytes, 0x30);
    if (std::find(kBtrfsSuperblockPlaces.begin(), kBtrfsSuperblockPlaces.end(), sb.bytenr) ==
        kBtrfsSuperblockPlaces.end()) {
        return std::nullopt;
    }
    sb.sectorSize = Le32(bytes, 0x90);
    sb.nodeSize = Le32(bytes, 0x94);
    const std::uint32_t arraySize = Le32(bytes, 0xA0);
    // The bound on `arraySize` keeps the array inside the superblock: 0x32B + 2048 = 2859, below
    // 4096. The cheap comparisons run before the checksum.
    if (sb.sectorSize < 4096 || sb.sectorSize > 65536 || !IsPowerOfTwo(sb.sectorSize) ||
        sb.nodeSize < sb.sectorSize || sb.nodeSize > 65536 || !IsPowerOfTwo(sb.nodeSize) ||
        arraySize > kSysChunkArrayMost || !BtrfsChecksumHolds(bytes)) {
        return std::nullopt;
    }
    sb.fsid = Uuid(bytes, 0x20);
    sb.metadataUuid = (Le64(bytes, 0xBC) & kMetadataUuidFlag) != 0 ? Uuid(bytes, 0x23B) : sb.fsid;
    sb.generation = Le64(bytes, 0x48);
    sb.root = Le64(bytes, 0x50);
    sb.chunkRoot = Le64(bytes, 0x58);
    sb.logRoot = Le64(bytes, 0x60);
    sb.totalBytes = Le64(bytes, 0x70);
    sb.numDevices = Le64(bytes, 0x88);
    sb.chunkRootGeneration = Le64(bytes, 0xA4);
    sb.rootLevel = Le8(bytes, 0xC6);
    sb.chunkRootLevel = Le8(bytes, 0xC7);
    sb.devid = Le64(bytes, 0xC9);
    sb.deviceBytes = Le64(bytes, 0xC9 + 8);
    if (sb.numDevices == 0 || sb.rootLevel >= kBtrfsMaxLevel ||
        sb.chunkRootLevel >= kBtrfsMaxLevel || sb.generation == 0 ||
        sb.chunkRootGeneration > sb.generation) {
        return std::nullopt;
    }
    const ByteSpan array = bytes.subspan(kSysChunkArrayAt, arraySize);
    // Entries lie end to end with no size of their own, so each length comes from its stripe
    // count: with two stripes, 17 + 48 + 64 = 129 bytes. A remainder too short for a key and a
    // chunk head refuses the whole superblock; an empty array passes with no chunks.
    for (std::size_t at = 0; at < array.size();) {
        if (array.size() - at < kKeySize + kChunkItemHead) {
            return std::nullopt;
        }
        const BtrfsKey key = ReadKey(array, at);
        const std::size_t stripes = Le16(array, at + kKeySize + 44);
        const std::size_t length = kChunkItemHead + stripes * kStripeSize;
        if (key.type != kBtrfsChunkItemKey || array.size() - at - kKeySize < length) {
            return std::nullopt;
        }
        auto chunk = ParseBtrfsChunk(key.offset, array.subspan(at + kKeySize, length));
        if (!chunk) {
            return std::nullopt;
        }
        sb.sysChunks.push_back(std::move(*chunk));
        at += kKeySize + length;
    }
    return sb;
}

// Keys rise within a node, so the front one is the lowest. A parsed node fills `items` or
// `children`, not both.
std::optional<BtrfsKey> BtrfsNode::FirstKey() const {
    if (!items.empty()) {
        return items.front().key;
    }
    if (!children.empty()) {
        return children.front().key;
    }
    return std::nullopt;
}

// Checks only what the node shows by itself. Whether its address, UUID, owner and generation are
// the expected ones is left to the caller.
std::optional<BtrfsNode> ParseBtrfsNode(ByteSpan bytes) {
    if (bytes.size() < 4096 || bytes.size() > 65536 || !BtrfsChecksumHolds(bytes)) {
        return std::nullopt;
    }
    BtrfsNode node;
    node.fsid = Uuid(bytes, 0x20);
    node.bytenr = Le64(bytes, 0x30);
    node.generation = Le64(bytes, 0x50);
    node.owner = Le64(bytes, 0x58);
    node.level = Le8(bytes, 0x64);
    const std::uint32_t count = Le32(bytes, 0x60);
    const std::size_t room = bytes.size() - kBtrfsHeaderSize;
    // This bound keeps the loop's reads inside the node. With 16,384 bytes the room is 16,283,
    // enough for 651 leaf items of 25 bytes or 493 pointers of 33.
    if (node.level >= kBtrfsMaxLevel ||
        count > room / (node.level == 0 ? kItemSize : kPointerSize)) {
        return std::nullopt;
    }
    std::optional<BtrfsKey> previous;
    // A leaf's data are packed from its end down, after the item headers.
    const std::size_t headers = std::size_t{count} * kItemSize;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kBtrfsHeaderSize + i * (node.level == 0 ? kItemSize : kPointerSize);
        const BtrfsKey key = ReadKey(bytes, at);
        // Keys compare by objectid, then type, then offset; an equal key is refused as well as a
        // lower one.
        if (previous && !(*previous < key)) {
            return std::nullopt;
        }
        previous = key;
        if (node.level == 0) {
            const std::size_t offset = Le32(bytes, at + kKeySize);
            const std::size_t size = Le32(bytes, at + kKeySize + 4);
            // Offsets count from the end of the node's header, so with two items one below 50
            // would fall on the item headers. `offset > room` must be tested before `room -
            // offset`, which would otherwise wrap.
            if (offset < headers || offset > room || size > room - offset) {
                return std::nullopt;
            }
            node.items.push_back({key, kBtrfsHeaderSize + offset, size});
        } else {
            node.children.push_back(
                {key, Le64(bytes, at + kKeySize), Le64(bytes, at + kKeySize + 8)});
        }
    }
    return node;
}

// `bytes` must be the node `leaf` was parsed from. The proof compares the number of chunks
// returned with the number of chunk items to learn whether one was dropped.
std::vector<BtrfsChunk> BtrfsLeafChunks(const BtrfsNode& leaf, ByteSpan bytes) {
    std::vector<BtrfsChunk> chunks;
    for (const BtrfsItem& item : leaf.items) {
        if (item.key.type != kBtrfsChunkItemKey || item.dataAt > bytes.size() ||
            bytes.size() - item.dataAt < item.size) {
            continue;
        }
        if (auto chunk = ParseBtrfsChunk(item.key.offset, bytes.subspan(item.dataAt, item.size))) {
            chunks.push_back(std::move(*chunk));
        }
    }
    return chunks;
}

// A longer item is accepted and its further fields are ignored.
std::optional<BtrfsRootItem> ParseBtrfsRootItem(ByteSpan bytes) {
    if (bytes.size() < kRootItemLeast) {
        return std::nullopt;
    }
    return BtrfsRootItem{Le64(bytes, 160), Le64(bytes, 176), Le32(bytes, 216), Le8(bytes, 238)};
}
