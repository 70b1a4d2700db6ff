#include "engine/detect/Candidates.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <variant>

#include "calc/ArrayLayout.h"
#include "calc/LayoutNames.h"
#include "engine/volumesystems/Lvm2.h"
#include "engine/volumesystems/MdSuperblock.h"
#include "engine/volumesystems/PartitionTable.h"

namespace detector {

namespace {

constexpr std::uint64_t kSectorBytes = 512;
// Candidates that parity pairs rule out, read all the same, at most.
constexpr std::size_t kMostRuledOutRead = 8;

std::int64_t Weight(EvidenceStrength strength) {
    switch (strength) {
    case EvidenceStrength::Checksum:
        return 4;
    case EvidenceStrength::Signature:
        return 2;
    default:
        return 1;
    }
}

/// True for an MBR that starts a disk: one that does not look like an extended partition's
/// boot record, or that carries a disk signature (which the scanner places at the volume's
/// start), as an MBR with one partition, or with one and an extended one, does.
bool IsDiskMbr(const EvidenceItem& item, const Mbr& mbr) {
    return !mbr.LooksExtended() || !item.volumeOffsets.empty();
}

/// The byte offsets where a partition table found on a member says its partitions begin, by
/// the rule the proof reads the volume's tables with. A member's table alone leads to no
/// logical partition: see LogicalPartitionStarts.
std::vector<std::uint64_t> PartitionStarts(const EvidenceItem& item) {
    std::vector<Partition> partitions;
    if (const Mbr* mbr = std::get_if<Mbr>(&item.details); mbr && IsDiskMbr(item, *mbr)) {
        partitions = PartitionsOf(*mbr, ByteReader{});
    }
    if (const GptHeader* gpt = std::get_if<GptHeader>(&item.details);
        gpt && item.volumeOffsets.size() == 1) {
        partitions = PartitionsOf(*gpt, item.volumeOffsets.front());
    }
    std::vector<std::uint64_t> starts;
    for (const Partition& partition : partitions) {
        starts.push_back(partition.start);
    }
    return starts;
}

/// The boot records of extended partitions looked at, at most.
constexpr std::size_t kMostChainRecords = 32;

/// Where the logical partitions of an extended partition may begin: the boot records of its
/// chain lie on the members apart from the disk's MBR, each counting its logical partition
/// from itself and its link from the extended partition's start. The first record lies at the
/// extended partition's start; the one another links to lies where that link says. Each such
/// start is only a place to try: the proof follows the chain in the volume.
std::vector<std::uint64_t>
LogicalPartitionStarts(const std::vector<std::vector<EvidenceItem>>& items) {
    std::set<std::uint64_t> extended;
    std::vector<const Mbr*> records;
    for (const auto& found : items) {
        for (const EvidenceItem& item : found) {
            const Mbr* mbr = std::get_if<Mbr>(&item.details);
            if (mbr == nullptr) {
                continue;
            }
            if (IsDiskMbr(item, *mbr)) {
                for (const MbrEntry& entry : mbr->entries) {
                    if (IsExtendedPartitionType(entry.type)) {
                        extended.insert(entry.firstSector);
                    }
                }
            } else if (records.size() < kMostChainRecords) {
                records.push_back(mbr);
            }
        }
    }
    std::vector<std::uint64_t> starts;
    for (const std::uint64_t first : extended) {
        for (const Mbr* record : records) {
            const MbrEntry& logical = record->entries[0];
            if (logical.type == 0 || IsExtendedPartitionType(logical.type)) {
                continue;
            }
            starts.push_back((first + logical.firstSector) * kSectorBytes);
            for (const Mbr* linking : records) {
                const MbrEntry& link = linking->entries[1];
                if (IsExtendedPartitionType(link.type) && link.firstSector != 0) {
                    starts.push_back((first + link.firstSector + logical.firstSector) *
                                     kSectorBytes);
                }
            }
        }
    }
    return starts;
}

/// Where the data of an md member begins on the member whose superblock `item` is: a 1.x
/// superblock says where it lies from its device's start, which is a partition's on a
/// partitioned disk, so the device begins that much before the item.
std::uint64_t MdDataStart(const EvidenceItem& item, const MdSuperblock& md) {
    if (md.superblockOffset && item.memberOffset >= *md.superblockOffset) {
        return CheckedAdd(item.memberOffset - *md.superblockOffset, md.dataOffset)
            .value_or(md.dataOffset);
    }
    return md.dataOffset;
}

/// The most places on one member where an LVM2 label is looked for.
constexpr std::size_t kMostLabelPlaces = 16;
/// How far into each member an LVM2 label is looked for at every sector: where a volume
/// that begins on a member past its own start (a striped area from sector 2048, say) may have
/// its first sector, when nothing on the member says where. Read in small pieces, which the
/// counted member serves from what the survey kept of its start where it can.
constexpr std::uint64_t kLabelSearchBytes = 4 << 20;

/// Where a physical volume may begin on `member` by an LVM2 label found in its first
/// kLabelSearchBytes: the label's sector less the sector number it claims.
void LabelPlaces(const MemberImage& member, std::set<std::uint64_t>& places) {
    constexpr std::uint64_t kChunk = 64 << 10;
    std::vector<std::byte> bytes(static_cast<std::size_t>(kChunk));
    const std::uint64_t end = std::min(member.Size(), kLabelSearchBytes);
    for (std::uint64_t at = 0; at + kSectorBytes <= end; at += kChunk) {
        const auto length = static_cast<std::size_t>(std::min(kChunk, end - at));
        member.ReadAt(at, bytes.data(), length);
        const ByteSpan chunk(reinterpret_cast<const std::uint8_t*>(bytes.data()), length);
        for (std::size_t sector = 0; sector + kSectorBytes <= length; sector += kSectorBytes) {
            const std::uint64_t claimed = Le64(chunk, sector + 8);
            if (HasText(chunk, sector, "LABELONE") && claimed < kLvm2LabelSectors &&
                at + sector >= claimed * kSectorBytes) {
                places.insert(at + sector - claimed * kSectorBytes);
            }
        }
    }
}

/// The offsets where the logical volumes of an LVM2 physical volume found on a member begin
/// in the volume, when the volume is that PV: a PV label is looked for where the volume may
/// begin on a member (its start, where an md superblock says the data begins, where a table
/// at the member's start says a partition does). Each mapped LV's first byte, when the
/// metadata lies whole on the member; else the PV's first extent, which its header names.
std::vector<std::uint64_t> LogicalVolumeStarts(const std::vector<std::vector<EvidenceItem>>& items,
                                               const std::vector<const MemberImage*>& members) {
    std::vector<std::uint64_t> starts;
    for (std::size_t m = 0; m < items.size() && m < members.size(); ++m) {
        if (members[m] == nullptr) {
            continue;
        }
        std::set<std::uint64_t> places = {0};
        for (const EvidenceItem& item : items[m]) {
            if (const auto* md = std::get_if<MdSuperblock>(&item.details)) {
                places.insert(MdDataStart(item, *md));
            } else if ((item.kind == EvidenceKind::MbrPartitionTable && item.memberOffset == 0) ||
                       (item.kind == EvidenceKind::GptHeader && item.volumeOffsets.size() == 1 &&
                        item.memberOffset == item.volumeOffsets.front())) {
                // A table at the member's own start: its partitions are the member's.
                for (const std::uint64_t first : PartitionStarts(item)) {
                    places.insert(first);
                }
            }
        }
        const MemberImage& member = *members[m];
        LabelPlaces(member, places);
        for (auto place = places.begin();
             place != places.end() &&
             std::distance(places.begin(), place) < static_cast<std::ptrdiff_t>(kMostLabelPlaces);
             ++place) {
            const std::uint64_t from = *place;
            if (from >= member.Size()) {
                continue;
            }
            const ByteReader read = [&member, from](std::uint64_t offset,
                                                    std::span<std::uint8_t> into) {
                const std::uint64_t size = member.Size() - from;
                if (offset >= size) {
                    return std::size_t{0};
                }
                const auto length =
                    static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), size - offset));
                member.ReadAt(from + offset, reinterpret_cast<std::byte*>(into.data()), length);
                return length;
            };
            const auto pv = ReadLvm2(read, member.Size() - from);
            if (!pv) {
                continue;
            }
            if (pv->group) {
                for (const Lvm2LogicalVolume& lv : pv->group->volumes) {
                    if (lv.Mapped() && !lv.extents.empty()) {
                        starts.push_back(lv.extents.front().pvByte);
                    }
                }
            } else {
                starts.push_back(pv->label.dataAreas.front().offset);
            }
        }
    }
    return starts;
}

