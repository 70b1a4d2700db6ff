#include "engine/proof/Proof.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/bytes/Checksums.h"
#include "engine/formats/ext4/Ext4.h"
#include "engine/formats/fat32/Fat32.h"
#include "engine/formats/ntfs/Ntfs.h"
#include "engine/volumesystems/PartitionTable.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

/// The most bytes asked of the reader at once.
constexpr std::uint64_t kChunk = 1 << 20;

bool AllZero(ByteSpan bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string At(std::uint64_t offset) {
    return " at byte " + std::to_string(offset);
}

// Reads the filesystem within the volume and the budget, and keeps the score.
class Checker {
public:
    Checker(const VolumeReader& read, std::uint64_t volumeSize, std::uint64_t budget, ProofEnd end,
            FileTails tails, std::uint64_t piece, ProofReport& report)
        : read_(read), volumeSize_(volumeSize), budget_(budget), end_(end), tails_(tails),
          piece_(std::clamp<std::uint64_t>(piece, 512, 4096)), report_(report) {}

    /// What is read at once of a structure checked piece by piece, each piece checked before
    /// the next is read.
    std::uint64_t Piece() const { return piece_; }

    void SetBase(std::uint64_t base) { base_ = base; }

    /// Reads `length` bytes at `offset` from the filesystem's start; nothing when they lie
    /// past the volume's end or the budget left.
    std::optional<Bytes> Read(std::uint64_t offset, std::uint64_t length) {
        const auto start = CheckedAdd(base_, offset);
        const auto end = start ? CheckedAdd(*start, length) : std::nullopt;
        if (!end || *end > volumeSize_ || length > budget_ - used_ || length > kChunk * 64 ||
            Stopped()) {
            return std::nullopt;
        }
        Bytes bytes(static_cast<std::size_t>(length));
        used_ += length;
        if (!read_(*start, bytes)) {
            return std::nullopt;
        }
        return bytes;
    }

    /// Notes the tail of a file whose last byte lies just before `end` (from the
    /// filesystem's start); none when the file ends a sector.
    void NoteFileTail(std::uint64_t end) {
        const auto at = CheckedAdd(base_, end);
        if (end % 512 == 0 || !at || Stopped() || report_.fileTails.size() == kMostFileTails) {
            return;
        }
        report_.fileTails.push_back({*at, 512 - end % 512});
        if (tails_ == FileTails::Check) {
            if (const auto tail = Read(end, 512 - end % 512)) {
                Check(AllZero(*tail),
                      [&] { return "a file's tail" + At(*at) + " holds other bytes than zeros"; });
            }
        }
    }

    bool BudgetLeft() const { return used_ < budget_ && !Stopped(); }
    std::uint64_t Remaining() const { return budget_ - used_; }

    /// Counts a structure that held, or one that did not, with what `describe` says of it.
    template <typename Describe> void Check(bool held, Describe&& describe) {
        if (Stopped()) {
            return;
        }
        if (held) {
            ++report_.checked;
        } else if (report_.failed++ == 0) {
            report_.firstFailure = describe();
        }
    }

private:
    bool Stopped() const { return end_ == ProofEnd::AtFirstFailure && report_.failed > 0; }

    const VolumeReader& read_;
    std::uint64_t volumeSize_;
    std::uint64_t budget_;
    ProofEnd end_;
    FileTails tails_;
    std::uint64_t piece_;
    std::uint64_t used_ = 0;
    std::uint64_t base_ = 0;
    ProofReport& report_;
};

// Returns at most `most` of the numbers below `count`, spread evenly from 0.
std::vector<std::uint64_t> Spread(std::uint64_t count, std::uint64_t most) {
    std::vector<std::uint64_t> picked;
    const std::uint64_t n = std::min(count, most);
    for (std::uint64_t i = 0; i < n; ++i) {
        picked.push_back(count <= most ? i : i * (count / n));
    }
    return picked;
}

// ---- ext4 ----------------------------------------------------------------------------------

constexpr std::uint16_t kInodeUninit = 0x1;
constexpr std::uint16_t kBlockUninit = 0x2;

// A group descriptor, and whether it matched its group and its places lie inside the
// filesystem.
struct Ext4Descriptor : Ext4GroupDescriptor {
    bool held = false;
};

Ext4Descriptor ReadDescriptor(const Ext4Superblock& sb, ByteSpan d) {
    return {ReadExt4GroupDescriptor(sb, d), false};
}

// True when the descriptor's bitmaps and inode table lie inside the filesystem.
bool DescriptorPlaces(const Ext4Superblock& sb, const Ext4Descriptor& desc) {
    const std::uint64_t tableBlocks =
        (std::uint64_t{sb.inodesPerGroup} * sb.inodeSize + sb.blockSize - 1) / sb.blockSize;
    const auto inside = [&](std::uint64_t block, std::uint64_t blocks) {
        return block >= sb.firstDataBlock && block < sb.blocksCount &&
               blocks <= sb.blocksCount - block;
    };
    return inside(desc.blockBitmap, 1) && inside(desc.inodeBitmap, 1) &&
           inside(desc.inodeTable, tableBlocks);
}

// True when `inode` looks like an in-use or once-used inode: a known file type and an extra
// size that fits (as the number finder requires).
bool LooksLikeInode(ByteSpan inode, std::size_t size) {
    const std::uint16_t type = Le16(inode, 0x00) & 0xF000;
    const std::uint16_t extra = Le16(inode, 0x80);
    const bool knownType = type == 0x1000 || type == 0x2000 || type == 0x4000 || type == 0x6000 ||
                           type == 0x8000 || type == 0xA000 || type == 0xC000;
    return knownType && extra >= 4 && extra % 4 == 0 && 128u + extra <= size;
}

std::array<std::uint8_t, 4> Le32Bytes(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// An in-use inode's own number and bytes, for the folders among them.
struct Ext4Inode {
    std::uint64_t number = 0;
    Bytes bytes;
};

constexpr std::uint32_t kExtentsFlag = 0x80000;
constexpr std::uint32_t kIndexFlag = 0x1000;
constexpr std::size_t kMostFolders = 1024;
constexpr std::uint64_t kMostFolderBlocks = 256;

// True when `inode` is in use: a known type, links, no deletion time.
bool InUse(ByteSpan inode) {
    const std::uint16_t type = Le16(inode, 0x00) & 0xF000;
    return (type == 0x4000 || type == 0x8000 || type == 0xA000) && Le16(inode, 0x1A) != 0 &&
           Le32(inode, 0x14) == 0;
}

// True when an inode with extents has a tree root that can be: its magic, at most four
// entries, a depth ext4 allows, and leaves inside the filesystem.
bool ExtentRootHolds(const Ext4Superblock& sb, ByteSpan inode) {
    const ByteSpan root = inode.subspan(0x28, 60);
    const std::uint16_t entries = Le16(root, 2);
    const std::uint16_t depth = Le16(root, 6);
    if (Le16(root, 0) != 0xF30A || Le16(root, 4) != 4 || entries > 4 || depth > 5) {
        return false;
    }
    for (std::uint16_t e = 0; e < entries; ++e) {
        const ByteSpan entry = root.subspan(12 + 12u * e, 12);
        const std::uint64_t block = depth == 0
                                        ? std::uint64_t{Le16(entry, 6)} << 32 | Le32(entry, 8)
                                        : std::uint64_t{Le16(entry, 8)} << 32 | Le32(entry, 4);
        if (block < sb.firstDataBlock || block >= sb.blocksCount) {
            return false;
        }
    }
    return true;
}

// A folder block of entries with metadata_csum ends in a tail: an entry of inode 0, 12 bytes
// long, of type 0xDE, then the CRC-32C of the block before it.
bool Ext4LeafBlockHolds(ByteSpan bytes, std::uint32_t seed) {
    const std::size_t tail = bytes.size() - 12;
    return Le32(bytes, tail) == 0 && Le16(bytes, tail + 4) == 12 &&
           Le16(bytes, tail + 6) == 0xDE00 &&
           Crc32cUpdate(seed, bytes.first(tail)) == Le32(bytes, tail + 8);
}

// Where the count and limit of an indexed folder's index block lie, when `bytes` is one: its
// root (the folder's first block: "." and ".." with the index's header after them) or an
// inner node (an empty entry as long as the block). Nothing for a block of entries.
std::optional<std::size_t> Ext4IndexCounts(ByteSpan bytes, bool first) {
    const std::size_t size = bytes.size();
    const auto length = [&](std::size_t at) -> std::size_t {
        const std::uint16_t stored = Le16(bytes, at + 4);
        return size == 65536 && (stored == 0 || stored == 65535) ? 65536 : stored;
    };
    if (first) {
        // "." (12 bytes), ".." to the block's end, then the root's header: 4 bytes of zeros,
        // the hash, its own length (8), the levels below and flags.
        if (length(0) == 12 && length(12) == size - 12 && Le32(bytes, 24) == 0 &&
            Le8(bytes, 29) == 8) {
            return 24 + 8;
        }
        return std::nullopt;
    }
    if (Le32(bytes, 0) == 0 && length(0) == size && Le8(bytes, 6) == 0) {
        return 8;
    }
    return std::nullopt;
}

// An index block with metadata_csum: after its `limit` entries of 8 bytes, a tail of 4
// reserved bytes and the CRC-32C of the block up to its last entry in use, the reserved bytes
// and the checksum's own place as zeros. Whatever lies past the tail (a block of entries that
// grew into an index keeps its old bytes there) is no part of it.
bool Ext4IndexBlockHolds(ByteSpan bytes, std::size_t counts, std::uint32_t seed) {
    const std::size_t limit = Le16(bytes, counts);
    const std::size_t count = Le16(bytes, counts + 2);
    const std::size_t tail = counts + limit * 8;
    if (count == 0 || count > limit || tail + 8 > bytes.size()) {
        return false;
    }
    std::uint32_t crc = Crc32cUpdate(seed, bytes.first(counts + count * 8));
    crc = Crc32cUpdate(crc, bytes.subspan(tail, 4));
    const std::uint8_t zeros[4] = {};
    crc = Crc32cUpdate(crc, ByteSpan(zeros, sizeof(zeros)));
    return crc == Le32(bytes, tail + 4);
}

// Checks the blocks of a folder whose extents stand in its inode: each a well-formed chain
// of entries naming inodes of the filesystem, its first naming the folder itself as ".", and
// with metadata_csum each block's CRC-32C: a block of entries by its tail, the root and inner
// nodes of a hash-indexed folder by the tail after their index entries.
void CheckExt4Folder(Checker& c, const Ext4Superblock& sb, const Ext4Inode& folder) {
    const ByteSpan inode = folder.bytes;
    const ByteSpan root = inode.subspan(0x28, 60);
    if (Le16(root, 0) != 0xF30A || Le16(root, 6) != 0) {
        return; // a deeper tree is not read
    }
    const std::uint64_t bs = sb.blockSize;
    const bool indexed = (Le32(inode, 0x20) & kIndexFlag) != 0;
    std::uint32_t seed = 0;
    if (sb.MetadataChecksums()) {
        seed = Crc32cUpdate(sb.checksumSeed, Le32Bytes(static_cast<std::uint32_t>(folder.number)));
        seed = Crc32cUpdate(seed, Le32Bytes(Le32(inode, 0x64)));
    }
    const std::uint16_t entries = std::min<std::uint16_t>(Le16(root, 2), 4);
    for (std::uint16_t e = 0; e < entries; ++e) {
        const ByteSpan extent = root.subspan(12 + 12u * e, 12);
        const std::uint32_t logical = Le32(extent, 0);
        const std::uint16_t length = Le16(extent, 4);
        if (length > 32768) {
            continue; // allocated, never written
        }
        const std::uint64_t start = std::uint64_t{Le16(extent, 6)} << 32 | Le32(extent, 8);
        for (std::uint64_t b = 0; b < std::min<std::uint64_t>(length, kMostFolderBlocks); ++b) {
            const std::uint64_t at = (start + b) * bs;
            const auto block = c.Read(at, bs);
            if (!block) {
                return;
            }
            const ByteSpan bytes = *block;
            bool held = true;
            std::size_t offset = 0;
            while (held && offset < bytes.size()) {
                const std::uint32_t number = Le32(bytes, offset);
                // 64 KiB blocks write a whole block's length as 65,535 or 0.
                std::uint32_t recordLength = Le16(bytes, offset + 4);
                if (bs == 65536 && (recordLength == 0 || recordLength == 65535)) {
                    recordLength = 65536;
                }
                const std::uint8_t nameLength = Le8(bytes, offset + 6);
                held = recordLength >= 12 && recordLength % 4 == 0 &&
                       recordLength <= bytes.size() - offset && 8u + nameLength <= recordLength &&
                       number <= sb.inodesCount;
                if (held && logical == 0 && b == 0 && offset == 0) {
                    held = number == folder.number && nameLength == 1 && bytes[offset + 8] == '.';
                }
                offset += recordLength;
            }
            if (held && sb.MetadataChecksums()) {
                const std::optional<std::size_t> counts =
                    indexed ? Ext4IndexCounts(bytes, logical + b == 0) : std::nullopt;
                held = counts ? Ext4IndexBlockHolds(bytes, *counts, seed)
                              : Ext4LeafBlockHolds(bytes, seed);
            }
            c.Check(held, [&] {
                return "ext4 block " + std::to_string(logical + b) + " of folder " +
                       std::to_string(folder.number) + At(at);
            });
        }
    }
}

std::uint32_t Be32(ByteSpan bytes, std::size_t at) {
    const std::uint32_t le = Le32(bytes, at);
    return (le >> 24) | ((le >> 8) & 0xFF00u) | ((le << 8) & 0xFF0000u) | (le << 24);
}

// The journal's superblock in its first block: its magic, a superblock's type, the
// filesystem's block size and a length no longer than the journal's file.
void CheckExt4Journal(Checker& c, const Ext4Superblock& sb, ByteSpan inode) {
    const ByteSpan root = inode.subspan(0x28, 60);
    if ((Le32(inode, 0x20) & kExtentsFlag) == 0 || Le16(root, 0) != 0xF30A || Le16(root, 6) != 0 ||
        Le16(root, 2) == 0 || Le32(root, 12) != 0) {
        return;
    }
    const std::uint64_t at =
        (std::uint64_t{Le16(root, 12 + 6)} << 32 | Le32(root, 12 + 8)) * sb.blockSize;
    const auto block = c.Read(at, 1024);
    if (!block) {
        return;
    }
    const std::uint64_t fileBlocks =
        (std::uint64_t{Le32(inode, 0x6C)} << 32 | Le32(inode, 0x04)) / sb.blockSize;
    const std::uint32_t type = Be32(*block, 4);
    const bool held = Be32(*block, 0) == 0xC03B3998u && (type == 3 || type == 4) &&
                      Be32(*block, 12) == sb.blockSize && Be32(*block, 16) <= fileBlocks;
    c.Check(held, [&] { return "ext4 journal superblock" + At(at); });
}

// Notes where a file's last byte lies when its inode holds its extents itself. Files whose
// tail the disk need not hold as zeros are left out: inline, encrypted (padded ciphertext),
// verity, and an end in an unwritten extent (it reads as zeros whatever the disk holds).
void NoteExt4FileTail(Checker& c, const Ext4Superblock& sb, ByteSpan inode) {
    constexpr std::uint32_t kEncrypted = 0x800;
    constexpr std::uint32_t kVerity = 0x100000;
    constexpr std::uint32_t kInline = 0x10000000;
    const std::uint32_t flags = Le32(inode, 0x20);
    const std::uint64_t size = std::uint64_t{Le32(inode, 0x6C)} << 32 | Le32(inode, 0x04);
    if ((flags & kExtentsFlag) == 0 || (flags & (kEncrypted | kVerity | kInline)) != 0 ||
        size == 0 || size % 512 == 0) {
        return;
    }
    const ByteSpan root = inode.subspan(0x28, 60);
    const std::uint16_t entries = Le16(root, 2);
    if (Le16(root, 0) != 0xF30A || Le16(root, 6) != 0 || entries > 4) {
        return;
    }
    const std::uint64_t bs = sb.blockSize;
    const std::uint64_t last = (size - 1) / bs;
    for (std::uint16_t e = 0; e < entries; ++e) {
        const ByteSpan entry = root.subspan(12 + 12u * e, 12);
        const std::uint64_t first = Le32(entry, 0);
        const std::uint64_t length = Le16(entry, 4);
        if (last < first || last >= first + (length > 32768 ? length - 32768 : length)) {
            continue;
        }
        const std::uint64_t block =
            (std::uint64_t{Le16(entry, 6)} << 32 | Le32(entry, 8)) + (last - first);
        if (length <= 32768 && block < sb.blocksCount) {
            c.NoteFileTail(block * bs + (size - 1) % bs + 1);
        }
        return;
    }
}

void ProveExt4(Checker& c, ByteSpan raw, const Ext4Superblock& sb) {
    c.Check(true, [] { return std::string(); }); // the primary superblock, parsed above
    const std::uint64_t bs = sb.blockSize;
    const std::uint64_t groups = sb.GroupCount();
    const std::size_t descSize = sb.descriptorSize;
    const bool groupChecksums = sb.MetadataChecksums() || sb.GroupDescriptorChecksums();
    const auto tableBytes = CheckedMul(groups, descSize);
    const auto tableAt = sb.DescriptorTableOffset(0);
    if (!tableBytes || !tableAt) {
        return;
    }
    const auto table = c.Read(*tableAt, *tableBytes);
    if (!table) {
        return;
    }
    std::vector<Ext4Descriptor> descriptors;
    descriptors.reserve(static_cast<std::size_t>(groups));
    for (std::uint64_t g = 0; g < groups; ++g) {
        const ByteSpan d =
            ByteSpan(*table).subspan(static_cast<std::size_t>(g) * descSize, descSize);
        descriptors.push_back(ReadDescriptor(sb, d));
        Ext4Descriptor& desc = descriptors.back();
        desc.held =
            (!groupChecksums || Ext4DescriptorMatches(sb, d, g)) && DescriptorPlaces(sb, desc);
        c.Check(desc.held, [&] { return "ext4 group descriptor " + std::to_string(g); });
    }
    // The copies of the superblock and the descriptors in the other groups.
    // Without sparse_super every group has a copy: a spread of them is read.
    const std::vector<std::uint64_t> copies = sb.SuperblockGroups();
    for (const std::uint64_t i : Spread(copies.size(), 256)) {
        const std::uint64_t g = copies[static_cast<std::size_t>(i)];
        if (g == 0) {
            continue;
        }
        if (const auto copy = c.Read(sb.SuperblockOffset(g), 1024)) {
            const auto parsed = ParseExt4Superblock(*copy);
            const bool held = parsed && parsed->namedGroup == static_cast<std::uint16_t>(g) &&
                              parsed->uuid == sb.uuid;
            c.Check(held, [&] {
                return "ext4 superblock copy of group " + std::to_string(g) +
                       At(sb.SuperblockOffset(g));
            });
        }
        const auto copyAt = sb.DescriptorTableOffset(g);
        // Its first block is as much a witness of the copy's place as the whole table.
        const std::uint64_t copied = std::min<std::uint64_t>(groups, bs / descSize);
        const auto copy = copyAt ? c.Read(*copyAt, copied * descSize) : std::nullopt;
        if (!copy) {
            continue;
        }
        for (std::uint64_t k = 0; k < copied; ++k) {
            const ByteSpan d =
                ByteSpan(*copy).subspan(static_cast<std::size_t>(k) * descSize, descSize);
            const Ext4Descriptor desc = ReadDescriptor(sb, d);
            const Ext4Descriptor& primary = descriptors[static_cast<std::size_t>(k)];
            const bool held = (!groupChecksums || Ext4DescriptorMatches(sb, d, k)) &&
                              desc.blockBitmap == primary.blockBitmap &&
                              desc.inodeBitmap == primary.inodeBitmap &&
                              desc.inodeTable == primary.inodeTable;
            c.Check(held, [&] {
                return "ext4 descriptor " + std::to_string(k) + " in the copy of group " +
                       std::to_string(g);
            });
        }
    }
    // The bitmaps, by the checksums their descriptors hold, of groups spread over the
    // filesystem.
    const bool bigalloc = (sb.featureRoCompat & 0x200u) != 0;
    if (sb.MetadataChecksums()) {
        const bool wide = sb.descriptorSize >= 64;
        const std::uint32_t mask = wide ? 0xFFFFFFFFu : 0xFFFFu;
        for (const std::uint64_t g : Spread(groups, 256)) {
            const Ext4Descriptor& desc = descriptors[static_cast<std::size_t>(g)];
            if (!desc.held) {
                continue; // what it names is not checked: it failed already
            }
            if ((desc.flags & kBlockUninit) == 0 && !bigalloc) {
                if (const auto bitmap = c.Read(desc.blockBitmap * bs, sb.blocksPerGroup / 8)) {
                    const bool held =
                        (Crc32cUpdate(sb.checksumSeed, *bitmap) & mask) == desc.blockBitmapChecksum;
                    c.Check(held,
                            [&] { return "ext4 block bitmap of group " + std::to_string(g); });
                }
            }
            if ((desc.flags & kInodeUninit) == 0) {
                if (const auto bitmap = c.Read(desc.inodeBitmap * bs, sb.inodesPerGroup / 8)) {
                    const bool held =
                        (Crc32cUpdate(sb.checksumSeed, *bitmap) & mask) == desc.inodeBitmapChecksum;
                    c.Check(held,
                            [&] { return "ext4 inode bitmap of group " + std::to_string(g); });
                }
            }
        }
    }
    // The inode tables: every slot that holds an inode carries its own number (with
    // metadata_csum) or, without, every in-use inode has a tree root that can be.
    const Ext4InodeNumbers numbers(sb);
    const std::uint64_t inodeSize = sb.inodeSize;
    // A few at a time, each checked before the next are read.
    const std::uint64_t perChunk = std::max<std::uint64_t>(1, c.Piece() / inodeSize);
    std::vector<Ext4Inode> folders;
    const std::uint64_t journalInode = (sb.featureCompat & 0x4u) != 0 ? Le32(raw, 0xE0) : 0;
    Bytes journal;
    // Of many groups a spread is read, each group's part of the budget kept for it, half of it
    // left for the folders.
    const std::vector<std::uint64_t> tables = Spread(groups, 1024);
    for (std::size_t t = 0; t < tables.size() && c.BudgetLeft(); ++t) {
        const std::uint64_t g = tables[t];
        const Ext4Descriptor& desc = descriptors[static_cast<std::size_t>(g)];
        if (!desc.held || (groupChecksums && (desc.flags & kInodeUninit) != 0)) {
            continue;
        }
        // Slots past the last one ever used may hold anything, when the group says how many.
        const std::uint32_t unused = groupChecksums ? desc.itableUnused : 0;
        const std::uint64_t share = std::max<std::uint64_t>(
            kChunk / 16, c.Remaining() / 2 / (tables.size() - t) / inodeSize * inodeSize);
        const std::uint64_t used = std::min<std::uint64_t>(
            unused <= sb.inodesPerGroup ? sb.inodesPerGroup - unused : 0, share / inodeSize);
        for (std::uint64_t first = 0; first < used; first += perChunk) {
            const std::uint64_t count = std::min(perChunk, used - first);
            const std::uint64_t at = desc.inodeTable * bs + first * inodeSize;
            const auto slots = c.Read(at, count * inodeSize);
            if (!slots) {
                break;
            }
            for (std::uint64_t i = 0; i < count; ++i) {
                const ByteSpan inode = ByteSpan(*slots).subspan(
                    static_cast<std::size_t>(i * inodeSize), static_cast<std::size_t>(inodeSize));
                const std::uint64_t number = g * sb.inodesPerGroup + first + i + 1;
                const std::uint64_t place = at + i * inodeSize;
                // A slot once used keeps a file type, or none when it was cleared.
                const std::uint16_t type = Le16(inode, 0x00) >> 12;
                if (type != 0 && type != 0x1 && type != 0x2 && type != 0x4 && type != 0x6 &&
                    type != 0x8 && type != 0xA && type != 0xC) {
                    c.Check(false, [&] {
                        return "ext4 inode slot " + std::to_string(number) + At(place) +
                               " holds no inode";
                    });
                    continue;
                }
                bool held = true;
                if (numbers.Usable()) {
                    if (!LooksLikeInode(inode, inodeSize)) {
                        continue;
                    }
                    const auto found = numbers.NumberOf(inode);
                    held = found && *found == number;
                    c.Check(held, [&] {
                        return "ext4 inode slot " + std::to_string(number) + At(place) +
                               (found ? " holds inode " + std::to_string(*found) : std::string());
                    });
                } else if (InUse(inode) && (Le32(inode, 0x20) & kExtentsFlag) != 0) {
                    held = ExtentRootHolds(sb, inode);
                    c.Check(held, [&] {
                        return "ext4 extents of inode " + std::to_string(number) + At(place);
                    });
                } else {
                    continue;
                }
                if (held && number == journalInode && InUse(inode)) {
                    journal.assign(inode.begin(), inode.end());
                }
                if (held && InUse(inode) && (Le16(inode, 0) & 0xF000) == 0x8000) {
                    NoteExt4FileTail(c, sb, inode);
                }
                if (held && InUse(inode) && (Le16(inode, 0) & 0xF000) == 0x4000 &&
                    (Le32(inode, 0x20) & kExtentsFlag) != 0 && folders.size() < kMostFolders) {
                    folders.push_back({number, Bytes(inode.begin(), inode.end())});
                }
            }
        }
    }
    if (!journal.empty()) {
        CheckExt4Journal(c, sb, journal);
    }
    for (const Ext4Inode& folder : folders) {
        if (!c.BudgetLeft()) {
            break;
        }
        CheckExt4Folder(c, sb, folder);
    }
}

// ---- NTFS ----------------------------------------------------------------------------------

// Returns the runs of the unnamed $DATA of a fixed-up record and the data's size.
std::optional<NtfsRuns> DataRuns(ByteSpan record) {
    const auto data = FindNtfsAttribute(record, 0x80, true, false);
    return data ? NtfsAttributeRuns(record, *data) : std::nullopt;
}

// Returns the value of a resident attribute that begins at `at`, or nothing when it does not
// lie within the record.
std::optional<ByteSpan> ResidentValue(ByteSpan record, std::size_t at) {
    const std::uint32_t length = Le32(record, at + 0x10);
    const std::uint16_t offset = Le16(record, at + 0x14);
    if (offset > Le32(record, at + 4) || length > Le32(record, at + 4) - offset) {
        return std::nullopt;
    }
    return record.subspan(at + offset, length);
}

// Reads `length` bytes of a file from `fileOffset` by its runs; nothing past them, in a sparse
// run, or past what 64 bits count.
std::optional<Bytes> ReadByRuns(Checker& c, const std::vector<MftExtent>& runs,
                                std::uint64_t cluster, std::uint64_t fileOffset,
                                std::uint64_t length) {
    Bytes bytes;
    while (length > 0) {
        const std::uint64_t vcn = fileOffset / cluster;
        const auto run = std::find_if(runs.begin(), runs.end(), [&](const MftExtent& r) {
            return vcn >= r.firstVcn && vcn - r.firstVcn < r.clusters;
        });
        if (run == runs.end() || run->sparse) {
            return std::nullopt;
        }
        const auto runStart = CheckedMul(run->firstVcn, cluster);
        const auto runBytes = CheckedMul(run->clusters, cluster);
        const auto runAt = CheckedMul(run->lcn, cluster);
        if (!runStart || !runBytes || !runAt) {
            return std::nullopt;
        }
        const std::uint64_t inRun = fileOffset - *runStart;
        const std::uint64_t piece = std::min(length, *runBytes - inRun);
        const auto at = CheckedAdd(*runAt, inRun);
        const auto read = at ? c.Read(*at, piece) : std::nullopt;
        if (!read) {
            return std::nullopt;
        }
        bytes.insert(bytes.end(), read->begin(), read->end());
        fileOffset += piece;
        length -= piece;
    }
    return bytes;
}

// Reads the MFT record `number` of a system file and returns its data's runs and size.
std::optional<NtfsRuns> SystemFile(Checker& c, const NtfsBootSector& boot,
                                   const std::vector<MftExtent>& mftRuns, std::uint32_t number) {
    const auto place = MftRecordOffset(boot, mftRuns, number);
    const auto bytes = place ? c.Read(*place, boot.recordSize) : std::nullopt;
    const auto record = bytes ? ParseMftRecord(*bytes, boot.recordSize) : std::nullopt;
    if (!record || record->number != number) {
        return std::nullopt; // the record's own check tells
    }
    auto data = DataRuns(NtfsFixedUp(*bytes));
    if (!data || data->runs.empty()) {
        return std::nullopt;
    }
    return data;
}

constexpr std::uint64_t kPage = 4096;

// $UpCase maps most characters to themselves: every 2,048 of them, over half do.
void CheckUpcase(Checker& c, const NtfsBootSector& boot, const std::vector<MftExtent>& mftRuns) {
    const auto file = SystemFile(c, boot, mftRuns, 10);
    if (!file || file->dataSize != 65536 * 2) {
        return;
    }
    for (std::uint64_t page = 0; page * kPage < file->dataSize; ++page) {
        const auto bytes = ReadByRuns(c, file->runs, boot.ClusterSize(), page * kPage, kPage);
        if (!bytes) {
            return;
        }
        std::size_t same = 0;
        for (std::size_t i = 0; i < kPage / 2; ++i) {
            same += Le16(*bytes, 2 * i) == page * kPage / 2 + i ? 1u : 0u;
        }
        c.Check(same * 2 > kPage / 2, [&] { return "NTFS $UpCase page " + std::to_string(page); });
    }
}

// $LogFile's pages are restart or record pages with their update sequence, or never written
// (all 0xFF); up to 1,024 of them spread over the file are read.
void CheckLogFile(Checker& c, const NtfsBootSector& boot, const std::vector<MftExtent>& mftRuns) {
    const auto file = SystemFile(c, boot, mftRuns, 2);
    if (!file) {
        return;
    }
    const std::uint64_t pages = file->dataSize / kPage;
    const std::uint64_t step = std::max<std::uint64_t>(1, pages / 1024);
    for (std::uint64_t page = 0; page < pages && c.BudgetLeft(); page += step) {
        const auto bytes = ReadByRuns(c, file->runs, boot.ClusterSize(), page * kPage, kPage);
        if (!bytes) {
            return;
        }
        const bool unwritten =
            std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0xFF; });
        const bool held =
            unwritten || ((HasText(*bytes, 0, "RSTR") || HasText(*bytes, 0, "RCRD")) &&
                          NtfsUpdateSequenceHolds(*bytes));
        c.Check(held, [&] { return "NTFS $LogFile page " + std::to_string(page); });
    }
}

