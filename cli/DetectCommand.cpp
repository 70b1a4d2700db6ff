// detect: the layout from the member images themselves. Structures whose place in the volume
// is known (superblocks, boot sectors, MFT records, FAT copies, partition tables) are found on
// the members; the layout search puts them in their places; the best candidates are read
// through the assembly path and checked against the filesystem's own structure. The answer is
// unique only when exactly one candidate holds and every other fails; otherwise the candidates
// that remain are listed with what would decide between them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <ostream>
#include <queue>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "calc/ArrayLayout.h"
#include "calc/LayoutSearch.h"
#include "cli/Command.h"
#include "cli/Errors.h"
#include "cli/MemberFiles.h"
#include "cli/Progress.h"
#include "cli/Text.h"
#include "engine/array/ParityAgreement.h"
#include "engine/array/ParityCheck.h"
#include "engine/array/StripedArea.h"
#include "engine/array/Volume.h"
#include "engine/media/CountedImage.h"
#include "engine/media/XorImage.h"
#include "engine/proof/Proof.h"
#include "engine/search/Evidence.h"

namespace {

constexpr std::uint64_t kSectorBytes = 512;
constexpr std::uint64_t kDefaultMaxRead = std::uint64_t{1} << 30;
// The answer when no member holds anything of a filesystem that detect knows.
constexpr const char* kNoFilesystem =
    "no evidence for the filesystem on these members (not ext4, NTFS or FAT32 within the part "
    "read; another filesystem, an encrypted one, or none)";
// Candidates read and checked at most; the rest are named as not checked. A wrong layout
// is read only until its first check fails, which is seldom more than a few blocks.
constexpr std::size_t kMostProved = 1024;
// Candidates that parity pairs rule out, read all the same, at most.
constexpr std::size_t kMostRuledOutRead = 8;
// Bytes of the volume a proof may read for one candidate.
constexpr std::uint64_t kProofBudget = std::uint64_t{64} << 20;
// Bytes of each member compared in lockstep for parity pairs.
constexpr std::uint64_t kPairScanBytes = std::uint64_t{256} << 20;
constexpr std::size_t kMostPairs = 4096;
// What is kept of the bytes read, over all members, so that the passes over the same bytes
// read them from the member once where they fit; at least kKeptPerMember of each.
constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
constexpr std::size_t kKeptPerMember = std::size_t{4} << 20;

/// The whole stripes of `layout` that every present member of `set` holds: the volume read is
/// the part the members share, never zeros in place of what a short member lacks.
std::int64_t SharedStripes(const ArrayLayout& layout, const MemberSet& set) {
    std::optional<std::int64_t> fewest;
    for (std::size_t d = 0; d < set.size(); ++d) {
        if (set[d] != nullptr) {
            const std::int64_t stripes = StripesOnMember(
                set[d]->Size(), layout.Start(static_cast<std::int64_t>(d)), layout.block);
            fewest = std::min(fewest.value_or(stripes), stripes);
        }
    }
    return fewest.value_or(0);
}

std::uint64_t ReadSize(const std::string& text) {
    std::uint64_t unit = 1;
    std::string digits = text;
    if (!digits.empty()) {
        const char last = static_cast<char>(digits.back() | 0x20);
        const std::uint64_t units[] = {std::uint64_t{1} << 10, std::uint64_t{1} << 20,
                                       std::uint64_t{1} << 30, std::uint64_t{1} << 40};
        const std::string_view letters = "kmgt";
        if (const auto at = letters.find(last); at != std::string_view::npos) {
            unit = units[at];
            digits.pop_back();
        }
    }
    const std::int64_t number = ReadWide(digits, 1, "--max-read");
    if (static_cast<std::uint64_t>(number) > (std::uint64_t{1} << 62) / unit) {
        throw InputError{"--max-read " + Quote(text) + " is beyond any disk"};
    }
    return static_cast<std::uint64_t>(number) * unit;
}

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

/// The evidence of every member, read in two passes (anchors, then what their geometry
/// places).
struct Evidence {
    std::vector<std::vector<EvidenceItem>> items; ///< per member given
    FilesystemHints hints;
    std::map<std::string, std::int64_t> counts; ///< per kind, over all members
};

MemberReader ReaderOf(const MemberImage& member) {
    return [&member](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
        if (offset >= member.Size()) {
            return 0;
        }
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), member.Size() - offset));
        member.ReadAt(offset, reinterpret_cast<std::byte*>(into.data()), size);
        return size;
    };
}

// Three passes over every member: the anchors (superblocks, boot sectors), then what their
// geometry places (descriptors, MFT records, FATs), then ext4's inodes, which the
// descriptors' inode tables place.
Evidence Gather(const std::vector<const MemberImage*>& members, std::uint64_t maxRead) {
    Evidence evidence;
    evidence.items.resize(members.size());
    const FilesystemHints* hints = nullptr;
    for (int pass = 1; pass <= 3; ++pass) {
        std::vector<EvidenceItem> all;
        for (std::size_t m = 0; m < members.size(); ++m) {
            const std::uint64_t length = std::min(maxRead, members[m]->Size());
            evidence.items[m] = ScanMember(ReaderOf(*members[m]), 0, length, hints);
            all.insert(all.end(), evidence.items[m].begin(), evidence.items[m].end());
        }
        evidence.hints = HintsFromEvidence(all);
        if (!evidence.hints.ext4 && !evidence.hints.ntfs && !evidence.hints.fat32) {
            break; // no geometry: nothing more to place
        }
        hints = &evidence.hints;
    }
    for (const auto& found : evidence.items) {
        for (const EvidenceItem& item : found) {
            ++evidence.counts[std::string(EvidenceKindName(item.kind))];
        }
    }
    return evidence;
}

/// The layout that the members' md superblocks describe, when those given agree on one RAID 5
/// set of `disks` with one data offset and a slot each: a candidate like any other, read and
/// checked before it is believed.
std::optional<LayoutCandidate> LayoutFromMd(const Evidence& evidence, std::size_t given,
                                            std::int64_t disks) {
    std::vector<const MdSuperblock*> found(given, nullptr);
    for (std::size_t m = 0; m < given && m < evidence.items.size(); ++m) {
        for (const EvidenceItem& item : evidence.items[m]) {
            if (const auto* md = std::get_if<MdSuperblock>(&item.details)) {
                found[m] = md;
            }
        }
    }
    if (std::find(found.begin(), found.end(), nullptr) != found.end()) {
        return std::nullopt;
    }
    const MdSuperblock& first = *found.front();
    constexpr std::uint32_t kLayouts = 6;
    if (first.level != 5 || first.raidDisks != static_cast<std::uint64_t>(disks) ||
        first.layout >= kLayouts || first.chunkBytes == 0 || first.chunkBytes % kSectorBytes != 0 ||
        first.dataOffset % kSectorBytes != 0) {
        return std::nullopt;
    }
    LayoutCandidate c;
    c.layout.disks = disks;
    c.layout.block = static_cast<std::int64_t>(first.chunkBytes / kSectorBytes);
    c.layout.starts = {static_cast<std::int64_t>(first.dataOffset / kSectorBytes)};
    constexpr ParityPlacement kParity[kLayouts] = {ParityPlacement::Left,  ParityPlacement::Right,
                                                   ParityPlacement::Left,  ParityPlacement::Right,
                                                   ParityPlacement::First, ParityPlacement::Last};
    c.layout.parity = kParity[first.layout];
    if (first.layout < 4) {
        c.layout.data = first.layout < 2 ? DataOrder::Asymmetric : DataOrder::Symmetric;
    }
    std::vector<bool> taken(static_cast<std::size_t>(disks), false);
    for (const MdSuperblock* md : found) {
        if (md->arrayId != first.arrayId || md->level != first.level ||
            md->layout != first.layout || md->chunkBytes != first.chunkBytes ||
            md->raidDisks != first.raidDisks || md->dataOffset != first.dataOffset || !md->role ||
            *md->role >= first.raidDisks || taken[*md->role]) {
            return std::nullopt;
        }
        taken[*md->role] = true;
        c.diskOf.push_back(static_cast<std::int64_t>(*md->role));
    }
    for (std::size_t d = 0; d < taken.size(); ++d) {
        if (!taken[d]) {
            c.missingDisk = static_cast<std::int64_t>(d);
        }
    }
    return c;
}

/// The candidate itself, then every other rotation, data order and delay (1 and 16) with its
/// members on the same disks.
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

/// The byte offsets where a partition table says its partitions begin.
std::vector<std::uint64_t> PartitionStarts(const EvidenceItem& item) {
    std::vector<std::uint64_t> starts;
    if (const Mbr* mbr = std::get_if<Mbr>(&item.details); mbr && !mbr->LooksExtended()) {
        for (const MbrEntry& entry : mbr->entries) {
            if (entry.type != 0 && entry.type != 0xEE) {
                starts.push_back(std::uint64_t{entry.firstSector} * kSectorBytes);
            }
        }
    }
    if (const GptHeader* gpt = std::get_if<GptHeader>(&item.details);
        gpt && gpt->currentLba == 1 && gpt->sectorSize != 0) {
        for (const GptEntry& entry : gpt->entries) {
            starts.push_back(entry.firstLba * gpt->sectorSize);
        }
    }
    return starts;
}

