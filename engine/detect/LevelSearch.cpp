#include "engine/detect/LevelSearch.h"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <utility>

namespace detector {

namespace {

// Orders of the members tried for one geometry at most; beyond it the geometry is left out
// and counted as under-pinned.
constexpr std::size_t kMostOrders = 5040;
// Members of a span tried in every order at most.
constexpr std::int64_t kMostSpanMembers = 7;
// Starts tried per geometry: those at least half as well supported as the best.
constexpr std::size_t kMostStarts = 3;

// The geometries of a kind, block and start aside.
std::vector<ArrayLayout> Templates(const LevelSearchInput& input) {
    std::vector<ArrayLayout> out;
    ArrayLayout base;
    base.disks = input.disks;
    base.data.reset();
    switch (input.kind) {
    case ArrayKind::NoRedundancy: {
        base.level = RaidLevel::Raid0;
        out.push_back(base);
        // RAID 10 with offset copies: each row of RAID 0 followed by its copy one disk on.
        // Row by row no two members hold the same sector, so its rows show no redundancy.
        if (!input.oneMissing && input.disks >= 2) {
            ArrayLayout offset = base;
            offset.level = RaidLevel::Raid10;
            offset.arrangement = CopyArrangement::Offset;
            offset.copies = 2;
            out.push_back(offset);
        }
        break;
    }
    case ArrayKind::ParityAndQ:
        base.level = RaidLevel::Raid6;
        for (const bool qLast : {false, true}) {
            for (const ParityPlacement p : {ParityPlacement::Left, ParityPlacement::Right}) {
                for (const DataOrder d : {DataOrder::Asymmetric, DataOrder::Symmetric}) {
                    ArrayLayout l = base;
                    l.parity = p;
                    l.data = d;
                    l.qOnLastDisk = qLast;
                    out.push_back(l);
                }
            }
            ArrayLayout first = base;
            first.parity = ParityPlacement::First;
            first.qOnLastDisk = qLast;
            out.push_back(first);
            if (!qLast) {
                ArrayLayout last = base;
                last.parity = ParityPlacement::Last;
                out.push_back(last);
            }
        }
        break;
    case ArrayKind::NearCopies: {
        base.level = RaidLevel::Raid10;
        base.arrangement = CopyArrangement::Near;
        std::map<std::size_t, std::int64_t> sizes;
        for (const std::size_t g : input.groups) {
            ++sizes[g];
        }
        if (sizes.empty()) {
            break;
        }
        const std::int64_t copies = sizes.begin()->second;
        const bool even = std::all_of(sizes.begin(), sizes.end(),
                                      [&](const auto& s) { return s.second == copies; });
        if (even && copies >= 2 && input.disks % copies == 0) {
            base.copies = copies;
            out.push_back(base);
        }
        break;
    }
    case ArrayKind::Copies:
    case ArrayKind::Parity:
    case ArrayKind::Undecided:
        break;
    }
    return out;
}

// True when the member sector `s` holds the placement's structure under `layout` on `disk`
// (or, for a structure with look-alike copies, one of them).
bool InPlace(const Placement& p, std::int64_t disk, const ArrayLayout& layout) {
    if (disk < 0) {
        return false;
    }
    for (const std::int64_t v : p.volumeSectors) {
        const std::int64_t within = v % layout.block;
        if (within + p.sectors > layout.block) {
            continue;
        }
        for (const BlockPlace& place : layout.PlacesOf(v / layout.block)) {
            if (place.disk == disk && place.sector + within == p.memberSector) {
                return true;
            }
        }
    }
    return false;
}

// True when RAID 6 puts the member sector of the placement on `disk`'s P or Q: where a stripe
// holds one data block, P holds the same bytes, and Q too when it is the stripe's first.
bool OnParity(const Placement& p, std::int64_t disk, const ArrayLayout& layout) {
    const std::int64_t start = layout.starts.front();
    if (layout.level != RaidLevel::Raid6 || disk < 0 || p.memberSector < start) {
        return false;
    }
    const std::int64_t row = (p.memberSector - start) / layout.block;
    return layout.ParityDiskOf(row) == disk || layout.QDiskOf(row) == disk;
}

// RAID 10 near: the members of each group of copies on the disks of one copy set, in the
// order given (the copies' order within the set does not change the volume).
bool GroupsHold(const LevelSearchInput& input, const std::vector<std::int64_t>& diskOf,
                std::int64_t copies) {
    for (std::size_t m = 0; m < diskOf.size(); ++m) {
        for (std::size_t o = m + 1; o < diskOf.size(); ++o) {
            const bool sameGroup = input.groups[m] == input.groups[o];
            const bool sameSet = diskOf[m] / copies == diskOf[o] / copies;
            if (sameGroup != sameSet || (sameGroup && diskOf[m] > diskOf[o])) {
                return false;
            }
        }
    }
    return true;
}

// One placement as one member sees it: the disks it may lie on (a bit each), the other member
// that holds the same bytes (or none), and its weight.
struct Claim {
    std::uint64_t disks = 0;
    std::uint64_t parity = 0; ///< RAID 6: the disks of P and Q in its row, which may copy it
    std::size_t partner = 0;
    bool hasPartner = false;
    std::int64_t weight = 0;
};

// The orders of the members that place the most evidence weight, at most `budget` of them;
// `best` is their weight. A placement counts once, whether its member or the other member
// with the same bytes is on a disk it may lie on, or (RAID 6) on its row's P or Q, which copy
// a stripe's one data block; one without such a partner counts against an order that puts
// its member elsewhere. Orders that cannot reach the best so far, or `floor`, are not
// followed.
struct BestOrders {
    std::size_t n;
    /// base[m * n + d]: what member m adds on disk d, its partners aside.
    std::vector<std::int64_t> base;
    /// twice[((m * n + o) * n + dm) * n + dn]: what m's placements shared with o count twice
    /// with m on dm and o on dn, taken off the one of them given a disk later.
    std::vector<std::int64_t> twice;
    std::vector<std::int64_t> most; ///< per member: the most it can add
    std::vector<std::int64_t> diskOf;
    std::vector<bool> used;
    std::int64_t floor = std::numeric_limits<std::int64_t>::min();
    std::int64_t best = std::numeric_limits<std::int64_t>::min();
    std::size_t budget = kMostOrders;
    bool cut = false;
    std::vector<std::vector<std::int64_t>> orders;

