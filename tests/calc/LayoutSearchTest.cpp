// The layout search against arrays placed by the layouts' published definitions, written here
// again from their words rather than taken from the product's arithmetic.
#include "calc/LayoutSearch.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Truth {
    const char* name;
    ParityPlacement parity;
    std::optional<DataOrder> data;
    std::int64_t disks, block, delay, start;
};

// Linux md's table: parity disk p of stripe k (k taken as floor(k / D) with a delay D), and
// the disk of data block j of that stripe.
std::int64_t TableDisk(const Truth& t, std::int64_t stripe, std::int64_t j) {
    const std::int64_t k = stripe / t.delay;
    const std::int64_t n = t.disks;
    std::int64_t p = 0;
    switch (t.parity) {
    case ParityPlacement::Left:
        p = n - 1 - k % n;
        break;
    case ParityPlacement::Right:
        p = k % n;
        break;
    case ParityPlacement::First:
        return j + 1;
    case ParityPlacement::Last:
        return j;
    }
    if (t.data == DataOrder::Symmetric) {
        return (p + 1 + j) % n;
    }
    return j < p ? j : j + 1;
}

// The parity disk of a stripe.
std::int64_t ParityDisk(const Truth& t, std::int64_t stripe) {
    const std::int64_t k = stripe / t.delay;
    switch (t.parity) {
    case ParityPlacement::Left:
        return t.disks - 1 - k % t.disks;
    case ParityPlacement::Right:
        return k % t.disks;
    case ParityPlacement::First:
        return 0;
    case ParityPlacement::Last:
        break;
    }
    return t.disks - 1;
}

// Where volume sector v lies: (disk, member sector).
std::pair<std::int64_t, std::int64_t> Locate(const Truth& t, std::int64_t v) {
    const std::int64_t block = v / t.block;
    const std::int64_t stripe = block / (t.disks - 1);
    const std::int64_t disk = TableDisk(t, stripe, block % (t.disks - 1));
    return {disk, t.start + stripe * t.block + v % t.block};
}

// Structures of two sectors at random volume places, seen on the members; the members are
// given in a shuffled order, and `missing` (a disk, or -1) is not given at all.
LayoutSearchInput Evidence(const Truth& t, int count, std::int64_t missing,
                           std::vector<std::int64_t>& diskOfMember, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::int64_t> disks;
    for (std::int64_t d = 0; d < t.disks; ++d) {
        if (d != missing) {
            disks.push_back(d);
        }
    }
    std::shuffle(disks.begin(), disks.end(), random);
    diskOfMember = disks;
    LayoutSearchInput input;
    input.disks = t.disks;
    input.members = disks.size();
    input.blocks = DefaultBlockSizes();
    input.delays = {1, 16};
    std::uniform_int_distribution<std::int64_t> place(0, 64 * t.block * t.disks * 16);
    for (int i = 0; i < count; ++i) {
        const std::int64_t v = place(random) / 2 * 2;
        if (v % t.block + 2 > t.block) {
            continue; // it would straddle two blocks: not found whole on one member
        }
        const auto [disk, sector] = Locate(t, v);
        const auto member = std::find(disks.begin(), disks.end(), disk);
        if (member == disks.end()) {
            continue; // on the missing member
        }
        // Every fifth one is a look-alike copy: one of two places.
        std::vector<std::int64_t> places = {v};
        if (i % 5 == 0) {
            places = {v + 2 * t.block * t.disks, v};
        }
        input.placements.push_back({static_cast<std::size_t>(member - disks.begin()), sector,
                                    places, 2, 1, std::nullopt, false});
    }
    return input;
}