// A folder's index ($I30): where its index blocks lie, their size, and which are in use.
struct FolderIndex {
    std::uint64_t record = 0;
    std::vector<MftExtent> runs;
    std::uint64_t size = 0;
    std::uint32_t blockSize = 0;
    std::optional<Bytes> inUse; ///< the index's bitmap, one bit a block; none: not read
};

// Returns the index of a fixed-up record's folder; nothing for a file, or a folder whose
// index fits in its record.
std::optional<FolderIndex> FolderIndexOf(ByteSpan record, std::uint64_t number) {
    constexpr std::uint32_t kIndexRoot = 0x90;
    constexpr std::uint32_t kIndexAllocation = 0xA0;
    constexpr std::uint32_t kBitmap = 0xB0;
    const auto root = FindNtfsAttribute(record, kIndexRoot, false, true);
    const auto allocation = FindNtfsAttribute(record, kIndexAllocation, true, true);
    const auto rootValue = root ? ResidentValue(record, *root) : std::nullopt;
    if (!allocation || !rootValue || rootValue->size() < 16) {
        return std::nullopt;
    }
    FolderIndex index;
    index.record = number;
    const auto runs = NtfsAttributeRuns(record, *allocation);
    if (!runs) {
        return std::nullopt;
    }
    index.runs = runs->runs;
    index.size = runs->dataSize;
    index.blockSize = Le32(*rootValue, 8);
    if (index.runs.empty() || index.blockSize < 512 || index.blockSize > 65536 ||
        (index.blockSize & (index.blockSize - 1)) != 0) {
        return std::nullopt;
    }
    if (const auto bitmap = FindNtfsAttribute(record, kBitmap, false, true)) {
        if (const auto value = ResidentValue(record, *bitmap)) {
            index.inUse = Bytes(value->begin(), value->end());
        }
    }
    return index;
}

