// XFS's proof: the primary superblock, the root inode and the root directory's blocks, then
// in every AG the superblock's copy, the AGF, AGI and AGFL, the roots of the free space and
// inode btrees, and the inodes that the inode btree's leaf says are in use, each by what it
// carries of itself (on version 5: its CRC, the filesystem's UUID and its own place).
#include "engine/formats/xfs/XfsFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/formats/xfs/XfsBytes.h"

namespace {

constexpr std::uint32_t kSuperblockMagic = 0x58465342; // "XFSB"
constexpr std::uint64_t kMostDirectoryBlocks = 256;
constexpr std::size_t kMostAgs = 256;
// The most leaves of an AG's inode btree read under its root.
constexpr std::size_t kMostLeaves = 64;
// Where a directory's hash index and its free index begin, in bytes of the directory.
constexpr std::uint64_t kLeafSection = std::uint64_t{32} << 30;
constexpr std::uint64_t kFreeSection = std::uint64_t{64} << 30;

// The btrees whose roots the AG headers name.
struct BtreeRoot {
    const char* name;
    std::uint32_t v4Magic;
    std::uint32_t v5Magic;
};
constexpr BtreeRoot kFreeByBlock = {"free space btree (by block)", 0x41425442, 0x41423342};
constexpr BtreeRoot kFreeByCount = {"free space btree (by count)", 0x41425443, 0x41423343};
constexpr BtreeRoot kInodes = {"inode btree", 0x49414254, 0x49414233};
constexpr BtreeRoot kFreeInodes = {"free inode btree", 0x46494254, 0x46494233};

// A btree root that held, with its bytes.
struct HeldRoot {
    XfsBtreeBlock header;
    std::vector<std::uint8_t> bytes;
};

// A copy says what the primary says of the geometry and the UUID; of the root inode, the same
// or none (a copy written before the root directory was made).
bool SameGeometry(const XfsSuperblock& copy, const XfsSuperblock& primary) {
    const XfsSuperblock& a = copy;
    const XfsSuperblock& b = primary;
    const bool root = a.rootInode == b.rootInode || a.rootInode == ~std::uint64_t{0};
    return a.blockSize == b.blockSize && a.dataBlocks == b.dataBlocks && a.uuid == b.uuid &&
           a.metaUuid == b.metaUuid && a.agBlocks == b.agBlocks && a.agCount == b.agCount &&
           a.version == b.version && a.sectorSize == b.sectorSize && a.inodeSize == b.inodeSize &&
           a.dirBlockLog == b.dirBlockLog && root;
}

class XfsProver {
public:
    XfsProver(ProofChecker& c, const XfsSuperblock& sb) : c_(c), sb_(sb) {}

    void Run() {
        c_.Check(true, [] { return std::string(); }); // the primary superblock, parsed
        CheckRootDirectory();
        std::vector<std::vector<HeldRoot>> inodeLeaves;
        const std::vector<std::uint64_t> ags = Spread(sb_.agCount, kMostAgs);
        for (const std::uint64_t ag : ags) {
            inodeLeaves.push_back(CheckAg(ag));
        }
        for (std::size_t i = 0; i < ags.size() && c_.BudgetLeft(); ++i) {
            CheckInodes(ags[i], inodeLeaves[i], ags.size() - i);
        }
    }

private:
    std::uint64_t HeaderAt(std::uint64_t ag, std::uint64_t sector) const {
        return sb_.AgOffset(ag) + sector * sb_.sectorSize;
    }