/// Where the filesystems may begin in the volume: at its start, and where the partition
/// tables found say partitions begin (the four named most often), and where the logical
/// volumes of an LVM2 physical volume found on a member begin (the four named most often).
std::vector<std::uint64_t> FilesystemStarts(const std::vector<std::vector<EvidenceItem>>& items,
                                            const std::vector<const MemberImage*>& members) {
    std::map<std::uint64_t, int> named;
    for (const auto& found : items) {
        for (const EvidenceItem& item : found) {
            for (const std::uint64_t first : PartitionStarts(item)) {
                ++named[first];
            }
        }
    }
    for (const std::uint64_t first : LogicalPartitionStarts(items)) {
        ++named[first];
    }
    std::map<std::uint64_t, int> inVolumes;
    for (const std::uint64_t first : LogicalVolumeStarts(items, members)) {
        ++inVolumes[first];
    }
    std::vector<std::uint64_t> starts = {0};
    for (const auto* counted : {&named, &inVolumes}) {
        std::vector<std::pair<int, std::uint64_t>> ranked;
        for (const auto& [first, count] : *counted) {
            ranked.emplace_back(count, first);
        }
        std::sort(ranked.rbegin(), ranked.rend());
        for (std::size_t i = 0; i < ranked.size() && i < 4; ++i) {
            if (std::find(starts.begin(), starts.end(), ranked[i].second) == starts.end()) {
                starts.push_back(ranked[i].second);
            }
        }
    }
    return starts;
}

