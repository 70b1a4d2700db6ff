// Btrfs's finders: superblocks, each at the place its own address names, and with a
// filesystem's UUID and chunks the tree nodes that carry that UUID, each at the places on the
// device its logical address maps to (two under DUP).
#include "engine/formats/btrfs/BtrfsFormat.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace {

void FindBtrfsSuperblock(ByteSpan bytes, std::uint64_t offset, std::vector<EvidenceItem>& items) {
    // The magic first: nothing else is read of a sector without it.
    if (bytes.size() < kBtrfsSuperblockSize || !HasText(bytes, 0x40, "_BHRfS_M")) {
        return;
    }
    auto sb = ParseBtrfsSuperblock(bytes);
    if (!sb) {
        return;
    }
    const auto copy = static_cast<std::uint64_t>(
        std::find(kBtrfsSuperblockPlaces.begin(), kBtrfsSuperblockPlaces.end(), sb->bytenr) -
        kBtrfsSuperblockPlaces.begin());
    const std::uint64_t place = sb->bytenr;
    AddEvidence(items, EvidenceKind::BtrfsSuperblock, EvidenceStrength::Checksum, offset,
                kBtrfsSuperblockSize, copy, {place}, std::move(*sb));
}

// Hints made by hand may hold anything: only a node size the superblock's parser lets
// through is kept, and a UUID that is not all zeros (mkfs draws it at random): a node is
// known by its UUID first, and the scanner passes over sectors of zeros before any finder
// sees them.
std::optional<BtrfsHints> UsableHints(const FilesystemHints* hints) {
    if (hints == nullptr || !hints->btrfs) {
        return std::nullopt;
    }
    const BtrfsHints& b = *hints->btrfs;
    if (b.nodeSize < 4096 || b.nodeSize > 65536 || !IsPowerOfTwo(b.nodeSize) || b.chunks.empty() ||
        std::all_of(b.metadataUuid.begin(), b.metadataUuid.end(),
                    [](std::uint8_t byte) { return byte == 0; })) {
        return std::nullopt;
    }
    return b;
}

class BtrfsFinders : public FormatFinder {
public:
    explicit BtrfsFinders(std::optional<BtrfsHints> hints) : hints_(std::move(hints)) {}

    void Find(ByteSpan bytes, std::uint64_t offset,
              std::vector<EvidenceItem>& items) const override {
        FindBtrfsSuperblock(bytes, offset, items);
        if (hints_) {
            FindNode(bytes, offset, items);
        }
    }

private:
    void FindNode(ByteSpan bytes, std::uint64_t offset, std::vector<EvidenceItem>& items) const {
        const BtrfsHints& h = *hints_;
        // The UUID first: a sector that is no node of this filesystem stops there.
        if (bytes.size() < h.nodeSize ||
            !std::equal(h.metadataUuid.begin(), h.metadataUuid.end(), bytes.begin() + 0x20)) {
            return;
        }
        const std::uint64_t logical = Le64(bytes, 0x30);
        std::vector<std::uint64_t> places = BtrfsPhysical(h.chunks, h.devid, logical, h.nodeSize);
        if (places.empty()) {
            return;
        }
        const ByteSpan whole = bytes.first(h.nodeSize);
        const auto node = ParseBtrfsNode(whole);
        if (!node) {
            return;
        }
        BtrfsTreeNode summary{node->fsid, node->owner, node->level, node->generation, {}};
        if (node->owner == kBtrfsChunkTree && node->level == 0) {
            summary.chunks = BtrfsLeafChunks(*node, whole);
        }
        AddEvidence(items, EvidenceKind::BtrfsNode, EvidenceStrength::Checksum, offset, h.nodeSize,
                    logical, std::move(places), std::move(summary));
    }

    std::optional<BtrfsHints> hints_;
};

// Adds `chunk` unless it overlaps one already known.
void AddChunk(std::vector<BtrfsChunk>& chunks, const BtrfsChunk& chunk) {
    for (const BtrfsChunk& known : chunks) {
        if (chunk.logical < known.logical + known.length &&
            known.logical < chunk.logical + chunk.length) {
            return;
        }
    }
    chunks.push_back(chunk);
}

} // namespace

std::unique_ptr<FormatFinder> BtrfsFinder(const FilesystemHints* hints) {
    return std::make_unique<BtrfsFinders>(UsableHints(hints));
}

void BtrfsHintsFromEvidence(std::span<const EvidenceItem> items, FilesystemHints& hints) {
    std::map<std::array<std::uint8_t, 16>, int> counts;
    for (const EvidenceItem& item : items) {
        if (const auto* sb = DetailsOf<BtrfsSuperblock>(item)) {
            ++counts[sb->metadataUuid];
        }
    }
    const auto uuid = MostNamed(counts);
    if (!uuid) {
        return;
    }
    // The latest superblock of that filesystem (the one of the lowest copy among equals).
    const BtrfsSuperblock* latest = nullptr;
    for (const EvidenceItem& item : items) {
        const auto* sb = DetailsOf<BtrfsSuperblock>(item);
        if (sb != nullptr && sb->metadataUuid == *uuid &&
            (latest == nullptr ||
             std::tie(sb->generation, latest->bytenr) > std::tie(latest->generation, sb->bytenr))) {
            latest = sb;
        }
    }
    BtrfsHints btrfs;
    btrfs.metadataUuid = latest->metadataUuid;
    btrfs.nodeSize = latest->nodeSize;
    btrfs.devid = latest->devid;
    for (const BtrfsChunk& chunk : latest->sysChunks) {
        AddChunk(btrfs.chunks, chunk);
    }
    // The chunk tree's leaves, the latest first: an older copy of a leaf left behind by a
    // later write may name chunks since removed.
    std::vector<std::pair<const EvidenceItem*, const BtrfsTreeNode*>> leaves;
    for (const EvidenceItem& item : items) {
        if (const auto* node = DetailsOf<BtrfsTreeNode>(item);
            node && node->uuid == *uuid && !node->chunks.empty()) {
            leaves.emplace_back(&item, node);
        }
    }
    std::sort(leaves.begin(), leaves.end(), [](const auto& a, const auto& b) {
        return std::tie(b.second->generation, a.first->number, a.first->memberOffset) <
               std::tie(a.second->generation, b.first->number, b.first->memberOffset);
    });
    for (const auto& leaf : leaves) {
        if (leaf.second->generation > latest->generation) {
            continue;
        }
        for (const BtrfsChunk& chunk : leaf.second->chunks) {
            AddChunk(btrfs.chunks, chunk);
        }
    }
    std::sort(btrfs.chunks.begin(), btrfs.chunks.end(),
              [](const BtrfsChunk& a, const BtrfsChunk& b) { return a.logical < b.logical; });
    hints.btrfs = std::move(btrfs);
}
