#include "calc/LayoutSearch.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace {

struct Variant {
    ParityPlacement parity;
    std::optional<DataOrder> data;
};

// Parity on the first disk places the data as parity on the last disk does with the disks
// moved one place: the same volume, which the evidence cannot tell apart. The search gives
// parity-last; see ParityFirstTwin.
constexpr Variant kVariants[] = {
    {ParityPlacement::Left, DataOrder::Asymmetric},  {ParityPlacement::Left, DataOrder::Symmetric},
    {ParityPlacement::Right, DataOrder::Asymmetric}, {ParityPlacement::Right, DataOrder::Symmetric},
    {ParityPlacement::Last, std::nullopt},
};

// Members that no placement pins are tried on every disk left; beyond this many such members
// the candidates are too many to prove, and the layout is left out.
constexpr std::size_t kMostUnpinned = 5;
// The same for a vote with a disk or a member left out, which is meant to mend a vote that
// went wrong in a place or two, not to try every order.
constexpr std::size_t kMostUnpinnedLeftOut = 2;

// The start a placement implies under block size `block` if it holds volume sector
// `volumeSector`, or nothing when the structure would straddle two blocks or the start would
// be negative.
std::optional<std::int64_t> ImpliedStart(const Placement& p, std::int64_t volumeSector,
                                         std::int64_t block, std::int64_t disks) {
    const std::int64_t within = volumeSector % block;
    if (within + p.sectors > block) {
        return std::nullopt;
    }
    const std::int64_t stripe = volumeSector / block / (disks - 1);
    const std::int64_t start = p.memberSector - stripe * block - within;
    if (start < 0) {
        return std::nullopt;
    }
    return start;
}

// The starts worth trying: the one given, or those at least half as well supported as the
// best (at most four).
std::vector<std::int64_t> StartsToTry(const LayoutSearchInput& input, std::int64_t block) {
    if (input.start) {
        return {*input.start};
    }
    std::map<std::int64_t, std::int64_t> weight;
    for (const Placement& p : input.placements) {
        std::vector<std::int64_t> starts;
        for (const std::int64_t v : p.volumeSectors) {
            const auto start = ImpliedStart(p, v, block, input.disks);
            if (start && *start >= input.startLow && *start <= input.startHigh &&
                std::find(starts.begin(), starts.end(), *start) == starts.end()) {
                starts.push_back(*start);
                weight[*start] += p.weight;
            }
        }
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> ranked(weight.begin(), weight.end());
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& x, const auto& y) { return x.second > y.second; });
    std::vector<std::int64_t> starts;
    for (const auto& [start, w] : ranked) {
        if (starts.size() == 4 || 2 * w < ranked.front().second) {
            break;
        }
        starts.push_back(start);
    }
    return starts;
}

// Counts the parity pairs that the candidate puts parity on one of, and those it does not.
void ScorePairs(const LayoutSearchInput& input, LayoutCandidate& candidate) {
    candidate.pairsExplained = 0;
    candidate.pairsContradicted = 0;
    const std::int64_t start = candidate.layout.starts.front();
    for (const ParityPair& pair : input.pairs) {
        if (pair.memberSector < start || pair.a >= candidate.diskOf.size() ||
            pair.b >= candidate.diskOf.size()) {
            continue;
        }
        const std::int64_t parity =
            candidate.layout.ParityDiskOf((pair.memberSector - start) / candidate.layout.block);
        if (candidate.diskOf[pair.a] == parity || candidate.diskOf[pair.b] == parity) {
            ++candidate.pairsExplained;
        } else {
            ++candidate.pairsContradicted;
        }
    }
}

// The disks each placement may lie on under a geometry (several for look-alike copies; none
// when no copy fits the geometry's start, or the member is not given).
using PlacementDisks = std::vector<std::vector<std::int64_t>>;

PlacementDisks DisksOfPlacements(const LayoutSearchInput& input, const ArrayLayout& layout) {
    PlacementDisks disks(input.placements.size());
    for (std::size_t i = 0; i < input.placements.size(); ++i) {
        const Placement& p = input.placements[i];
        if (p.member >= input.members) {
            continue;
        }
        for (const std::int64_t v : p.volumeSectors) {
            if (ImpliedStart(p, v, layout.block, layout.disks) != layout.starts.front()) {
                continue;
            }
            const std::int64_t volumeBlock = v / layout.block;
            const std::int64_t disk = layout.DataDiskOf(volumeBlock / (layout.disks - 1),
                                                        volumeBlock % (layout.disks - 1));
            if (std::find(disks[i].begin(), disks[i].end(), disk) == disks[i].end()) {
                disks[i].push_back(disk);
            }
        }
    }
    return disks;
}