    explicit BestOrders(const std::vector<std::vector<Claim>>& claims)
        : n(claims.size()), base(n * n, 0), twice(n * n * n * n, 0), most(n, 0), diskOf(n, -1),
          used(n, false) {
        for (std::size_t m = 0; m < n; ++m) {
            for (const Claim& c : claims[m]) {
                const std::uint64_t explained = c.disks | c.parity;
                for (std::size_t d = 0; d < n; ++d) {
                    const bool on = (explained >> d & 1U) != 0;
                    base[m * n + d] += on ? c.weight : (c.hasPartner ? 0 : -c.weight);
                    if (!on || !c.hasPartner) {
                        continue;
                    }
                    for (std::size_t e = 0; e < n; ++e) {
                        if ((explained >> e & 1U) != 0) {
                            twice[((m * n + c.partner) * n + d) * n + e] += c.weight;
                        }
                    }
                }
            }
            most[m] = *std::max_element(base.begin() + static_cast<std::ptrdiff_t>(m * n),
                                        base.begin() + static_cast<std::ptrdiff_t>(m * n + n));
        }
    }

    // The weight member `m` adds on disk `d`, with the members before it on their disks.
    std::int64_t Gain(std::size_t m, std::size_t d) const {
        std::int64_t gain = base[m * n + d];
        for (std::size_t o = 0; o < m; ++o) {
            gain -= twice[((m * n + o) * n + d) * n + static_cast<std::size_t>(diskOf[o])];
        }
        return gain;
    }