    // The AG's superblock copy, its headers and their btrees' roots; returns the inode btree's
    // leaves that held, whose inodes are checked later.
    std::vector<HeldRoot> CheckAg(std::uint64_t ag) {
        const std::string of = " of AG " + std::to_string(ag);
        if (ag != 0) {
            if (const auto copy = c_.Read(HeaderAt(ag, 0), sb_.sectorSize)) {
                const auto parsed = ParseXfsSuperblock(*copy);
                c_.Check(parsed && SameGeometry(*parsed, sb_),
                         [&] { return "XFS superblock copy" + of + At(HeaderAt(ag, 0)); });
            }
        }
        const auto agf = ReadHeader(ag, 1, XfsAgHeader::Kind::Agf, "AGF");
        const auto agi = ReadHeader(ag, 2, XfsAgHeader::Kind::Agi, "AGI");
        if (sb_.V5()) {
            ReadHeader(ag, 3, XfsAgHeader::Kind::Agfl, "AGFL");
        }
        if (agf) {
            CheckRoot(ag, kFreeByBlock, agf->roots[0], agf->levels[0]);
            CheckRoot(ag, kFreeByCount, agf->roots[1], agf->levels[1]);
        }
        std::optional<HeldRoot> inodes;
        if (agi) {
            inodes = CheckRoot(ag, kInodes, agi->roots[0], agi->levels[0]);
            if (sb_.FreeInodeBtree()) {
                CheckRoot(ag, kFreeInodes, agi->roots[1], agi->levels[1]);
            }
        }
        if (!inodes) {
            return {};
        }
        return InodeLeaves(ag, *inodes);
    }

    // The leaves of an inode btree: its root when it is one, or the children of a root one
    // level above them, each by its magic, its level and on version 5 its own place and AG.
    // A deeper tree's leaves are not read.
    std::vector<HeldRoot> InodeLeaves(std::uint64_t ag, const HeldRoot& root) {
        if (root.header.level == 0) {
            return {root};
        }
        std::vector<HeldRoot> leaves;
        if (root.header.level != 1) {
            return leaves;
        }
        // A node holds as many keys (first inodes) as pointers (AG blocks), 4 bytes each.
        const std::size_t header = root.header.headerSize;
        const std::size_t most = (sb_.blockSize - header) / 8;
        const std::size_t count = std::min<std::size_t>({root.header.records, most, kMostLeaves});
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t child = Be32(root.bytes, header + most * 4 + i * 4);
            const std::uint64_t at = sb_.AgOffset(ag) + std::uint64_t{child} * sb_.blockSize;
            const std::string name = "XFS inode btree leaf " + std::to_string(i) + " of AG " +
                                     std::to_string(ag) + At(at);
            if (child == 0 || child >= sb_.AgLength(ag)) {
                c_.Check(false, [&] { return name + " lies outside its AG"; });
                continue;
            }
            const auto bytes = c_.Read(at, sb_.blockSize);
            if (!bytes) {
                break;
            }
            const auto block = ParseXfsBtreeBlock(*bytes, sb_);
            const bool held = block && block->magic == root.header.magic && block->level == 0 &&
                              (!sb_.V5() || (block->diskAddress == XfsSuperblock::DiskAddress(at) &&
                                             block->owner == ag));
            c_.Check(held, [&] { return name; });
            if (held) {
                leaves.push_back({*block, *bytes});
            }
        }
        return leaves;
    }

    std::optional<XfsAgHeader> ReadHeader(std::uint64_t ag, std::uint64_t sector,
                                          XfsAgHeader::Kind kind, const char* name) {
        const std::uint64_t at = HeaderAt(ag, sector);
        const auto bytes = c_.Read(at, sb_.sectorSize);
        if (!bytes) {
            return std::nullopt;
        }
        auto header = ParseXfsAgHeader(*bytes, sb_);
        const bool held = header && header->kind == kind && header->ag == ag;
        c_.Check(held, [&] {
            return std::string("XFS ") + name + " of AG " + std::to_string(ag) + At(at);
        });
        return held ? header : std::nullopt;
    }

