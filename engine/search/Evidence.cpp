#include "engine/search/Evidence.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

constexpr std::size_t kSector = 512;

// What a scan works out once from its hints.
struct ScanContext {
    FilesystemHints hints; ///< those given, less any whose geometry cannot be
    // The byte offset of each copy of the ext4 group descriptor table; empty when the copies
    // cannot all be named (meta_bg, or a copy in every group of a large filesystem).
    std::vector<std::uint64_t> descriptorTables;
    std::optional<Ext4InodeNumbers> inodeNumbers; ///< with metadata_csum
};

void Add(std::vector<EvidenceItem>& items, EvidenceKind kind, EvidenceStrength strength,
         std::uint64_t memberOffset, std::size_t length, std::uint64_t number,
         std::vector<std::uint64_t> offsets, decltype(EvidenceItem::details) details = {}) {
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    items.push_back({kind, strength, memberOffset, static_cast<std::uint32_t>(length), number,
                     std::move(offsets), std::move(details)});
}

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
    Add(items, EvidenceKind::Ext4Superblock, strength, offset, 1024, group, std::move(offsets),
        *sb);
}

// A sector of group descriptors. Each descriptor's checksum covers its group number, so a
// sector is tried as the one holding the descriptors of a few groups: those of the flex group
// where its first descriptor's block bitmap lies (its own group without flex_bg).
void FindExt4Descriptors(ByteSpan bytes, std::uint64_t offset, const ScanContext& context,
                         std::vector<EvidenceItem>& items) {
    const Ext4Superblock& sb = *context.hints.ext4;
    if (!sb.MetadataChecksums() && !sb.GroupDescriptorChecksums()) {
        return;
    }
    const std::size_t size = sb.descriptorSize;
    const std::size_t length = std::max(size, kSector);
    if (bytes.size() < length) {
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
        Add(items, EvidenceKind::Ext4Descriptors, EvidenceStrength::Checksum, offset, length, first,
            std::move(places), std::move(sector));
        return;
    }
}

// A sector of an inode table: the inodes in it that checksums name must agree on which slot
// of the table the sector begins with.
void FindExt4Inodes(ByteSpan bytes, std::uint64_t offset, const ScanContext& context,
                    std::vector<EvidenceItem>& items) {
    const Ext4Superblock& sb = *context.hints.ext4;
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
    const auto table = context.hints.ext4InodeTables.find(group);
    if (table != context.hints.ext4InodeTables.end() && table->second < sb.blocksCount) {
        places.push_back(table->second * sb.blockSize + index * size);
    }
    Add(items, EvidenceKind::Ext4Inodes, EvidenceStrength::Checksum, offset, length, *first,
        std::move(places));
}

void FindNtfs(ByteSpan bytes, std::uint64_t offset, const ScanContext& context,
              std::vector<EvidenceItem>& items) {
    if (auto boot = ParseNtfsBootSector(bytes)) {
        Add(items, EvidenceKind::NtfsBootSector, EvidenceStrength::Signature, offset, kSector, 0,
            {0, boot->CopyOffset()}, *boot);
    }
    if (!HasText(bytes, 0, "FILE")) {
        return;
    }
    const NtfsHints* hints = context.hints.ntfs ? &*context.hints.ntfs : nullptr;
    auto record = ParseMftRecord(bytes, hints != nullptr ? hints->boot.recordSize : 0);
    if (!record) {
        return;
    }
    std::vector<std::uint64_t> places;
    // mkntfs formats the reserved records 16 to 23 with a number of 0: a record that is not
    // in use and calls itself 0 says nothing of its place.
    if (hints != nullptr && (record->inUse || record->number != 0)) {
        const NtfsBootSector& boot = hints->boot;
        if (!hints->mftRuns.empty()) {
            if (auto place = MftRecordOffset(boot, hints->mftRuns, record->number)) {
                places.push_back(*place);
            }
        } else if (record->number == 0) {
            places.push_back(boot.mftCluster * boot.ClusterSize());
        }
        // $MFTMirr holds copies of the first four records.
        if (record->number < 4 && !places.empty()) {
            places.push_back(boot.mftMirrorCluster * boot.ClusterSize() +
                             std::uint64_t{record->number} * boot.recordSize);
        }
    }
    const std::uint32_t size = record->size;
    const std::uint32_t number = record->number;
    Add(items, EvidenceKind::NtfsMftRecord, EvidenceStrength::Checksum, offset, size, number,
        std::move(places), std::move(*record));
}

