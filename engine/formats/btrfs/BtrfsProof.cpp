// Btrfs's proof: the superblock and its copies, the chunk tree read through sys_chunk_array
// and every chunk it maps, the root tree and the root of each tree it names, and a walk of
// the filesystem tree's nodes, each node by its checksum, its own address, the filesystem's
// UUID and what its parent says of it (level, generation, first key).
#include "engine/formats/btrfs/BtrfsFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kDataBit = 0x1;
constexpr std::uint64_t kSystemBit = 0x2;
constexpr std::uint64_t kMetadataBit = 0x4;
constexpr std::uint64_t kRelocTree = ~std::uint64_t{0} - 7;    // -8
constexpr std::uint64_t kLastFsTree = ~std::uint64_t{0} - 255; // -256
constexpr std::size_t kMostTreeRoots = 4096;
constexpr std::size_t kMostNodes = 1 << 20;

std::string Hex(std::uint64_t value) {
    static const char* const kDigits = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

std::string Tree(std::uint64_t id) {
    return "btrfs tree " + std::to_string(static_cast<std::int64_t>(id));
}

// True when a node of a subvolume's tree may carry `owner`: a snapshot shares nodes that
// another subvolume's tree wrote, and relocation writes nodes of its own tree.
bool FsTreeOwner(std::uint64_t owner) {
    return owner == kBtrfsFsTree || (owner >= 256 && owner <= kLastFsTree) || owner == kRelocTree;
}

// What a node must be, as its parent (or the superblock, or a root item) says.
struct Expected {
    std::uint64_t logical = 0;
    std::uint8_t level = 0;
    std::uint64_t generation = 0;
    std::optional<BtrfsKey> firstKey;
};

class BtrfsCheck {
public:
    BtrfsCheck(ProofChecker& c, const BtrfsSuperblock& sb) : c_(c), sb_(sb) {}

    void Run(ByteSpan raw) {
        c_.Check(true, [] { return std::string(); }); // the primary superblock, parsed
        CheckSuperblockFields(raw);
        CheckCopies(raw);
        if (!ReadChunkTree()) {
            return;
        }
        std::vector<std::pair<BtrfsKey, BtrfsRootItem>> roots;
        const Walked rootTree = Walk(
            kBtrfsRootTree, {sb_.root, sb_.rootLevel, sb_.generation, std::nullopt}, chunks_,
            [&](const BtrfsNode& node, ByteSpan bytes) {
                for (const BtrfsItem& item : node.items) {
                    if (item.key.type != kBtrfsRootItemKey || roots.size() == kMostTreeRoots) {
                        continue;
                    }
                    const auto root = ParseBtrfsRootItem(bytes.subspan(item.dataAt, item.size));
                    c_.Check(root.has_value(),
                             [&] { return Tree(item.key.objectid) + "'s root item is too short"; });
                    if (root) {
                        roots.emplace_back(item.key, *root);
                    }
                }
            });
        if (rootTree.failed) {
            return;
        }
        std::optional<Expected> fsTree;
        for (const auto& named : roots) {
            const BtrfsKey& key = named.first;
            const BtrfsRootItem& root = named.second;
            if (root.refs == 0) {
                continue; // a tree being deleted: its nodes are being freed
            }
            c_.Check(root.generation <= sb_.generation && root.level < kBtrfsMaxLevel, [&] {
                return Tree(key.objectid) + "'s root item names generation " +
                       std::to_string(root.generation) + ", level " + std::to_string(root.level);
            });
            const Expected expected{root.bytenr, root.level, root.generation, std::nullopt};
            if (key.objectid == kBtrfsFsTree) {
                fsTree = expected;
                continue; // its root is checked with the walk below
            }
            if (Walk(key.objectid, expected, chunks_, nullptr).failed) {
                return;
            }
        }
        c_.Check(fsTree || !rootTree.complete,
                 [] { return std::string("btrfs root tree names no fs tree"); });
        if (fsTree) {
            Walk(kBtrfsFsTree, *fsTree, chunks_, [](const BtrfsNode&, ByteSpan) {});
        }
    }

private:
    // The superblock's fields that the others must agree with.
    void CheckSuperblockFields(ByteSpan raw) {
        const std::uint64_t s = sb_.sectorSize;
        const bool deviceFsid =
            std::equal(sb_.metadataUuid.begin(), sb_.metadataUuid.end(), raw.begin() + 0x11B);
        const bool held =
            sb_.bytenr == kBtrfsSuperblockPlaces[0] && deviceFsid && sb_.root % s == 0 &&
            sb_.chunkRoot % s == 0 && sb_.deviceBytes != 0 && sb_.deviceBytes <= sb_.totalBytes &&
            (sb_.numDevices != 1 || sb_.deviceBytes == sb_.totalBytes) && !sb_.sysChunks.empty();
        c_.Check(held, [&] {
            return "btrfs superblock's fields (its own address " + std::to_string(sb_.bytenr) +
                   ", the device's fsid, the roots' alignment, the sizes)";
        });
    }

    // Each copy that lies on the device is the primary but for its own address and checksum,
    // or an older one: a log's sync writes the primary alone.
    void CheckCopies(ByteSpan raw) {
        for (std::size_t i = 1; i < kBtrfsSuperblockPlaces.size(); ++i) {
            const std::uint64_t place = kBtrfsSuperblockPlaces[i];
            if (place + kBtrfsSuperblockSize >= sb_.deviceBytes) {
                break;
            }
            const auto copy = c_.Read(place, kBtrfsSuperblockSize);
            if (!copy) {
                break;
            }
            const auto parsed = ParseBtrfsSuperblock(*copy);
            bool held = parsed && parsed->bytenr == place && parsed->fsid == sb_.fsid &&
                        parsed->generation <= sb_.generation;
            if (held && parsed->generation == sb_.generation) {
                held = std::equal(raw.begin() + 0x38, raw.begin() + kBtrfsSuperblockSize,
                                  copy->begin() + 0x38);
            }
            c_.Check(held, [&] { return "btrfs superblock copy" + At(place); });
        }
    }

    // Reads the chunk tree through sys_chunk_array, checks each chunk it holds, and keeps them;
    // false when a node failed or the tree could not be read whole (past the volume's end, or
    // the budget's): the other trees are then not placed.
    bool ReadChunkTree() {
        std::vector<BtrfsChunk> found;
        const Walked read = Walk(
            kBtrfsChunkTree,
            {sb_.chunkRoot, sb_.chunkRootLevel, sb_.chunkRootGeneration, std::nullopt},
            sb_.sysChunks, [&](const BtrfsNode& node, ByteSpan bytes) {
                const auto items =
                    std::count_if(node.items.begin(), node.items.end(), [](const BtrfsItem& item) {
                        return item.key.type == kBtrfsChunkItemKey;
                    });
                std::vector<BtrfsChunk> chunks = BtrfsLeafChunks(node, bytes);
                c_.Check(static_cast<std::size_t>(items) == chunks.size(), [&] {
                    return Tree(kBtrfsChunkTree) + " leaf at logical " +
                           std::to_string(node.bytenr) + " holds a chunk item that does not parse";
                });
                for (BtrfsChunk& chunk : chunks) {
                    found.push_back(std::move(chunk));
                }
            });
        if (read.failed || !read.complete) {
            return false;
        }
        for (const BtrfsChunk& chunk : found) {
            CheckChunk(chunk);
        }
        // The chunks sys_chunk_array maps are the chunk tree's own.
        for (const BtrfsChunk& sys : sb_.sysChunks) {
            const bool held = std::find(found.begin(), found.end(), sys) != found.end() &&
                              (sys.type & kSystemBit) != 0;
            c_.Check(held, [&] {
                return "btrfs sys_chunk_array's chunk at logical " + std::to_string(sys.logical) +
                       " is not the chunk tree's";
            });
        }
        chunks_ = std::move(found);
        return true;
    }

    // A chunk lies inside the device, its stripes on it whole and aligned, without another
    // chunk over its logical range.
    void CheckChunk(const BtrfsChunk& chunk) {
        const std::uint64_t s = sb_.sectorSize;
        bool held = chunk.logical % s == 0 && chunk.length % s == 0 &&
                    (chunk.type & (kDataBit | kSystemBit | kMetadataBit)) != 0;
        for (const BtrfsStripe& stripe : chunk.stripes) {
            if (stripe.devid != sb_.devid) {
                held = held && sb_.numDevices > 1;
                continue;
            }
            // Striped profiles hold less than the chunk on each stripe: the whole is a bound.
            held = held && stripe.offset % s == 0 && stripe.offset < sb_.deviceBytes &&
                   (!chunk.Mirrored() || chunk.length <= sb_.deviceBytes - stripe.offset);
        }
        for (const BtrfsChunk& other : checkedChunks_) {
            held = held && (chunk.logical >= other.logical + other.length ||
                            other.logical >= chunk.logical + chunk.length);
        }
        checkedChunks_.push_back(chunk);
        c_.Check(held, [&] {
            return "btrfs chunk at logical " + std::to_string(chunk.logical) + " (type 0x" +
                   Hex(chunk.type) + ")";
        });
    }

    // True when no further node can be read within the budget.
    bool Spent() const { return !c_.BudgetLeft() || c_.Remaining() < sb_.nodeSize; }

    // What became of a node: it held, it failed, or it could not be read (past the volume's
    // end, which a volume read only in part has, or past the budget): that proves nothing
    // either way.
    enum class Outcome { Held, Failed, Unread };
    struct ReadResult {
        Outcome outcome = Outcome::Unread;
        std::optional<std::pair<BtrfsNode, Bytes>> node;
    };

    // Reads a node (every copy when `allCopies`) and checks it against what its parent says.
    ReadResult ReadNode(std::uint64_t tree, const Expected& e, const std::vector<BtrfsChunk>& map,
                        bool allCopies) {
        const std::uint64_t size = sb_.nodeSize;
        const std::string what = Tree(tree) + " node at logical " + std::to_string(e.logical);
        const std::vector<std::uint64_t> places = BtrfsPhysical(map, sb_.devid, e.logical, size);
        c_.Check(!places.empty() && e.logical % sb_.sectorSize == 0,
                 [&] { return what + " lies in no chunk of this device"; });
        if (places.empty() || e.logical % sb_.sectorSize != 0) {
            return {Outcome::Failed, std::nullopt};
        }
        ReadResult result;
        for (const std::uint64_t place : places) {
            auto bytes = Spent() ? std::nullopt : c_.Read(place, size);
            if (!bytes) {
                return result; // the copies read so far held
            }
            auto node = ParseBtrfsNode(*bytes);
            const bool held =
                node && node->fsid == sb_.metadataUuid && node->bytenr == e.logical &&
                node->level == e.level && node->generation == e.generation &&
                node->generation <= sb_.generation &&
                (tree == kBtrfsFsTree ? FsTreeOwner(node->owner) : node->owner == tree) &&
                (!e.firstKey || node->FirstKey() == e.firstKey);
            c_.Check(held, [&] {
                if (!node) {
                    return what + At(place) + ": its checksum or items do not hold";
                }
                return what + At(place) + ": level " + std::to_string(node->level) +
                       ", generation " + std::to_string(node->generation) + ", owner " +
                       std::to_string(static_cast<std::int64_t>(node->owner)) + ", own address " +
                       std::to_string(node->bytenr) + " where level " + std::to_string(e.level) +
                       ", generation " + std::to_string(e.generation) + " were named";
            });
            if (!held) {
                return {Outcome::Failed, std::nullopt};
            }
            if (!result.node) {
                result.node.emplace(std::move(*node), std::move(*bytes));
            }
            if (!allCopies) {
                break;
            }
        }
        result.outcome = Outcome::Held;
        return result;
    }

    struct Walked {
        bool failed = false;   ///< a node failed
        bool complete = false; ///< every node was read
    };

    // Walks a tree from its root (each copy of the root read), breadth first, within the
    // budget, handing each leaf to `leaf`; with no `leaf`, reads the root alone. What it could
    // not read it leaves, and goes on with the rest.
    Walked Walk(std::uint64_t tree, const Expected& root, const std::vector<BtrfsChunk>& map,
                const std::function<void(const BtrfsNode&, ByteSpan)>& leaf) {
        Walked walked{false, true};
        std::deque<Expected> queue{root};
        std::set<std::uint64_t> seen;
        bool isRoot = true;
        while (!queue.empty() && !Spent() && seen.size() < kMostNodes) {
            const Expected e = queue.front();
            queue.pop_front();
            if (!seen.insert(e.logical).second) {
                c_.Check(false, [&] {
                    return Tree(tree) + " names the node at logical " + std::to_string(e.logical) +
                           " twice";
                });
                return {true, false};
            }
            const ReadResult read = ReadNode(tree, e, map, isRoot);
            isRoot = false;
            if (read.outcome == Outcome::Failed) {
                return {true, false};
            }
            if (!read.node) {
                walked.complete = false;
                continue;
            }
            if (!leaf) {
                return walked;
            }
            const auto& [node, bytes] = *read.node;
            if (node.level == 0) {
                leaf(node, bytes);
            }
            for (const BtrfsChildPointer& child : node.children) {
                queue.push_back({child.blockptr, static_cast<std::uint8_t>(node.level - 1),
                                 child.generation, child.key});
            }
        }
        walked.complete = walked.complete && queue.empty();
        return walked;
    }

    ProofChecker& c_;
    const BtrfsSuperblock& sb_;
    std::vector<BtrfsChunk> chunks_;
    std::vector<BtrfsChunk> checkedChunks_;
};

} // namespace

bool ProveBtrfs(ProofChecker& c, ByteSpan /*first*/) {
    const auto raw = c.Read(kBtrfsSuperblockPlaces[0], kBtrfsSuperblockSize);
    if (!raw || !HasText(*raw, 0x40, "_BHRfS_M")) {
        return false;
    }
    // The magic recognises it; a superblock that then does not hold fails.
    const auto sb = ParseBtrfsSuperblock(*raw);
    c.Check(sb.has_value(), [] {
        return "btrfs superblock" + At(kBtrfsSuperblockPlaces[0]) +
               ": its checksum or fields do not hold";
    });
    if (!sb) {
        return true;
    }
    BtrfsCheck(c, *sb).Run(*raw);
    return true;
}