const Truth kArrays[] = {
    {"LeftSymmetric4", ParityPlacement::Left, DataOrder::Symmetric, 4, 128, 1, 2048},
    {"LeftAsymmetric5", ParityPlacement::Left, DataOrder::Asymmetric, 5, 8, 1, 0},
    {"RightSymmetric3", ParityPlacement::Right, DataOrder::Symmetric, 3, 2048, 1, 63},
    {"RightAsymmetric8", ParityPlacement::Right, DataOrder::Asymmetric, 8, 64, 1, 2048},
    {"ParityFirst6", ParityPlacement::First, std::nullopt, 6, 16, 1, 0},
    {"ParityLast4", ParityPlacement::Last, std::nullopt, 4, 256, 1, 1},
    {"HpLeftSymmetric5", ParityPlacement::Left, DataOrder::Symmetric, 5, 32, 16, 2048},
    {"HpRightAsymmetric4", ParityPlacement::Right, DataOrder::Asymmetric, 4, 8, 16, 0},
};

// A parity-first array is found as its parity-last twin: the same volume.
bool Matches(const LayoutCandidate& found, const Truth& t,
             const std::vector<std::int64_t>& diskOf) {
    const LayoutCandidate c =
        t.parity == ParityPlacement::First && found.layout.parity == ParityPlacement::Last
            ? ParityFirstTwin(found)
            : found;
    return c.layout.block == t.block && c.layout.parity == t.parity && c.layout.data == t.data &&
           c.layout.delay == t.delay && c.layout.starts == std::vector<std::int64_t>{t.start} &&
           c.diskOf == diskOf;
}

TEST(LayoutSearch, PlentifulEvidenceMakesTheTruthTheBestCandidate) {
    for (const Truth& t : kArrays) {
        for (const std::int64_t missing : {std::int64_t{-1}, t.disks - 1, std::int64_t{0}}) {
            std::vector<std::int64_t> diskOf;
            const LayoutSearchInput input = Evidence(t, 400, missing, diskOf, 7);
            const std::vector<LayoutCandidate> found = SearchLayouts(input);
            ASSERT_FALSE(found.empty()) << t.name;
            // The best: every candidate as good as the first. With all members there it is
            // the truth alone; with one missing, a member that holds no data (the parity disk
            // of RAID 4) may also sit where the missing one was, which only reading tells.
            std::vector<const LayoutCandidate*> best;
            for (const LayoutCandidate& c : found) {
                if (c.placed == found.front().placed && c.misplaced == found.front().misplaced) {
                    best.push_back(&c);
                }
            }
            const bool missingData =
                (t.parity == ParityPlacement::First && missing > 0) ||
                (t.parity == ParityPlacement::Last && missing >= 0 && missing < t.disks - 1);
            const std::size_t expected = missingData ? 2 : 1;
            EXPECT_EQ(best.size(), expected) << t.name << " missing " << missing;
            const bool present =
                std::any_of(best.begin(), best.end(),
                            [&](const LayoutCandidate* c) { return Matches(*c, t, diskOf); });
            EXPECT_TRUE(present) << t.name << " missing " << missing << ": best has block "
                                 << found.front().layout.block << ", start "
                                 << found.front().layout.starts.front() << ", delay "
                                 << found.front().layout.delay << ", placed "
                                 << found.front().placed << " of " << input.placements.size();
            EXPECT_EQ(found.front().misplaced, 0) << t.name;
        }
    }
}

TEST(LayoutSearch, ThinEvidenceKeepsTheTruthAmongTheCandidates) {
    // Three structures cannot single out a layout; the truth must still be there to prove.
    for (const Truth& t : kArrays) {
        std::vector<std::int64_t> diskOf;
        const LayoutSearchInput input = Evidence(t, 3, -1, diskOf, 11);
        const std::vector<LayoutCandidate> found = SearchLayouts(input);
        const bool present = std::any_of(found.begin(), found.end(), [&](const LayoutCandidate& c) {
            return Matches(c, t, diskOf);
        });
        EXPECT_TRUE(present || input.placements.empty())
            << t.name << ": " << found.size() << " candidates";
    }
}