/// Where the filesystems may begin in the volume: at its start, and where the partition
/// tables found say partitions begin (the four named most often).
std::vector<std::uint64_t> FilesystemStarts(const Evidence& evidence) {
    std::map<std::uint64_t, int> named;
    for (const auto& found : evidence.items) {
        for (const EvidenceItem& item : found) {
            for (const std::uint64_t first : PartitionStarts(item)) {
                ++named[first];
            }
        }
    }
    std::vector<std::pair<int, std::uint64_t>> ranked;
    for (const auto& [first, count] : named) {
        ranked.emplace_back(count, first);
    }
    std::sort(ranked.rbegin(), ranked.rend());
    std::vector<std::uint64_t> starts = {0};
    for (std::size_t i = 0; i < ranked.size() && i < 4; ++i) {
        if (ranked[i].second != 0) {
            starts.push_back(ranked[i].second);
        }
    }
    return starts;
}

/// The other member that holds the same structure at the same offset, if one does: where the
/// stripe's other data blocks are zero, the parity block equals the data block, so the
/// structure is on one of the two and the other holds parity.
std::optional<std::size_t> SeenOnAnother(const Evidence& evidence, std::size_t member,
                                         const EvidenceItem& item) {
    for (std::size_t other = 0; other < evidence.items.size(); ++other) {
        if (other == member) {
            continue;
        }
        const auto& theirs = evidence.items[other];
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
bool ParityMayReadAsOne(const Evidence& evidence, const std::vector<const MemberImage*>& members,
                        std::uint64_t memberOffset) {
    std::size_t holding = 0;
    std::array<std::byte, kSectorBytes> sector{};
    for (std::size_t m = 0; m < evidence.items.size() && m < members.size(); ++m) {
        const auto& found = evidence.items[m];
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

/// The placements of the evidence. A structure seen on two members also makes a parity pair.
std::vector<Placement> Placements(const Evidence& evidence,
                                  const std::vector<const MemberImage*>& members,
                                  std::vector<ParityPair>& pairs) {
    const std::vector<std::uint64_t> fsStarts = FilesystemStarts(evidence);
    std::vector<Placement> placements;
    for (std::size_t m = 0; m < evidence.items.size(); ++m) {
        for (const EvidenceItem& item : evidence.items[m]) {
            if (item.volumeOffsets.empty() || item.memberOffset % kSectorBytes != 0) {
                continue;
            }
            const std::optional<std::size_t> other = SeenOnAnother(evidence, m, item);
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
                p.mayBeParity = ParityMayReadAsOne(evidence, members, item.memberOffset);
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

/// Sectors where exactly two members hold the same bytes and the others zeros: one of the two
/// is parity.
std::vector<ParityPair> FindParityPairs(const std::vector<const MemberImage*>& members,
                                        std::uint64_t maxRead) {
    std::vector<ParityPair> pairs;
    std::uint64_t length = std::min(maxRead, kPairScanBytes);
    for (const MemberImage* member : members) {
        length = std::min(length, member->Size() / kSectorBytes * kSectorBytes);
    }
    constexpr std::size_t kWindow = std::size_t{1} << 20;
    std::vector<std::vector<std::byte>> buffers(members.size(), std::vector<std::byte>(kWindow));
    for (std::uint64_t offset = 0; offset < length && pairs.size() < kMostPairs;
         offset += kWindow) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, length - offset));
        for (std::size_t m = 0; m < members.size(); ++m) {
            members[m]->ReadAt(offset, buffers[m].data(), size);
        }
        for (std::size_t at = 0; at + kSectorBytes <= size && pairs.size() < kMostPairs;
             at += kSectorBytes) {
            std::vector<std::size_t> nonZero;
            for (std::size_t m = 0; m < members.size() && nonZero.size() <= 2; ++m) {
                const std::byte* sector = buffers[m].data() + at;
                if (std::any_of(sector, sector + kSectorBytes,
                                [](std::byte b) { return b != std::byte{0}; })) {
                    nonZero.push_back(m);
                }
            }
            if (nonZero.size() == 2 && std::equal(buffers[nonZero[0]].data() + at,
                                                  buffers[nonZero[0]].data() + at + kSectorBytes,
                                                  buffers[nonZero[1]].data() + at)) {
                pairs.push_back({nonZero[0], nonZero[1],
                                 static_cast<std::int64_t>((offset + at) / kSectorBytes)});
            }
        }
    }
    return pairs;
}

const char* LayoutName(const ArrayLayout& layout) {
    switch (layout.parity) {
    case ParityPlacement::Left:
        return layout.data == DataOrder::Symmetric ? "left-symmetric" : "left-asymmetric";
    case ParityPlacement::Right:
        return layout.data == DataOrder::Symmetric ? "right-symmetric" : "right-asymmetric";
    case ParityPlacement::First:
        return "parity-first";
    default:
        return "parity-last";
    }
}

/// Which disks a proof's reads reached, and what the files' tails held on each.
struct Witness {
    std::vector<bool> structure;    ///< disks on which a checked structure lies
    std::vector<bool> tailsZero;    ///< disks on which a file's tail holds zeros
    std::vector<bool> tailsNotZero; ///< disks on which one holds other bytes
    std::int64_t zero = 0;          ///< file tails that hold zeros
    std::int64_t notZero = 0;       ///< and those that do not
};

/// A candidate with its members in disk order and the verdict of its proof.
struct Checked {
    LayoutCandidate candidate;
    std::vector<std::optional<std::string>> disks; ///< the path on each disk; none: missing
    std::optional<ProofReport> proof;              ///< none: not checked
    Witness witness;
    /// Other names of the same volume: candidates that put every volume sector on the same
    /// member's same sector.
    std::vector<Checked> alsoNamed;
    bool Proved() const { return proof && proof->checked > 0 && proof->failed == 0; }
    /// The disks whose member could change places with another unnoticed: those that hold
    /// data no check read, and a disk that holds parity only (it is never read).
    std::int64_t Unpinned() const {
        const ParityPlacement p = candidate.layout.parity;
        return (proof ? proof->unwitnessed : 0) +
               (p == ParityPlacement::First || p == ParityPlacement::Last ? 1 : 0);
    }
    /// Proved, and no two members could change places unnoticed: checks that hold read every
    /// disk but one at most, and the one left over can hold nothing but the member left over.
    bool Witnessed() const { return Proved() && Unpinned() <= 1; }
    bool Failed() const { return proof && proof->failed > 0; }
    /// Every file tail read holds zeros.
    bool TailsHold() const { return witness.zero > 0 && witness.notZero == 0; }
};

/// The volume sectors after which a layout's placing of the volume repeats, each member's
/// sectors moved on by the same amount: a whole cycle of parity's rotation (disks × delay
/// stripes), or one stripe where parity stays on one disk.
std::int64_t CycleSectors(const ArrayLayout& layout) {
    const bool fixed =
        layout.parity == ParityPlacement::First || layout.parity == ParityPlacement::Last;
    const std::int64_t stripes = fixed ? 1 : layout.disks * layout.delay;
    return stripes * (layout.disks - 1) * layout.block;
}

// Pieces compared at most by SameVolume; layouts that would need more are held different.
constexpr std::int64_t kMostComparedPieces = std::int64_t{1} << 20;

/// True when two candidates are one volume: every volume sector sits on the same member (or
/// the missing one) at the same sector. Both place the volume periodically, every member moving
/// on by a cycle's share, so that agreeing over the least common multiple of their cycles is
/// agreeing everywhere; within a piece of a block of both, a place decides the piece.
bool SameVolume(const Checked& a, const Checked& b) {
    const ArrayLayout& la = a.candidate.layout;
    const ArrayLayout& lb = b.candidate.layout;
    if (la.disks != lb.disks || !la.PlacesData() || !lb.PlacesData() ||
        a.disks.size() != b.disks.size()) {
        return false;
    }
    const std::int64_t ca = CycleSectors(la);
    const std::int64_t cb = CycleSectors(lb);
    const std::int64_t shared = std::gcd(ca, cb);
    const std::int64_t most = kMostComparedPieces * std::min(la.block, lb.block);
    if (ca / shared > most / cb) {
        return false; // a cycle too long to compare: held different
    }
    const std::int64_t cycle = ca / shared * cb;
    for (std::int64_t s = 0; s < cycle;) {
        const BlockPlace pa = la.PlaceOf(s / la.block);
        const BlockPlace pb = lb.PlaceOf(s / lb.block);
        if (a.disks[static_cast<std::size_t>(pa.disk)] !=
                b.disks[static_cast<std::size_t>(pb.disk)] ||
            pa.sector + s % la.block != pb.sector + s % lb.block) {
            return false;
        }
        s += std::min(la.block - s % la.block, lb.block - s % lb.block);
    }
    return true;
}

/// Gathers candidates that are one volume: the first of each group stands for it, the others
/// become its other names. `preferred` (md's own description), where it is among them, stands
/// for its group, and its group comes first.
std::vector<Checked> OneAnswerPerVolume(std::vector<Checked> all,
                                        const std::optional<CandidateKey>& preferred) {
    std::vector<Checked> groups;
    for (Checked& c : all) {
        const auto same = std::find_if(groups.begin(), groups.end(),
                                       [&](const Checked& g) { return SameVolume(g, c); });
        if (same == groups.end()) {
            groups.push_back(std::move(c));
            continue;
        }
        if (preferred && KeyOf(c.candidate) == *preferred) {
            std::vector<Checked> names = std::move(same->alsoNamed);
            Checked former = std::move(*same);
            former.alsoNamed.clear();
            *same = std::move(c);
            same->alsoNamed.push_back(std::move(former));
            for (Checked& n : names) {
                same->alsoNamed.push_back(std::move(n));
            }
        } else {
            same->alsoNamed.push_back(std::move(c));
        }
    }
    if (preferred) {
        std::stable_partition(groups.begin(), groups.end(),
                              [&](const Checked& g) { return KeyOf(g.candidate) == *preferred; });
    }
    return groups;
}

/// True when the files' tails can be held against the layouts: in a layout that holds, they
/// hold zeros on every disk whose member a structure places, and some were read there. A
/// writer that leaves other bytes past its files' ends shows it there in every layout (the
/// true one among them), and then the tails decide nothing.
bool TailsTrusted(const std::vector<Checked>& proved) {
    return std::any_of(proved.begin(), proved.end(), [](const Checked& c) {
        bool some = false;
        for (std::size_t d = 0; d < c.witness.structure.size(); ++d) {
            if (c.witness.structure[d] && c.witness.tailsNotZero[d]) {
                return false;
            }
            some = some || (c.witness.structure[d] && c.witness.tailsZero[d]);
        }
        return some;
    });
}

std::vector<std::optional<std::string>> DisksOf(const LayoutCandidate& c,
                                                const std::vector<std::string>& paths) {
    std::vector<std::optional<std::string>> disks(static_cast<std::size_t>(c.layout.disks));
    for (std::size_t m = 0; m < paths.size(); ++m) {
        disks[static_cast<std::size_t>(c.diskOf[m])] = paths[m];
    }
    return disks;
}

/// Reads a candidate through the assembly path and checks the filesystem it gives. With
/// `wanted`, the candidate may leave members without a disk (-1) and the missing disk unset:
/// the checks stop at the first read that needs a disk whose member is not known, which
/// `wanted` then names; what was checked before it counts. There `missing`, the XOR of every
/// member given, stands in for the missing disk once it is placed: the XOR of the others is
/// the same whichever disks they are on, so the missing disk is read before they are placed.
ProofReport Prove(const LayoutCandidate& c, const std::vector<std::optional<std::string>>& disks,
                  const std::vector<const MemberImage*>& images,
                  const std::vector<std::string>& paths, FileTails tails,
                  std::optional<std::int64_t>* wanted = nullptr, Witness* witness = nullptr,
                  const MemberImage* missing = nullptr) {
    MemberSet set(disks.size(), nullptr);
    for (std::size_t m = 0; m < paths.size(); ++m) {
        if (c.diskOf[m] >= 0) {
            set[static_cast<std::size_t>(c.diskOf[m])] = images[m];
        }
    }
    const bool missingStandsIn = wanted != nullptr && missing != nullptr && c.missingDisk;
    if (missingStandsIn) {
        set[static_cast<std::size_t>(*c.missingDisk)] = missing;
    }
    // The members that may stand on a disk whose member is not known: those not placed, and
    // the missing one while it has no disk. Where they all hold the same bytes, a read of
    // such a disk gives the same whichever stands there, and places none; elsewhere it stops.
    std::vector<const MemberImage*> unplaced;
    if (wanted != nullptr) {
        for (std::size_t m = 0; m < paths.size(); ++m) {
            if (c.diskOf[m] < 0) {
                unplaced.push_back(images[m]);
            }
        }
        if (missing != nullptr && !c.missingDisk) {
            unplaced.push_back(missing);
        }
    }
    const auto alike = [&](std::uint64_t at, std::size_t length) {
        std::vector<std::byte> first(length), other(length);
        ReadOrZeros(*unplaced.front(), at, first.data(), length);
        for (std::size_t k = 1; k < unplaced.size(); ++k) {
            ReadOrZeros(*unplaced[k], at, other.data(), length);
            if (other != first) {
                return false;
            }
        }
        return true;
    };
    std::vector<bool> unknown(disks.size(), false);
    std::optional<std::int64_t> firstUnknown;
    if (wanted != nullptr) {
        for (std::size_t d = 0; d < disks.size(); ++d) {
            if (set[d] == nullptr && c.missingDisk != static_cast<std::int64_t>(d) &&
                !unplaced.empty()) {
                unknown[d] = true;
                set[d] = unplaced.front();
                firstUnknown = firstUnknown.value_or(static_cast<std::int64_t>(d));
            }
        }
    }
    // The members are read no further than --max-read (their Size() ends there): the proof
    // reads the stripes that all of them hold within it.
    const std::int64_t stripes = SharedStripes(c.layout, set);
    if (stripes <= 0) {
        return ProofReport{};
    }
    Volume volume(c.layout, set, stripes);
    // The disks whose data blocks the checks read: a disk none of them reads could change
    // places with another unnoticed.
    const std::uint64_t blockBytes = static_cast<std::uint64_t>(c.layout.block) * kSectorBytes;
    std::vector<bool> read(disks.size(), false);
    bool refused = false;
    const VolumeReader reader = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (refused || offset > volume.Size() || into.size() > volume.Size() - offset) {
            return false;
        }
        if (firstUnknown && !into.empty()) {
            const std::uint64_t end = offset + into.size();
            const std::uint64_t first = offset / blockBytes;
            const std::uint64_t last = (end - 1) / blockBytes;
            for (std::uint64_t b = first; b <= last && !refused; ++b) {
                const BlockPlace place = c.layout.PlaceOf(static_cast<std::int64_t>(b));
                const std::int64_t disk = place.disk;
                const std::uint64_t from = std::max(offset, b * blockBytes);
                const std::uint64_t to = std::min(end, (b + 1) * blockBytes);
                if (unknown[static_cast<std::size_t>(disk)] &&
                    !alike(static_cast<std::uint64_t>(place.sector) * kSectorBytes + from -
                               b * blockBytes,
                           static_cast<std::size_t>(to - from))) {
                    *wanted = disk;
                    refused = true;
                } else if (c.missingDisk == disk && !missingStandsIn) {
                    *wanted = firstUnknown; // rebuilt from every other disk
                    refused = true;
                }
            }
            if (refused) {
                return false;
            }
        }
        volume.Read(offset, reinterpret_cast<std::byte*>(into.data()), into.size());
        if (!into.empty()) {
            const std::uint64_t first = offset / blockBytes;
            const std::uint64_t last = (offset + into.size() - 1) / blockBytes;
            for (std::uint64_t b = first; b <= last && b < first + disks.size(); ++b) {
                read[static_cast<std::size_t>(
                    c.layout.PlaceOf(static_cast<std::int64_t>(b)).disk)] = true;
            }
        }
        return true;
    };
    ProofReport report =
        ProveFilesystem(reader, volume.Size(), kProofBudget, ProofEnd::AtFirstFailure, tails,
                        wanted != nullptr ? blockBytes : 4096);
    for (std::size_t d = 0; d < disks.size(); ++d) {
        const bool parityOnly =
            (c.layout.parity == ParityPlacement::Last && d + 1 == disks.size()) ||
            (c.layout.parity == ParityPlacement::First && d == 0);
        if (!read[d] && !parityOnly) {
            ++report.unwitnessed;
        }
    }
    if (witness != nullptr) {
        // What the files' tails hold, read (again) after the checks, of a layout that holds.
        *witness = Witness{read, std::vector<bool>(disks.size(), false),
                           std::vector<bool>(disks.size(), false), 0, 0};
        for (const FileTail& tail :
             report.failed == 0 ? report.fileTails : std::vector<FileTail>{}) {
            if (tail.offset > volume.Size() || tail.length > volume.Size() - tail.offset) {
                continue; // past what was read
            }
            std::array<std::byte, 512> bytes{};
            volume.Read(tail.offset, bytes.data(), tail.length);
            const bool zero =
                std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(tail.length),
                            [](std::byte b) { return b == std::byte{0}; });
            const auto disk = static_cast<std::size_t>(
                c.layout.PlaceOf(static_cast<std::int64_t>(tail.offset / blockBytes)).disk);
            (zero ? witness->tailsZero : witness->tailsNotZero)[disk] = true;
            ++(zero ? witness->zero : witness->notZero);
        }
    }
    return report;
}

/// The candidate with the members (or the missing one) of disks `a` and `b` changed round.
LayoutCandidate Exchanged(LayoutCandidate c, std::int64_t a, std::int64_t b) {
    const auto swap = [&](std::int64_t& disk) { disk = disk == a ? b : disk == b ? a : disk; };
    for (std::int64_t& disk : c.diskOf) {
        swap(disk);
    }
    if (c.missingDisk) {
        swap(*c.missingDisk);
    }
    c.inferred = true;
    return c;
}

// Candidates grown from failed ones, and the proofs that may be spent on them.
constexpr std::size_t kRepairSeeds = 8;
constexpr std::size_t kMostRepairs = 256;

/// Layouts that fail may be a change of place or two from one that holds: structures that
/// look alike can draw a member to the wrong disk (a parity block, the XOR of data blocks of
/// a FAT that counts up, reads as a FAT sector of its own). From those that failed, best first
/// by how many checks held before the first failure, every two disks change members in turn
/// (a member and the missing one too); each new layout is read and checked, and the search
/// goes on from the best. `seen` holds the candidates read already. Returns the new
/// candidates, each checked.
template <typename Prove, typename Score>
std::vector<Checked> Repairs(std::vector<Checked> seeds, std::set<CandidateKey>& seen,
                             const std::vector<std::string>& paths, const Prove& prove,
                             const Score& score) {
    const auto worse = [](const Checked& a, const Checked& b) {
        return a.proof->checked < b.proof->checked;
    };
    std::priority_queue<Checked, std::vector<Checked>, decltype(worse)> frontier(worse);
    for (Checked& c : seeds) {
        frontier.push(std::move(c));
    }
    std::vector<Checked> made;
    while (!frontier.empty() && made.size() < kMostRepairs) {
        const Checked from = frontier.top();
        frontier.pop();
        const std::int64_t disks = from.candidate.layout.disks;
        for (std::int64_t a = 0; a < disks; ++a) {
            for (std::int64_t b = a + 1; b < disks && made.size() < kMostRepairs; ++b) {
                LayoutCandidate next = Exchanged(from.candidate, a, b);
                if (!seen.insert(KeyOf(next)).second) {
                    continue;
                }
                score(next);
                Checked c{next, DisksOf(next, paths), std::nullopt, {}, {}};
                prove(c);
                made.push_back(c);
                if (c.Failed()) {
                    frontier.push(std::move(c));
                }
            }
        }
    }
    return made;
}

// Partial layouts read at most, and the members that no check needs that are still tried in
// every order on the disks left.
constexpr std::size_t kMostPlacingReads = 32768;
constexpr std::size_t kMostLeftOver = 5;

/// Places by reading the members that the evidence leaves without a disk. A read of the
/// partial layout stops at the first disk whose member is not known: each member left (and
/// the missing one, when it is not placed) is tried on that disk in turn, and those the checks
/// reject are dropped. Members that no check needs are left over: up to five of them are given
/// every order of the disks left, each a candidate to read whole. `readPartial(candidate,
/// wanted)` returns the proof so far and sets `wanted` to the disk it stopped at.
template <typename ReadPartial>
void PlaceByReading(const LayoutCandidate& partial, bool oneMissing, const ReadPartial& readPartial,
                    std::size_t& budget, bool& dropped, std::vector<LayoutCandidate>& out) {
    if (budget == 0) {
        return;
    }
    --budget;
    std::optional<std::int64_t> wanted;
    const ProofReport report = readPartial(partial, wanted);
    if (report.failed > 0 || (!wanted && (report.filesystem.empty() || report.checked == 0))) {
        return;
    }
    std::vector<std::size_t> members;
    for (std::size_t m = 0; m < partial.diskOf.size(); ++m) {
        if (partial.diskOf[m] < 0) {
            members.push_back(m);
        }
    }
    const bool missingLeft = oneMissing && !partial.missingDisk;
    if (wanted) {
        for (const std::size_t m : members) {
            LayoutCandidate next = partial;
            next.diskOf[m] = *wanted;
            PlaceByReading(next, oneMissing, readPartial, budget, dropped, out);
        }
        if (missingLeft) {
            LayoutCandidate next = partial;
            next.missingDisk = *wanted;
            PlaceByReading(next, oneMissing, readPartial, budget, dropped, out);
        }
        return;
    }
    if (members.size() + (missingLeft ? 1 : 0) > kMostLeftOver) {
        dropped = true;
        return;
    }
    std::vector<bool> taken(static_cast<std::size_t>(partial.layout.disks), false);
    for (const std::int64_t disk : partial.diskOf) {
        if (disk >= 0) {
            taken[static_cast<std::size_t>(disk)] = true;
        }
    }
    if (partial.missingDisk) {
        taken[static_cast<std::size_t>(*partial.missingDisk)] = true;
    }
    std::vector<std::int64_t> free;
    for (std::size_t d = 0; d < taken.size(); ++d) {
        if (!taken[d]) {
            free.push_back(static_cast<std::int64_t>(d));
        }
    }
    do {
        LayoutCandidate c = partial;
        for (std::size_t i = 0; i < members.size(); ++i) {
            c.diskOf[members[i]] = free[i];
        }
        if (missingLeft) {
            c.missingDisk = free[members.size()];
        }
        c.inferred = true;
        out.push_back(std::move(c));
    } while (std::next_permutation(free.begin(), free.end()));
}

// The most disks whose members are tried in every order by EveryOtherOrderFails.
constexpr std::size_t kMostOpenDisks = 6;

/// True when every other order of the members (and the missing one) on the disks where no
/// checked structure of `c` lies fails: `fails(candidate)` reads one and says whether it
/// failed. False, without reading, when more than kMostOpenDisks disks are open.
template <typename Fails> bool EveryOtherOrderFails(const Checked& c, const Fails& fails) {
    std::vector<std::int64_t> open;
    for (std::size_t d = 0; d < c.witness.structure.size(); ++d) {
        if (!c.witness.structure[d]) {
            open.push_back(static_cast<std::int64_t>(d));
        }
    }
    if (open.size() > kMostOpenDisks) {
        return false;
    }
    // Who is on each open disk: a member, or the missing one (-1).
    std::vector<std::int64_t> on;
    for (const std::int64_t d : open) {
        const auto& diskOf = c.candidate.diskOf;
        const auto it = std::find(diskOf.begin(), diskOf.end(), d);
        on.push_back(it == diskOf.end() ? -1 : it - diskOf.begin());
    }
    std::vector<std::size_t> order(open.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    // From the first order on, every one but the first (which is `c`'s own).
    while (std::next_permutation(order.begin(), order.end())) {
        LayoutCandidate other = c.candidate;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::int64_t who = on[order[k]];
            if (who >= 0) {
                other.diskOf[static_cast<std::size_t>(who)] = open[k];
            } else {
                other.missingDisk = open[k];
            }
        }
        other.inferred = true;
        if (!fails(other)) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> AssembleArgs(const Checked& c) {
    const ArrayLayout& layout = c.candidate.layout;
    std::vector<std::string> args = {"assemble",
                                     "--layout",
                                     LayoutName(layout),
                                     "--block",
                                     std::to_string(layout.block),
                                     "--start",
                                     std::to_string(layout.starts.front())};
    if (layout.delay != 1) {
        args.insert(args.end(), {"--delay", std::to_string(layout.delay)});
    }
    for (const auto& disk : c.disks) {
        args.push_back(disk ? *disk : "missing");
    }
    args.insert(args.end(), {"-o", "OUTPUT"});
    return args;
}

std::string ShellWord(const std::string& word) {
    if (!word.empty() &&
        word.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=,:") ==
            std::string::npos) {
        return word;
    }
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string CommandLine(const std::vector<std::string>& args) {
    std::string line = "tarnovex-cli";
    for (const std::string& arg : args) {
        line += " " + ShellWord(arg);
    }
    return line;
}

std::string Describe(const ArrayLayout& layout) {
    std::string text = std::string(LayoutName(layout)) + ", blocks of " +
                       std::to_string(layout.block) + " sectors (" +
                       ByteCount(static_cast<std::uint64_t>(layout.block) * kSectorBytes) + ")";
    if (layout.delay != 1) {
        text += ", parity delay " + std::to_string(layout.delay);
    }
    return text + ", striped area from sector " + std::to_string(layout.starts.front());
}

/// The first volume block that two layouts put on different disks or sectors, within the
/// stripes read; nothing when they place every one alike.
std::optional<std::int64_t> FirstDifference(const Checked& a, const Checked& b,
                                            std::int64_t blocks) {
    for (std::int64_t v = 0; v < blocks; ++v) {
        const BlockPlace pa = a.candidate.layout.PlaceOf(v);
        const BlockPlace pb = b.candidate.layout.PlaceOf(v);
        if (a.disks[static_cast<std::size_t>(pa.disk)] !=
                b.disks[static_cast<std::size_t>(pb.disk)] ||
            pa.sector != pb.sector) {
            return v;
        }
    }
    return std::nullopt;
}

std::string WhatDecides(const std::vector<Checked>& remaining, std::uint64_t maxRead) {
    if (remaining.size() < 2) {
        return "";
    }
    const auto& a = remaining[0];
    const auto& b = remaining[1];
    const std::int64_t block = std::min(a.candidate.layout.block, b.candidate.layout.block);
    const auto blocks =
        static_cast<std::int64_t>(maxRead / (static_cast<std::uint64_t>(block) * kSectorBytes));
    std::string text = "Content that only one of them puts in its place decides";
    if (const auto v = FirstDifference(a, b, blocks)) {
        const std::uint64_t first =
            static_cast<std::uint64_t>(*v) * static_cast<std::uint64_t>(block) * kSectorBytes;
        text += ": the first two differ from volume byte " + std::to_string(first) +
                " on, where the filesystem held nothing that could be checked";
    }
    return text + "; a larger --max-read, or the filesystem's own repair tool run read-only on "
                  "each assembled candidate, may tell them apart.";
}

class DetectCommand final : public Command {
public:
    std::string_view Name() const override { return "detect"; }
    std::string_view Summary() const override {
        return "the layout from the member images, proved by the filesystem it holds";
    }
    std::string_view Help() const override {
        return R"(Usage: tarnovex-cli detect MEMBER... [--disks N] [--max-read SIZE] [--json]

Finds the array's layout from its members alone: where the striped area starts, the block
size, the rotation, the data order, the parity delay, which member is which disk, and which
is missing. Structures whose place in the volume is known (ext4 superblocks and group
descriptors, NTFS boot sectors and MFT records, FAT32 boot sectors and FATs, partition
tables) are found on the members and the layouts that put them in place are searched; the
best are read as a volume and checked against the filesystem's own structure. Where that
leaves members free to change places (disks that hold file data only), the ends of the files
(ext4, FAT32) decide: past a file's last byte its sector holds zeros, and a layout that puts
other bytes there fails, but only when the disks the structure places show those zeros too.
The answer is 'unique' only when exactly one layout holds and every other fails; else
'ambiguous', with the layouts that remain and what would decide. Members are only read.
  MEMBER            an image file, a block device or an EWF image (.E01)
  --disks N         the array's disks, when one member is absent (N = members + 1)
  --max-read SIZE   how far into each member to read (K, M, G suffixes; default 1G):
                    nothing past its first SIZE bytes is read (the search for the start
                    included). They are read more than once (the passes for the evidence,
                    then each proof); 16 MiB of what was read is kept, so that a member
                    of 4 MiB or less within the limit is read once
  --json            the answer as JSON (see the README); bytes_read_per_member is the
                    most read from any one member, counted as it was read, repeats
                    included, and 'members' gives each member's count and size
A member shorter than the others is named; parity rebuilds what it lacks where it is the
only one absent from a stripe, and the answer says what is lost where two are.
Exit status: 0 for a unique answer, 1 for an ambiguous one, none, or a member that cannot be
read, 2 for a malformed command. The answer ends with the assemble command that rebuilds the
volume.
)";
    }
    CommandOptions Options() const override { return {{"--disks", "--max-read"}, {"--json"}}; }

    int Run(const Arguments& arguments, CommandIo& io) const override {
        const std::vector<std::string>& paths = arguments.Positional();
        if (paths.size() < 2) {
            throw UsageError{"detect needs the members: MEMBER... (two at least)"};
        }
        const auto given = static_cast<std::int64_t>(paths.size());
        const std::int64_t disks =
            ReadWideOption(arguments, "--disks", 3, "the number of disks").value_or(given);
        if (disks != given && disks != given + 1) {
            throw InputError{"--disks " + std::to_string(disks) + " with " + std::to_string(given) +
                             " members: detect takes every member, or all but one"};
        }
        if (disks < 3) {
            throw InputError{"an array with parity needs at least 3 disks, found " +
                             std::to_string(disks)};
        }
        const std::uint64_t maxRead = arguments.Value("--max-read")
                                          ? ReadSize(*arguments.Value("--max-read"))
                                          : kDefaultMaxRead;

        std::vector<MemberWord> words;
        for (const std::string& path : paths) {
            words.push_back(MemberWord{std::nullopt, path});
        }
        const OpenedMembers opened = OpenMembers(words);
        // Every member is read through a count and the limit: what is reported is what was
        // read, and nothing past --max-read is.
        const std::size_t perMember = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max(kKeptBytes / opened.images.size(), kKeptPerMember),
                                    (maxRead + CountedImage::kPieceBytes - 1) /
                                        CountedImage::kPieceBytes * CountedImage::kPieceBytes));
        std::vector<std::unique_ptr<CountedImage>> counted;
        std::vector<const MemberImage*> images;
        for (const auto& image : opened.images) {
            counted.push_back(std::make_unique<CountedImage>(*image, maxRead, perMember));
            images.push_back(counted.back().get());
        }
        try {
            return Detect(arguments, io, paths, images, counted, disks, maxRead);
        } catch (const ImageError& e) {
            ReportImageError(e);
        }
    }

private:
    static int Detect(const Arguments& arguments, CommandIo& io,
                      const std::vector<std::string>& paths,
                      const std::vector<const MemberImage*>& images,
                      const std::vector<std::unique_ptr<CountedImage>>& counted, std::int64_t disks,
                      std::uint64_t maxRead) {
        const bool complete = static_cast<std::int64_t>(images.size()) == disks;
        LayoutSearchInput input;
        input.disks = disks;
        input.members = images.size();
        input.blocks = DefaultBlockSizes();
        input.delays = {1, 16};
        // Parity over all that every member holds within --max-read, once: where agreement
        // begins, and whether it holds from there on; which members hold only zeros.
        const ParityAgreement agreement = ScanAgreement(images, complete);
        const std::optional<StartRange> range = agreement.start;
        if (range) {
            input.startLow = range->low;
            input.startHigh = range->high;
        }
        // With one member left out, the XOR of the others is that member wherever they share
        // a start: searched as one more member, its structures place the missing disk, and
        // the array is searched as a whole one.
        std::vector<const MemberImage*> searched = images;
        std::unique_ptr<MemberImage> rebuilt;
        if (!complete) {
            rebuilt = XorOfMembers(images, "the missing member, rebuilt");
            searched.push_back(rebuilt.get());
            input.members = searched.size();
        }
        const Evidence evidence = Gather(searched, maxRead);
        input.pairs = FindParityPairs(searched, maxRead);
        input.placements = Placements(evidence, searched, input.pairs);
        UnderPinned underPinned;
        std::vector<LayoutCandidate> found = SearchLayouts(input, &underPinned);
        if (rebuilt) {
            for (LayoutCandidate& c : found) {
                c.missingDisk = c.diskOf.back();
                c.diskOf.pop_back();
            }
        }

        // The candidates worth reading: at least half as well placed as the best, and not
        // contradicting many more parity pairs than the one that contradicts fewest (a pair
        // can be chance: two equal data sectors and a zero parity look the same).
        std::int64_t fewestContradicted = std::numeric_limits<std::int64_t>::max();
        for (const LayoutCandidate& c : found) {
            if (2 * c.placed >= found.front().placed) {
                fewestContradicted = std::min(fewestContradicted, c.pairsContradicted);
            }
        }
        const auto tolerated = static_cast<std::int64_t>(input.pairs.size() / 10);
        std::vector<Checked> toRead;
        // The best of those the parity pairs rule out are read too: should one of them hold
        // as well, the pairs alone would be deciding, and the answer stays open.
        std::vector<Checked> toRuleOut;
        for (const LayoutCandidate& c : found) {
            if (2 * c.placed < found.front().placed) {
                continue;
            }
            if (c.pairsContradicted <= fewestContradicted + tolerated) {
                toRead.push_back({c, DisksOf(c, paths), std::nullopt, {}, {}});
            } else if (toRuleOut.size() < kMostRuledOutRead) {
                toRuleOut.push_back({c, DisksOf(c, paths), std::nullopt, {}, {}});
            }
        }
        const std::size_t notChecked =
            toRead.size() > kMostProved ? toRead.size() - kMostProved : 0;
        toRead.resize(std::min(toRead.size(), kMostProved));
        // What md superblocks say is read too, unless the search found it already; and so is
        // every other rotation, data order and delay with its members in the same places, so
        // that a layout that holds as well cannot go unseen.
        std::optional<CandidateKey> mdKey;
        if (const auto md = LayoutFromMd(evidence, images.size(), disks)) {
            mdKey = KeyOf(*md);
            std::set<CandidateKey> listed;
            for (const std::vector<Checked>* list : {&toRead, &toRuleOut}) {
                for (const Checked& c : *list) {
                    listed.insert(KeyOf(c.candidate));
                }
            }
            for (const LayoutCandidate& sibling : Siblings(*md)) {
                if (listed.insert(KeyOf(sibling)).second) {
                    toRead.push_back({sibling, DisksOf(sibling, paths), std::nullopt, {}, {}});
                }
            }
        }
        // The members hold a filesystem's structures: a layout whose volume shows no
        // filesystem at all has put them out of place, and fails.
        const bool filesystemSeen =
            evidence.hints.ext4 || evidence.hints.ntfs || evidence.hints.fat32;
        const auto score = [&](LayoutCandidate& c) {
            LayoutCandidate searchedForm = c;
            if (rebuilt) {
                searchedForm.diskOf.push_back(c.missingDisk.value_or(-1));
            }
            ScoreCandidate(input, searchedForm);
            c.placed = searchedForm.placed;
            c.misplaced = searchedForm.misplaced;
            c.pairsExplained = searchedForm.pairsExplained;
            c.pairsContradicted = searchedForm.pairsContradicted;
        };
        // Every candidate read and checked, and more read when none holds. With the files'
        // tails checked too, a layout holds only when each of its files' tails holds zeros.
        struct Reading {
            std::vector<Checked> checked, ruledOut;
            std::vector<Checked> proved, open;
            bool placingCut = false; // some layouts that fit the evidence were not read
        };
        const auto proveAs = [&](Checked& c, FileTails tails) {
            c.proof = Prove(c.candidate, c.disks, images, paths, tails, nullptr, &c.witness);
            if (filesystemSeen && c.proof->filesystem.empty()) {
                c.proof->failed = 1;
                c.proof->firstFailure = "the volume does not begin with the filesystem whose "
                                        "structures the members hold";
            }
        };
        const auto readAll = [&](std::vector<Checked> checked, std::vector<Checked> ruledOut,
                                 FileTails tails) {
            const auto prove = [&](Checked& c) { proveAs(c, tails); };
            for (Checked& c : checked) {
                prove(c);
            }
            for (Checked& c : ruledOut) {
                prove(c);
            }
            bool placingCut = false; // some layouts that fit the evidence were not read
            // When none holds, the layouts a change of place or two from those that failed. (When
            // one holds, the witness rule below already answers for the members changing places.)
            const auto holds = [](const Checked& c) { return c.Proved(); };
            if (std::none_of(checked.begin(), checked.end(), holds) &&
                std::none_of(ruledOut.begin(), ruledOut.end(), holds)) {
                std::set<CandidateKey> seen;
                std::vector<Checked> seeds;
                for (const std::vector<Checked>* list : {&checked, &ruledOut}) {
                    for (const Checked& c : *list) {
                        seen.insert(KeyOf(c.candidate));
                        if (c.Failed()) {
                            seeds.push_back(c);
                        }
                    }
                }
                std::stable_sort(seeds.begin(), seeds.end(),
                                 [](const Checked& a, const Checked& b) {
                                     return a.candidate.placed > b.candidate.placed;
                                 });
                seeds.resize(std::min(seeds.size(), kRepairSeeds));
                for (Checked& c : Repairs(std::move(seeds), seen, paths, prove, score)) {
                    checked.push_back(std::move(c));
                }
                // Still none: the layouts whose evidence pins too few members, the rest placed
                // by reading.
                if (std::none_of(checked.begin(), checked.end(), holds)) {
                    const auto readPartial = [&](const LayoutCandidate& c,
                                                 std::optional<std::int64_t>& wanted) {
                        return Prove(c,
                                     std::vector<std::optional<std::string>>(
                                         static_cast<std::size_t>(disks)),
                                     images, paths, tails, &wanted, nullptr, rebuilt.get());
                    };
                    std::size_t budget = kMostPlacingReads;
                    bool dropped = false; // a layout that leaves too many members over
                    std::vector<LayoutCandidate> placed;
                    for (LayoutCandidate partial : underPinned.best) {
                        if (rebuilt) {
                            if (partial.diskOf.back() >= 0) {
                                partial.missingDisk = partial.diskOf.back();
                            }
                            partial.diskOf.pop_back();
                        }
                        PlaceByReading(partial, rebuilt != nullptr, readPartial, budget, dropped,
                                       placed);
                    }
                    std::size_t readWhole = 0;
                    for (LayoutCandidate& c : placed) {
                        if (readWhole == kMostProved) {
                            placingCut = true;
                            break;
                        }
                        if (seen.insert(KeyOf(c)).second) {
                            score(c);
                            Checked read{c, DisksOf(c, paths), std::nullopt, {}, {}};
                            prove(read);
                            checked.push_back(std::move(read));
                            ++readWhole;
                        }
                    }
                    // Layouts that fit the evidence as well, left unread: the answer cannot be
                    // unique, and says so.
                    placingCut = placingCut || budget == 0 || dropped ||
                                 underPinned.layouts > underPinned.best.size();
                }
            }
            Reading r{std::move(checked), std::move(ruledOut), {}, {}, placingCut};
            for (const Checked& c : r.checked) {
                if (c.Proved()) {
                    r.proved.push_back(c);
                } else if (!c.Failed()) {
                    r.open.push_back(c);
                }
            }
            for (const Checked& c : r.ruledOut) {
                if (c.Proved()) {
                    r.proved.push_back(c);
                }
            }
            // One answer per volume: layouts that place every sector alike are one, however
            // they are named (parity-first, and parity-last with every disk one place on).
            r.proved = OneAnswerPerVolume(std::move(r.proved), mdKey);
            std::vector<Checked> open;
            for (Checked& c : r.open) {
                const auto same = std::find_if(r.proved.begin(), r.proved.end(),
                                               [&](const Checked& p) { return SameVolume(p, c); });
                if (same != r.proved.end()) {
                    same->alsoNamed.push_back(std::move(c));
                } else {
                    open.push_back(std::move(c));
                }
            }
            r.open = OneAnswerPerVolume(std::move(open), mdKey);
            return r;
        };
        // Unique: one layout holds, every other read fails, and the checks that hold lie on
        // every disk that holds data, so that no two disks could change places unnoticed.
        const auto unique = [&](const Reading& r) {
            return notChecked == 0 && r.proved.size() == 1 && r.open.empty() && !r.placingCut &&
                   r.proved.front().Witnessed();
        };
        Reading reading = readAll(toRead, toRuleOut, FileTails::Note);
        // Where the structure leaves the answer open, the files' tails may close it, when
        // every disk the structure places shows them zero: all is read again with the tails
        // checked, and the answer taken from that reading only when it is unique.
        bool byTails = false;
        const bool tailsTrusted = TailsTrusted(reading.proved);
        if (!reading.proved.empty() && tailsTrusted && !unique(reading)) {
            Reading withTails = readAll(toRead, toRuleOut, FileTails::Check);
            // A tail holds zeros with any member that is zero there too, so the witness rule
            // does not answer for members the tails alone place: every other order of them is
            // read, and each must fail.
            const auto otherOrdersFail = [&](const Checked& one) {
                Checked bare{one.candidate, one.disks, std::nullopt, {}, {}};
                proveAs(bare, FileTails::Note);
                return bare.Proved() && EveryOtherOrderFails(bare, [&](const LayoutCandidate& c) {
                           Checked other{c, DisksOf(c, paths), std::nullopt, {}, {}};
                           proveAs(other, FileTails::Check);
                           return other.Failed();
                       });
            };
            if (unique(withTails) && otherOrdersFail(withTails.proved.front())) {
                reading = std::move(withTails);
                byTails = true;
            }
        }
        const bool isUnique = unique(reading);
        std::stable_partition(reading.proved.begin(), reading.proved.end(),
                              [](const Checked& c) { return c.TailsHold(); });
        const std::vector<Checked> checked = std::move(reading.checked);
        const std::vector<Checked> ruledOut = std::move(reading.ruledOut);
        const std::vector<Checked> proved = std::move(reading.proved);
        const std::vector<Checked> open = std::move(reading.open);
        const bool placingCut = reading.placingCut;
        std::string verdict = "none";
        std::vector<Checked> shown;
        if (isUnique) {
            verdict = "unique";
            shown = proved;
        } else if (!proved.empty() || !open.empty()) {
            verdict = "ambiguous";
            shown = proved;
            shown.insert(shown.end(), open.begin(), open.end());
        }
        const std::int64_t failed = static_cast<std::int64_t>(std::count_if(
            checked.begin(), checked.end(), [](const Checked& c) { return c.Failed(); }));
        const std::int64_t ruledOutFailed = static_cast<std::int64_t>(std::count_if(
            ruledOut.begin(), ruledOut.end(), [](const Checked& c) { return c.Failed(); }));
        std::string decides = verdict == "ambiguous" ? WhatDecides(shown, maxRead) : "";
        // Nothing read holds, but the evidence fits a layout that places too few members to
        // try the others in every order: say so, rather than that nothing fits.
        const bool tooFewPinned = verdict == "none" && underPinned.layouts > 0;
        // Nothing of a filesystem detect knows on any member: "none" then says that, not that
        // the evidence fits no layout.
        const bool noFilesystem =
            verdict == "none" &&
            std::none_of(evidence.counts.begin(), evidence.counts.end(), [](const auto& count) {
                return count.first.starts_with("ext4") || count.first.starts_with("NTFS") ||
                       count.first.starts_with("FAT32");
            });
        if (tooFewPinned) {
            decides = std::to_string(underPinned.layouts) +
                      " layouts fit the evidence, but none places the members of more than " +
                      std::to_string(underPinned.mostPinned) + " of the " + std::to_string(disks) +
                      " disks; reading them to place the rest " +
                      (placingCut ? "stopped before the end" : "found none that holds") +
                      ". Structures on the other members (a larger --max-read, a fuller "
                      "filesystem) decide.";
        }
        if (verdict == "ambiguous" && shown.size() == 1 && shown.front().Proved()) {
            if (!shown.front().Witnessed()) {
                decides = "The layout holds, but " + std::to_string(shown.front().Unpinned()) +
                          " of its disks hold nothing that a check read: their members could "
                          "change places unnoticed. Structures on them (a larger --max-read, a "
                          "fuller filesystem) decide.";
            } else {
                decides = "The layout holds, but " + std::to_string(notChecked) +
                          " other candidate layouts were not read. Fewer candidates (--disks "
                          "right, the members of one array only) or more evidence decide.";
            }
        }
        if (verdict == "ambiguous" && placingCut) {
            decides += std::string(decides.empty() ? "" : " ") +
                       "More layouts fit the evidence as well than were read.";
        }
        const auto tailsHolding = static_cast<std::size_t>(std::count_if(
            proved.begin(), proved.end(), [](const Checked& c) { return c.TailsHold(); }));
        if (verdict == "ambiguous" && !proved.empty() && !tailsTrusted) {
            decides += " The files' tails decide nothing here: none was read where the "
                       "structure places the member, or one there holds other bytes than zeros "
                       "(its writer left them past the file's end).";
        } else if (verdict == "ambiguous" && tailsHolding > 0 && tailsHolding < proved.size()) {
            decides += " The first " + std::to_string(tailsHolding) +
                       " put zeros past the end of every file whose end was read; the others "
                       "do not.";
        }
        // What each member is, and what was read of it, counted where it was read.
        struct MemberFacts {
            std::uint64_t size = 0;     // the whole member
            std::uint64_t examined = 0; // the part that may be read: to --max-read
            std::uint64_t read = 0;     // bytes read, repeats included
            std::uint64_t shortBy = 0;  // bytes less than the longest member
            bool zerosOnly = false;     // zeros where another member holds data
        };
        std::vector<MemberFacts> facts(paths.size());
        std::uint64_t longest = 0;
        std::uint64_t mostRead = 0;
        const bool someHoldData = std::find(agreement.holdsData.begin(), agreement.holdsData.end(),
                                            true) != agreement.holdsData.end();
        for (std::size_t m = 0; m < paths.size(); ++m) {
            longest = std::max(longest, counted[m]->FullSize());
        }
        for (std::size_t m = 0; m < paths.size(); ++m) {
            MemberFacts& f = facts[m];
            f.size = counted[m]->FullSize();
            f.examined = counted[m]->Size();
            f.read = counted[m]->BytesRead();
            f.shortBy = longest - f.size;
            f.zerosOnly = someHoldData && !agreement.holdsData[m];
            mostRead = std::max(mostRead, f.read);
        }
        // The striped area of the layout shown first, on the members as they are: what lies
        // past its last whole stripe is no stripe, and parity there says nothing.
        std::int64_t areaEnd = static_cast<std::int64_t>(agreement.bytes / kSectorBytes);
        if (!shown.empty()) {
            const ArrayLayout& l = shown.front().candidate.layout;
            std::optional<std::int64_t> fewest;
            for (std::size_t m = 0; m < paths.size(); ++m) {
                const std::int64_t stripes = StripesOnMember(
                    facts[m].size, l.Start(shown.front().candidate.diskOf[m]), l.block);
                fewest = std::min(fewest.value_or(stripes), stripes);
            }
            areaEnd = std::min(areaEnd, l.starts.front() + fewest.value_or(0) * l.block);
        }
        const bool anyZerosOnly = std::any_of(facts.begin(), facts.end(),
                                              [](const MemberFacts& f) { return f.zerosOnly; });
        const bool belongTogether = complete && agreement.AgreesUpTo(areaEnd) && !anyZerosOnly;
        // What a short member means for each candidate's volume: parity rebuilds a stripe that
        // lacks one member, not one that lacks two.
        struct Shortfall {
            std::vector<std::string> rebuilt; // short members whose lack parity rebuilds
            std::int64_t lostFromStripe = 0;
            std::uint64_t lostFrom = 0; // volume bytes
            std::uint64_t lostBytes = 0;
            std::vector<std::string> absent; // what is absent where the volume is lost
        };
        const auto shortfallOf = [&](const Checked& c) {
            const ArrayLayout& l = c.candidate.layout;
            std::vector<std::pair<std::int64_t, std::size_t>> held;
            for (std::size_t m = 0; m < paths.size(); ++m) {
                held.emplace_back(
                    StripesOnMember(facts[m].size, l.Start(c.candidate.diskOf[m]), l.block), m);
            }
            std::sort(held.begin(), held.end());
            Shortfall s;
            const std::int64_t most = held.back().first;
            const std::int64_t whole =
                complete ? (held.size() > 1 ? held[1].first : held[0].first) : held[0].first;
            if (complete && held[0].first < most) {
                s.rebuilt.push_back(paths[held[0].second]);
            }
            if (whole < most) {
                const std::uint64_t stripeData = static_cast<std::uint64_t>(l.disks - 1) *
                                                 static_cast<std::uint64_t>(l.block) * kSectorBytes;
                s.lostFromStripe = whole;
                s.lostFrom = static_cast<std::uint64_t>(whole) * stripeData;
                s.lostBytes = static_cast<std::uint64_t>(most - whole) * stripeData;
                if (!complete) {
                    s.absent.push_back("the missing member");
                }
                for (const auto& [stripes, m] : held) {
                    if (stripes <= whole) {
                        s.absent.push_back(paths[m]);
                    }
                }
            }
            return s;
        };
        const auto layoutJson = [](const Checked& c) {
            Json members = Json::array();
            for (const auto& disk : c.disks) {
                members.push_back(disk ? Json(*disk) : Json(nullptr));
            }
            const ArrayLayout& l = c.candidate.layout;
            return Json{{"block", l.block},
                        {"disks", l.disks},
                        {"rotation", PlacementName(l.parity)},
                        {"data", l.data ? Json(DataOrderName(*l.data)) : Json(nullptr)},
                        {"delay", l.delay},
                        {"start", l.starts.front()},
                        {"members", std::move(members)}};
        };

        if (arguments.Has("--json")) {
            Json candidates = Json::array();
            for (const Checked& c : shown) {
                Json others = Json::array();
                for (const Checked& other : c.alsoNamed) {
                    others.push_back(Json{{"layout", layoutJson(other)},
                                          {"missing_disk", other.candidate.missingDisk
                                                               ? Json(*other.candidate.missingDisk)
                                                               : Json(nullptr)}});
                }
                const Shortfall shortfall = shortfallOf(c);
                candidates.push_back(
                    Json{{"layout", layoutJson(c)},
                         {"also_named", std::move(others)},
                         {"missing_disk",
                          c.candidate.missingDisk ? Json(*c.candidate.missingDisk) : Json(nullptr)},
                         {"placed", c.candidate.placed},
                         {"misplaced", c.candidate.misplaced},
                         {"proof", Json{{"filesystem", c.proof && !c.proof->filesystem.empty()
                                                           ? Json(c.proof->filesystem)
                                                           : Json(nullptr)},
                                        {"checked", c.proof ? c.proof->checked : 0},
                                        {"failed", c.proof ? c.proof->failed : 0},
                                        {"unwitnessed_disks", c.proof ? c.proof->unwitnessed : 0},
                                        {"file_tails", Json{{"zero", c.witness.zero},
                                                            {"not_zero", c.witness.notZero}}},
                                        {"result", c.Proved()   ? "proved"
                                                   : c.Failed() ? "failed"
                                                                : "unproved"}}},
                         {"assemble_args", AssembleArgs(c)},
                         {"rebuilt_past_their_end", shortfall.rebuilt},
                         {"lost_bytes", shortfall.lostBytes}});
            }
            Json members = Json::array();
            for (std::size_t m = 0; m < paths.size(); ++m) {
                members.push_back(Json{{"member", paths[m]},
                                       {"size", facts[m].size},
                                       {"examined", facts[m].examined},
                                       {"bytes_read", facts[m].read},
                                       {"short_by", facts[m].shortBy},
                                       {"zeros_only", facts[m].zerosOnly}});
            }
            Json parity = nullptr;
            if (complete) {
                parity = Json{{"from", range ? Json(range->low) : Json(nullptr)},
                              {"to", range ? Json(range->high) : Json(nullptr)},
                              {"sectors_read", agreement.bytes / kSectorBytes},
                              {"agree", agreement.agree},
                              {"zero", agreement.zero},
                              {"disagree", agreement.disagree},
                              {"first_disagreeing", agreement.firstDisagreeing
                                                        ? Json(*agreement.firstDisagreeing)
                                                        : Json(nullptr)},
                              {"striped_area_end", areaEnd},
                              {"belong_together", belongTogether}};
            }
            Json counts = Json::object();
            for (const auto& [kind, count] : evidence.counts) {
                counts[kind] = count;
            }
            counts["parity pairs"] = input.pairs.size();
            WriteJson(io.out, Json{{"command", "detect"},
                                   {"verdict", verdict},
                                   {"decided_by", verdict != "unique" ? Json(nullptr)
                                                  : byTails           ? Json("file tails")
                                                                      : Json("structure")},
                                   {"disks", disks},
                                   {"bytes_read_per_member", mostRead},
                                   {"members", std::move(members)},
                                   {"start", range ? Json(range->chosen) : Json(nullptr)},
                                   {"parity", std::move(parity)},
                                   {"evidence", std::move(counts)},
                                   {"candidates_checked", checked.size()},
                                   {"candidates_failed", failed},
                                   {"ruled_out_by_parity_read", ruledOut.size()},
                                   {"ruled_out_by_parity_failed", ruledOutFailed},
                                   {"candidates", std::move(candidates)},
                                   {"decides", decides.empty() ? Json(nullptr) : Json(decides)},
                                   {"no_filesystem_evidence", noFilesystem}});
        } else {
            io.out << images.size() << " members of " << disks << " disks; read, counted: ";
            const bool sameRead =
                std::all_of(facts.begin(), facts.end(),
                            [&](const MemberFacts& f) { return f.read == facts.front().read; });
            if (sameRead) {
                io.out << ByteCount(facts.front().read) << " from each";
            } else {
                for (std::size_t m = 0; m < paths.size(); ++m) {
                    io.out << (m ? ", " : "") << ByteCount(facts[m].read) << " from " << paths[m];
                }
            }
            io.out << " (nothing past the first " << ByteCount(maxRead) << " of any)\n";
            for (std::size_t m = 0; m < paths.size(); ++m) {
                if (facts[m].shortBy > 0) {
                    io.out << "'" << paths[m] << "' is " << ByteCount(facts[m].shortBy) << " ("
                           << facts[m].shortBy << " bytes) shorter than the longest member: "
                           << ByteCount(facts[m].size) << " against " << ByteCount(longest)
                           << ".\n";
                }
            }
            for (std::size_t m = 0; m < paths.size(); ++m) {
                if (facts[m].zerosOnly) {
                    io.out << "'" << paths[m] << "' holds only zeros in the first "
                           << ByteCount(agreement.bytes)
                           << " of it, where the others hold data: a blank disk, or not this "
                              "array's member.\n";
                }
            }
            if (range) {
                io.out << "Parity agrees from sector " << range->low
                       << (range->high != range->low ? " to " + std::to_string(range->high) : "");
                if (belongTogether) {
                    io.out << " on, over the whole striped area read: the members belong "
                              "together.\n";
                    if (agreement.disagree > 0) {
                        io.out << "(" << agreement.disagree
                               << " sectors disagree past its last whole stripe, from sector "
                               << *agreement.firstDisagreeing << ": they hold no stripe.)\n";
                    }
                } else if (agreement.firstDisagreeing && *agreement.firstDisagreeing < areaEnd) {
                    io.out << ", but not over all that was read: after it " << agreement.disagree
                           << " sectors disagree, the first at sector "
                           << *agreement.firstDisagreeing << " (" << agreement.agree << " agree, "
                           << agreement.zero
                           << " hold zeros). These members do not hold one array's parity: one "
                              "may belong to another array, be a copy of another member, or "
                              "hold other bytes there.\n";
                } else if (agreement.agree < kAgreeingToProve) {
                    io.out << " on, but only " << agreement.agree
                           << " sectors there that are not zeros agree: too few to show that the "
                              "members belong together.\n";
                } else {
                    io.out << " on over what was read, but a member that holds only zeros "
                              "agrees wherever the others' blocks XOR to zero: parity does not "
                              "show that it belongs.\n";
                }
            } else if (complete) {
                io.out << "Parity finds no striped area: the members may not belong together.\n";
            } else {
                io.out << "One member is missing: parity cannot check the others, and the layout "
                          "rests on content alone; the XOR of the members given stands in for "
                          "the missing one.\n";
            }
            io.out << "Evidence:";
            bool first = true;
            for (const auto& [kind, count] : evidence.counts) {
                io.out << (first ? " " : ", ") << count << " " << kind;
                first = false;
            }
            if (complete) {
                io.out << (first ? " " : ", ") << input.pairs.size() << " parity pairs";
                first = false;
            }
            io.out << (first ? " none" : "") << "\n";
            io.out << checked.size() << " candidate layouts read and checked, " << failed
                   << " failed the filesystem's checks"
                   << (notChecked ? ", " + std::to_string(notChecked) + " more not checked"
                                  : std::string())
                   << ".\n";
            if (!ruledOut.empty()) {
                io.out << "Of the layouts that the parity pairs rule out, the " << ruledOut.size()
                       << " best placed were read too: " << ruledOutFailed
                       << " failed the filesystem's checks.\n";
            }
            io.out << '\n';
            if (verdict == "none") {
                io.out << (noFilesystem ? "Answer: none: " + std::string(kNoFilesystem) + ".\n"
                           : tooFewPinned
                               ? "Answer: none: the evidence leaves most members without a disk, "
                                 "and no layout read holds.\n"
                               : "Answer: none: no layout puts the evidence in its place and "
                                 "holds.\n");
                if (!decides.empty()) {
                    io.out << '\n' << decides << '\n';
                }
            } else {
                io.out << "Answer: " << verdict
                       << (verdict == "unique"
                               ? ": one layout holds, every other fails.\n"
                               : ": " + std::to_string(shown.size()) + " layouts remain.\n");
                for (std::size_t i = 0; i < shown.size(); ++i) {
                    const Checked& c = shown[i];
                    io.out << '\n'
                           << (verdict == "unique" ? std::string() : std::to_string(i + 1) + ". ")
                           << Describe(c.candidate.layout) << '\n';
                    std::vector<std::vector<std::string>> rows = {{"disk", "member"}};
                    for (std::size_t d = 0; d < c.disks.size(); ++d) {
                        rows.push_back({std::to_string(d), c.disks[d]
                                                               ? *c.disks[d]
                                                               : "missing (rebuilt from parity)"});
                    }
                    PrintTable(io.out, rows, "  ");
                    io.out << "  Evidence placed: weight " << c.candidate.placed << ", misplaced "
                           << c.candidate.misplaced;
                    if (complete) {
                        io.out << "; parity pairs " << c.candidate.pairsExplained << " explained, "
                               << c.candidate.pairsContradicted << " not";
                    }
                    io.out << ".\n  Proof: ";
                    if (c.proof && !c.proof->filesystem.empty()) {
                        io.out << c.proof->filesystem << ", " << c.proof->checked
                               << " structures hold, " << c.proof->failed << " fail";
                        const std::int64_t tailsRead = c.witness.zero + c.witness.notZero;
                        if (tailsRead > 0) {
                            io.out << "; file tails: "
                                   << (c.witness.notZero == 0
                                           ? "all " + std::to_string(tailsRead) + " zero"
                                           : std::to_string(c.witness.notZero) + " of " +
                                                 std::to_string(tailsRead) +
                                                 " hold other bytes than zeros");
                        }
                        if (byTails) {
                            io.out << "; checked with the files' tails, which every other "
                                      "layout read fails";
                        }
                        if (c.Proved() && !c.Witnessed()) {
                            io.out << "; " << c.Unpinned()
                                   << " disks hold nothing a check read, so their members' "
                                      "places are not proved";
                        } else if (c.Proved() && c.Unpinned() == 1) {
                            io.out << "; one disk holds nothing a check read: its member is "
                                      "the one left over";
                        }
                    } else if (c.Failed()) {
                        io.out << c.proof->firstFailure;
                    } else {
                        io.out << "no filesystem recognised in the volume read";
                    }
                    io.out << ".\n  Rebuild: " << CommandLine(AssembleArgs(c)) << '\n';
                    const Shortfall shortfall = shortfallOf(c);
                    for (const std::string& member : shortfall.rebuilt) {
                        io.out << "  '" << member
                               << "' ends before the others: assemble rebuilds what it lacks "
                                  "from parity.\n";
                    }
                    if (shortfall.lostBytes > 0) {
                        io.out << "  From stripe " << shortfall.lostFromStripe
                               << " on, two disks are absent (";
                        for (std::size_t k = 0; k < shortfall.absent.size(); ++k) {
                            io.out << (k ? ", " : "") << shortfall.absent[k];
                        }
                        io.out << "): the volume's last " << ByteCount(shortfall.lostBytes) << " ("
                               << shortfall.lostBytes << " bytes, from byte " << shortfall.lostFrom
                               << " on) cannot be rebuilt; what lies before can.\n";
                    }
                    for (const Checked& other : c.alsoNamed) {
                        io.out << "  The same volume, sector for sector: "
                               << Describe(other.candidate.layout) << ", disks";
                        for (const auto& disk : other.disks) {
                            io.out << ' ' << (disk ? *disk : std::string("missing"));
                        }
                        io.out << ".\n";
                    }
                }
                if (!decides.empty()) {
                    io.out << '\n' << decides << '\n';
                }
            }
        }
        if (verdict != "unique") {
            io.err << "tarnovex-cli: detect: no unique layout: "
                   << (verdict == "ambiguous"
                           ? std::to_string(shown.size()) + " remain, listed in the answer"
                       : noFilesystem ? std::string(kNoFilesystem)
                       : tooFewPinned
                           ? std::string("the evidence places too few members, and reading placed "
                                         "no layout that holds")
                           : std::string("none puts the evidence in its place and holds"))
                   << ".\n";
        }
        return verdict == "unique" ? kExitOk : kExitCalculation;
    }
};

} // namespace

const Command& TheDetectCommand() {
    static const DetectCommand command;
    return command;
}