// True when the layout puts the placement's member sector on a parity block: the member is
// the parity disk of the stripe there.
bool OnParity(const Placement& p, std::int64_t disk, const ArrayLayout& layout) {
    const std::int64_t start = layout.starts.front();
    if (disk < 0 || p.memberSector < start) {
        return false;
    }
    return layout.ParityDiskOf((p.memberSector - start) / layout.block) == disk;
}

// Scores a candidate whole: the weight of the placements whose member (or the other member
// that holds the same bytes) is on a disk the placement may lie on, the rest misplaced but
// for those that may be parity and lie on a parity block, and the parity pairs.
void ScoreByDisks(const LayoutSearchInput& input, const PlacementDisks& disks,
                  LayoutCandidate& candidate) {
    const auto diskOf = [&](std::size_t member) {
        return member < candidate.diskOf.size() ? candidate.diskOf[member] : std::int64_t{-1};
    };
    candidate.placed = 0;
    candidate.misplaced = 0;
    for (std::size_t i = 0; i < input.placements.size(); ++i) {
        const Placement& p = input.placements[i];
        const auto& on = disks[i];
        const bool inPlace =
            std::find(on.begin(), on.end(), diskOf(p.member)) != on.end() ||
            (p.orMember && std::find(on.begin(), on.end(), diskOf(*p.orMember)) != on.end());
        if (!inPlace && p.mayBeParity && OnParity(p, diskOf(p.member), candidate.layout)) {
            continue; // the stripe's parity, which reads as such a structure
        }
        (inPlace ? candidate.placed : candidate.misplaced) += p.weight;
    }
    ScorePairs(input, candidate);
}

// Gives each unpinned member each disk left in turn, and scores the result.
void Complete(const LayoutSearchInput& input, const PlacementDisks& placementDisks,
              LayoutCandidate candidate, std::vector<std::size_t> unpinned,
              std::vector<LayoutCandidate>& out) {
    std::vector<bool> used(static_cast<std::size_t>(input.disks), false);
    for (std::size_t m = 0; m < candidate.diskOf.size(); ++m) {
        if (candidate.diskOf[m] >= 0) {
            used[static_cast<std::size_t>(candidate.diskOf[m])] = true;
        }
    }
    if (!unpinned.empty()) {
        const std::size_t member = unpinned.back();
        unpinned.pop_back();
        for (std::int64_t disk = 0; disk < input.disks; ++disk) {
            if (!used[static_cast<std::size_t>(disk)]) {
                LayoutCandidate next = candidate;
                next.diskOf[member] = disk;
                next.inferred = true;
                Complete(input, placementDisks, std::move(next), unpinned, out);
            }
        }
        return;
    }
    for (std::int64_t disk = 0; disk < input.disks; ++disk) {
        if (!used[static_cast<std::size_t>(disk)]) {
            candidate.missingDisk = disk; // at most one is left: members >= disks - 1
        }
    }
    // Scored whole: a member that the vote left over may have evidence on the disk it takes.
    // The placements' disks are the geometry's, worked out once for all its candidates.
    ScoreByDisks(input, placementDisks, candidate);
    out.push_back(std::move(candidate));
}

} // namespace

CandidateKey KeyOf(const LayoutCandidate& c) {
    const ArrayLayout& l = c.layout;
    return {l.block,
            l.starts.front(),
            static_cast<int>(l.parity),
            l.data ? static_cast<int>(*l.data) : -1,
            l.delay,
            c.diskOf,
            c.missingDisk.value_or(-1)};
}

void ScoreCandidate(const LayoutSearchInput& input, LayoutCandidate& candidate) {
    ScoreByDisks(input, DisksOfPlacements(input, candidate.layout), candidate);
}

LayoutCandidate ParityFirstTwin(const LayoutCandidate& candidate) {
    LayoutCandidate twin = candidate;
    twin.layout.parity = ParityPlacement::First;
    const std::int64_t disks = candidate.layout.disks;
    const auto moved = [disks](std::int64_t disk) { return (disk + 1) % disks; };
    for (std::int64_t& disk : twin.diskOf) {
        disk = moved(disk);
    }
    if (twin.missingDisk) {
        twin.missingDisk = moved(*twin.missingDisk);
    }
    return twin;
}

std::vector<std::int64_t> DefaultBlockSizes() {
    std::vector<std::int64_t> blocks;
    for (std::int64_t block = 1; block <= 8192; block *= 2) {
        blocks.push_back(block);
    }
    return blocks;
}