void FindFat32(ByteSpan bytes, std::uint64_t offset, const ScanContext& context,
               std::vector<EvidenceItem>& items) {
    const Fat32BootSector* hint = context.hints.fat32 ? &*context.hints.fat32 : nullptr;
    if (auto boot = ParseFat32BootSector(bytes)) {
        std::vector<std::uint64_t> places{0};
        if (boot->backupBootSector != 0) {
            places.push_back(std::uint64_t{boot->backupBootSector} * boot->bytesPerSector);
        }
        Add(items, EvidenceKind::Fat32BootSector, EvidenceStrength::Signature, offset, kSector, 0,
            std::move(places), *boot);
    }
    if (IsFat32FsInfo(bytes)) {
        std::vector<std::uint64_t> places;
        if (hint != nullptr && hint->fsInfoSector != 0) {
            places.push_back(std::uint64_t{hint->fsInfoSector} * hint->bytesPerSector);
            if (hint->backupBootSector != 0) {
                places.push_back((std::uint64_t{hint->backupBootSector} + hint->fsInfoSector) *
                                 hint->bytesPerSector);
            }
        }
        Add(items, EvidenceKind::Fat32FsInfo, EvidenceStrength::Signature, offset, kSector, 0,
            std::move(places));
    }
    if (auto media = Fat32FatStartMedia(bytes)) {
        std::vector<std::uint64_t> places;
        if (hint != nullptr && hint->media == *media) {
            for (std::uint32_t copy = 0; copy < hint->fatCount; ++copy) {
                places.push_back(hint->FatOffset(copy));
            }
        }
        Add(items, EvidenceKind::Fat32FatStart, EvidenceStrength::Pattern, offset, kSector, 0,
            std::move(places));
    }
    if (auto sector = Fat32FatSectorNumber(bytes)) {
        // The FAT's 512 bytes number n, in whichever copy; with a geometry, only inside it.
        std::vector<std::uint64_t> places;
        // Other arrays of rising numbers look alike (an ext2 indirect block): every cluster
        // named must exist.
        const std::uint64_t within = std::uint64_t{*sector} * kSector;
        const auto inRange = [&] {
            for (std::size_t i = 0; i < kSector; i += 4) {
                const std::uint32_t entry = Le32(bytes, i);
                if (entry < 0x0FFFFFF7 && entry >= hint->Clusters() + 2) {
                    return false;
                }
            }
            return true;
        };
        if (hint != nullptr && within < std::uint64_t{hint->fatSectors} * hint->bytesPerSector &&
            inRange()) {
            for (std::uint32_t copy = 0; copy < hint->fatCount; ++copy) {
                places.push_back(hint->FatOffset(copy) + within);
            }
        }
        Add(items, EvidenceKind::Fat32FatSector, EvidenceStrength::Pattern, offset, kSector,
            *sector, std::move(places));
    }
}

void FindPartitionTables(ByteSpan bytes, std::uint64_t offset, std::vector<EvidenceItem>& items) {
    if (auto mbr = ParseMbr(bytes)) {
        // An extended partition's boot record looks like an MBR with one partition; only an
        // MBR carries a disk signature.
        std::vector<std::uint64_t> places;
        if (!mbr->LooksExtended() || Le32(bytes, 440) != 0) {
            places.push_back(0);
        }
        Add(items, EvidenceKind::MbrPartitionTable, EvidenceStrength::Pattern, offset, kSector, 0,
            std::move(places), *mbr);
    }
    if (auto gpt = ParseGptHeader(bytes)) {
        std::vector<std::uint64_t> places;
        if (gpt->sectorSize != 0) {
            places.push_back(gpt->currentLba * gpt->sectorSize);
        } else {
            places = {gpt->currentLba * 512, gpt->currentLba * 4096};
        }
        const std::uint64_t lba = gpt->currentLba;
        Add(items, EvidenceKind::GptHeader, EvidenceStrength::Checksum, offset, kSector, lba,
            std::move(places), std::move(*gpt));
    }
}

void FindMd(ByteSpan bytes, std::uint64_t offset, std::vector<EvidenceItem>& items) {
    if (auto md = ParseMdSuperblock(bytes)) {
        const std::size_t length =
            md->major == 0 ? kMd090Size : 256 + 2 * std::size_t{Le32(bytes, 220)};
        Add(items, EvidenceKind::MdSuperblock, EvidenceStrength::Checksum, offset, length, 0, {},
            std::move(*md));
    }
}