// Each index block in use is an "INDX" record with its update sequence that names its own
// place in the index (in clusters, or in 512 bytes when a block is smaller than a cluster).
void CheckIndexes(Checker& c, const NtfsBootSector& boot, const std::vector<FolderIndex>& indexes) {
    const std::uint64_t cluster = boot.ClusterSize();
    for (const FolderIndex& index : indexes) {
        const std::uint64_t unit = index.blockSize >= cluster ? cluster : 512;
        for (std::uint64_t n = 0; (n + 1) * index.blockSize <= index.size && c.BudgetLeft(); ++n) {
            if (index.inUse &&
                (n / 8 >= index.inUse->size() ||
                 ((*index.inUse)[static_cast<std::size_t>(n / 8)] >> (n % 8) & 1u) == 0)) {
                continue;
            }
            const auto block =
                ReadByRuns(c, index.runs, cluster, n * index.blockSize, index.blockSize);
            if (!block) {
                break;
            }
            const bool held = HasText(*block, 0, "INDX") && NtfsUpdateSequenceHolds(*block) &&
                              Le64(*block, 0x10) == n * index.blockSize / unit;
            c.Check(held, [&] {
                return "NTFS index block " + std::to_string(n) + " of record " +
                       std::to_string(index.record);
            });
        }
    }
}

