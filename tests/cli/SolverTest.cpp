// The solver against synthetic arrays: the four classic RAID 5 layouts and the HP-RAID runs,
// with random block sizes, disk counts, start sectors and sectors beyond 2^32. Where each
// stripe's parity sits is computed here from the layouts' definitions, apart from the
// solver's own formulas.
#include "calc/ParitySolver.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Array {
    std::int64_t block;
    std::int64_t disks;
    std::int64_t start;
    bool leftRotation;
    bool hp;
};

// The disk that holds the parity of a stripe: the rotation moves one disk per stripe (per run
// of 16 stripes for HP-RAID), leftwards from the last disk or rightwards from the first.
std::int64_t ParityDiskOfStripe(const Array& a, std::int64_t stripe) {
    const std::int64_t step = (a.hp ? stripe / 16 : stripe) % a.disks;
    return a.leftRotation ? a.disks - 1 - step : step;
}

// A sector inside a parity block of `disk`, somewhere past `from` (a stripe number).
std::int64_t ParitySectorOn(const Array& a, std::int64_t disk, std::int64_t from,
                            std::mt19937_64& random) {
    std::int64_t stripe = from;
    while (ParityDiskOfStripe(a, stripe) != disk) {
        ++stripe;
    }
    const std::int64_t offset = std::uniform_int_distribution<std::int64_t>(0, a.block - 1)(random);
    return a.start + stripe * a.block + offset;
}

struct Synthetic {
    Array array;
    SolveInput input;
    std::vector<std::int64_t> diskOf; // each member's true disk, in input.members' order
};

// An array with its members shuffled and labelled, and 2 or 3 sightings on each member.
Synthetic MakeArray(std::mt19937_64& random, bool hp) {
    Array a{};
    a.block = std::int64_t{1} << std::uniform_int_distribution<int>(0, 16)(random);
    a.disks = std::uniform_int_distribution<std::int64_t>(3, 32)(random);
    a.start = std::uniform_int_distribution<std::int64_t>(0, std::int64_t{1} << 40)(random);
    a.leftRotation = random() % 2 == 0;
    a.hp = hp;
    Synthetic s{a, {}, {}};
    s.input.disks = a.disks;
    s.input.start = a.start;
    std::vector<std::int64_t> disks(static_cast<std::size_t>(a.disks));
    std::iota(disks.begin(), disks.end(), 0);
    std::shuffle(disks.begin(), disks.end(), random);
    // Stripes far enough out that the sectors lie beyond 2^32 whatever the block size.
    std::uniform_int_distribution<std::int64_t> stripes(std::int64_t{1} << 33,
                                                        std::int64_t{1} << 40);
    for (const std::int64_t disk : disks) {
        const std::string member =
            "SN" + std::to_string(random() % 1000000) + "-" + std::to_string(disk);
        s.input.members.push_back(member);
        s.diskOf.push_back(disk);
        const int count = 2 + static_cast<int>(random() % 2);
        for (int i = 0; i < count; ++i) {
            s.input.sightings.push_back({member, ParitySectorOn(a, disk, stripes(random), random)});
        }
    }
    std::shuffle(s.input.sightings.begin(), s.input.sightings.end(), random);
    return s;
}

const LayoutAnswer& AnswerFor(const std::vector<LayoutAnswer>& answers, bool hp) {
    return answers[hp ? 1 : 0];
}

std::string Describe(const Synthetic& s) {
    return "block " + std::to_string(s.array.block) + ", " + std::to_string(s.array.disks) +
           " disks, start " + std::to_string(s.array.start) + ", " +
           (s.array.leftRotation ? "left" : "right") + (s.array.hp ? ", HP-RAID" : "");
}

TEST(Solver, FindsBlockSizeOrderAndDirectionOfSyntheticArrays) {
    std::mt19937_64 random(20261216);
    for (int trial = 0; trial < 400; ++trial) {
        const bool hp = trial % 2 == 1;
        const Synthetic s = MakeArray(random, hp);
        ASSERT_FALSE(CheckSolveInput(s.input)) << *CheckSolveInput(s.input);
        const std::vector<LayoutAnswer> answers = Solve(s.input);
        const LayoutAnswer& answer = AnswerFor(answers, hp);
        ASSERT_FALSE(answer.fits.empty()) << Describe(s);
        const Explanation& best = answer.fits.front();
        ASSERT_EQ(best.block, s.array.block) << Describe(s);
        for (std::size_t m = 0; m < best.members.size(); ++m) {
            const MemberPlace& place = best.members[m];
            ASSERT_EQ(place.member, s.input.members[m]);
            const auto disk = s.array.leftRotation ? place.LeftDisk(s.array.disks)
                                                   : place.RightDisk(s.array.disks);
            ASSERT_EQ(disk, s.diskOf[m]) << place.member << " in " << Describe(s);
            EXPECT_FALSE(place.inferred);
        }
    }
}