    // A btree's root: its magic, the level its header said, and on version 5 its own place
    // and its AG.
    std::optional<HeldRoot> CheckRoot(std::uint64_t ag, const BtreeRoot& tree, std::uint32_t root,
                                      std::uint32_t levels) {
        const std::uint64_t at = sb_.AgOffset(ag) + std::uint64_t{root} * sb_.blockSize;
        const auto bytes = c_.Read(at, sb_.blockSize);
        if (!bytes) {
            return std::nullopt;
        }
        const auto block = ParseXfsBtreeBlock(*bytes, sb_);
        const std::size_t most = (sb_.blockSize - (block ? block->headerSize : 0)) / 8;
        const bool held = block && block->magic == (sb_.V5() ? tree.v5Magic : tree.v4Magic) &&
                          block->level + 1u == levels && block->records <= most &&
                          (!sb_.V5() || (block->diskAddress == XfsSuperblock::DiskAddress(at) &&
                                         block->owner == ag));
        c_.Check(held, [&] {
            return std::string("XFS ") + tree.name + " root of AG " + std::to_string(ag) + At(at);
        });
        if (!held) {
            return std::nullopt;
        }
        return HeldRoot{*block, *bytes};
    }

    // The inodes in use by the inode btree's leaves, each its own (version 5: its number,
    // UUID and CRC) and found where its number says; regular files' tails are noted.
    void CheckInodes(std::uint64_t ag, const std::vector<HeldRoot>& leaves, std::size_t agsLeft) {
        const std::uint64_t share = std::max<std::uint64_t>(
            kProofChunk / 16, c_.Remaining() / 2 / std::max<std::size_t>(agsLeft, 1));
        std::uint64_t used = 0;
        const unsigned bits = sb_.agBlockLog + sb_.inodesPerBlockLog;
        std::vector<XfsInodeRecord> records;
        for (const HeldRoot& leaf : leaves) {
            const auto more = ReadXfsInodeRecords(leaf.bytes, leaf.header, sb_);
            records.insert(records.end(), more.begin(), more.end());
        }
        for (const XfsInodeRecord& record : records) {
            for (unsigned i = 0; i < 64 && used + sb_.inodeSize <= share; ++i) {
                if (!record.InUse(i)) {
                    continue;
                }
                const std::uint64_t agInode = std::uint64_t{record.firstInode} + i;
                const std::uint64_t number = ag << bits | agInode;
                const auto at = agInode >> bits == 0 ? sb_.InodeOffset(number) : std::nullopt;
                if (!at) {
                    c_.Check(false, [&] {
                        return "XFS inode btree of AG " + std::to_string(ag) + " names inode " +
                               std::to_string(number) + " outside the filesystem";
                    });
                    return;
                }
                used += sb_.inodeSize;
                const auto inode = c_.Read(*at, sb_.inodeSize);
                if (!inode) {
                    return;
                }
                const auto parsed = ParseXfsInode(*inode, sb_);
                c_.Check(parsed && (!sb_.V5() || parsed->number == number), [&] {
                    return "XFS inode " + std::to_string(number) + At(*at) +
                           (parsed ? " holds inode " + std::to_string(parsed->number)
                                   : std::string(" holds no inode"));
                });
                if (parsed) {
                    NoteFileTail(*parsed, *inode);
                }
            }
        }
    }

    // Notes where a regular file's last byte lies when its inode holds its extents.
    void NoteFileTail(const XfsInode& inode, ByteSpan bytes) {
        if ((inode.mode & 0xF000) != 0x8000 || inode.format != 2 || inode.size % 512 == 0) {
            return;
        }
        const std::uint64_t last = (inode.size - 1) / sb_.blockSize;
        const ByteSpan fork = bytes.subspan(inode.coreSize, inode.DataForkSize(sb_.inodeSize));
        for (const XfsExtent& extent : ReadXfsExtents(fork, inode.extents)) {
            if (last < extent.fileBlock || last - extent.fileBlock >= extent.count) {
                continue;
            }
            const auto at = sb_.BlockOffset(extent.block + (last - extent.fileBlock));
            if (at && !extent.unwritten) {
                c_.NoteFileTail(*at + (inode.size - 1) % sb_.blockSize + 1);
            }
            return;
        }
    }