std::vector<LayoutCandidate> SearchLayouts(const LayoutSearchInput& input,
                                           UnderPinned* underPinned) {
    std::vector<LayoutCandidate> out;
    if (input.disks < 3 || input.members + 1 < static_cast<std::size_t>(input.disks) ||
        input.members > static_cast<std::size_t>(input.disks)) {
        return out;
    }
    std::int64_t total = 0;
    for (const Placement& p : input.placements) {
        total += p.weight;
    }
    const auto disks = static_cast<std::size_t>(input.disks);
    // What the vote is run without: nothing, each disk in turn, each member in turn.
    struct LeftOut {
        std::optional<std::size_t> disk;
        std::optional<std::size_t> member;
        bool mayBeParity = false; ///< the placements that may be parity
    };
    std::vector<LeftOut> leftOut = {{}};
    for (std::size_t d = 0; d < disks; ++d) {
        leftOut.push_back({d, std::nullopt});
    }
    for (std::size_t m = 0; m < input.members; ++m) {
        leftOut.push_back({std::nullopt, m});
    }
    // Structures that may be parity draw the parity member to the disk of the block they
    // seem to be, often with more weight than the member that is there (the parity of FAT
    // sectors reads as the FAT's next sectors, which are zeros on their own disk): the vote is
    // also run without them.
    if (std::any_of(input.placements.begin(), input.placements.end(),
                    [](const Placement& p) { return p.mayBeParity; })) {
        leftOut.push_back({std::nullopt, std::nullopt, true});
    }
    for (const std::int64_t block : input.blocks) {
        for (const std::int64_t start : StartsToTry(input, block)) {
            for (const std::int64_t delay : input.delays) {
                for (const Variant& variant : kVariants) {
                    const bool fixed = variant.parity == ParityPlacement::First ||
                                       variant.parity == ParityPlacement::Last;
                    if (fixed && delay != input.delays.front()) {
                        continue; // parity that never moves has no delay
                    }
                    LayoutCandidate base;
                    base.layout.block = block;
                    base.layout.disks = input.disks;
                    base.layout.parity = variant.parity;
                    base.layout.data = variant.data;
                    base.layout.delay = fixed ? 1 : delay;
                    base.layout.starts = {start};
                    const ArrayLayout& geometry = base.layout;
                    // Look-alike copies that this start places on different disks: the
                    // structure is on one of them, which the members' disks tell afterwards.
                    const PlacementDisks disksOfCopies = DisksOfPlacements(input, geometry);
                    // Each member takes the disk the most weight puts it on; where two want
                    // one disk, the heavier keeps it and the other takes its next best. What a
                    // member's disk leaves unexplained counts as misplaced: a parity block
                    // that equals a data block looks like a structure too.
                    struct Vote {
                        std::int64_t weight; ///< of the structures on this member only
                        std::int64_t rank;   ///< with those on it or another
                        std::size_t member;
                        std::size_t disk;
                    };
                    const auto rank = [&](bool withMayBeParity) {
                        // votes[member][disk]: the weight of placements that put member on
                        // disk.
                        std::vector<std::vector<std::int64_t>> votes(
                            input.members, std::vector<std::int64_t>(disks, 0));
                        std::vector<std::vector<std::int64_t>> orVotes = votes;
                        for (std::size_t i = 0; i < input.placements.size(); ++i) {
                            const Placement& p = input.placements[i];
                            const std::vector<std::int64_t>& found = disksOfCopies[i];
                            if (found.size() != 1 || (p.mayBeParity && !withMayBeParity)) {
                                continue;
                            }
                            const auto disk = static_cast<std::size_t>(found.front());
                            if (!p.orMember) {
                                votes[p.member][disk] += p.weight;
                            } else if (*p.orMember < input.members) {
                                // Either member: both are drawn to the disk, and the weight
                                // is counted below for the one that takes it.
                                orVotes[p.member][disk] += p.weight;
                                orVotes[*p.orMember][disk] += p.weight;
                            }
                        }
                        std::vector<Vote> ranked;
                        for (std::size_t m = 0; m < input.members; ++m) {
                            for (std::size_t d = 0; d < disks; ++d) {
                                if (votes[m][d] > 0 || orVotes[m][d] > 0) {
                                    ranked.push_back(
                                        {votes[m][d], votes[m][d] + orVotes[m][d], m, d});
                                }
                            }
                        }
                        std::stable_sort(
                            ranked.begin(), ranked.end(),
                            [](const Vote& x, const Vote& y) { return x.rank > y.rank; });
                        return ranked;
                    };
                    const std::vector<Vote> rankedAll = rank(true);
                    const std::vector<Vote> rankedSure =
                        leftOut.back().mayBeParity ? rank(false) : std::vector<Vote>{};
                    // The member the votes put on a disk may belong elsewhere: the parity
                    // member's copies of data look like data, and the disk of a member that
                    // is not given takes no vote. So each disk, and each member, is also left
                    // out of the vote in turn; what the vote leaves over is tried on what is
                    // left.
                    std::set<std::vector<std::int64_t>> completed;
                    for (const LeftOut& excluded : leftOut) {
                        const std::vector<Vote>& ranked =
                            excluded.mayBeParity ? rankedSure : rankedAll;
                        LayoutCandidate c = base;
                        c.diskOf.assign(input.members, -1);
                        std::vector<bool> taken(disks, false);
                        if (excluded.disk) {
                            taken[*excluded.disk] = true;
                        }
                        for (const Vote& vote : ranked) {
                            if (c.diskOf[vote.member] < 0 && !taken[vote.disk] &&
                                vote.member != excluded.member) {
                                c.diskOf[vote.member] = static_cast<std::int64_t>(vote.disk);
                                taken[vote.disk] = true;
                                c.placed += vote.weight;
                            }
                        }
                        // A structure on one of two members: it holds when either is on its disk;
                        // it pins the other when one is elsewhere and the disk is free.
                        for (std::size_t i = 0; i < input.placements.size(); ++i) {
                            const Placement& p = input.placements[i];
                            // The one disk the placement may lie on, or -1.
                            const std::int64_t disk =
                                disksOfCopies[i].size() == 1 ? disksOfCopies[i].front() : -1;
                            if (!p.orMember || disk < 0 || *p.orMember >= input.members ||
                                (p.mayBeParity && excluded.mayBeParity)) {
                                continue;
                            }
                            std::int64_t& a = c.diskOf[p.member];
                            std::int64_t& b = c.diskOf[*p.orMember];
                            if (a == disk || b == disk) {
                                c.placed += p.weight;
                            } else if (!taken[static_cast<std::size_t>(disk)] &&
                                       (a < 0) != (b < 0)) {
                                (a < 0 ? a : b) = disk;
                                taken[static_cast<std::size_t>(disk)] = true;
                                c.placed += p.weight;
                            }
                        }
                        for (std::size_t i = 0; i < input.placements.size(); ++i) {
                            const Placement& p = input.placements[i];
                            const auto& copies = disksOfCopies[i];
                            if (copies.size() > 1 && !p.orMember &&
                                !(p.mayBeParity && excluded.mayBeParity) &&
                                std::find(copies.begin(), copies.end(), c.diskOf[p.member]) !=
                                    copies.end()) {
                                c.placed += p.weight;
                            }
                        }
                        std::vector<std::size_t> unpinned;
                        for (std::size_t m = 0; m < input.members; ++m) {
                            if (c.diskOf[m] < 0) {
                                unpinned.push_back(m);
                            }
                        }
                        if (c.placed == 0) {
                            continue;
                        }
                        // Without the structures that may be parity the vote is still
                        // whole: the members they alone drew are left to try on every disk.
                        const bool whole = !excluded.disk && !excluded.member;
                        if (unpinned.size() > (whole ? kMostUnpinned : kMostUnpinnedLeftOut)) {
                            if (whole && !excluded.mayBeParity && underPinned != nullptr) {
                                ++underPinned->layouts;
                                underPinned->mostPinned = std::max(underPinned->mostPinned,
                                                                   input.members - unpinned.size());
                                c.misplaced = total - c.placed;
                                underPinned->best.push_back(c);
                            }
                            continue;
                        }
                        if (!completed.insert(c.diskOf).second) {
                            continue; // as another vote left it: the same candidates
                        }
                        c.misplaced = total - c.placed;
                        Complete(input, disksOfCopies, std::move(c), unpinned, out);
                    }
                }
            }
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const LayoutCandidate& x, const LayoutCandidate& y) {
                         if (x.placed != y.placed) {
                             return x.placed > y.placed;
                         }
                         if (x.misplaced != y.misplaced) {
                             return x.misplaced < y.misplaced;
                         }
                         return x.pairsContradicted < y.pairsContradicted;
                     });
    // A disk or member left out of the vote often ends where the full vote put it: one
    // candidate, kept where it ranks best.
    std::vector<LayoutCandidate> unique;
    std::set<CandidateKey> seen;
    for (LayoutCandidate& c : out) {
        if (seen.insert(KeyOf(c)).second) {
            unique.push_back(std::move(c));
        }
    }
    if (underPinned != nullptr) {
        auto& best = underPinned->best;
        std::stable_sort(
            best.begin(), best.end(),
            [](const LayoutCandidate& x, const LayoutCandidate& y) { return x.placed > y.placed; });
        best.resize(std::min(best.size(), kMostUnderPinnedKept));
    }
    return unique;
}