TEST(LayoutSearch, AStartRangeKeepsOutStartsBeyondIt) {
    // Structures that a wrong start would explain as well: a range from parity rules it out.
    const Truth t = kArrays[0];
    std::vector<std::int64_t> diskOf;
    LayoutSearchInput input = Evidence(t, 100, -1, diskOf, 5);
    input.startLow = t.start + 1;
    for (const LayoutCandidate& c : SearchLayouts(input)) {
        EXPECT_GE(c.layout.starts.front(), t.start + 1);
    }
    input.startLow = t.start - 10;
    input.startHigh = t.start;
    const std::vector<LayoutCandidate> found = SearchLayouts(input);
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(Matches(found.front(), t, diskOf));
}

TEST(LayoutSearch, AStructureSeenAgainInParityDoesNotHideTheTruth) {
    // Where a stripe's other data blocks are zero, its parity block equals the one that holds
    // the structure, and the structure is found on the parity member too.
    for (const Truth& t : kArrays) {
        if (t.parity == ParityPlacement::First) {
            continue; // found as its parity-last twin, checked above
        }
        std::vector<std::int64_t> diskOf;
        LayoutSearchInput input = Evidence(t, 40, -1, diskOf, 13);
        const std::size_t real = input.placements.size();
        for (std::size_t i = 0; i < real; i += 3) {
            Placement copy = input.placements[i];
            const std::int64_t parity = ParityDisk(t, (copy.memberSector - t.start) / t.block);
            copy.member = static_cast<std::size_t>(std::find(diskOf.begin(), diskOf.end(), parity) -
                                                   diskOf.begin());
            input.placements.push_back(copy);
        }
        const std::vector<LayoutCandidate> found = SearchLayouts(input);
        ASSERT_FALSE(found.empty()) << t.name;
        EXPECT_TRUE(Matches(found.front(), t, diskOf)) << t.name;
    }
}

TEST(LayoutSearch, TheMissingMembersStructuresSeenInParityDoNotHideTheTruth) {
    // With a data member missing, where its stripe's other data blocks are zero the parity
    // block is a copy of its block: the parity member then carries the missing member's
    // structures, and its votes put it on the missing disk. The truth must stay a candidate.
    for (const Truth& t : kArrays) {
        const std::int64_t missing = 1;
        std::vector<std::int64_t> diskOf;
        LayoutSearchInput input = Evidence(t, 60, missing, diskOf, 17);
        std::mt19937 random(19);
        std::uniform_int_distribution<std::int64_t> place(0, 64 * t.block * t.disks * 16);
        for (int added = 0; added < 200;) {
            const std::int64_t v = place(random) / 2 * 2;
            const auto [disk, sector] = Locate(t, v);
            if (disk != missing || v % t.block + 2 > t.block) {
                continue;
            }
            const std::int64_t parity = ParityDisk(t, (sector - t.start) / t.block);
            const auto member = std::find(diskOf.begin(), diskOf.end(), parity);
            input.placements.push_back({static_cast<std::size_t>(member - diskOf.begin()),
                                        sector,
                                        {v},
                                        2,
                                        1,
                                        std::nullopt,
                                        false});
            ++added;
        }
        const std::vector<LayoutCandidate> found = SearchLayouts(input);
        const bool present = std::any_of(found.begin(), found.end(), [&](const LayoutCandidate& c) {
            return Matches(c, t, diskOf);
        });
        EXPECT_TRUE(present) << t.name << ": " << found.size() << " candidates";
    }
}

TEST(LayoutSearch, ScoringACandidateAgainGivesTheSearchsScores) {
    // Candidates made outside the search (members changed round after a failed read) are
    // scored by ScoreCandidate: it must agree with the search on the search's own.
    for (const Truth& t : kArrays) {
        std::vector<std::int64_t> diskOf;
        LayoutSearchInput input = Evidence(t, 120, -1, diskOf, 23);
        const std::vector<LayoutCandidate> found = SearchLayouts(input);
        ASSERT_FALSE(found.empty()) << t.name;
        for (std::size_t i = 0; i < std::min<std::size_t>(found.size(), 20); ++i) {
            LayoutCandidate again = found[i];
            again.placed = again.misplaced = again.pairsExplained = again.pairsContradicted = -1;
            ScoreCandidate(input, again);
            EXPECT_EQ(again.placed, found[i].placed) << t.name << " #" << i;
            EXPECT_EQ(again.misplaced, found[i].misplaced) << t.name << " #" << i;
            EXPECT_EQ(again.pairsContradicted, found[i].pairsContradicted) << t.name << " #" << i;
        }
    }
}