/// The other member that holds the same structure at the same offset, if one does: where the
/// stripe's other data blocks are zero, the parity block equals the data block, so the
/// structure is on one of the two and the other holds parity.
std::optional<std::size_t> SeenOnAnother(const std::vector<std::vector<EvidenceItem>>& items,
                                         std::size_t member, const EvidenceItem& item) {
    for (std::size_t other = 0; other < items.size(); ++other) {
        if (other == member) {
            continue;
        }
        const auto& theirs = items[other];
        const auto at = std::lower_bound(
            theirs.begin(), theirs.end(), item.memberOffset,
            [](const EvidenceItem& e, std::uint64_t offset) { return e.memberOffset < offset; });
        for (auto twin = at; twin != theirs.end() && twin->memberOffset == item.memberOffset;
             ++twin) {
            if (twin->kind == item.kind && twin->number == item.number &&
                twin->volumeOffsets == item.volumeOffsets) {
                return other;
            }
        }
    }
    return std::nullopt;
}

/// True when the members' sector at `memberOffset` may be a stripe whose parity reads as one
/// of the structures there: the XOR of several structures of their kind may look like one
/// more (see XorMayReadAsOne), and every member holds such a structure there or zeros, at least
/// three of them the structure. Then any one of them may be the parity of the others.
bool ParityMayReadAsOne(const std::vector<std::vector<EvidenceItem>>& items,
                        const std::vector<const MemberImage*>& members,
                        std::uint64_t memberOffset) {
    std::size_t holding = 0;
    std::array<std::byte, kSectorBytes> sector{};
    for (std::size_t m = 0; m < items.size() && m < members.size(); ++m) {
        const auto& found = items[m];
        const auto at = std::lower_bound(
            found.begin(), found.end(), memberOffset,
            [](const EvidenceItem& e, std::uint64_t offset) { return e.memberOffset < offset; });
        bool holds = false;
        for (auto item = at; item != found.end() && item->memberOffset == memberOffset; ++item) {
            holds = holds || XorMayReadAsOne(item->kind);
        }
        if (holds) {
            ++holding;
            continue;
        }
        if (memberOffset + kSectorBytes > members[m]->Size()) {
            return false;
        }
        members[m]->ReadAt(memberOffset, sector.data(), sector.size());
        if (std::any_of(sector.begin(), sector.end(),
                        [](std::byte b) { return b != std::byte{0}; })) {
            return false;
        }
    }
    return holding >= 3;
}

} // namespace

