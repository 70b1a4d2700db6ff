// The kind of array from the members' rows alone: rows made here as each level fills one row
// of sectors (copies, pairs of copies, XOR parity, P and Q over GF(2^8), nothing), dense and
// sparse, and the kind counted from them; too few rows, or rows that mix kinds, name none.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/detect/ArrayKind.h"
#include "tests/cli/MemoryMembers.h"

namespace {

constexpr std::size_t kSector = 512;
using Sector = std::vector<std::uint8_t>;

// RAID 6's arithmetic, written here from its definition: GF(2^8) over x^8+x^4+x^3+x^2+1, Q
// the sum of g^i times data block i, g = 2.
std::uint8_t TimesG(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1d : 0));
}

Sector QOf(const std::vector<Sector>& data) {
    Sector q(kSector, 0);
    // Horner from the last block: q = (((d_k) g + d_{k-1}) g + ...) + d_0.
    for (std::size_t i = data.size(); i-- > 0;) {
        for (std::size_t b = 0; b < kSector; ++b) {
            q[b] = static_cast<std::uint8_t>(TimesG(q[b]) ^ data[i][b]);
        }
    }
    return q;
}

Sector XorOf(const std::vector<Sector>& data) {
    Sector p(kSector, 0);
    for (const Sector& d : data) {
        for (std::size_t b = 0; b < kSector; ++b) {
            p[b] ^= d[b];
        }
    }
    return p;
}

/// Rows of members; each row is one sector on every member.
struct Rows {
    std::vector<std::vector<std::byte>> members;
    std::vector<std::size_t> qMember; ///< per row, the member that holds Q (RAID 6)
    std::size_t rows = 0;

    explicit Rows(std::size_t n) : members(n) {}
    void Add(const std::vector<Sector>& row) {
        for (std::size_t m = 0; m < members.size(); ++m) {
            for (const std::uint8_t b : row[m]) {
                members[m].push_back(static_cast<std::byte>(b));
            }
        }
        ++rows;
    }
    KindCounts Count(const std::vector<std::int64_t>& restarts = {},
                     bool oneMissing = false) const {
        std::vector<std::span<const std::byte>> spans;
        for (const auto& m : members) {
            spans.emplace_back(m.data(), m.size());
        }
        std::vector<std::int64_t> sectors(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            sectors[r] = static_cast<std::int64_t>(r);
        }
        return CountKinds(spans, sectors, restarts, oneMissing);
    }
    /// The same rows without member `m`: the array with that member missing.
    Rows Without(std::size_t m) const {
        Rows out = *this;
        out.members.erase(out.members.begin() + static_cast<std::ptrdiff_t>(m));
        return out;
    }
};

/// A data sector: random bytes, or (one row in three) zeros, as a filesystem's free space.
class Source {
public:
    explicit Source(std::uint32_t seed) : random_(seed) {}
    Sector Next() {
        Sector s(kSector, 0);
        if (random_() % 3 != 0) {
            for (std::uint8_t& b : s) {
                b = static_cast<std::uint8_t>(random_());
            }
        }
        return s;
    }
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }

private:
    std::mt19937 random_;
};

enum class Level { Raid0, Raid1, Raid10Near, Raid5, Raid6, Raid6Sparse };

// One row of `n` members of the level; row `r` moves parity as the left layouts do.
std::vector<Sector> MakeRow(Level level, std::size_t n, std::size_t r, Source& source,
                            std::size_t& qMember) {
    std::vector<Sector> row(n);
    switch (level) {
    case Level::Raid0:
        for (Sector& s : row) {
            s = source.Next();
        }
        break;
    case Level::Raid1: {
        const Sector s = source.Next();
        std::fill(row.begin(), row.end(), s);
        break;
    }
    case Level::Raid10Near:
        for (std::size_t m = 0; m < n; m += 2) {
            row[m] = row[m + 1] = source.Next();
        }
        break;
    case Level::Raid5: {
        std::vector<Sector> data;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            data.push_back(source.Next());
        }
        const std::size_t p = n - 1 - r % n;
        std::size_t i = 0;
        for (std::size_t m = 0; m < n; ++m) {
            row[m] = m == p ? XorOf(data) : data[i++];
        }
        break;
    }
    case Level::Raid6:
    case Level::Raid6Sparse: {
        std::vector<Sector> data;
        for (std::size_t i = 0; i + 2 < n; ++i) {
            data.push_back(source.Next());
        }
        if (level == Level::Raid6Sparse) {
            // One data block holds something: P copies it, and Q too where it is block 0.
            const std::size_t holder = source.Below(static_cast<std::uint32_t>(data.size()));
            for (std::size_t i = 0; i < data.size(); ++i) {
                if (i != holder) {
                    std::fill(data[i].begin(), data[i].end(), 0);
                }
            }
            if (std::all_of(data[holder].begin(), data[holder].end(),
                            [](std::uint8_t b) { return b == 0; })) {
                data[holder][0] = 1;
            }
        }
        const std::size_t p = n - 1 - r % n;
        qMember = (p + 1) % n;
        std::size_t i = 0;
        for (std::size_t k = 2; k < n + 2; ++k) {
            const std::size_t m = (p + k) % n;
            if (m != p && m != qMember) {
                row[m] = data[i++];
            }
        }
        row[p] = XorOf(data);
        row[qMember] = QOf(data);
        break;
    }
    }
    return row;
}