std::vector<FolderIndex> CheckMftRecords(Checker& c, const NtfsBootSector& boot, ByteSpan first,
                                         const std::vector<MftExtent>& runs);

void ProveNtfs(Checker& c, ByteSpan bootBytes, const NtfsBootSector& boot) {
    c.Check(true, [] { return std::string(); });
    const std::uint64_t bps = boot.bytesPerSector;
    const std::uint64_t cluster = boot.ClusterSize();
    const std::uint32_t rs = boot.recordSize;
    if (const auto copy = c.Read(boot.CopyOffset(), bps)) {
        const bool held = std::equal(copy->begin(), copy->end(), bootBytes.begin());
        c.Check(held, [&] { return "NTFS boot sector copy" + At(boot.CopyOffset()); });
    }
    const std::uint64_t mftAt = boot.mftCluster * cluster;
    const auto first = c.Read(mftAt, rs);
    if (!first) {
        return;
    }
    const auto record0 = ParseMftRecord(*first, rs);
    const bool mftHeld = record0 && record0->number == 0 && !record0->runs.empty() &&
                         record0->runs.front().lcn == boot.mftCluster;
    c.Check(mftHeld, [&] { return "NTFS $MFT record" + At(mftAt); });
    if (!mftHeld) {
        return;
    }
    const std::vector<MftExtent>& runs = record0->runs;
    // $MFTMirr: the first four records as they stand in the MFT.
    for (std::uint64_t n = 0; n < 4; ++n) {
        const auto place = MftRecordOffset(boot, runs, n);
        const std::uint64_t mirrorAt = boot.mftMirrorCluster * cluster + n * rs;
        const auto original = place ? c.Read(*place, rs) : std::nullopt;
        const auto mirror = original ? c.Read(mirrorAt, rs) : std::nullopt;
        if (mirror) {
            c.Check(*mirror == *original,
                    [&] { return "NTFS $MFTMirr record " + std::to_string(n) + At(mirrorAt); });
        }
    }
    CheckUpcase(c, boot, runs);
    CheckLogFile(c, boot, runs);
    CheckIndexes(c, boot, CheckMftRecords(c, boot, *first, runs));
}