ScanContext MakeContext(const FilesystemHints* hints) {
    ScanContext context;
    if (hints == nullptr) {
        return context;
    }
    // Hints made by hand rather than by the parsers may hold anything: keep those whose
    // geometry the parsers would have let through.
    const auto& ext4 = hints->ext4;
    if (ext4 && ext4->blockSize >= 1024 && ext4->blockSize <= 65536 &&
        IsPowerOfTwo(ext4->blockSize) && ext4->blocksPerGroup != 0 &&
        ext4->blocksCount > ext4->firstDataBlock && ext4->firstDataBlock <= 1 &&
        ext4->blocksCount <= (std::uint64_t{1} << 47) && ext4->descriptorSize >= 32 &&
        ext4->descriptorSize <= 1024) {
        context.hints.ext4 = ext4;
    }
    const auto& ntfs = hints->ntfs;
    if (ntfs && ntfs->boot.bytesPerSector >= 256 && ntfs->boot.bytesPerSector <= 4096 &&
        IsPowerOfTwo(ntfs->boot.sectorsPerCluster) && ntfs->boot.ClusterSize() <= (1u << 21) &&
        ntfs->boot.totalSectors <= (std::uint64_t{1} << 51) &&
        ntfs->boot.mftCluster < ntfs->boot.totalSectors &&
        ntfs->boot.mftMirrorCluster < ntfs->boot.totalSectors && ntfs->boot.recordSize != 0) {
        context.hints.ntfs = ntfs;
    }
    const auto& fat = hints->fat32;
    if (fat && fat->bytesPerSector <= 4096 && fat->fatCount <= 4) {
        context.hints.fat32 = fat;
    }
    if (!context.hints.ext4) {
        return context;
    }
    const Ext4Superblock& sb = *context.hints.ext4;
    context.hints.ext4InodeTables = hints->ext4InodeTables;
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

template <typename T> const T* DetailsOf(const EvidenceItem& item) {
    return std::get_if<T>(&item.details);
}

// Returns the key named by the most items (the smallest among equals); nothing for none.
template <typename Key> std::optional<Key> MostNamed(const std::map<Key, int>& counts) {
    std::optional<Key> best;
    int most = 0;
    for (const auto& [key, count] : counts) {
        if (count > most) {
            best = key;
            most = count;
        }
    }
    return best;
}

// Scans the 512-byte boundaries of `bytes` before `stepsEnd`; a structure that begins there
// may reach past it.
std::vector<EvidenceItem> ScanSteps(ByteSpan bytes, std::uint64_t memberOffset,
                                    const ScanContext& context, std::size_t stepsEnd) {
    const bool descriptors = context.hints.ext4.has_value();
    std::vector<EvidenceItem> items;
    stepsEnd = std::min(stepsEnd, bytes.size());
    for (std::size_t at = (kSector - memberOffset % kSector) % kSector; at < stepsEnd;
         at += kSector) {
        const ByteSpan here = bytes.subspan(at);
        const std::uint64_t offset = memberOffset + at;
        FindMd(here, offset, items);
        FindPartitionTables(here, offset, items);
        FindExt4Superblock(here, offset, items);
        if (descriptors) {
            FindExt4Descriptors(here, offset, context, items);
        }
        if (context.inodeNumbers) {
            FindExt4Inodes(here, offset, context, items);
        }
        FindNtfs(here, offset, context, items);
        FindFat32(here, offset, context, items);
    }
    return items;
}

} // namespace

std::vector<EvidenceItem> ScanForEvidence(std::span<const std::uint8_t> bytes,
                                          std::uint64_t memberOffset,
                                          const FilesystemHints* hints) {
    return ScanSteps(bytes, memberOffset, MakeContext(hints), bytes.size());
}

std::vector<EvidenceItem> ScanMember(const MemberReader& read, std::uint64_t begin,
                                     std::uint64_t length, const FilesystemHints* hints,
                                     std::size_t chunk) {
    chunk = std::clamp(chunk, kSector, std::size_t{1} << 30);
    const ScanContext context = MakeContext(hints);
    std::vector<std::uint8_t> buffer(chunk + kLongestEvidence);
    std::vector<EvidenceItem> found;
    for (std::uint64_t done = 0; done < length; done += chunk) {
        const std::uint64_t at = begin + done;
        const std::size_t got = std::min(read(at, buffer), buffer.size());
        const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, length - done));
        for (EvidenceItem& item : ScanSteps(std::span(buffer).first(got), at, context, keep)) {
            found.push_back(std::move(item));
        }
        if (got <= chunk) {
            break; // the member ends here
        }
    }
    return found;
}