    // The root inode, a directory that is its own, and its entries: held in the inode (its
    // parent itself, every entry an inode of the filesystem) or in blocks, each naming its
    // place and the root as its owner.
    void CheckRootDirectory() {
        const auto at = sb_.InodeOffset(sb_.rootInode);
        const auto bytes = at ? c_.Read(*at, sb_.inodeSize) : std::nullopt;
        if (!bytes) {
            return;
        }
        const auto inode = ParseXfsInode(*bytes, sb_);
        const bool held =
            inode && inode->IsDirectory() && (!sb_.V5() || inode->number == sb_.rootInode);
        c_.Check(held, [&] { return "XFS root inode " + std::to_string(sb_.rootInode) + At(*at); });
        if (!held) {
            return;
        }
        const ByteSpan fork =
            ByteSpan(*bytes).subspan(inode->coreSize, inode->DataForkSize(sb_.inodeSize));
        if (inode->format == 1) {
            const auto directory = ReadXfsShortDirectory(fork, sb_.FileTypes());
            const bool entriesHold =
                directory && directory->parent == sb_.rootInode &&
                std::all_of(directory->inodes.begin(), directory->inodes.end(),
                            [&](std::uint64_t n) { return sb_.InodeOffset(n).has_value(); });
            c_.Check(entriesHold, [&] { return "XFS root directory in its inode" + At(*at); });
        } else if (inode->format == 2) {
            CheckDirectoryBlocks(ReadXfsExtents(fork, inode->extents));
        }
    }

    void CheckDirectoryBlocks(const std::vector<XfsExtent>& extents) {
        const std::uint64_t perBlock = std::uint64_t{1} << sb_.dirBlockLog;
        std::uint64_t read = 0;
        for (const XfsExtent& extent : extents) {
            if (extent.unwritten) {
                continue;
            }
            for (std::uint64_t b = 0; b < extent.count && read < kMostDirectoryBlocks;
                 b += perBlock, ++read) {
                const std::uint64_t fileBlock = extent.fileBlock + b;
                const auto at = sb_.BlockOffset(extent.block + b);
                const auto bytes = at ? c_.Read(*at, sb_.DirBlockSize()) : std::nullopt;
                const std::string name =
                    "XFS block " + std::to_string(fileBlock) + " of the root directory";
                if (!at) {
                    c_.Check(false, [&] { return name + " lies outside the filesystem"; });
                    continue;
                }
                if (!bytes) {
                    return;
                }
                c_.Check(DirectoryBlockHolds(*bytes, fileBlock, *at),
                         [&] { return name + At(*at); });
            }
        }
    }

    // A directory block of the section its place in the directory (`fileBlock`) puts it in.
    bool DirectoryBlockHolds(ByteSpan bytes, std::uint64_t fileBlock, std::uint64_t at) const {
        const bool data = fileBlock < kLeafSection / sb_.blockSize;
        const bool leaf = !data && fileBlock < kFreeSection / sb_.blockSize;
        if (!sb_.V5()) {
            const std::uint32_t magic = Be32(bytes, 0);
            const std::uint16_t index = Be16(bytes, 8);
            return data   ? magic == 0x58443242 || magic == 0x58443244
                   : leaf ? index == 0xD2F1 || index == 0xD2FF || index == 0xFEBE
                          : magic == 0x58443246;
        }
        const auto block = ParseXfsDirectoryBlock(bytes, sb_);
        if (!block || block->diskAddress != XfsSuperblock::DiskAddress(at) ||
            block->owner != sb_.rootInode) {
            return false;
        }
        const std::uint32_t magic = block->magic;
        return data   ? magic == 0x58444233 || magic == 0x58444433
               : leaf ? magic == 0x3DF1 || magic == 0x3DFF || magic == 0x3EBE
                      : magic == 0x58444633;
    }

    ProofChecker& c_;
    const XfsSuperblock& sb_;
};

} // namespace

bool ProveXfs(ProofChecker& c, ByteSpan first) {
    if (Be32(first, 0) != kSuperblockMagic) {
        return false;
    }
    const std::uint16_t sectorSize = Be16(first, 0x66);
    if (sectorSize < 512 || sectorSize > 32768 || !IsPowerOfTwo(sectorSize)) {
        return false;
    }
    const auto raw = WholeBootSector(c, first, sectorSize);
    const auto sb = raw ? ParseXfsSuperblock(*raw) : std::nullopt;
    if (!sb) {
        return false;
    }
    XfsProver(c, *sb).Run();
    return true;
}