// Every formatted record carries its own number. Returns the folders' indexes that the
// records that hold name, for CheckIndexes.
std::vector<FolderIndex> CheckMftRecords(Checker& c, const NtfsBootSector& boot, ByteSpan first,
                                         const std::vector<MftExtent>& runs) {
    std::vector<FolderIndex> indexes;
    const std::uint64_t cluster = boot.ClusterSize();
    const std::uint32_t rs = boot.recordSize;
    const Bytes fixed = NtfsFixedUp(first);
    const auto data = FindNtfsAttribute(fixed, 0x80, true, false);
    const std::uint64_t formatted =
        (data ? Le64(fixed, *data + 0x38) : std::uint64_t{rs} * 16) / rs;
    for (const MftExtent& run : runs) {
        // Runs decode to clusters below 2^63; in bytes they must fit 64 bits, and the volume.
        const auto start = CheckedMul(run.firstVcn, cluster);
        const auto past = CheckedMul(run.firstVcn + run.clusters, cluster);
        if (!start || !past || !CheckedMul(run.lcn + run.clusters, cluster)) {
            break;
        }
        const std::uint64_t runStart = *start;
        const std::uint64_t runEnd = *past;
        std::uint64_t n = (runStart + rs - 1) / rs;
        const std::uint64_t end = std::min(runEnd / rs, formatted);
        while (n < end && c.BudgetLeft()) {
            const std::uint64_t count =
                std::min<std::uint64_t>(end - n, std::max<std::uint64_t>(1, kChunk / rs));
            const std::uint64_t at = run.lcn * cluster + (n * rs - runStart);
            const auto records = c.Read(at, count * rs);
            if (!records) {
                return indexes;
            }
            for (std::uint64_t i = 0; i < count; ++i) {
                const ByteSpan bytes =
                    ByteSpan(*records).subspan(static_cast<std::size_t>(i * rs), rs);
                if (AllZero(bytes)) {
                    continue;
                }
                const std::uint64_t number = n + i;
                const auto record = ParseMftRecord(bytes, rs);
                // mkntfs formats the reserved records 16 to 23 as number 0, not in use.
                const bool held =
                    record && (record->number == number || (record->number == 0 && !record->inUse &&
                                                            number >= 16 && number <= 23));
                c.Check(held, [&] {
                    return "NTFS MFT record " + std::to_string(number) + At(at + i * rs);
                });
                if (held && record->inUse && indexes.size() < kMostFolders) {
                    if (auto index = FolderIndexOf(NtfsFixedUp(bytes), number)) {
                        indexes.push_back(std::move(*index));
                    }
                }
            }
            n += count;
        }
    }
    return indexes;
}

