/*
 * Grows new layouts out of ones already read and leaves the verdict on each to callbacks, so no
 * member is read here directly. One path is a best-first search over exchanges of two disks,
 * starting from layouts that failed. Another completes a partial layout by recursion: each read
 * names the next disk it needs, and all branches share one budget and one output list. The last
 * tests a layout by trying the other orders of the members its checks did not reach. Caps on
 * candidates, reads or open disks keep the factorial growth in bounds.
 */
#include "engine/detect/Repairs.h"

#include <algorithm>
#include <queue>
#include <utility>

namespace detector {

namespace {

// The members that no check needs that are still tried in every order on the disks left.
constexpr std::size_t kMostLeftOver = 5;
// The most disks whose members are tried in every order by EveryOtherOrderFails.
constexpr std::size_t kMostOpenDisks = 6;

} // namespace

// Each entry is mapped once, so a member on `a` goes to `b` and the reverse in a single pass;
// members without a disk (-1) stay so.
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

// Every seed needs a proof, which the ordering dereferences, and a disk for each member, since
// DisksOf indexes by diskOf as it stands.
std::vector<Checked> Repairs(std::vector<Checked> seeds, std::set<CandidateKey>& seen,
                             const std::vector<std::string>& names,
                             const std::function<void(Checked&)>& prove,
                             const std::function<void(LayoutCandidate&)>& score) {
    const auto worse = [](const Checked& a, const Checked& b) {
        return a.proof->checked < b.proof->checked;
    };
    std::priority_queue<Checked, std::vector<Checked>, decltype(worse)> frontier(worse);
    for (Checked& c : seeds) {
        frontier.push(std::move(c));
    }
    std::vector<Checked> made;
    while (!frontier.empty() && made.size() < kMostRepairs) {
        // Copied before the pop, which destroys the top element; the pushes below would also
        // disturb a reference into the queue.
        const Checked from = frontier.top();
        frontier.pop();
        const std::int64_t disks = from.candidate.layout.disks;
        for (std::int64_t a = 0; a < disks; ++a) {
            for (std::int64_t b = a + 1; b < disks && made.size() < kMostRepairs; ++b) {
                LayoutCandidate next = Exchanged(from.candidate, a, b);
                // The key goes in before the proof, so a layout reached by two chains of exchanges
                // is read once and cannot send the search in circles.
                if (!seen.insert(KeyOf(next)).second) {
                    continue;
                }
                score(next);
                Checked c{next, DisksOf(next, names), std::nullopt, {}, {}};
                prove(c);
                made.push_back(c);
                // Only failures are grown further. With 8 disks each gives up to 28 exchanges, so
                // the cap of 256 is met at the tenth at the soonest.
                if (c.Failed()) {
                    frontier.push(std::move(c));
                }
            }
        }
    }
    return made;
}

void PlaceByReading(const LayoutCandidate& partial, bool oneMissing, const ReadPartial& read,
                    std::size_t& budget, bool& dropped, std::vector<LayoutCandidate>& out) {
    // A spent budget ends the branch without setting `dropped`; it shows only in `budget` itself.
    if (budget == 0) {
        return;
    }
    --budget;
    std::optional<std::int64_t> wanted;
    const ProofReport report = read(partial, wanted);
    // A read that stopped at an unknown disk goes on even with nothing checked yet; one that ran
    // to its end must have found a filesystem and passed a check.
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
    // Each call below settles one more member or the missing disk, which bounds the depth of the
    // recursion.
    if (wanted) {
        for (const std::size_t m : members) {
            LayoutCandidate next = partial;
            next.diskOf[m] = *wanted;
            PlaceByReading(next, oneMissing, read, budget, dropped, out);
        }
        if (missingLeft) {
            LayoutCandidate next = partial;
            next.missingDisk = *wanted;
            PlaceByReading(next, oneMissing, read, budget, dropped, out);
        }
        return;
    }
    // The missing member counts as one to place: five in all give 120 orders, six would give 720.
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
    // `free` starts in ascending order, so next_permutation visits every order once. With members
    // 0 and 2 left and disks 1 and 3 free, the first candidate has 0 on 1 and 2 on 3, the second
    // the reverse. When nothing is left to place, the body still runs once and adds the layout
    // itself.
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

// Relies on the witness recorded by a proof of `c`. With one open disk or none there is no other
// order, so the answer is true without a read.
bool EveryOtherOrderFails(const Checked& c,
                          const std::function<bool(const LayoutCandidate&)>& fails) {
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
        // With open disks 1 and 4 holding member 2 and the missing one, the order {1, 0} puts the
        // missing one on disk 1 and member 2 on disk 4.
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

} // namespace detector