    void From(std::size_t member, std::int64_t sum, std::int64_t rest) {
        if (sum + rest < std::max(best, floor)) {
            return;
        }
        if (member == n) {
            if (sum > best) {
                best = sum;
                orders.clear();
                cut = false;
            }
            if (orders.size() == budget) {
                cut = true;
            } else {
                orders.push_back(diskOf);
            }
            return;
        }
        for (std::size_t d = 0; d < n; ++d) {
            if (!used[d]) {
                const std::int64_t gain = Gain(member, d);
                used[d] = true;
                diskOf[member] = static_cast<std::int64_t>(d);
                From(member + 1, sum + gain, rest - most[member]);
                diskOf[member] = -1;
                used[d] = false;
            }
        }
    }
};

// The starts worth trying, from the (start, weight) each placement implies once per start.
std::vector<std::int64_t> BestStarts(const std::map<std::int64_t, std::int64_t>& weight) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranked(weight.begin(), weight.end());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& x, const auto& y) { return x.second > y.second; });
    std::vector<std::int64_t> starts;
    for (const auto& [start, w] : ranked) {
        if (starts.size() == kMostStarts || 2 * w < ranked.front().second) {
            break;
        }
        starts.push_back(start);
    }
    return starts;
}

// A candidate and the weight its order gives it: the evidence it places, less what it
// contradicts.
struct Weighed {
    LayoutCandidate candidate;
    std::int64_t weight = 0;
};

// A layout with its start, and what the evidence claims under it, per member.
struct Geometry {
    ArrayLayout layout;
    std::vector<std::vector<Claim>> claims;
    std::int64_t most = 0; ///< the most weight an order of the members can have
};

void SearchGrid(const LevelSearchInput& input, const ArrayLayout& shape, std::int64_t block,
                LevelSearchResult& result, std::vector<Geometry>& geometries) {
    ArrayLayout layout = shape;
    layout.block = block;
    layout.starts = {0};
    if (LayoutProblem(layout, true)) {
        return;
    }
    if (input.disks > kMostLevelMembers) {
        ++result.underPinned;
        return;
    }
    const auto n = static_cast<std::size_t>(input.disks);
    // What each placement implies: a start and a disk, for its member.
    struct Implied {
        std::size_t placement;
        std::int64_t start;
        std::int64_t disk;
    };
    std::vector<Implied> implied;
    std::map<std::int64_t, std::int64_t> startWeight;
    for (std::size_t i = 0; i < input.placements.size(); ++i) {
        const Placement& p = input.placements[i];
        if (p.member >= n) {
            continue;
        }
        std::set<std::int64_t> starts;
        for (const std::int64_t v : p.volumeSectors) {
            const std::int64_t within = v % block;
            if (within + p.sectors > block) {
                continue;
            }
            for (const BlockPlace& place : layout.PlacesOf(v / block)) {
                const std::int64_t start = p.memberSector - place.sector - within;
                if (start >= 0) {
                    implied.push_back({i, start, place.disk});
                    starts.insert(start);
                }
            }
        }
        for (const std::int64_t s : starts) {
            startWeight[s] += p.weight;
        }
    }
    for (const std::int64_t start : BestStarts(startWeight)) {
        // What each placement claims at this start, seen from its member and its partner.
        std::map<std::size_t, std::uint64_t> disksOf;
        for (const Implied& im : implied) {
            if (im.start == start) {
                disksOf[im.placement] |= std::uint64_t{1} << static_cast<std::uint64_t>(im.disk);
            }
        }
        std::vector<std::vector<Claim>> claims(n);
        for (const auto& [i, disks] : disksOf) {
            const Placement& p = input.placements[i];
            const bool partner = p.orMember && *p.orMember < n && *p.orMember != p.member;
            std::uint64_t parity = 0;
            if (layout.level == RaidLevel::Raid6 && p.memberSector >= start) {
                const std::int64_t row = (p.memberSector - start) / block;
                parity = std::uint64_t{1} << static_cast<std::uint64_t>(layout.ParityDiskOf(row)) |
                         std::uint64_t{1} << static_cast<std::uint64_t>(layout.QDiskOf(row));
            }
            if (p.mayBeParity) {
                parity = ~std::uint64_t{0};
            }
            claims[p.member].push_back(
                {disks, parity, partner ? *p.orMember : 0, partner, p.weight});
            if (partner) {
                claims[*p.orMember].push_back({disks, parity, p.member, true, p.weight});
            }
        }
        if (layout.level == RaidLevel::Raid6) {
            // Each row's Q where one member alone holds it: that member on the row's Q disk.
            std::map<std::pair<std::size_t, std::int64_t>, std::int64_t> qRows;
            for (const auto& [sector, member] : input.qAt) {
                if (sector >= start && member < n) {
                    ++qRows[{member, layout.QDiskOf((sector - start) / block)}];
                }
            }
            for (const auto& [memberAndDisk, rows] : qRows) {
                claims[memberAndDisk.first].push_back(
                    {std::uint64_t{1} << static_cast<std::uint64_t>(memberAndDisk.second), 0, 0,
                     false, rows});
            }
        }
        Geometry g{layout, std::move(claims), 0};
        g.layout.starts = {start};
        const BestOrders bounds(g.claims);
        g.most = std::accumulate(bounds.most.begin(), bounds.most.end(), std::int64_t{0});
        geometries.push_back(std::move(g));
    }
}