// ---- FAT32 ---------------------------------------------------------------------------------

constexpr std::uint32_t kFatMask = 0x0FFFFFFF;
constexpr std::uint32_t kEndOfChain = 0x0FFFFFF8;

class Fat32Prover {
public:
    Fat32Prover(Checker& c, ByteSpan bootBytes, const Fat32BootSector& boot)
        : c_(c), bootBytes_(bootBytes), boot_(boot), clusters_(boot.Clusters()) {}

    void Run() {
        c_.Check(true, [] { return std::string(); });
        const std::uint64_t bps = boot_.bytesPerSector;
        if (boot_.backupBootSector != 0) {
            const std::uint64_t at = boot_.backupBootSector * bps;
            if (const auto copy = c_.Read(at, bps)) {
                c_.Check(std::equal(copy->begin(), copy->end(), bootBytes_.begin()),
                         [&] { return "FAT32 backup boot sector" + At(at); });
            }
        }
        if (boot_.fsInfoSector != 0) {
            std::vector<std::uint64_t> places{boot_.fsInfoSector};
            if (boot_.backupBootSector != 0) {
                places.push_back(std::uint64_t{boot_.backupBootSector} + boot_.fsInfoSector);
            }
            for (const std::uint64_t sector : places) {
                if (const auto info = c_.Read(sector * bps, bps)) {
                    c_.Check(IsFat32FsInfo(*info),
                             [&] { return "FAT32 FSInfo sector" + At(sector * bps); });
                }
            }
        }
        CheckFats();
        WalkFolders();
    }

private:
    enum class Chain { Ends, Broken, Unknown };