TEST(Solver, AMemberWithoutSightingsTakesTheOneRowLeft) {
    std::mt19937_64 random(7);
    for (int trial = 0; trial < 50; ++trial) {
        Synthetic s = MakeArray(random, false);
        // The last member's sightings are forgotten; it is still named.
        const std::string silent = s.input.members.back();
        std::erase_if(s.input.sightings, [&](const Sighting& x) { return x.member == silent; });
        const Explanation e = Explain(s.input, s.array.block, ParityLayout::Ordinary);
        ASSERT_TRUE(e.Consistent()) << Describe(s);
        const MemberPlace& place = e.members.back();
        EXPECT_TRUE(place.inferred);
        const auto disk =
            s.array.leftRotation ? place.LeftDisk(s.array.disks) : place.RightDisk(s.array.disks);
        EXPECT_EQ(disk, s.diskOf.back()) << Describe(s);

        // With two members silent, neither place is known.
        const std::string second = s.input.members[s.input.members.size() - 2];
        std::erase_if(s.input.sightings, [&](const Sighting& x) { return x.member == second; });
        const Explanation open = Explain(s.input, s.array.block, ParityLayout::Ordinary);
        EXPECT_FALSE(open.members.back().row);
        EXPECT_FALSE(open.members[open.members.size() - 2].row);
    }
}

TEST(Solver, ReportsTheSightingsThatClash) {
    std::mt19937_64 random(99);
    for (int trial = 0; trial < 100; ++trial) {
        Synthetic s = MakeArray(random, trial % 2 == 1);
        const ParityLayout layout = s.array.hp ? ParityLayout::Hp : ParityLayout::Ordinary;
        SolveInput wrong = s.input;
        // A sighting on member 0 that is really on member 1's parity: member 0 now has
        // sightings in two rows.
        const Sighting stray{wrong.members[0],
                             ParitySectorOn(s.array, s.diskOf[1], std::int64_t{1} << 34, random)};
        wrong.sightings.push_back(stray);
        wrong.block = s.array.block;
        const Explanation e = Explain(wrong, s.array.block, layout);
        ASSERT_EQ(e.contradictions.size(), 1u) << Describe(s);
        const Contradiction& c = e.contradictions.front();
        EXPECT_EQ(c.kind, Contradiction::Kind::MemberInTwoRows);
        EXPECT_TRUE(std::all_of(c.sightings.begin(), c.sightings.end(),
                                [&](const Sighting& x) { return x.member == stray.member; }));
        EXPECT_NE(std::find_if(c.sightings.begin(), c.sightings.end(),
                               [&](const Sighting& x) { return x.sector == stray.sector; }),
                  c.sightings.end());
        EXPECT_TRUE(AnswerFor(Solve(wrong), s.array.hp).fits.empty()) << Describe(s);

        // Member 1's sightings relabelled as member 0's: two members, one row... rather,
        // member 0 and 2 swapped for 1's: members 0 and 1 share a row.
        SolveInput shared = s.input;
        for (Sighting& x : shared.sightings) {
            if (x.member == shared.members[0]) {
                x.sector = ParitySectorOn(s.array, s.diskOf[1], std::int64_t{1} << 35, random);
            }
        }
        const Explanation both = Explain(shared, s.array.block, layout);
        ASSERT_EQ(both.contradictions.size(), 1u) << Describe(s);
        EXPECT_EQ(both.contradictions.front().kind, Contradiction::Kind::MembersShareARow);
        std::vector<std::string> members;
        for (const Sighting& x : both.contradictions.front().sightings) {
            members.push_back(x.member);
        }
        EXPECT_NE(std::find(members.begin(), members.end(), shared.members[0]), members.end());
        EXPECT_NE(std::find(members.begin(), members.end(), shared.members[1]), members.end());
    }
}

TEST(Solver, ChecksTheInputFirst) {
    const struct {
        const char* name;
        SolveInput input;
        bool valid;
    } rows[] = {
        {"Fine", {{"A", "B"}, {{"A", 10}}, 2, 0, std::nullopt, {}}, true},
        {"OneDisk", {{"A"}, {{"A", 10}}, 1, 0, std::nullopt, {}}, false},
        {"MoreMembersThanDisks", {{"A", "B", "C"}, {{"A", 10}}, 2, 0, std::nullopt, {}}, false},
        {"UnnamedMember", {{"A", "B"}, {{"C", 10}}, 2, 0, std::nullopt, {}}, false},
        {"BeforeStart", {{"A", "B"}, {{"A", 10}}, 2, 11, std::nullopt, {}}, false},
        {"AtStart", {{"A", "B"}, {{"A", 11}}, 2, 11, std::nullopt, {}}, true},
        {"ZeroBlock", {{"A", "B"}, {{"A", 10}}, 2, 0, 0, {}}, false},
        {"NegativeStart", {{"A", "B"}, {{"A", 10}}, 2, -1, std::nullopt, {}}, false},
        {"Extent",
         {{"A", "B"}, {{"A", 128}, {"A", 255}}, 2, 0, std::nullopt, {{"A", 128, 255}}},
         true},
        {"ExtentEndsBeforeItBegins",
         {{"A", "B"}, {{"A", 255}, {"A", 128}}, 2, 0, std::nullopt, {{"A", 255, 128}}},
         false},
        {"ExtentsOfTwoLengths",
         {{"A", "B"},
          {{"A", 0}, {"A", 127}, {"B", 128}, {"B", 191}},
          2,
          0,
          std::nullopt,
          {{"A", 0, 127}, {"B", 128, 191}}},
         false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(!CheckSolveInput(row.input).has_value(), row.valid) << row.name;
    }
}

} // namespace