Rows MakeRows(Level level, std::size_t n, std::size_t count, std::uint32_t seed) {
    Source source(seed);
    Rows rows(n);
    for (std::size_t r = 0; r < count; ++r) {
        std::size_t q = n;
        rows.Add(MakeRow(level, n, r, source, q));
        rows.qMember.push_back(q);
    }
    return rows;
}

struct KindCase {
    const char* name;
    Level level;
    std::size_t members;
    ArrayKind kind;
};

std::ostream& operator<<(std::ostream& out, const KindCase& c) {
    return out << c.name;
}

class EachLevel : public testing::TestWithParam<KindCase> {};

TEST_P(EachLevel, EveryRowWithDataFitsItsKindAndTheKindIsNamed) {
    const KindCase& c = GetParam();
    const Rows rows = MakeRows(c.level, c.members, 600, 7);
    const KindCounts k = rows.Count();
    EXPECT_EQ(k.kind, c.kind) << KindWords(k.kind) << ": " << k.rows << " rows, " << k.allEqual
                              << " equal, " << k.inGroups << " in groups, " << k.xorZero
                              << " XOR zero, " << k.qRows << " Q, " << k.noRedundancy << " none";
    EXPECT_EQ(k.sectorsCompared, 600u);
    EXPECT_GT(k.rows, 300);
    if (c.kind != ArrayKind::NoRedundancy) {
        EXPECT_EQ(k.fitting, k.rows); // rows made by the level fit it, each
    } else {
        EXPECT_GT(2 * k.fitting, k.rows);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ArrayKind, EachLevel,
    testing::Values(KindCase{"raid1_of_2", Level::Raid1, 2, ArrayKind::Copies},
                    KindCase{"raid1_of_3", Level::Raid1, 3, ArrayKind::Copies},
                    KindCase{"raid10_near_of_4", Level::Raid10Near, 4, ArrayKind::NearCopies},
                    KindCase{"raid10_near_of_6", Level::Raid10Near, 6, ArrayKind::NearCopies},
                    KindCase{"raid5_of_3", Level::Raid5, 3, ArrayKind::Parity},
                    KindCase{"raid5_of_6", Level::Raid5, 6, ArrayKind::Parity},
                    KindCase{"raid6_of_4", Level::Raid6, 4, ArrayKind::ParityAndQ},
                    KindCase{"raid6_of_8", Level::Raid6, 8, ArrayKind::ParityAndQ},
                    KindCase{"raid6_sparse_of_5", Level::Raid6Sparse, 5, ArrayKind::ParityAndQ},
                    KindCase{"raid0_of_2", Level::Raid0, 2, ArrayKind::NoRedundancy},
                    KindCase{"raid0_of_5", Level::Raid0, 5, ArrayKind::NoRedundancy}),
    [](const testing::TestParamInfo<KindCase>& each) { return std::string(each.param.name); });

TEST(ArrayKind, RaidSixNamesTheMemberThatHoldsQOnEachRow) {
    const Rows rows = MakeRows(Level::Raid6, 6, 240, 11);
    const KindCounts k = rows.Count();
    ASSERT_EQ(k.kind, ArrayKind::ParityAndQ);
    ASSERT_FALSE(k.qAt.empty());
    for (const auto& [sector, member] : k.qAt) {
        EXPECT_EQ(member, rows.qMember[static_cast<std::size_t>(sector)]) << "row " << sector;
    }
    // Q moves with P: every member holds it on some rows.
    for (std::size_t m = 0; m < 6; ++m) {
        EXPECT_GT(k.qOn[m], 0) << "member " << m;
    }
}

TEST(ArrayKind, RaidTenNamesItsGroupsOfCopies) {
    const KindCounts k = MakeRows(Level::Raid10Near, 6, 300, 3).Count();
    ASSERT_EQ(k.kind, ArrayKind::NearCopies);
    EXPECT_EQ(k.groups, (std::vector<std::size_t>{0, 0, 2, 2, 4, 4}));
}

struct MissingCase {
    const char* name;
    Level level;
    std::size_t members;
    std::size_t missing;
    ArrayKind kind;
    std::vector<std::size_t> groups; ///< RAID 10: the groups of the members given
};

std::ostream& operator<<(std::ostream& out, const MissingCase& c) {
    return out << c.name;
}

class OneMissing : public testing::TestWithParam<MissingCase> {};

// With one member missing, copies still show among the others (RAID 10's missing member's
// copy stands alone), while parity and P and Q cannot: their rows read as no redundancy.
TEST_P(OneMissing, TheMembersGivenShowCopiesButNotParity) {
    const MissingCase& c = GetParam();
    const Rows rows = MakeRows(c.level, c.members, 600, 23).Without(c.missing);
    const KindCounts k = rows.Count({}, true);
    EXPECT_EQ(k.kind, c.kind) << KindWords(k.kind) << ": " << k.rows << " rows, " << k.allEqual
                              << " equal, " << k.inGroups << " in groups, " << k.xorZero
                              << " XOR zero, " << k.qRows << " Q, " << k.noRedundancy << " none";
    EXPECT_EQ(k.groups, c.groups);
}

INSTANTIATE_TEST_SUITE_P(
    ArrayKind, OneMissing,
    testing::Values(
        MissingCase{"raid1_of_3", Level::Raid1, 3, 2, ArrayKind::Copies, {}},
        MissingCase{"raid10_near_of_4", Level::Raid10Near, 4, 1, ArrayKind::NearCopies, {0, 1, 1}},
        MissingCase{
            "raid10_near_of_6", Level::Raid10Near, 6, 4, ArrayKind::NearCopies, {0, 0, 2, 2, 4}},
        MissingCase{"raid5_of_4", Level::Raid5, 4, 0, ArrayKind::NoRedundancy, {}},
        MissingCase{"raid6_of_5", Level::Raid6, 5, 3, ArrayKind::NoRedundancy, {}},
        MissingCase{"raid0_of_4", Level::Raid0, 4, 2, ArrayKind::NoRedundancy, {}}),
    [](const testing::TestParamInfo<MissingCase>& each) { return std::string(each.param.name); });

TEST(ArrayKind, AMemberAloneMakesNoGroupsWhenEveryMemberIsGiven) {
    // Three members of RAID 10's four as if they were all: a member with no copy is no group.
    const KindCounts k = MakeRows(Level::Raid10Near, 4, 300, 29).Without(0).Count();
    EXPECT_NE(k.kind, ArrayKind::NearCopies);
    EXPECT_TRUE(k.groups.empty());
}

TEST(ArrayKind, TooFewRowsOrRowsOfMixedKindsNameNone) {
    // Zeros but for a few rows: too little seen.
    Rows few = MakeRows(Level::Raid5, 4, 10, 5);
    for (std::size_t r = 0; r < 200; ++r) {
        few.Add(std::vector<Sector>(4, Sector(kSector, 0)));
    }
    const KindCounts k = few.Count();
    EXPECT_EQ(k.kind, ArrayKind::Undecided);
    EXPECT_LT(k.rows, kLeastKindRows);

    // Parity on most rows, none on one in ten: no kind fits every row, and more than half
    // show redundancy; nothing is named.
    Source source(9);
    Rows mixed(4);
    for (std::size_t r = 0; r < 400; ++r) {
        std::size_t q = 0;
        mixed.Add(MakeRow(r % 10 == 0 ? Level::Raid0 : Level::Raid5, 4, r, source, q));
    }
    const KindCounts m = mixed.Count();
    EXPECT_EQ(m.kind, ArrayKind::Undecided)
        << KindWords(m.kind) << ": " << m.xorZero << " of " << m.rows << " XOR to zero";
}

TEST(ArrayKind, AKindThatHoldsOnlyPastTheMembersFirstSectorsIsCountedFromThere) {
    // A controller's sectors before the striped area: independent bytes on each member.
    Source source(13);
    Rows rows(5);
    for (std::size_t r = 0; r < 200; ++r) {
        std::size_t q = 0;
        rows.Add(MakeRow(Level::Raid0, 5, r, source, q));
    }
    const Rows parity = MakeRows(Level::Raid5, 5, 600, 17);
    for (std::size_t m = 0; m < 5; ++m) {
        rows.members[m].insert(rows.members[m].end(), parity.members[m].begin(),
                               parity.members[m].end());
    }
    rows.rows += parity.rows;
    // Without a place to count from, the junk rows keep every kind from fitting.
    EXPECT_NE(rows.Count().kind, ArrayKind::Parity);
    const KindCounts k = rows.Count({100, 200, 300});
    EXPECT_EQ(k.kind, ArrayKind::Parity);
    EXPECT_EQ(k.fromSector, 200);
    EXPECT_EQ(k.sectorsCompared, 600u);
    // A restart past half of the rows is not taken: most of what was read would be left out.
    EXPECT_NE(rows.Count({500}).kind, ArrayKind::Parity);
}

TEST(ArrayKind, MembersAreReadInWindowsAndOnlyRead) {
    const Rows rows = MakeRows(Level::Raid6, 4, 2048, 19);
    std::vector<std::unique_ptr<CountingMember>> owned;
    std::vector<const MemberImage*> members;
    for (std::size_t m = 0; m < 4; ++m) {
        owned.push_back(std::make_unique<CountingMember>(rows.members[m], "m" + std::to_string(m)));
        members.push_back(owned.back().get());
    }
    const KindCounts k = JudgeKind(members, std::uint64_t{1} << 30, nullptr);
    EXPECT_EQ(k.kind, ArrayKind::ParityAndQ);
    EXPECT_EQ(k.sectorsCompared, 2048u);
    // Read no further than asked: the first 256 KiB of each.
    const KindCounts limited = JudgeKind(members, 256 << 10, nullptr);
    EXPECT_EQ(limited.sectorsCompared, 512u);
    for (const auto& m : owned) {
        EXPECT_LE(m->furthest, 2048u * kSector);
    }
}

} // namespace