    std::uint64_t ClusterOffset(std::uint64_t cluster) const {
        return (std::uint64_t{boot_.reservedSectors} +
                std::uint64_t{boot_.fatCount} * boot_.fatSectors) *
                   boot_.bytesPerSector +
               (cluster - 2) * ClusterBytes();
    }
    std::uint64_t ClusterBytes() const {
        return std::uint64_t{boot_.sectorsPerCluster} * boot_.bytesPerSector;
    }
    bool IsCluster(std::uint64_t value) const { return value >= 2 && value < clusters_ + 2; }

    void CheckFats() {
        const std::uint64_t step = c_.Piece();
        const std::uint64_t fatBytes = std::uint64_t{boot_.fatSectors} * boot_.bytesPerSector;
        const std::uint16_t extFlags = Le16(bootBytes_, 0x28);
        const bool mirrored = (extFlags & 0x80u) == 0;
        const std::uint32_t active = mirrored ? 0 : extFlags & 0x0Fu;
        if (active >= boot_.fatCount) {
            return;
        }
        const std::uint64_t fatAt = boot_.FatOffset(active);
        // The whole active FAT, or of a large one the part that a third of the budget allows,
        // as much of each other copy, and the rest for the folders.
        // Piece by piece, each checked as soon as it is read: every entry of a cluster is free,
        // the next cluster, bad or an end of chain.
        const std::uint64_t fatRead = std::min(fatBytes, c_.Remaining() / 3);
        for (std::uint64_t piece = 0; piece * step < fatRead; ++piece) {
            const std::uint64_t length = std::min(step, fatRead - piece * step);
            const auto bytes = c_.Read(fatAt + piece * step, length);
            if (!bytes) {
                break;
            }
            fat_.insert(fat_.end(), bytes->begin(), bytes->end());
            if (piece == 0) {
                if (fat_.size() < 512) {
                    return;
                }
                const auto media = Fat32FatStartMedia(fat_);
                c_.Check(media && *media == boot_.media,
                         [&] { return "FAT32 FAT start" + At(fatAt); });
            }
            const std::uint64_t entries = std::min<std::uint64_t>(fat_.size() / 4, clusters_ + 2);
            const std::uint64_t from = std::max<std::uint64_t>(2, piece * step / 4);
            const std::uint64_t to = std::min(entries, (piece + 1) * step / 4);
            if (from >= to) {
                continue;
            }
            bool held = true;
            for (std::uint64_t e = from; e < to && held; ++e) {
                const std::uint32_t value = Entry(e);
                held = value == 0 || IsCluster(value) || value >= 0x0FFFFFF7;
            }
            c_.Check(held, [&] { return "FAT32 FAT entries" + At(fatAt + piece * step); });
        }
        if (fat_.size() < 512) {
            return;
        }
        if (!mirrored) {
            return;
        }
        // The other copies equal the first, piece by piece.
        const std::uint64_t compared = std::min<std::uint64_t>(
            fat_.size(), c_.Remaining() / 2 / std::max<std::uint64_t>(1, boot_.fatCount - 1));
        for (std::uint32_t copy = 1; copy < boot_.fatCount; ++copy) {
            for (std::uint64_t done = 0; done < compared;) {
                const std::uint64_t length = std::min<std::uint64_t>(step, compared - done);
                const auto other = c_.Read(boot_.FatOffset(copy) + done, length);
                if (!other) {
                    break;
                }
                for (std::uint64_t p = 0; p < length; p += step) {
                    const std::uint64_t n = std::min(step, length - p);
                    const bool held =
                        std::equal(other->begin() + static_cast<std::ptrdiff_t>(p),
                                   other->begin() + static_cast<std::ptrdiff_t>(p + n),
                                   fat_.begin() + static_cast<std::ptrdiff_t>(done + p));
                    c_.Check(held, [&] {
                        return "FAT32 FAT copy " + std::to_string(copy) +
                               At(boot_.FatOffset(copy) + done + p);
                    });
                }
                done += length;
            }
        }
    }

    std::uint32_t Entry(std::uint64_t cluster) const {
        return Le32(fat_, static_cast<std::size_t>(cluster * 4)) & kFatMask;
    }

    // Follows a chain from `first`: how it ends, and its clusters.
    Chain Follow(std::uint64_t first, std::vector<std::uint32_t>& chain) const {
        chain.clear();
        std::uint64_t cluster = first;
        while (chain.size() <= clusters_) {
            if (!IsCluster(cluster)) {
                return Chain::Broken;
            }
            if ((cluster + 1) * 4 > fat_.size()) {
                return Chain::Unknown;
            }
            chain.push_back(static_cast<std::uint32_t>(cluster));
            const std::uint32_t next = Entry(cluster);
            if (next >= kEndOfChain) {
                return Chain::Ends;
            }
            cluster = next;
        }
        return Chain::Broken; // a loop
    }

    static bool ShortNameHeld(ByteSpan entry) {
        static constexpr std::string_view kInvalid = "\"*+,./:;<=>?[\\]|";
        if (entry[0] == ' ') {
            return false;
        }
        for (std::size_t i = 0; i < 11; ++i) {
            const std::uint8_t b = entry[i];
            if ((b < 0x20 && !(i == 0 && b == 0x05)) ||
                kInvalid.find(static_cast<char>(b)) != std::string_view::npos) {
                return false;
            }
        }
        return true;
    }

