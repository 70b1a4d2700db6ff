// FAT32's finders: boot sectors, FSInfo sectors and the FAT's sectors, placed by the boot
// sector's geometry.
#include "engine/formats/fat32/Fat32Format.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

// FAT sector numbers are counted in units of this size whatever the volume's own sector size, so
// number 7 starts at byte 3584 of a FAT even where bytesPerSector is 4096.
constexpr std::size_t kSector = 512;

// Runs its four tests independently, so the same bytes can yield several items. `places` holds
// byte offsets from the volume's start where the structure could lie. A boot sector brings its own
// geometry; for the others the list stays empty when `hint` is null or doesn't fit, and the item
// is added all the same.
void FindFat32(ByteSpan bytes, std::uint64_t offset, const Fat32BootSector* hint,
               std::vector<EvidenceItem>& items) {
    if (auto boot = ParseFat32BootSector(bytes)) {
        std::vector<std::uint64_t> places{0};
        // The main sector and its backup read alike, so both places are offered: with the backup
        // at sector 6 of 512 bytes, 0 and 3072.
        if (boot->backupBootSector != 0) {
            places.push_back(std::uint64_t{boot->backupBootSector} * boot->bytesPerSector);
        }
        AddEvidence(items, EvidenceKind::Fat32BootSector, EvidenceStrength::Signature, offset,
                    kSector, 0, std::move(places), *boot);
    }
    if (IsFat32FsInfo(bytes)) {
        std::vector<std::uint64_t> places;
        if (hint != nullptr && hint->fsInfoSector != 0) {
            places.push_back(std::uint64_t{hint->fsInfoSector} * hint->bytesPerSector);
            // The second FSInfo lies as far after the backup boot sector as the first lies after
            // sector 0: 6 + 1 puts it at sector 7.
            if (hint->backupBootSector != 0) {
                places.push_back((std::uint64_t{hint->backupBootSector} + hint->fsInfoSector) *
                                 hint->bytesPerSector);
            }
        }
        AddEvidence(items, EvidenceKind::Fat32FsInfo, EvidenceStrength::Signature, offset, kSector,
                    0, std::move(places));
    }
    if (auto media = Fat32FatStartMedia(bytes)) {
        std::vector<std::uint64_t> places;
        if (hint != nullptr && hint->media == *media) {
            for (std::uint32_t copy = 0; copy < hint->fatCount; ++copy) {
                places.push_back(hint->FatOffset(copy));
            }
        }
        AddEvidence(items, EvidenceKind::Fat32FatStart, EvidenceStrength::Pattern, offset, kSector,
                    0, std::move(places));
    }
    if (auto sector = Fat32FatSectorNumber(bytes)) {
        // The FAT's 512 bytes number n, in whichever copy; with a geometry, only inside it.
        std::vector<std::uint64_t> places;
        // Other arrays of rising numbers look alike (an ext2 indirect block): every cluster
        // named must exist.
        const std::uint64_t within = std::uint64_t{*sector} * kSector;
        // Uses `hint` without a null test, so the condition below must call it last. Marks from
        // 0x0FFFFFF7 up name no cluster and pass; with 1000 clusters, 1001 is the highest number
        // allowed.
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
        AddEvidence(items, EvidenceKind::Fat32FatSector, EvidenceStrength::Pattern, offset, kSector,
                    *sector, std::move(places));
    }
}

// Holds its own copy of the geometry, so it doesn't depend on how long the hints live.
class Fat32Finders : public FormatFinder {
public:
    explicit Fat32Finders(std::optional<Fat32BootSector> hint) : hint_(hint) {}

    void Find(ByteSpan bytes, std::uint64_t offset,
              std::vector<EvidenceItem>& items) const override {
        FindFat32(bytes, offset, hint_ ? &*hint_ : nullptr, items);
    }

private:
    std::optional<Fat32BootSector> hint_;
};

} // namespace

std::unique_ptr<FormatFinder> Fat32Finder(const FilesystemHints* hints) {
    std::optional<Fat32BootSector> kept;
    // Hints made by hand may hold anything: kept when the geometry can be.
    if (hints != nullptr && hints->fat32 && hints->fat32->bytesPerSector <= 4096 &&
        hints->fat32->fatCount <= 4) {
        kept = hints->fat32;
    }
    return std::make_unique<Fat32Finders>(kept);
}

// Counts boot sectors by serial, so a main sector and its backup count together, then takes the
// geometry of the first item with the serial MostNamed chooses. Without one, `hints` stays as it
// was.
void Fat32HintsFromEvidence(std::span<const EvidenceItem> items, FilesystemHints& hints) {
    std::map<std::uint32_t, int> counts;
    for (const EvidenceItem& item : items) {
        if (const auto* boot = DetailsOf<Fat32BootSector>(item)) {
            ++counts[boot->serial];
        }
    }
    const auto serial = MostNamed(counts);
    if (!serial) {
        return;
    }
    for (const EvidenceItem& item : items) {
        const auto* boot = DetailsOf<Fat32BootSector>(item);
        if (boot != nullptr && boot->serial == *serial) {
            hints.fat32 = *boot;
            break;
        }
    }
}
