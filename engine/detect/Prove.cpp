#include "engine/detect/Prove.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "calc/ArrayLayout.h"
#include "engine/array/StripedArea.h"
#include "engine/array/Volume.h"

namespace detector {

namespace {

constexpr std::uint64_t kSectorBytes = 512;
// Bytes of the volume a proof may read for one candidate.
constexpr std::uint64_t kProofBudget = std::uint64_t{64} << 20;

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

/// The bytes of the volume of a level other than RAID 5 that every member given holds within
/// what may be read of it (their Size() ends at the limit): the whole rows they all hold, and
/// for a span the members in turn up to the first that holds less than its data area. The
/// proof reads no further, never zeros in place of what lies past the limit.
std::uint64_t HeldBytes(const ArrayLayout& layout, const MemberSet& set) {
    const auto disks = static_cast<std::size_t>(layout.disks);
    std::vector<std::int64_t> rows(disks, 0);
    std::optional<std::int64_t> least;
    for (std::size_t d = 0; d < disks; ++d) {
        rows[d] = set[d] == nullptr
                      ? 0
                      : StripesOnMember(set[d]->Size(), layout.Start(static_cast<std::int64_t>(d)),
                                        layout.block);
        if (set[d] != nullptr) {
            least = std::min(least.value_or(rows[d]), rows[d]);
        }
    }
    // A missing disk holds nothing, but the rows are those the present members hold: what it
    // lacks is read as lost (RAID 0) or from another copy (RAID 1, 10).
    const std::int64_t fewest = least.value_or(0);
    std::int64_t blocks = 0;
    switch (layout.level) {
    case RaidLevel::Raid0:
        blocks = fewest * layout.disks;
        break;
    case RaidLevel::Raid6:
        blocks = fewest * layout.DataPerStripe();
        break;
    case RaidLevel::Raid1:
        blocks = fewest;
        break;
    case RaidLevel::Raid10:
        // Offset copies: each row of data followed by its copies' rows.
        blocks = layout.arrangement == CopyArrangement::Near
                     ? fewest * layout.disks / std::max<std::int64_t>(layout.copies, 1)
                 : layout.arrangement == CopyArrangement::Offset
                     ? fewest / std::max<std::int64_t>(layout.copies, 1) * layout.disks
                     : std::min(fewest, layout.FarSectionRows()) * layout.disks;
        break;
    case RaidLevel::Span:
        for (std::size_t d = 0; d < disks; ++d) {
            const std::int64_t area = layout.sizes.at(d) / layout.block;
            blocks += std::min(area, rows[d]);
            if (rows[d] < area) {
                break;
            }
        }
        break;
    case RaidLevel::Raid5:
        break;
    }
    return static_cast<std::uint64_t>(std::max<std::int64_t>(blocks, 0)) *
           static_cast<std::uint64_t>(layout.block) * kSectorBytes;
}

/// Reads a candidate of a level other than RAID 5, every member given, through the assembly
/// path, and checks the filesystem it gives. Copies (RAID 1, 10) count as read on every disk that
/// holds them: the members were seen equal there before any layout was tried.
ProofReport ProveDirect(const LayoutCandidate& c, const ProofMembers& members, FileTails tails,
                        Witness* witness) {
    const auto disks = static_cast<std::size_t>(c.layout.disks);
    MemberSet set(disks, nullptr);
    for (std::size_t m = 0; m < members.images.size(); ++m) {
        if (c.diskOf[m] >= 0 && static_cast<std::size_t>(c.diskOf[m]) < disks) {
            set[static_cast<std::size_t>(c.diskOf[m])] = members.images[m];
        }
    }
    // Every disk's member, but for the missing disk's where one is missing.
    for (std::size_t d = 0; d < disks; ++d) {
        if (set[d] == nullptr && c.missingDisk != static_cast<std::int64_t>(d)) {
            return ProofReport{};
        }
    }
    const std::optional<std::int64_t> missingDisk =
        c.missingDisk && set[static_cast<std::size_t>(*c.missingDisk)] == nullptr ? c.missingDisk
                                                                                  : std::nullopt;
    // RAID 0 and spans keep one copy: what lies on the missing disk is lost, and a check that
    // reads there is not made (zeros in its place would fail it, or hold by chance).
    const bool lostOnMissing =
        missingDisk && (c.layout.level == RaidLevel::Raid0 || c.layout.level == RaidLevel::Span);
    const std::uint64_t held = HeldBytes(c.layout, set);
    if (held == 0) {
        return ProofReport{};
    }
    Volume whole(c.layout, set, SharedStripes(c.layout, set));
    // The volume as far as the members hold it: what the proof may read.
    struct Held {
        Volume& volume;
        std::uint64_t size;
        std::uint64_t Size() const { return size; }
        void Read(std::uint64_t offset, std::byte* buffer, std::size_t length) const {
            volume.Read(offset, buffer, length);
        }
    } volume{whole, std::min(held, whole.Size())};
    const std::uint64_t blockBytes = static_cast<std::uint64_t>(c.layout.block) * kSectorBytes;
    std::vector<bool> read(disks, false);
    const bool copies = c.layout.level == RaidLevel::Raid1 || c.layout.level == RaidLevel::Raid10;
    const auto disksOf = [&](std::uint64_t block) {
        std::vector<std::int64_t> on;
        if (copies) {
            for (const BlockPlace& p : c.layout.PlacesOf(static_cast<std::int64_t>(block))) {
                on.push_back(p.disk);
            }
        } else {
            on.push_back(c.layout.PlaceOf(static_cast<std::int64_t>(block)).disk);
        }
        return on;
    };
    const ByteReader reader = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset > volume.Size() || into.size() > volume.Size() - offset) {
            return std::size_t{0};
        }
        if (lostOnMissing && !into.empty()) {
            const std::uint64_t first = offset / blockBytes;
            const std::uint64_t last = (offset + into.size() - 1) / blockBytes;
            for (std::uint64_t b = first; b <= last; ++b) {
                if (c.layout.PlaceOf(static_cast<std::int64_t>(b)).disk == *missingDisk) {
                    return std::size_t{0};
                }
            }
        }
        volume.Read(offset, reinterpret_cast<std::byte*>(into.data()), into.size());
        if (!into.empty()) {
            const std::uint64_t first = offset / blockBytes;
            const std::uint64_t last = (offset + into.size() - 1) / blockBytes;
            for (std::uint64_t b = first; b <= last && b < first + disks; ++b) {
                for (const std::int64_t d : disksOf(b)) {
                    read[static_cast<std::size_t>(d)] = true;
                }
            }
        }
        return into.size();
    };
    ProofReport report = ProveFilesystem(reader, volume.Size(), kProofBudget,
                                         ProofEnd::AtFirstFailure, tails, 4096, members.formats);
    for (std::size_t d = 0; d < disks; ++d) {
        // RAID 6's Q and P never hold data: fixed ones are no disk a check could read.
        const bool parityOnly = c.layout.level == RaidLevel::Raid6 &&
                                ((c.layout.parity == ParityPlacement::Last && d + 2 >= disks) ||
                                 (c.layout.parity == ParityPlacement::First && d == 0) ||
                                 (c.layout.qOnLastDisk && d + 1 == disks));
        if (!read[d] && !parityOnly && missingDisk != static_cast<std::int64_t>(d)) {
            ++report.unwitnessed;
        }
    }
    if (witness != nullptr) {
        *witness =
            Witness{read, std::vector<bool>(disks, false), std::vector<bool>(disks, false), 0, 0};
        for (const FileTail& tail :
             report.failed == 0 ? report.fileTails : std::vector<FileTail>{}) {
            if (tail.offset > volume.Size() || tail.length > volume.Size() - tail.offset) {
                continue;
            }
            std::array<std::byte, 512> bytes{};
            volume.Read(tail.offset, bytes.data(), tail.length);
            const bool zero =
                std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(tail.length),
                            [](std::byte b) { return b == std::byte{0}; });
            for (const std::int64_t d : disksOf(tail.offset / blockBytes)) {
                (zero ? witness->tailsZero : witness->tailsNotZero)[static_cast<std::size_t>(d)] =
                    true;
            }
            ++(zero ? witness->zero : witness->notZero);
        }
    }
    return report;
}

