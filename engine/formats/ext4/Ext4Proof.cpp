// ext4's proof: the group descriptors and their copies, the bitmaps, the inode tables, the
// journal's superblock and the folders, each by what it carries of itself.
#include "engine/formats/ext4/Ext4Format.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/bytes/Checksums.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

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
void CheckExt4Folder(ProofChecker& c, const Ext4Superblock& sb, const Ext4Inode& folder) {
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
void CheckExt4Journal(ProofChecker& c, const Ext4Superblock& sb, ByteSpan inode) {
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
void NoteExt4FileTail(ProofChecker& c, const Ext4Superblock& sb, ByteSpan inode) {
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

void CheckExt4(ProofChecker& c, ByteSpan raw, const Ext4Superblock& sb) {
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
            kProofChunk / 16, c.Remaining() / 2 / (tables.size() - t) / inodeSize * inodeSize);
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

} // namespace

bool ProveExt4(ProofChecker& c, ByteSpan /*first*/) {
    const auto raw = c.Read(1024, 1024);
    const auto sb = raw ? ParseExt4Superblock(*raw) : std::nullopt;
    if (!sb) {
        return false;
    }
    CheckExt4(c, *raw, *sb);
    return true;
}