std::vector<Placement> Placements(const std::vector<std::vector<EvidenceItem>>& items,
                                  const std::vector<const MemberImage*>& members,
                                  std::vector<ParityPair>& pairs) {
    const std::vector<std::uint64_t> fsStarts = FilesystemStarts(items, members);
    std::vector<Placement> placements;
    for (std::size_t m = 0; m < items.size(); ++m) {
        for (const EvidenceItem& item : items[m]) {
            if (item.volumeOffsets.empty() || item.memberOffset % kSectorBytes != 0) {
                continue;
            }
            const std::optional<std::size_t> other = SeenOnAnother(items, m, item);
            if (other && *other < m) {
                continue; // placed once, from the first of the two
            }
            const bool partitionTable = item.kind == EvidenceKind::MbrPartitionTable ||
                                        item.kind == EvidenceKind::GptHeader;
            Placement p;
            p.member = m;
            p.memberSector = static_cast<std::int64_t>(item.memberOffset / kSectorBytes);
            p.sectors = static_cast<std::int64_t>((item.length + kSectorBytes - 1) / kSectorBytes);
            p.weight = Weight(item.strength);
            p.orMember = other;
            if (other) {
                pairs.push_back({m, *other, p.memberSector});
            } else if (XorMayReadAsOne(item.kind)) {
                p.mayBeParity = ParityMayReadAsOne(items, members, item.memberOffset);
            }
            for (const std::uint64_t offset : item.volumeOffsets) {
                for (const std::uint64_t fsStart :
                     partitionTable ? std::vector<std::uint64_t>{0} : fsStarts) {
                    const std::uint64_t volume = fsStart + offset;
                    if (volume % kSectorBytes == 0) {
                        p.volumeSectors.push_back(static_cast<std::int64_t>(volume / kSectorBytes));
                    }
                }
            }
            if (!p.volumeSectors.empty()) {
                placements.push_back(std::move(p));
            }
        }
    }
    return placements;
}

std::optional<LayoutCandidate> LayoutFromMd(const std::vector<std::vector<EvidenceItem>>& items,
                                            std::size_t given, std::int64_t disks) {
    std::vector<const MdSuperblock*> found(given, nullptr);
    std::vector<std::uint64_t> dataStarts(given, 0);
    for (std::size_t m = 0; m < given && m < items.size(); ++m) {
        for (const EvidenceItem& item : items[m]) {
            if (const auto* md = std::get_if<MdSuperblock>(&item.details)) {
                found[m] = md;
                dataStarts[m] = MdDataStart(item, *md);
            }
        }
    }
    if (std::find(found.begin(), found.end(), nullptr) != found.end()) {
        return std::nullopt;
    }
    const MdSuperblock& first = *found.front();
    const LayoutName* name = MdLayout(first.layout);
    if (first.level != 5 || first.raidDisks != static_cast<std::uint64_t>(disks) ||
        name == nullptr || first.chunkBytes == 0 || first.chunkBytes % kSectorBytes != 0 ||
        first.dataOffset % kSectorBytes != 0) {
        return std::nullopt;
    }
    LayoutCandidate c;
    c.layout.disks = disks;
    c.layout.block = static_cast<std::int64_t>(first.chunkBytes / kSectorBytes);
    c.layout.parity = name->parity;
    c.layout.data = name->data;
    // Each disk's data begins where its member's superblock says, from the start of the device
    // that holds it: the member itself, or a partition of it.
    std::vector<std::int64_t> starts(static_cast<std::size_t>(disks), -1);
    std::vector<bool> taken(static_cast<std::size_t>(disks), false);
    for (std::size_t m = 0; m < found.size(); ++m) {
        const MdSuperblock* md = found[m];
        if (md->arrayId != first.arrayId || md->level != first.level ||
            md->layout != first.layout || md->chunkBytes != first.chunkBytes ||
            md->raidDisks != first.raidDisks || md->dataOffset != first.dataOffset || !md->role ||
            *md->role >= first.raidDisks || taken[*md->role] || dataStarts[m] % kSectorBytes != 0) {
            return std::nullopt;
        }
        taken[*md->role] = true;
        starts[*md->role] = static_cast<std::int64_t>(dataStarts[m] / kSectorBytes);
        c.diskOf.push_back(static_cast<std::int64_t>(*md->role));
    }
    for (std::size_t d = 0; d < taken.size(); ++d) {
        if (!taken[d]) {
            c.missingDisk = static_cast<std::int64_t>(d);
        }
    }
    // One start for all when the present members share it (a missing disk then shares it
    // too); else one per disk, the missing one's taken from the first member's.
    const std::int64_t shared = starts[static_cast<std::size_t>(c.diskOf.front())];
    const bool same = std::all_of(starts.begin(), starts.end(),
                                  [&](std::int64_t s) { return s < 0 || s == shared; });
    if (same) {
        c.layout.starts = {shared};
    } else {
        for (std::int64_t& s : starts) {
            s = s < 0 ? shared : s;
        }
        c.layout.starts = starts;
    }
    return c;
}