/// Reads a candidate through the assembly path and checks the filesystem it gives. With
/// `wanted`, the candidate may be partial (see ProvePartial).
ProofReport ProveAny(const LayoutCandidate& c, const ProofMembers& members, FileTails tails,
                     std::optional<std::int64_t>* wanted, Witness* witness) {
    const auto disks = static_cast<std::size_t>(c.layout.disks);
    const std::vector<const MemberImage*>& images = members.images;
    const MemberImage* missing = members.standIn;
    MemberSet set(disks, nullptr);
    for (std::size_t m = 0; m < images.size(); ++m) {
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
        for (std::size_t m = 0; m < images.size(); ++m) {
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
    std::vector<bool> unknown(disks, false);
    std::optional<std::int64_t> firstUnknown;
    if (wanted != nullptr) {
        for (std::size_t d = 0; d < disks; ++d) {
            if (set[d] == nullptr && c.missingDisk != static_cast<std::int64_t>(d) &&
                !unplaced.empty()) {
                unknown[d] = true;
                set[d] = unplaced.front();
                firstUnknown = firstUnknown.value_or(static_cast<std::int64_t>(d));
            }
        }
    }
    // The members are read no further than the limit (their Size() ends there): the proof
    // reads the stripes that all of them hold within it.
    const std::int64_t stripes = SharedStripes(c.layout, set);
    if (stripes <= 0) {
        return ProofReport{};
    }
    Volume volume(c.layout, set, stripes);
    // The disks whose data blocks the checks read: a disk none of them reads could change
    // places with another unnoticed.
    const std::uint64_t blockBytes = static_cast<std::uint64_t>(c.layout.block) * kSectorBytes;
    std::vector<bool> read(disks, false);
    bool refused = false;
    const ByteReader reader = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (refused || offset > volume.Size() || into.size() > volume.Size() - offset) {
            return std::size_t{0};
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
                return std::size_t{0};
            }
        }
        volume.Read(offset, reinterpret_cast<std::byte*>(into.data()), into.size());
        if (!into.empty()) {
            const std::uint64_t first = offset / blockBytes;
            const std::uint64_t last = (offset + into.size() - 1) / blockBytes;
            for (std::uint64_t b = first; b <= last && b < first + disks; ++b) {
                read[static_cast<std::size_t>(
                    c.layout.PlaceOf(static_cast<std::int64_t>(b)).disk)] = true;
            }
        }
        return into.size();
    };
    ProofReport report =
        ProveFilesystem(reader, volume.Size(), kProofBudget, ProofEnd::AtFirstFailure, tails,
                        wanted != nullptr ? blockBytes : 4096, members.formats);
    for (std::size_t d = 0; d < disks; ++d) {
        const bool parityOnly = (c.layout.parity == ParityPlacement::Last && d + 1 == disks) ||
                                (c.layout.parity == ParityPlacement::First && d == 0);
        if (!read[d] && !parityOnly) {
            ++report.unwitnessed;
        }
    }
    if (witness != nullptr) {
        // What the files' tails hold, read (again) after the checks, of a layout that holds.
        *witness =
            Witness{read, std::vector<bool>(disks, false), std::vector<bool>(disks, false), 0, 0};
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

} // namespace

std::int64_t Checked::Unpinned() const {
    const ParityPlacement p = candidate.layout.parity;
    return (proof ? proof->unwitnessed : 0) +
           (p == ParityPlacement::First || p == ParityPlacement::Last ? 1 : 0);
}

std::vector<std::optional<std::string>> DisksOf(const LayoutCandidate& c,
                                                const std::vector<std::string>& names) {
    std::vector<std::optional<std::string>> disks(static_cast<std::size_t>(c.layout.disks));
    for (std::size_t m = 0; m < names.size(); ++m) {
        disks[static_cast<std::size_t>(c.diskOf[m])] = names[m];
    }
    return disks;
}

ProofReport Prove(const LayoutCandidate& c, const ProofMembers& members, FileTails tails,
                  Witness* witness) {
    if (c.layout.level != RaidLevel::Raid5) {
        return ProveDirect(c, members, tails, witness);
    }
    return ProveAny(c, members, tails, nullptr, witness);
}

ProofReport ProvePartial(const LayoutCandidate& c, const ProofMembers& members, FileTails tails,
                         std::optional<std::int64_t>& wanted) {
    return ProveAny(c, members, tails, &wanted, nullptr);
}

} // namespace detector
