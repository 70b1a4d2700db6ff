/*
 * Works out, for each candidate block size and parity layout, which rotation row each member must
 * occupy to account for the parity seen on it. CheckSolveInput has to accept the input first,
 * since the other functions index by member name and divide up sectors without checking again.
 * Solve then takes the sizes from BlockSizesToTry, screens each with CountContradictions, and has
 * Explain build the full result only for sizes that fit or, failing that, for the closest one.
 * CountContradictions and Explain apply the same two rules separately, so a change to one must be
 * made in the other.
 */
#include "calc/ParitySolver.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

std::vector<std::int64_t> BlockSizesToTry(const SolveInput& input, ParityLayout layout) {
    if (!input.extents.empty()) {
        // The first extent can speak for all because CheckSolveInput refuses extents of different
        // lengths.
        const std::int64_t length = input.extents.front().Length();
        const std::int64_t unit = BlocksPerUnit(layout);
        // A given block size must agree with the extent. With 16 blocks to a unit, an extent of
        // 2048 sectors gives blocks of 128, while 2056 sectors is no whole number of units and
        // gives an empty list, which rules the layout out.
        if (length % unit != 0 || (input.block && *input.block != length / unit)) {
            return {};
        }
        return {length / unit};
    }
    if (input.block) {
        return {*input.block};
    }
    std::vector<std::int64_t> sizes;
    // The order matters: Solve keeps its fits in the order tried and settles ties for the nearest
    // size in favour of the earlier one.
    for (std::int64_t size = kLargestBlockTried; size >= 1; size /= 2) {
        sizes.push_back(size); // largest first
    }
    return sizes;
}

std::optional<std::int64_t> MemberPlace::LeftDisk(std::int64_t disks) const {
    // The row does not depend on the direction of rotation; only this last step to a disk number
    // does. A member without a row has no disk either.
    return row ? std::optional(ParityDisk(*row, disks, Rotation::Left)) : std::nullopt;
}

std::optional<std::int64_t> MemberPlace::RightDisk(std::int64_t disks) const {
    return row ? std::optional(ParityDisk(*row, disks, Rotation::Right)) : std::nullopt;
}

std::optional<std::string> CheckSolveInput(const SolveInput& input) {
    if (input.disks < 2) {
        return "an array has at least two disks";
    }
    if (static_cast<std::int64_t>(input.members.size()) > input.disks) {
        return "more members named (" + std::to_string(input.members.size()) + ") than disks (" +
               std::to_string(input.disks) + ")";
    }
    if (input.start < 0) {
        return "the start sector cannot be negative";
    }
    if (input.block && *input.block <= 0) {
        return "the block size must be positive";
    }
    // Solve looks members up with at(), which throws for an unknown name, so sightings are matched
    // against the named members here.
    const std::unordered_set<std::string> named(input.members.begin(), input.members.end());
    for (const Sighting& s : input.sightings) {
        if (named.count(s.member) == 0) {
            return "sighting of an unnamed member '" + s.member + "'";
        }
        if (s.sector < input.start) {
            return "sector " + std::to_string(s.sector) + " of " + s.member +
                   " lies before the start of the striped area (" + std::to_string(input.start) +
                   ")";
        }
    }
    for (const Extent& extent : input.extents) {
        if (extent.last < extent.first) {
            return "the extent " + std::to_string(extent.first) + "-" +
                   std::to_string(extent.last) + " of " + extent.member + " ends before it begins";
        }
        // Comparing each extent with the first is enough to prove them all equal; the first is
        // compared with itself and passes.
        const Extent& front = input.extents.front();
        if (extent.Length() != front.Length()) {
            return "extents of different lengths: " + front.member + " " +
                   std::to_string(front.Length()) + " sectors, " + extent.member + " " +
                   std::to_string(extent.Length()) + " sectors; parity blocks have one size";
        }
    }
    return std::nullopt;
}

