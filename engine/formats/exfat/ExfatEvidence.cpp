// exFAT's finders: boot sectors and the boot checksum sectors, the FAT's first sector, and
// folders' sectors whose entry sets hold, placed by the boot sector's geometry.
#include "engine/formats/exfat/ExfatFormat.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kSector = 512;

// The entry types a folder's sector may begin with: the critical and benign primary entries,
// the secondary ones of a set that began in the sector before, and their deleted forms.
bool MayBeginFolderSector(std::uint8_t type) {
    switch (type) {
    case kExfatBitmapEntry:
    case kExfatUpcaseEntry:
    case kExfatLabelEntry:
    case kExfatFileEntry:
    case kExfatGuidEntry:
    case kExfatStreamEntry:
    case kExfatNameEntry:
    case kExfatFileEntry & 0x7F:
    case kExfatStreamEntry & 0x7F:
    case kExfatNameEntry & 0x7F:
        return true;
    default:
        return false;
    }
}

// True when the allocation bitmap's entry at `entry` fits the geometry: its clusters inside
// the heap and one bit for each cluster.
bool BitmapEntryFits(ByteSpan entry, const ExfatBootSector& boot) {
    return entry[0] == kExfatBitmapEntry && boot.IsCluster(Le32(entry, 20)) &&
           Le64(entry, 24) == (std::uint64_t{boot.clusterCount} + 7) / 8;
}

// A sector of a folder: how many of the entry sets that begin in it hold, none failing, and
// whether it begins the root folder as the tools write it (the volume label, GUID and the
// allocation bitmap's entry first, the bitmap fitting `hint`'s geometry).
struct FolderSector {
    int held = 0;
    bool rootStart = false;
};

std::optional<FolderSector> ReadFolderSector(ByteSpan bytes, const ExfatBootSector* hint) {
    FolderSector sector;
    bool beforeBitmap = true;
    for (std::size_t at = 0; at < kSector; at += kExfatEntryBytes) {
        const ByteSpan entry = bytes.subspan(at);
        const std::uint8_t type = entry[0];
        if (type == kExfatEndOfDirectory) {
            break;
        }
        if (type == kExfatFileEntry) {
            ExfatFileSet set;
            switch (ReadExfatFileSet(entry, set)) {
            case ExfatSetState::Holds:
                ++sector.held;
                break;
            case ExfatSetState::Broken:
                return std::nullopt;
            case ExfatSetState::Incomplete:
                break;
            }
        } else if (type == kExfatGuidEntry) {
            if (!ExfatGuidSetHolds(entry)) {
                return std::nullopt;
            }
            ++sector.held;
        } else if (type == kExfatBitmapEntry && beforeBitmap && hint != nullptr) {
            sector.rootStart = BitmapEntryFits(entry, *hint);
        }
        beforeBitmap = beforeBitmap && (type == kExfatLabelEntry || type == kExfatGuidEntry);
    }
    return sector;
}