FilesystemHints HintsFromEvidence(std::span<const EvidenceItem> items) {
    std::map<std::array<std::uint8_t, 16>, int> ext4Count;
    std::map<std::uint64_t, int> ntfsCount;
    std::map<std::uint32_t, int> fatCount;
    for (const EvidenceItem& item : items) {
        if (const auto* sb = DetailsOf<Ext4Superblock>(item); sb && !item.volumeOffsets.empty()) {
            ++ext4Count[sb->uuid];
        } else if (const auto* ntfs = DetailsOf<NtfsBootSector>(item)) {
            ++ntfsCount[ntfs->serial];
        } else if (const auto* fat = DetailsOf<Fat32BootSector>(item)) {
            ++fatCount[fat->serial];
        }
    }
    FilesystemHints hints;
    if (const auto uuid = MostNamed(ext4Count)) {
        for (const EvidenceItem& item : items) {
            const auto* sb = DetailsOf<Ext4Superblock>(item);
            if (sb != nullptr && sb->uuid == *uuid && !item.volumeOffsets.empty() &&
                (!hints.ext4 || sb->namedGroup < hints.ext4->namedGroup)) {
                hints.ext4 = *sb;
            }
        }
    }
    if (hints.ext4) {
        for (const EvidenceItem& item : items) {
            if (const auto* sector = DetailsOf<Ext4DescriptorSector>(item)) {
                for (std::size_t i = 0; i < sector->inodeTables.size(); ++i) {
                    hints.ext4InodeTables.emplace(sector->firstGroup + i, sector->inodeTables[i]);
                }
            }
        }
    }
    if (const auto serial = MostNamed(ntfsCount)) {
        for (const EvidenceItem& item : items) {
            const auto* boot = DetailsOf<NtfsBootSector>(item);
            if (boot != nullptr && boot->serial == *serial) {
                hints.ntfs = NtfsHints{*boot, {}};
                break;
            }
        }
        for (const EvidenceItem& item : items) {
            const auto* record = DetailsOf<NtfsMftRecord>(item);
            if (record != nullptr && record->number == 0 && record->inUse &&
                !record->runs.empty() && record->runs.front().lcn == hints.ntfs->boot.mftCluster &&
                record->size == hints.ntfs->boot.recordSize) {
                hints.ntfs->mftRuns = record->runs;
                break;
            }
        }
    }
    if (const auto serial = MostNamed(fatCount)) {
        for (const EvidenceItem& item : items) {
            const auto* boot = DetailsOf<Fat32BootSector>(item);
            if (boot != nullptr && boot->serial == *serial) {
                hints.fat32 = *boot;
                break;
            }
        }
    }
    return hints;
}

bool XorMayReadAsOne(EvidenceKind kind) {
    return kind == EvidenceKind::Fat32FatSector || kind == EvidenceKind::Fat32FatStart;
}

std::string_view EvidenceKindName(EvidenceKind kind) {
    switch (kind) {
    case EvidenceKind::Ext4Superblock:
        return "ext4 superblock";
    case EvidenceKind::Ext4Descriptors:
        return "ext4 group descriptors";
    case EvidenceKind::Ext4Inodes:
        return "ext4 inodes";
    case EvidenceKind::NtfsBootSector:
        return "NTFS boot sector";
    case EvidenceKind::NtfsMftRecord:
        return "NTFS MFT record";
    case EvidenceKind::Fat32BootSector:
        return "FAT32 boot sector";
    case EvidenceKind::Fat32FsInfo:
        return "FAT32 FSInfo";
    case EvidenceKind::Fat32FatStart:
        return "FAT32 FAT start";
    case EvidenceKind::Fat32FatSector:
        return "FAT32 FAT sector";
    case EvidenceKind::MbrPartitionTable:
        return "MBR partition table";
    case EvidenceKind::GptHeader:
        return "GPT header";
    case EvidenceKind::MdSuperblock:
        return "md superblock";
    }
    return "unknown";
}
