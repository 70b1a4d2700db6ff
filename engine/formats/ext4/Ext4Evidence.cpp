// ext4's finders: superblocks, and with a geometry the sectors of group descriptors and of
// inode tables, each placed by the numbers its checksum covers.
#include "engine/formats/ext4/Ext4Format.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kSector = 512;

// What a pass works out once from its hints.
struct ScanContext {
    std::optional<Ext4Superblock> superblock; ///< the hint, when its geometry can be
    std::map<std::uint64_t, std::uint64_t> inodeTables;
    // The byte offset of each copy of the group descriptor table; empty when the copies
    // cannot all be named (meta_bg, or a copy in every group of a large filesystem).
    std::vector<std::uint64_t> descriptorTables;
    std::optional<Ext4InodeNumbers> inodeNumbers; ///< with metadata_csum
};

// The groups whose copy may carry `sb.namedGroup`, which past 65,536 groups is a group number
// modulo 65,536, with their copies' offsets.
std::vector<std::pair<std::uint64_t, std::uint64_t>> SuperblockPlaces(const Ext4Superblock& sb) {
    constexpr std::uint64_t kNamed = 65536;
    if (sb.GroupCount() <= kNamed) {
        if (!sb.HasSuperblock(sb.namedGroup)) {
            return {};
        }
        return {{sb.namedGroup, sb.SuperblockOffset(sb.namedGroup)}};
    }
    if (!sb.SparseSuper() && !sb.SparseSuper2()) {
        return {};
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> places;
    for (const std::uint64_t group : sb.SuperblockGroups()) {
        if (group % kNamed == sb.namedGroup) {
            places.emplace_back(group, sb.SuperblockOffset(group));
        }
    }
    return places;
}

void FindExt4Superblock(ByteSpan bytes, std::uint64_t offset, std::vector<EvidenceItem>& items) {
    auto sb = ParseExt4Superblock(bytes);
    if (!sb) {
        return;
    }
    const auto places = SuperblockPlaces(*sb);
    // A copy that names a group without one is no copy of this geometry.
    if (places.empty() && sb->GroupCount() <= 65536) {
        return;
    }
    std::vector<std::uint64_t> offsets;
    for (const auto& place : places) {
        offsets.push_back(place.second);
    }
    const std::uint64_t group = places.size() == 1 ? places.front().first : sb->namedGroup;
    const auto strength =
        sb->checksummed ? EvidenceStrength::Checksum : EvidenceStrength::Signature;
    AddEvidence(items, EvidenceKind::Ext4Superblock, strength, offset, 1024, group,
                std::move(offsets), *sb);
}

// A sector of group descriptors. Each descriptor's checksum covers its group number, so a
// sector is tried as the one holding the descriptors of a few groups: those of the flex group
// where its first descriptor's block bitmap lies (its own group without flex_bg).
void FindExt4Descriptors(ByteSpan bytes, std::uint64_t offset, const ScanContext& context,
                         std::vector<EvidenceItem>& items) {
    const Ext4Superblock& sb = *context.superblock;
    if (!sb.MetadataChecksums() && !sb.GroupDescriptorChecksums()) {
        return;
    }
    const std::size_t size = sb.descriptorSize;
    const std::size_t length = std::max(size, kSector);
    if (bytes.size() < length) {
        return;
    }
    // A block number is at least its low half: most sectors name a block past the end there.
    if (Le32(bytes, 0x00) >= sb.blocksCount || Le32(bytes, 0x04) >= sb.blocksCount ||
        Le32(bytes, 0x08) >= sb.blocksCount) {
        return;
    }
    const Ext4GroupDescriptor head = ReadExt4GroupDescriptor(sb, bytes);
    const std::uint64_t blockBitmap = head.blockBitmap;
    const std::uint64_t inodeBitmap = head.inodeBitmap;
    const std::uint64_t inodeTable = head.inodeTable;
    if (blockBitmap == 0 || inodeBitmap == 0 || inodeTable == 0 || blockBitmap >= sb.blocksCount ||
        inodeBitmap >= sb.blocksCount || inodeTable >= sb.blocksCount) {
        return;
    }
    const std::uint64_t groups = sb.GroupCount();
    const std::uint64_t perSector = std::max<std::uint64_t>(1, kSector / size);
    const std::uint64_t flex =
        sb.FlexGroups() ? std::uint64_t{1} << std::min<std::uint8_t>(sb.logGroupsPerFlex, 40) : 1;
    const std::uint64_t home = (blockBitmap - sb.firstDataBlock) / sb.blocksPerGroup;
    const std::uint64_t base = home / flex * flex;
    constexpr int kMostTries = 64;
    int tries = 0;
    for (std::uint64_t first = (base + perSector - 1) / perSector * perSector;
         first < groups && first - base < flex && tries < kMostTries; first += perSector, ++tries) {
        bool all = true;
        for (std::uint64_t i = 0; i < perSector && first + i < groups && all; ++i) {
            all = Ext4DescriptorMatches(sb, bytes.subspan(i * size), first + i);
        }
        if (!all) {
            continue;
        }
        std::vector<std::uint64_t> places;
        for (const std::uint64_t table : context.descriptorTables) {
            places.push_back(table + first * size);
        }
        Ext4DescriptorSector sector{first, {}};
        for (std::uint64_t i = 0; i < perSector && first + i < groups; ++i) {
            sector.inodeTables.push_back(
                ReadExt4GroupDescriptor(sb, bytes.subspan(i * size)).inodeTable);
        }
        AddEvidence(items, EvidenceKind::Ext4Descriptors, EvidenceStrength::Checksum, offset,
                    length, first, std::move(places), std::move(sector));
        return;
    }
}

// A sector of an inode table: the inodes in it that checksums name must agree on which slot
// of the table the sector begins with.
void FindExt4Inodes(ByteSpan bytes, std::uint64_t offset, const ScanContext& context,
                    std::vector<EvidenceItem>& items) {
    const Ext4Superblock& sb = *context.superblock;
    const std::size_t size = sb.inodeSize;
    const std::size_t slots = std::max<std::size_t>(1, kSector / size);
    const std::size_t length = std::max(size, kSector);
    if (bytes.size() < length) {
        return;
    }
    std::optional<std::uint64_t> first;
    for (std::size_t slot = 0; slot < slots; ++slot) {
        const auto number = context.inodeNumbers->NumberOf(bytes.subspan(slot * size));
        if (!number) {
            continue;
        }
        // The inode in slot 0, which must be in the same group's table.
        if ((*number - 1) % sb.inodesPerGroup < slot || (first && *first != *number - slot)) {
            return;
        }
        first = *number - slot;
    }
    if (!first) {
        return;
    }
    const std::uint64_t group = (*first - 1) / sb.inodesPerGroup;
    const std::uint64_t index = (*first - 1) % sb.inodesPerGroup;
    std::vector<std::uint64_t> places;
    const auto table = context.inodeTables.find(group);
    if (table != context.inodeTables.end() && table->second < sb.blocksCount) {
        places.push_back(table->second * sb.blockSize + index * size);
    }
    AddEvidence(items, EvidenceKind::Ext4Inodes, EvidenceStrength::Checksum, offset, length, *first,
                std::move(places));
}

ScanContext MakeContext(const FilesystemHints* hints) {
    ScanContext context;
    if (hints == nullptr) {
        return context;
    }
    // Hints made by hand rather than by the parsers may hold anything: keep those whose
    // geometry the parsers would have let through.
    const auto& ext4 = hints->ext4;
    if (!ext4 || ext4->blockSize < 1024 || ext4->blockSize > 65536 ||
        !IsPowerOfTwo(ext4->blockSize) || ext4->blocksPerGroup == 0 ||
        ext4->blocksCount <= ext4->firstDataBlock || ext4->firstDataBlock > 1 ||
        ext4->blocksCount > (std::uint64_t{1} << 47) || ext4->descriptorSize < 32 ||
        ext4->descriptorSize > 1024) {
        return context;
    }
    context.superblock = ext4;
    const Ext4Superblock& sb = *ext4;
    context.inodeTables = hints->ext4InodeTables;
    if (sb.inodesPerGroup != 0 && sb.inodeSize >= 128 && sb.inodeSize <= sb.blockSize &&
        IsPowerOfTwo(sb.inodeSize)) {
        if (Ext4InodeNumbers numbers(sb); numbers.Usable()) {
            context.inodeNumbers = numbers;
        }
    }
    if (sb.MetaGroups() || (!sb.SparseSuper() && !sb.SparseSuper2() && sb.GroupCount() > 1024)) {
        return context;
    }
    for (const std::uint64_t group : sb.SuperblockGroups()) {
        if (auto table = sb.DescriptorTableOffset(group)) {
            context.descriptorTables.push_back(*table);
        }
    }
    return context;
}

class Ext4Finders : public FormatFinder {
public:
    explicit Ext4Finders(ScanContext context) : context_(std::move(context)) {}

    void Find(ByteSpan bytes, std::uint64_t offset,
              std::vector<EvidenceItem>& items) const override {
        FindExt4Superblock(bytes, offset, items);
        if (context_.superblock) {
            FindExt4Descriptors(bytes, offset, context_, items);
        }
        if (context_.inodeNumbers) {
            FindExt4Inodes(bytes, offset, context_, items);
        }
    }

private:
    ScanContext context_;
};

} // namespace