void FindExfat(ByteSpan bytes, std::uint64_t offset, const ExfatBootRegion* hint,
               std::vector<EvidenceItem>& items) {
    if (bytes.size() < kSector) {
        return;
    }
    if (HasText(bytes, 3, "EXFAT   ")) {
        if (auto boot = ParseExfatBootSector(bytes)) {
            const std::uint64_t sectorBytes = boot->SectorBytes();
            ExfatBootRegion region{*boot, std::nullopt};
            // With the region's sectors at hand, its checksum: the boot sector is then known
            // for what it is, and the checksum sector is placed by the value it repeats.
            const auto sum = ExfatBootChecksum(bytes, sectorBytes);
            const auto repeated =
                bytes.size() >= 12 * sectorBytes
                    ? ExfatChecksumSectorValue(bytes.subspan(11 * sectorBytes), sectorBytes)
                    : std::nullopt;
            if (sum && repeated && *sum == *repeated) {
                region.checksum = *sum;
            }
            AddEvidence(items, EvidenceKind::ExfatBootSector,
                        region.checksum ? EvidenceStrength::Checksum : EvidenceStrength::Signature,
                        offset, kSector, 0, {0, kExfatBootRegionSectors * sectorBytes},
                        std::move(region));
        }
        return;
    }
    if (bytes[0] == 0xF8 && IsExfatFatStart(bytes)) {
        std::vector<std::uint64_t> places;
        if (hint != nullptr) {
            for (std::uint32_t copy = 0; copy < hint->boot.fatCount; ++copy) {
                places.push_back(hint->boot.FatByteOffset(copy));
            }
        }
        AddEvidence(items, EvidenceKind::ExfatFatStart, EvidenceStrength::Pattern, offset, kSector,
                    0, std::move(places));
        return;
    }
    if (const auto value = ExfatChecksumSectorValue(bytes, kSector)) {
        // Only the boot sector's geometry and checksum tell this sector from any that repeats
        // four bytes: with them it is the checksum sector of the main or the backup region.
        std::vector<std::uint64_t> places;
        EvidenceStrength strength = EvidenceStrength::Pattern;
        if (hint != nullptr && hint->checksum == *value &&
            ExfatChecksumSectorValue(bytes, hint->boot.SectorBytes())) {
            const std::uint64_t sectorBytes = hint->boot.SectorBytes();
            places = {11 * sectorBytes, (kExfatBootRegionSectors + 11) * sectorBytes};
            strength = EvidenceStrength::Checksum;
        }
        AddEvidence(items, EvidenceKind::ExfatBootChecksum, strength, offset, kSector, *value,
                    std::move(places));
        return;
    }
    if (MayBeginFolderSector(bytes[0])) {
        const ExfatBootSector* boot = hint != nullptr ? &hint->boot : nullptr;
        const auto sector = ReadFolderSector(bytes, boot);
        if (!sector || (sector->held == 0 && !sector->rootStart)) {
            return;
        }
        std::vector<std::uint64_t> places;
        if (sector->rootStart) {
            places.push_back(boot->ClusterOffset(boot->rootCluster));
        }
        AddEvidence(items, EvidenceKind::ExfatDirectorySector,
                    sector->held > 0 ? EvidenceStrength::Checksum : EvidenceStrength::Signature,
                    offset, kSector, 0, std::move(places));
    }
}

class ExfatFinders : public FormatFinder {
public:
    explicit ExfatFinders(std::optional<ExfatBootRegion> hint) : hint_(std::move(hint)) {}

    void Find(ByteSpan bytes, std::uint64_t offset,
              std::vector<EvidenceItem>& items) const override {
        FindExfat(bytes, offset, hint_ ? &*hint_ : nullptr, items);
    }

private:
    std::optional<ExfatBootRegion> hint_;
};

} // namespace

std::unique_ptr<FormatFinder> ExfatFinder(const FilesystemHints* hints) {
    std::optional<ExfatBootRegion> kept;
    // Hints made by hand may hold anything: kept when the geometry can be.
    if (hints != nullptr && hints->exfat && ExfatGeometryHolds(hints->exfat->boot)) {
        kept = hints->exfat;
    }
    return std::make_unique<ExfatFinders>(std::move(kept));
}

void ExfatHintsFromEvidence(std::span<const EvidenceItem> items, FilesystemHints& hints) {
    std::map<std::uint32_t, int> counts;
    for (const EvidenceItem& item : items) {
        if (const auto* region = DetailsOf<ExfatBootRegion>(item)) {
            ++counts[region->boot.serial];
        }
    }
    const auto serial = MostNamed(counts);
    if (!serial) {
        return;
    }
    // Of the volume's boot sectors, one whose checksum held when there is one.
    for (const EvidenceItem& item : items) {
        const auto* region = DetailsOf<ExfatBootRegion>(item);
        if (region != nullptr && region->boot.serial == *serial &&
            (!hints.exfat || (!hints.exfat->checksum && region->checksum))) {
            hints.exfat = *region;
        }
    }
}