    // Checks one short entry of the folder at `self` (0: the root) whose parent is at
    // `parent`; queues the folders it names.
    bool EntryHeld(ByteSpan entry, std::uint64_t self, std::uint64_t parent) {
        const std::uint8_t attributes = entry[11];
        const std::uint64_t cluster = std::uint64_t{Le16(entry, 0x14)} << 16 | Le16(entry, 0x1A);
        const std::uint32_t size = Le32(entry, 0x1C);
        if ((attributes & 0xC0u) != 0) {
            return false;
        }
        if ((attributes & 0x18u) == 0x08u) {
            return cluster == 0; // the volume's label
        }
        const bool isFolder = (attributes & 0x10u) != 0;
        if (isFolder && HasText(entry, 0, ".          ")) {
            return self != 0 && cluster == self;
        }
        if (isFolder && HasText(entry, 0, "..         ")) {
            return self != 0 &&
                   (cluster == parent || (cluster == 0 && parent == boot_.rootCluster));
        }
        if (!ShortNameHeld(entry)) {
            return false;
        }
        if (!isFolder && size == 0) {
            return cluster == 0 || IsCluster(cluster);
        }
        std::vector<std::uint32_t> chain;
        switch (Follow(cluster, chain)) {
        case Chain::Broken:
            return false;
        case Chain::Unknown:
            return IsCluster(cluster);
        case Chain::Ends:
            break;
        }
        if (isFolder) {
            if (seen_.insert(cluster).second) {
                folders_.push_back({cluster, self == 0 ? boot_.rootCluster : self});
            }
            return true;
        }
        const bool held = chain.size() == (size + ClusterBytes() - 1) / ClusterBytes();
        if (held) {
            c_.NoteFileTail(ClusterOffset(chain.back()) + (size - 1) % ClusterBytes() + 1);
        }
        return held;
    }

    void WalkFolders() {
        if (fat_.empty()) {
            return;
        }
        constexpr std::size_t kMostFatFolders = 4096;
        folders_.push_back({boot_.rootCluster, 0});
        seen_.insert(boot_.rootCluster);
        for (std::size_t walked = 0; !folders_.empty() && walked < kMostFatFolders; ++walked) {
            const auto [first, parent] = folders_.front();
            folders_.pop_front();
            const bool isRoot = first == boot_.rootCluster;
            std::vector<std::uint32_t> chain;
            const Chain ends = Follow(first, chain);
            if (isRoot) {
                c_.Check(ends != Chain::Broken,
                         [&] { return std::string("FAT32 root folder chain"); });
            }
            if (ends != Chain::Ends) {
                continue;
            }
            bool done = false;
            for (const std::uint32_t cluster : chain) {
                const auto bytes = c_.Read(ClusterOffset(cluster), ClusterBytes());
                if (!bytes || done) {
                    break;
                }
                for (std::size_t at = 0; at + 32 <= bytes->size(); at += 32) {
                    const ByteSpan entry = ByteSpan(*bytes).subspan(at, 32);
                    if (entry[0] == 0x00) {
                        done = true;
                        break;
                    }
                    if (entry[0] == 0xE5) {
                        continue;
                    }
                    const std::uint64_t place = ClusterOffset(cluster) + at;
                    if ((entry[11] & 0x3Fu) == 0x0Fu) {
                        const std::uint8_t order = entry[0];
                        const bool held = (order & 0x1Fu) >= 1 && (order & 0x1Fu) <= 20 &&
                                          (order & 0xA0u) == 0 && entry[12] == 0 &&
                                          Le16(entry, 0x1A) == 0;
                        c_.Check(held, [&] { return "FAT32 long name entry" + At(place); });
                        continue;
                    }
                    const bool held = EntryHeld(entry, isRoot ? 0 : first, parent);
                    c_.Check(held, [&] { return "FAT32 folder entry" + At(place); });
                }
            }
        }
    }

    Checker& c_;
    ByteSpan bootBytes_;
    Fat32BootSector boot_;
    std::uint64_t clusters_;
    Bytes fat_; ///< the active FAT, or its start when the budget ends before it
    std::deque<std::pair<std::uint64_t, std::uint64_t>> folders_; ///< first cluster, parent's
    std::set<std::uint64_t> seen_;
};

// ---- recognition ---------------------------------------------------------------------------

// Recognises the filesystem that begins `start` bytes into the volume and checks it; false
// when there is none. What recognition needs is read a sector or a superblock at a time.
bool ProveAt(Checker& c, std::uint64_t start, ProofReport& report) {
    c.SetBase(start);
    const auto first = c.Read(0, 512);
    if (!first) {
        return false;
    }
    if (const auto raw = c.Read(1024, 1024)) {
        if (const auto sb = ParseExt4Superblock(*raw)) {
            report.filesystem = "ext4";
            ProveExt4(c, *raw, *sb);
            return true;
        }
    }
    // The boot sector whole, when sectors are larger.
    const auto whole = [&](std::uint64_t bytesPerSector) {
        return bytesPerSector <= first->size() ? first : c.Read(0, bytesPerSector);
    };
    if (const auto boot = ParseNtfsBootSector(*first)) {
        if (const auto bytes = whole(boot->bytesPerSector)) {
            report.filesystem = "ntfs";
            ProveNtfs(c, ByteSpan(*bytes).first(boot->bytesPerSector), *boot);
            return true;
        }
    }
    if (const auto boot = ParseFat32BootSector(*first)) {
        if (const auto bytes = whole(boot->bytesPerSector)) {
            report.filesystem = "fat32";
            Fat32Prover(c, ByteSpan(*bytes).first(boot->bytesPerSector), *boot).Run();
            return true;
        }
    }
    return false;
}

} // namespace

ProofReport ProveFilesystem(const VolumeReader& read, std::uint64_t volumeSize,
                            std::uint64_t budget, ProofEnd end, FileTails tails,
                            std::uint64_t piece) {
    ProofReport report;
    Checker c(read, volumeSize, budget, end, tails, piece, report);
    if (ProveAt(c, 0, report)) {
        return report;
    }
    // The partitions that a partition table at the volume's start describes (an MBR, with
    // its extended partition's chain, or a GPT), each tried in turn.
    c.SetBase(0);
    const DiskReader disk = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        const auto bytes = c.Read(offset, into.size());
        if (bytes) {
            std::copy(bytes->begin(), bytes->end(), into.begin());
        }
        return bytes.has_value();
    };
    for (const Partition& partition : ReadPartitions(disk, volumeSize)) {
        if (partition.start != 0 && ProveAt(c, partition.start, report)) {
            report.offset = partition.start;
            return report;
        }
    }
    return report;
}