std::unique_ptr<FormatFinder> Ext4Finder(const FilesystemHints* hints) {
    return std::make_unique<Ext4Finders>(MakeContext(hints));
}

void Ext4HintsFromEvidence(std::span<const EvidenceItem> items, FilesystemHints& hints) {
    std::map<std::array<std::uint8_t, 16>, int> counts;
    for (const EvidenceItem& item : items) {
        if (const auto* sb = DetailsOf<Ext4Superblock>(item); sb && !item.volumeOffsets.empty()) {
            ++counts[sb->uuid];
        }
    }
    const auto uuid = MostNamed(counts);
    if (!uuid) {
        return;
    }
    for (const EvidenceItem& item : items) {
        const auto* sb = DetailsOf<Ext4Superblock>(item);
        if (sb != nullptr && sb->uuid == *uuid && !item.volumeOffsets.empty() &&
            (!hints.ext4 || sb->namedGroup < hints.ext4->namedGroup)) {
            hints.ext4 = *sb;
        }
    }
    for (const EvidenceItem& item : items) {
        if (const auto* sector = DetailsOf<Ext4DescriptorSector>(item)) {
            for (std::size_t i = 0; i < sector->inodeTables.size(); ++i) {
                hints.ext4InodeTables.emplace(sector->firstGroup + i, sector->inodeTables[i]);
            }
        }
    }
}