TEST(LayoutSearch, EvidenceOnOneMemberOfEightIsReportedNotEnumerated) {
    // Every structure on one member: seven members could be in any of 5,040 orders. The search
    // leaves such layouts out, and says how many it left out and how many members they place.
    const Truth t = {"LeftSymmetric8", ParityPlacement::Left, DataOrder::Symmetric, 8, 2048, 1, 0};
    std::vector<std::int64_t> diskOf;
    LayoutSearchInput input = Evidence(t, 400, -1, diskOf, 31);
    const std::size_t member = input.placements.front().member;
    std::erase_if(input.placements, [&](const Placement& p) { return p.member != member; });
    UnderPinned underPinned;
    const std::vector<LayoutCandidate> found = SearchLayouts(input, &underPinned);
    EXPECT_TRUE(std::none_of(found.begin(), found.end(), [&](const LayoutCandidate& c) {
        return c.layout.block == t.block && c.layout.parity == t.parity && c.layout.data == t.data;
    }));
    EXPECT_GT(underPinned.layouts, 0u);
    EXPECT_EQ(underPinned.mostPinned, 1u);
}

TEST(LayoutSearch, ParityPairsAreScoredByTheParityDisk) {
    const Truth t = kArrays[0];
    std::vector<std::int64_t> diskOf;
    LayoutSearchInput input = Evidence(t, 50, -1, diskOf, 3);
    // Stripe 5: parity on disk 4 - 1 - 5 % 4 = 2; pair it with disk 0's block.
    const auto memberOn = [&](std::int64_t disk) {
        return static_cast<std::size_t>(std::find(diskOf.begin(), diskOf.end(), disk) -
                                        diskOf.begin());
    };
    input.pairs.push_back({memberOn(2), memberOn(0), t.start + 5 * t.block});
    input.pairs.push_back({memberOn(1), memberOn(3), t.start + 5 * t.block}); // cannot be
    const std::vector<LayoutCandidate> found = SearchLayouts(input);
    ASSERT_FALSE(found.empty());
    ASSERT_TRUE(Matches(found.front(), t, diskOf));
    EXPECT_EQ(found.front().pairsExplained, 1);
    EXPECT_EQ(found.front().pairsContradicted, 1);
}