std::vector<LayoutCandidate> Siblings(const LayoutCandidate& candidate) {
    std::vector<LayoutCandidate> all = {candidate};
    const auto add = [&](ParityPlacement parity, std::optional<DataOrder> data,
                         std::int64_t delay) {
        LayoutCandidate c = candidate;
        c.layout.parity = parity;
        c.layout.data = data;
        c.layout.delay = delay;
        const ArrayLayout& l = candidate.layout;
        if (parity != l.parity || data != l.data || delay != l.delay) {
            all.push_back(std::move(c));
        }
    };
    for (const ParityPlacement parity : {ParityPlacement::Left, ParityPlacement::Right}) {
        for (const DataOrder data : {DataOrder::Asymmetric, DataOrder::Symmetric}) {
            for (const std::int64_t delay : {1, 16}) {
                add(parity, data, delay);
            }
        }
    }
    add(ParityPlacement::First, std::nullopt, 1);
    add(ParityPlacement::Last, std::nullopt, 1);
    return all;
}

ToRead ChooseToRead(const std::vector<LayoutCandidate>& found, std::size_t pairs,
                    const std::optional<LayoutCandidate>& md,
                    const std::vector<std::string>& names) {
    std::int64_t fewestContradicted = std::numeric_limits<std::int64_t>::max();
    for (const LayoutCandidate& c : found) {
        if (2 * c.placed >= found.front().placed) {
            fewestContradicted = std::min(fewestContradicted, c.pairsContradicted);
        }
    }
    const auto tolerated = static_cast<std::int64_t>(pairs / 10);
    ToRead chosen;
    for (const LayoutCandidate& c : found) {
        if (2 * c.placed < found.front().placed) {
            continue;
        }
        if (c.pairsContradicted <= fewestContradicted + tolerated) {
            chosen.read.push_back({c, DisksOf(c, names), std::nullopt, {}, {}});
        } else if (chosen.ruledOut.size() < kMostRuledOutRead) {
            chosen.ruledOut.push_back({c, DisksOf(c, names), std::nullopt, {}, {}});
        }
    }
    chosen.notChecked = chosen.read.size() > kMostProved ? chosen.read.size() - kMostProved : 0;
    chosen.read.resize(std::min(chosen.read.size(), kMostProved));
    // What md superblocks say is read too, unless the search found it already; and so is
    // every other rotation, data order and delay with its members in the same places, so
    // that a layout that holds as well cannot go unseen.
    if (md) {
        chosen.md = KeyOf(*md);
        std::set<CandidateKey> listed;
        for (const std::vector<Checked>* list : {&chosen.read, &chosen.ruledOut}) {
            for (const Checked& c : *list) {
                listed.insert(KeyOf(c.candidate));
            }
        }
        for (const LayoutCandidate& sibling : Siblings(*md)) {
            if (listed.insert(KeyOf(sibling)).second) {
                chosen.read.push_back({sibling, DisksOf(sibling, names), std::nullopt, {}, {}});
            }
        }
    }
    return chosen;
}

} // namespace detector