// Runs in three passes: sightings to rows, a check within each member and then between members,
// and last the inference of a missing row. Each sighting must name a listed member, because
// index[] would create an entry of 0 for any other.
Explanation Explain(const SolveInput& input, std::int64_t block, ParityLayout layout) {
    Explanation e;
    e.block = block;
    std::unordered_map<std::string, std::size_t> index;
    for (const std::string& member : input.members) {
        index[member] = e.members.size();
        e.members.push_back({member, {}, std::nullopt, false});
    }
    // Each member's sightings must share one row.
    std::unordered_map<std::string, std::vector<std::pair<Sighting, std::int64_t>>> seen;
    for (const Sighting& s : input.sightings) {
        const std::int64_t row = ParityRow(block, input.disks, s.sector, input.start, layout);
        seen[s.member].emplace_back(s, row);
        e.members[index[s.member]].sectors.push_back(s.sector);
    }
    // Ordered by row, so that contradictions over shared rows are reported in ascending row order.
    std::map<std::int64_t, std::vector<std::string>> byRow;
    for (MemberPlace& place : e.members) {
        const auto& mine = seen[place.member];
        if (mine.empty()) {
            continue;
        }
        const bool oneRow = std::all_of(mine.begin(), mine.end(),
                                        [&](const auto& p) { return p.second == mine[0].second; });
        if (!oneRow) {
            Contradiction c{Contradiction::Kind::MemberInTwoRows, {}, {}};
            for (const auto& [sighting, row] : mine) {
                c.sightings.push_back(sighting);
                c.rows.push_back(row);
            }
            e.contradictions.push_back(std::move(c));
            // A member split over two rows gets no row and stays out of byRow, so it cannot also
            // raise a shared-row contradiction.
            continue;
        }
        place.row = mine[0].second;
        byRow[*place.row].push_back(place.member);
    }
    // Different members must sit in different rows.
    for (const auto& [row, members] : byRow) {
        if (members.size() < 2) {
            continue;
        }
        Contradiction c{Contradiction::Kind::MembersShareARow, {}, {}};
        for (const std::string& member : members) {
            for (const auto& [sighting, r] : seen[member]) {
                c.sightings.push_back(sighting);
                c.rows.push_back(r);
            }
        }
        e.contradictions.push_back(std::move(c));
    }
    if (!e.contradictions.empty()) {
        // Leaving here keeps the inference below from resting on rows that conflict.
        return e;
    }
    // A member without sightings takes the one row left, when exactly one is.
    const auto unplaced = std::count_if(e.members.begin(), e.members.end(),
                                        [](const MemberPlace& p) { return !p.row; });
    // With no contradictions each row in byRow belongs to one member, so its size is the number of
    // rows taken. With 4 disks and rows 0, 1 and 3 taken, the fourth member gets row 2; if only
    // three members are named and two are placed, two rows are free and the third stays without
    // one.
    const std::int64_t free = input.disks - static_cast<std::int64_t>(byRow.size());
    if (unplaced == 1 && free == 1) {
        std::int64_t row = 0;
        while (byRow.count(row)) {
            ++row;
        }
        for (MemberPlace& place : e.members) {
            if (!place.row) {
                place.row = row;
                place.inferred = true;
            }
        }
    }
    return e;
}

namespace {

// The number of contradictions under a block size, counted without building the
// explanation: the search runs this for every size and builds only what it reports.
std::size_t CountContradictions(const SolveInput& input, const std::vector<std::size_t>& memberOf,
                                std::int64_t block, ParityLayout layout,
                                std::vector<std::int64_t>& rows) {
    constexpr std::int64_t kNone = -1;
    rows.assign(input.members.size(), kNone);
    std::vector<bool> split(input.members.size(), false);
    for (std::size_t i = 0; i < input.sightings.size(); ++i) {
        const std::int64_t row =
            ParityRow(block, input.disks, input.sightings[i].sector, input.start, layout);
        std::int64_t& known = rows[memberOf[i]];
        if (known == kNone) {
            known = row;
        } else if (known != row) {
            // A flag rather than a count, so a member seen in three different rows still makes one
            // contradiction, as in Explain.
            split[memberOf[i]] = true;
        }
    }
    std::size_t count = 0;
    std::vector<std::int64_t> placed;
    for (std::size_t m = 0; m < rows.size(); ++m) {
        if (split[m]) {
            ++count;
        } else if (rows[m] != kNone) {
            placed.push_back(rows[m]);
        }
    }
    std::sort(placed.begin(), placed.end());
    for (std::size_t i = 1; i < placed.size(); ++i) {
        // Counts a run of equal rows only at its second element. Sorted rows 2, 2, 2, 5, 5 count
        // at the second 2 and the second 5, giving two.
        if (placed[i] == placed[i - 1] && (i == 1 || placed[i - 1] != placed[i - 2])) {
            ++count; // one contradiction per shared row
        }
    }
    return count;
}

} // namespace

std::vector<LayoutAnswer> Solve(const SolveInput& input) {
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t m = 0; m < input.members.size(); ++m) {
        index.emplace(input.members[m], m);
    }
    // Runs parallel to input.sightings and resolves the names once, so that the count for each
    // block size needs no string lookups.
    std::vector<std::size_t> memberOf;
    memberOf.reserve(input.sightings.size());
    for (const Sighting& s : input.sightings) {
        memberOf.push_back(index.at(s.member));
    }
    std::vector<std::int64_t> rows;
    std::vector<LayoutAnswer> answers;
    for (const ParityLayout layout : {ParityLayout::Ordinary, ParityLayout::Hp}) {
        LayoutAnswer answer;
        answer.layout = layout;
        // Zero means no failing size has been recorded yet, which is unambiguous because block
        // sizes are positive.
        std::int64_t nearestBlock = 0;
        std::size_t nearestCount = 0;
        for (const std::int64_t block : BlockSizesToTry(input, layout)) {
            const std::size_t count = CountContradictions(input, memberOf, block, layout, rows);
            if (count == 0) {
                // With no sightings the count is 0 for every size, so each size tried is reported
                // as a fit.
                answer.fits.push_back(Explain(input, block, layout));
            } else if (nearestBlock == 0 || count < nearestCount) {
                nearestBlock = block;
                nearestCount = count;
            }
        }
        // When BlockSizesToTry returned nothing, nearestBlock is still 0 and the answer carries
        // neither fits nor a nearest size.
        if (answer.fits.empty() && nearestBlock != 0) {
            answer.nearest = Explain(input, nearestBlock, layout);
        }
        answers.push_back(std::move(answer));
    }
    return answers;
}