// A FAT at the volume's start, as the members show it: in each of the first two stripes the
// first three data blocks hold FAT sectors at every sector, the fourth at its first two only
// (the FAT ends there; zeros follow). Each FAT sector's entries count up, and the XOR of three
// such sectors reads as the next one of the row (the fourth block's), so the parity block
// shows one wherever the fourth block holds zeros: a look-alike that puts the parity member on
// the fourth block's disk. There every member holds a FAT sector or zeros, and any of them may
// be the parity; where the fourth block holds one too, the parity (the XOR of four) reads as
// none. `real` gets the weight of the true FAT sectors.
LayoutSearchInput FatRows(const Truth& t, std::vector<std::int64_t>& diskOfMember,
                          std::int64_t& real) {
    std::mt19937 random(29);
    std::vector<std::int64_t> disks(static_cast<std::size_t>(t.disks));
    for (std::int64_t d = 0; d < t.disks; ++d) {
        disks[static_cast<std::size_t>(d)] = d;
    }
    std::shuffle(disks.begin(), disks.end(), random);
    diskOfMember = disks;
    const auto memberOn = [&](std::int64_t disk) {
        return static_cast<std::size_t>(std::find(disks.begin(), disks.end(), disk) -
                                        disks.begin());
    };
    LayoutSearchInput input;
    input.disks = t.disks;
    input.members = disks.size();
    // What is sought here is the members' disks: the block sizes next to the true one do.
    input.blocks = {t.block / 2, t.block, t.block * 2};
    input.delays = {1, 16};
    real = 0;
    constexpr std::int64_t kFullBlocks = 3;
    constexpr std::int64_t kRowsOfTheLast = 2;
    for (std::int64_t stripe = 0; stripe < 2; ++stripe) {
        for (std::int64_t row = 0; row < t.block; ++row) {
            const std::int64_t sector = t.start + stripe * t.block + row;
            const bool lastHolds = row < kRowsOfTheLast;
            const auto volume = [&](std::int64_t j) {
                return (stripe * (t.disks - 1) + j) * t.block + row;
            };
            for (std::int64_t j = 0; j <= kFullBlocks; ++j) {
                if (j < kFullBlocks || lastHolds) {
                    input.placements.push_back({memberOn(TableDisk(t, stripe, j)),
                                                sector,
                                                {volume(j)},
                                                1,
                                                1,
                                                std::nullopt,
                                                !lastHolds});
                    ++real;
                }
            }
            if (!lastHolds) {
                input.placements.push_back({memberOn(ParityDisk(t, stripe)),
                                            sector,
                                            {volume(kFullBlocks)},
                                            1,
                                            1,
                                            std::nullopt,
                                            true});
            }
        }
    }
    return input;
}

// Six disks and more: the members of the two stripes' parity disks hold look-alikes only, and
// outweigh the member of the fourth block's disk.
const Truth kFatArrays[] = {
    {"LeftAsymmetric6", ParityPlacement::Left, DataOrder::Asymmetric, 6, 32, 1, 2048},
    {"LeftSymmetric7", ParityPlacement::Left, DataOrder::Symmetric, 7, 16, 1, 0},
    {"RightAsymmetric8", ParityPlacement::Right, DataOrder::Asymmetric, 8, 64, 1, 63},
    {"ParityFirst6", ParityPlacement::First, std::nullopt, 6, 16, 1, 0},
    {"HpRightSymmetric6", ParityPlacement::Right, DataOrder::Symmetric, 6, 8, 16, 2048},
};

TEST(LayoutSearch, ParityThatReadsAsAStructureIsNoMisplacedEvidence) {
    for (const Truth& t : kFatArrays) {
        std::vector<std::int64_t> diskOf;
        std::int64_t real = 0;
        const LayoutSearchInput input = FatRows(t, diskOf, real);
        LayoutCandidate truth;
        truth.layout.disks = t.disks;
        truth.layout.block = t.block;
        truth.layout.parity = t.parity;
        truth.layout.data = t.data;
        truth.layout.delay = t.delay;
        truth.layout.starts = {t.start};
        truth.diskOf = diskOf;
        ScoreCandidate(input, truth);
        EXPECT_EQ(truth.placed, real) << t.name;
        EXPECT_EQ(truth.misplaced, 0) << t.name;
    }
}

TEST(LayoutSearch, ParityThatReadsAsAStructureDoesNotHideTheTruth) {
    for (const Truth& t : kFatArrays) {
        std::vector<std::int64_t> diskOf;
        std::int64_t real = 0;
        const LayoutSearchInput input = FatRows(t, diskOf, real);
        const std::vector<LayoutCandidate> found = SearchLayouts(input);
        const auto truth = std::find_if(found.begin(), found.end(), [&](const LayoutCandidate& c) {
            return Matches(c, t, diskOf);
        });
        if (truth == found.end()) {
            ADD_FAILURE() << t.name << ": not among " << found.size() << " candidates";
            continue;
        }
        EXPECT_EQ(truth->placed, real) << t.name;
        EXPECT_EQ(truth->misplaced, 0) << t.name;
    }
}

} // namespace