// Weighs every order of the members under a geometry; keeps the best, when at least `floor`.
void Weigh(const LevelSearchInput& input, const Geometry& g, std::int64_t floor,
           LevelSearchResult& result, std::vector<Weighed>& found) {
    BestOrders best(g.claims);
    best.floor = floor;
    best.From(0, 0, g.most);
    if (best.cut || best.orders.empty()) {
        result.underPinned += best.cut ? 1 : 0;
        return;
    }
    const bool unpinned = std::find(best.most.begin(), best.most.end(), 0) != best.most.end();
    for (const std::vector<std::int64_t>& order : best.orders) {
        if (g.layout.level == RaidLevel::Raid10 && g.layout.arrangement == CopyArrangement::Near &&
            !GroupsHold(input, order, g.layout.copies)) {
            continue;
        }
        LayoutCandidate c;
        c.layout = g.layout;
        c.diskOf = order;
        c.inferred = unpinned;
        ScoreLevelCandidate(input.placements, c);
        if (c.placed > 0) {
            found.push_back({std::move(c), best.best});
        }
    }
}

// A span: the first disk's structures give the start, and every order of the members is
// scored, each member's data area running from the start to its end.
void SearchSpan(const LevelSearchInput& input, LevelSearchResult& result,
                std::vector<Weighed>& found) {
    const std::int64_t n = input.disks;
    if (n > kMostSpanMembers) {
        ++result.underPinned;
        return;
    }
    std::map<std::int64_t, std::int64_t> startWeight;
    for (const Placement& p : input.placements) {
        std::set<std::int64_t> starts;
        for (const std::int64_t v : p.volumeSectors) {
            if (p.memberSector >= v) {
                starts.insert(p.memberSector - v);
            }
        }
        for (const std::int64_t s : starts) {
            startWeight[s] += p.weight;
        }
    }
    for (const std::int64_t start : BestStarts(startWeight)) {
        std::vector<std::int64_t> order(static_cast<std::size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        do {
            LayoutCandidate c;
            c.layout.level = RaidLevel::Span;
            c.layout.block = 1;
            c.layout.disks = n;
            c.layout.data.reset();
            c.layout.starts = {start};
            c.layout.sizes.resize(static_cast<std::size_t>(n));
            c.diskOf = order;
            bool fits = true;
            for (std::size_t m = 0; m < order.size(); ++m) {
                const std::int64_t area = input.memberSectors[m] - start;
                fits = fits && area > 0;
                c.layout.sizes[static_cast<std::size_t>(order[m])] = area;
            }
            if (!fits || LayoutProblem(c.layout, true)) {
                continue;
            }
            ScoreLevelCandidate(input.placements, c);
            if (c.placed > 0) {
                const std::int64_t weight = c.placed - c.misplaced;
                found.push_back({std::move(c), weight});
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// The last member of an order is the missing one: its disk is the missing disk.
void LoseLastMember(LayoutCandidate& c) {
    if (!c.diskOf.empty()) {
        c.missingDisk = c.diskOf.back();
        c.diskOf.pop_back();
    }
}

} // namespace

void ScoreLevelCandidate(const std::vector<Placement>& placements, LayoutCandidate& candidate) {
    candidate.placed = 0;
    candidate.misplaced = 0;
    const auto diskOf = [&](std::size_t member) {
        return member < candidate.diskOf.size() ? candidate.diskOf[member] : std::int64_t{-1};
    };
    for (const Placement& p : placements) {
        // RAID 6's P and Q hold a copy of a stripe's one data block.
        const auto explains = [&](std::size_t member) {
            return InPlace(p, diskOf(member), candidate.layout) ||
                   OnParity(p, diskOf(member), candidate.layout);
        };
        const bool inPlace = explains(p.member) || (p.orMember && explains(*p.orMember));
        if (!inPlace && p.mayBeParity) {
            continue; // may be a stripe's parity, which reads as such a structure
        }
        (inPlace ? candidate.placed : candidate.misplaced) += p.weight;
    }
}

LevelSearchResult SearchLevels(const LevelSearchInput& given) {
    LevelSearchResult result;
    LevelSearchInput input = given;
    if (input.oneMissing && !input.groups.empty()) {
        // The missing member is the copy of the one that stands alone: in its group.
        std::map<std::size_t, std::size_t> sizes;
        for (const std::size_t g : input.groups) {
            ++sizes[g];
        }
        const auto alone =
            std::find_if(sizes.begin(), sizes.end(), [](const auto& s) { return s.second == 1; });
        if (alone == sizes.end()) {
            return result;
        }
        input.groups.push_back(alone->first);
    }
    if (input.kind == ArrayKind::Copies) {
        // Every member holds the volume: one layout, whatever the members' order.
        LayoutCandidate c;
        c.layout.level = RaidLevel::Raid1;
        c.layout.block = 1;
        c.layout.disks = input.disks;
        c.layout.data.reset();
        c.diskOf.resize(static_cast<std::size_t>(input.disks));
        std::iota(c.diskOf.begin(), c.diskOf.end(), 0);
        if (input.oneMissing) {
            LoseLastMember(c);
        }
        ScoreLevelCandidate(input.placements, c);
        result.found.push_back(std::move(c));
        return result;
    }
    std::vector<Geometry> geometries;
    for (const ArrayLayout& shape : Templates(input)) {
        for (const std::int64_t block : input.blocks) {
            SearchGrid(input, shape, block, result, geometries);
        }
    }
    // The most promising geometries first: one that cannot reach half the best weight found
    // would not be kept, and its orders are not weighed.
    std::stable_sort(geometries.begin(), geometries.end(),
                     [](const Geometry& a, const Geometry& b) { return a.most > b.most; });
    std::vector<Weighed> found;
    std::int64_t bestWeight = std::numeric_limits<std::int64_t>::min();
    for (const Geometry& g : geometries) {
        const std::int64_t floor =
            bestWeight > 0 ? (bestWeight + 1) / 2 : std::numeric_limits<std::int64_t>::min();
        if (g.most < floor) {
            break;
        }
        Weigh(input, g, floor, result, found);
        for (const Weighed& w : found) {
            bestWeight = std::max(bestWeight, w.weight);
        }
    }
    if (input.kind == ArrayKind::NoRedundancy && !input.oneMissing) {
        SearchSpan(input, result, found);
    }
    std::stable_sort(found.begin(), found.end(), [](const Weighed& a, const Weighed& b) {
        return a.weight != b.weight ? a.weight > b.weight : a.candidate.placed > b.candidate.placed;
    });
    // Those at least half as well weighed as the best (as good, where none is good).
    for (const Weighed& w : found) {
        const std::int64_t best = found.front().weight;
        if (best > 0 ? 2 * w.weight >= best : w.weight == best) {
            result.found.push_back(w.candidate);
        }
    }
    if (input.oneMissing) {
        for (LayoutCandidate& c : result.found) {
            LoseLastMember(c);
        }
    }
    return result;
}

} // namespace detector
