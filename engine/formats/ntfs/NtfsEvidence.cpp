// NTFS's finders: boot sectors, and MFT records placed by the MFT's runs.
#include "engine/formats/ntfs/NtfsFormat.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kSector = 512;

// Tests one position for both structures. The places given with each item are byte offsets from
// the volume's start where the structure may lie; for a boot sector these are the start and the
// copy's offset.
void FindNtfs(ByteSpan bytes, std::uint64_t offset, const NtfsHints* hints,
              std::vector<EvidenceItem>& items) {
    if (auto boot = ParseNtfsBootSector(bytes)) {
        AddEvidence(items, EvidenceKind::NtfsBootSector, EvidenceStrength::Signature, offset,
                    kSector, 0, {0, boot->CopyOffset()}, *boot);
    }
    if (!HasText(bytes, 0, "FILE")) {
        return;
    }
    // With hints, a record of any other size is refused; without them, 0 accepts the size it
    // states.
    auto record = ParseMftRecord(bytes, hints != nullptr ? hints->boot.recordSize : 0);
    if (!record) {
        return;
    }
    std::vector<std::uint64_t> places;
    // mkntfs formats the reserved records 16 to 23 with a number of 0: a record that is not
    // in use and calls itself 0 says nothing of its place.
    if (hints != nullptr && (record->inUse || record->number != 0)) {
        const NtfsBootSector& boot = hints->boot;
        // Known runs can place any record they reach. Without them only record 0 has a place, the
        // MFT's start from the boot sector. A record left without a place is still added as
        // evidence.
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
    // Copied out first, because the call below moves from `record` and the order in which
    // arguments are evaluated is not fixed.
    const std::uint32_t size = record->size;
    const std::uint32_t number = record->number;
    AddEvidence(items, EvidenceKind::NtfsMftRecord, EvidenceStrength::Checksum, offset, size,
                number, std::move(places), std::move(*record));
}

class NtfsFinders : public FormatFinder {
public:
    explicit NtfsFinders(std::optional<NtfsHints> hints) : hints_(std::move(hints)) {}

    void Find(ByteSpan bytes, std::uint64_t offset,
              std::vector<EvidenceItem>& items) const override {
        FindNtfs(bytes, offset, hints_ ? &*hints_ : nullptr, items);
    }

private:
    // Held by value, so the finder does not depend on the caller's hints staying alive.
    std::optional<NtfsHints> hints_;
};

} // namespace

std::unique_ptr<FormatFinder> NtfsFinder(const FilesystemHints* hints) {
    std::optional<NtfsHints> kept;
    // Hints made by hand may hold anything: kept when the geometry can be.
    if (hints != nullptr && hints->ntfs) {
        // Refused hints are no error: the finder then works as if it had none, taking each
        // record's own size and giving records no places.
        const NtfsBootSector& boot = hints->ntfs->boot;
        if (boot.bytesPerSector >= 256 && boot.bytesPerSector <= 4096 &&
            IsPowerOfTwo(boot.sectorsPerCluster) && boot.ClusterSize() <= (1u << 21) &&
            boot.totalSectors <= (std::uint64_t{1} << 51) && boot.mftCluster < boot.totalSectors &&
            boot.mftMirrorCluster < boot.totalSectors && boot.recordSize != 0) {
            kept = hints->ntfs;
        }
    }
    return std::make_unique<NtfsFinders>(std::move(kept));
}

void NtfsHintsFromEvidence(std::span<const EvidenceItem> items, FilesystemHints& hints) {
    // Boot sectors are counted by serial, so a sector and its copy add to the same count.
    std::map<std::uint64_t, int> counts;
    for (const EvidenceItem& item : items) {
        if (const auto* boot = DetailsOf<NtfsBootSector>(item)) {
            ++counts[boot->serial];
        }
    }
    const auto serial = MostNamed(counts);
    if (!serial) {
        return;
    }
    for (const EvidenceItem& item : items) {
        const auto* boot = DetailsOf<NtfsBootSector>(item);
        if (boot != nullptr && boot->serial == *serial) {
            // Replaces earlier NTFS hints and starts with no runs. This has to come before the
            // record loop, which compares against this boot sector.
            hints.ntfs = NtfsHints{*boot, {}};
            break;
        }
    }
    for (const EvidenceItem& item : items) {
        const auto* record = DetailsOf<NtfsMftRecord>(item);
        // The first run must start at the chosen boot sector's MFT cluster and the size must
        // agree, which keeps out a record 0 whose geometry differs. If none fits, mftRuns stays
        // empty and only record 0 can be placed.
        if (record != nullptr && record->number == 0 && record->inUse && !record->runs.empty() &&
            record->runs.front().lcn == hints.ntfs->boot.mftCluster &&
            record->size == hints.ntfs->boot.recordSize) {
            hints.ntfs->mftRuns = record->runs;
            break;
        }
    }
}
