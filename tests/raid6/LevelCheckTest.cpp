// RAID 6's check of P and Q and RAID 1's and 10's check of copies over members in memory,
// striped here from the published definitions (RAID 6 parity-last and left-symmetric-6, RAID 1,
// RAID 10 near and far), Q by the field's definition a byte at a time. Damaged bytes on each
// disk in turn are named on that disk; two disks damaged in one stripe are named on none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/array/LevelCheck.h"
#include "tests/raid6/GfReference.h"

namespace {

class MemoryMember final : public MemberImage {
public:
    MemoryMember(std::vector<std::byte> bytes, std::string name)
        : name_(std::move(name)), bytes_(std::move(bytes)) {}
    const std::string& Name() const override { return name_; }
    std::uint64_t Size() const override { return bytes_.size(); }
    void ReadAt(std::uint64_t offset, std::byte* buffer, std::size_t size) const override {
        if (offset > bytes_.size() || size > bytes_.size() - offset) {
            throw ImageError{"read past the end of " + name_};
        }
        std::memcpy(buffer, bytes_.data() + offset, size);
    }

private:
    std::string name_;
    std::vector<std::byte> bytes_;
};

// Where RAID 6's blocks of a stripe go: P's disk, Q's disk and each data block's disk, the
// data blocks listed in Q's order (counting disks from the one after Q, wrapping round).
struct Raid6Stripe {
    std::size_t p = 0;
    std::size_t q = 0;
    std::vector<std::size_t> data;
};

// parity-last: P on disk N - 2, Q on disk N - 1, data block j on disk j.
Raid6Stripe ParityLast(std::size_t disks, std::int64_t) {
    Raid6Stripe s{disks - 2, disks - 1, {}};
    for (std::size_t j = 0; j + 2 < disks; ++j) {
        s.data.push_back(j);
    }
    return s;
}

// left-symmetric-6: left-symmetric over the first N - 1 disks (P on N - 2 - k mod (N - 1)),
// Q on the last disk; Q's order counts the data disks from disk 0.
Raid6Stripe LeftSymmetric6(std::size_t disks, std::int64_t stripe) {
    const std::size_t ring = disks - 1;
    Raid6Stripe s{ring - 1 - static_cast<std::size_t>(stripe) % ring, disks - 1, {}};
    for (std::size_t d = 0; d < ring; ++d) {
        if (d != s.p) {
            s.data.push_back(d);
        }
    }
    return s;
}

using Raid6Table = std::function<Raid6Stripe(std::size_t, std::int64_t)>;

// A byte of damage, never zero. Two members damaged alike at the same bytes look to P and Q
// like one member damaged otherwise (the same x on two data blocks leaves P holding), so
// each damage has a seed of its own.
std::byte Mask(unsigned seed, std::size_t i) {
    return static_cast<std::byte>(((seed * 97U + static_cast<unsigned>(i) * 61U) % 255U) + 1U);
}

struct Members {
    std::vector<std::vector<std::byte>> bytes;
    std::vector<std::unique_ptr<MemoryMember>> images;
    MemberSet Set() {
        images.clear();
        MemberSet set;
        for (std::size_t d = 0; d < bytes.size(); ++d) {
            images.push_back(std::make_unique<MemoryMember>(bytes[d], "m" + std::to_string(d)));
            set.push_back(images.back().get());
        }
        return set;
    }
    // XORs `count` bytes from `at` with Mask(seed, i): damage of a member's own.
    void Flip(std::size_t disk, std::size_t at, std::size_t count, unsigned seed = 1) {
        for (std::size_t i = 0; i < count; ++i) {
            bytes[disk][at + i] ^= Mask(seed, i);
        }
    }
};

// A RAID 6 of `disks` members, `start` sectors of junk before `stripes` stripes; the stripes
// listed in `zero` hold zeros, the others random data.
Members StripeRaid6(const Raid6Table& table, std::size_t disks, std::int64_t block,
                    std::int64_t start, std::int64_t stripes, const std::vector<std::int64_t>& zero,
                    unsigned seed) {
    std::mt19937 random(seed);
    const auto blockBytes = static_cast<std::size_t>(block) * 512;
    const auto startBytes = static_cast<std::size_t>(start) * 512;
    Members m;
    m.bytes.assign(
        disks, std::vector<std::byte>(startBytes + blockBytes * static_cast<std::size_t>(stripes)));
    for (auto& member : m.bytes) {
        for (std::size_t i = 0; i < startBytes; ++i) {
            member[i] = static_cast<std::byte>(random() | 1U);
        }
    }
    std::vector<std::uint8_t> power(256, 1);
    for (std::size_t i = 1; i < power.size(); ++i) {
        power[i] = ReferenceMultiply(power[i - 1], 2);
    }
    for (std::int64_t k = 0; k < stripes; ++k) {
        if (std::find(zero.begin(), zero.end(), k) != zero.end()) {
            continue;
        }
        const Raid6Stripe s = table(disks, k);
        const std::size_t at = startBytes + static_cast<std::size_t>(k) * blockBytes;
        for (std::size_t i = 0; i < s.data.size(); ++i) {
            std::vector<std::uint8_t> times(256);
            for (unsigned x = 0; x < 256; ++x) {
                times[x] = ReferenceMultiply(static_cast<std::uint8_t>(x), power[i]);
            }
            std::byte* data = m.bytes[s.data[i]].data() + at;
            std::byte* p = m.bytes[s.p].data() + at;
            std::byte* q = m.bytes[s.q].data() + at;
            for (std::size_t b = 0; b < blockBytes; ++b) {
                data[b] = static_cast<std::byte>(random());
                p[b] ^= data[b];
                q[b] ^= static_cast<std::byte>(times[static_cast<std::uint8_t>(data[b])]);
            }
        }
    }
    return m;
}

ArrayLayout Raid6Layout(bool qLast, std::size_t disks, std::int64_t block, std::int64_t start) {
    ArrayLayout layout;
    layout.level = RaidLevel::Raid6;
    layout.block = block;
    layout.disks = static_cast<std::int64_t>(disks);
    layout.starts = {start};
    layout.parity = qLast ? ParityPlacement::Left : ParityPlacement::Last;
    layout.data = DataOrder::Symmetric;
    layout.qOnLastDisk = qLast;
    return layout;
}

struct Raid6Case {
    const char* name;
    Raid6Table table;
    bool qLast;
};

const Raid6Case kRaid6Cases[] = {{"parity-last", ParityLast, false},
                                 {"left-symmetric-6", LeftSymmetric6, true}};

TEST(Raid6LevelCheck, HealthyArraysAgreeAndCountZeroStripes) {
    for (const Raid6Case& c : kRaid6Cases) {
        for (const std::size_t disks : {4U, 5U, 8U}) {
            SCOPED_TRACE(std::string(c.name) + ", disks " + std::to_string(disks));
            Members m = StripeRaid6(c.table, disks, 8, 3, 12, {2, 7}, 11);
            const Raid6Tally t =
                CheckRaid6(Raid6Layout(c.qLast, disks, 8, 3), m.Set(), 12, 10, nullptr);
            EXPECT_EQ(t.stripes, 12);
            EXPECT_EQ(t.agree, 10);
            EXPECT_EQ(t.zero, 2);
            EXPECT_EQ(t.disagree, 0);
            EXPECT_TRUE(t.mismatches.empty());
            EXPECT_EQ(t.unexplained, 0);
        }
    }
}

TEST(Raid6LevelCheck, OneDamagedBlockNamesItsDisk) {
    const std::size_t disks = 6;
    const std::int64_t block = 8;
    const std::int64_t start = 5;
    const std::int64_t stripe = 4;
    const std::size_t at = 1234; // in the block
    for (const Raid6Case& c : kRaid6Cases) {
        const Raid6Stripe s = c.table(disks, stripe);
        for (std::size_t disk = 0; disk < disks; ++disk) {
            const char* role = disk == s.p ? "P" : disk == s.q ? "Q" : "data";
            SCOPED_TRACE(std::string(c.name) + ", disk " + std::to_string(disk) + " " + role);
            Members m = StripeRaid6(c.table, disks, block, start, 9, {}, 5);
            m.Flip(disk, static_cast<std::size_t>(start + stripe * block) * 512 + at, 16);
            const Raid6Tally t =
                CheckRaid6(Raid6Layout(c.qLast, disks, block, start), m.Set(), 9, 10, nullptr);
            EXPECT_EQ(t.agree, 8);
            ASSERT_EQ(t.disagree, 1);
            EXPECT_EQ(t.unexplained, 0);
            for (std::size_t d = 0; d < disks; ++d) {
                EXPECT_EQ(t.wrongStripes[d], d == disk ? 1 : 0) << "disk " << d;
            }
            ASSERT_EQ(t.mismatches.size(), 1U);
            const Raid6Mismatch& mm = t.mismatches.front();
            EXPECT_EQ(mm.stripe, stripe);
            EXPECT_EQ(mm.wrongDisk, std::optional<std::size_t>(disk));
            EXPECT_EQ(mm.firstByte, at);
            EXPECT_EQ(mm.lastByte, at + 15);
            EXPECT_EQ(mm.bytes, 16U);
            EXPECT_EQ(mm.memberSectors[disk], start + stripe * block + 2);
            ASSERT_EQ(mm.shown[disk].size(), kShownBytes);
            const std::size_t member = static_cast<std::size_t>(start + stripe * block) * 512 + at;
            EXPECT_EQ(mm.shown[disk].front(), static_cast<std::uint8_t>(m.bytes[disk][member]));
            // P and Q from the data: the damaged member's own block where it holds P or Q,
            // before the damage.
            if (disk == s.p) {
                EXPECT_EQ(mm.pFromData.front(),
                          static_cast<std::uint8_t>(m.bytes[disk][member] ^ Mask(1, 0)));
            } else if (disk == s.q) {
                EXPECT_EQ(mm.qFromData.front(),
                          static_cast<std::uint8_t>(m.bytes[disk][member] ^ Mask(1, 0)));
            }
        }
    }
}

TEST(Raid6LevelCheck, TwoDamagedBlocksInAStripeAreNotPinnedOnEither) {
    const std::size_t disks = 6;
    const struct {
        std::size_t a, b;
        std::size_t atA, atB; // in the block: the same bytes, or bytes apart
    } cases[] = {{0, 1, 100, 100}, {0, 4, 100, 3000}, {4, 5, 512, 512}, {2, 5, 40, 4000}};
    for (const auto& c : cases) {
        SCOPED_TRACE("disks " + std::to_string(c.a) + " and " + std::to_string(c.b));
        Members m = StripeRaid6(ParityLast, disks, 8, 0, 6, {}, 9);
        m.Flip(c.a, 3 * 4096 + c.atA, 16, 1);
        m.Flip(c.b, 3 * 4096 + c.atB, 16, 2);
        const Raid6Tally t = CheckRaid6(Raid6Layout(false, disks, 8, 0), m.Set(), 6, 10, nullptr);
        ASSERT_EQ(t.disagree, 1);
        EXPECT_EQ(t.unexplained, 1);
        EXPECT_EQ(std::count(t.wrongStripes.begin(), t.wrongStripes.end(), 0),
                  static_cast<std::ptrdiff_t>(disks));
        ASSERT_EQ(t.mismatches.size(), 1U);
        EXPECT_FALSE(t.mismatches.front().wrongDisk.has_value());
        EXPECT_EQ(t.mismatches.front().firstByte, std::min(c.atA, c.atB));
    }
}

// Blocks larger than a window: a stripe is judged across windows, and two damaged blocks in
// different windows of one stripe are still two.
TEST(Raid6LevelCheck, AStripeAcrossWindowsIsJudgedWhole) {
    const std::size_t disks = 16;
    const std::int64_t block = 3000; // 1.5 MB, beyond a window of 16 members
    ASSERT_GT(static_cast<std::size_t>(block) * 512, LockstepWindowBytes(disks));
    const std::size_t late = static_cast<std::size_t>(block) * 512 - 100;
    const struct {
        std::size_t early, later;
        bool named;
    } cases[] = {{3, 3, true}, {3, 7, false}, {14, 14, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.early) + ", " + std::to_string(c.later));
        Members m = StripeRaid6(ParityLast, disks, block, 0, 1, {}, 3);
        m.Flip(c.early, 10, 4, 1);
        m.Flip(c.later, late, 4, 2);
        const Raid6Tally t =
            CheckRaid6(Raid6Layout(false, disks, block, 0), m.Set(), 1, 10, nullptr);
        ASSERT_EQ(t.disagree, 1);
        ASSERT_EQ(t.mismatches.size(), 1U);
        EXPECT_EQ(t.mismatches.front().bytes, 8U);
        EXPECT_EQ(t.mismatches.front().firstByte, 10U);
        EXPECT_EQ(t.mismatches.front().lastByte, late + 3);
        EXPECT_EQ(t.mismatches.front().wrongDisk,
                  c.named ? std::optional<std::size_t>(c.early) : std::nullopt);
        EXPECT_EQ(t.unexplained, c.named ? 0 : 1);
    }
}

TEST(Raid6LevelCheck, StopsWhenAsked) {
    Members m = StripeRaid6(ParityLast, 4, 8, 0, 4, {}, 1);
    EXPECT_THROW(CheckRaid6(Raid6Layout(false, 4, 8, 0), m.Set(), 4, 10,
                            [](std::uint64_t, std::uint64_t) { return false; }),
                 CheckStopped);
}

TEST(Raid6LevelCheck, FindsWhereQIsTheXorOfTheMembers) {
    for (const Raid6Case& c : kRaid6Cases) {
        for (const std::int64_t start : {0, 3, 63, 2048}) {
            SCOPED_TRACE(std::string(c.name) + ", start " + std::to_string(start));
            Members m = StripeRaid6(c.table, 5, 8, start, 20, {}, 4);
            const std::optional<StartRange> found = FindRaid6Start(m.Set(), false, nullptr);
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->low, start);
            EXPECT_EQ(found->high, start);
            EXPECT_EQ(found->chosen, start);
        }
    }
}

TEST(Raid6LevelCheck, ASectorOfOneMemberAloneIsNoStripes) {
    // Before the striped area only disk 2 holds bytes: their XOR is that member's own bytes,
    // yet no stripe holds one block of data alone.
    Members m = StripeRaid6(ParityLast, 5, 8, 200, 20, {}, 4);
    for (std::size_t d = 0; d < 5; ++d) {
        if (d != 2) {
            std::fill(m.bytes[d].begin(), m.bytes[d].begin() + 200 * 512, std::byte{0});
        }
    }
    const std::optional<StartRange> found = FindRaid6Start(m.Set(), false, nullptr);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->low, 200);
    EXPECT_EQ(found->chosen, 200);
}

TEST(Raid6LevelCheck, NoStartWhereNoSectorAgrees) {
    Members m = StripeRaid6(ParityLast, 5, 8, 30, 0, {}, 4);
    EXPECT_FALSE(FindRaid6Start(m.Set(), false, nullptr).has_value());
}

// Copies: `places(chunk)` gives each copy's (disk, row), copy 0 first.
using CopyPlaces = std::function<std::vector<std::pair<std::size_t, std::int64_t>>(std::int64_t)>;

Members StripeCopies(const CopyPlaces& places, std::size_t disks, std::int64_t block,
                     std::int64_t start, std::int64_t rows, std::int64_t chunks, unsigned seed) {
    std::mt19937 random(seed);
    const auto blockBytes = static_cast<std::size_t>(block) * 512;
    Members m;
    m.bytes.assign(disks, std::vector<std::byte>(static_cast<std::size_t>(start) * 512 +
                                                 blockBytes * static_cast<std::size_t>(rows)));
    for (std::int64_t c = 0; c < chunks; ++c) {
        std::vector<std::byte> chunk(blockBytes);
        for (std::byte& b : chunk) {
            b = static_cast<std::byte>(random());
        }
        for (const auto& [disk, row] : places(c)) {
            std::memcpy(m.bytes[disk].data() + (start + row * block) * 512, chunk.data(),
                        blockBytes);
        }
    }
    return m;
}

struct CopyCase {
    const char* name;
    RaidLevel level;
    std::size_t disks;
    std::int64_t copies;
    CopyArrangement arrangement;
    std::int64_t rows;
    CopyPlaces places;
};

const std::int64_t kRows = 12;

std::vector<CopyCase> CopyCases() {
    return {
        {"RAID 1 of 2", RaidLevel::Raid1, 2, 2, CopyArrangement::Near, kRows,
         [](std::int64_t c) {
             return std::vector<std::pair<std::size_t, std::int64_t>>{{0, c}, {1, c}};
         }},
        {"RAID 1 of 3", RaidLevel::Raid1, 3, 3, CopyArrangement::Near, kRows,
         [](std::int64_t c) {
             return std::vector<std::pair<std::size_t, std::int64_t>>{{0, c}, {1, c}, {2, c}};
         }},
        // near n3 on 4 disks: copy r of chunk c at place 3c + r of a RAID 0 of 4 disks.
        {"RAID 10 n3 of 4", RaidLevel::Raid10, 4, 3, CopyArrangement::Near, kRows,
         [](std::int64_t c) {
             std::vector<std::pair<std::size_t, std::int64_t>> p;
             for (std::int64_t r = 0; r < 3; ++r) {
                 p.emplace_back(static_cast<std::size_t>((3 * c + r) % 4), (3 * c + r) / 4);
             }
             return p;
         }},
        // far f3 on 4 disks: copy r of chunk c on disk (c + r) mod 4, row r S + c / 4, with
        // sections of S = kRows / 3 rows.
        {"RAID 10 f3 of 4", RaidLevel::Raid10, 4, 3, CopyArrangement::Far, kRows,
         [](std::int64_t c) {
             std::vector<std::pair<std::size_t, std::int64_t>> p;
             for (std::int64_t r = 0; r < 3; ++r) {
                 p.emplace_back(static_cast<std::size_t>((c + r) % 4), r * (kRows / 3) + c / 4);
             }
             return p;
         }},
        // offset o2 on 3 disks: copy r of chunk c on disk (c + r) mod 3, row 2 (c / 3) + r.
        {"RAID 10 o2 of 3", RaidLevel::Raid10, 3, 2, CopyArrangement::Offset, kRows,
         [](std::int64_t c) {
             std::vector<std::pair<std::size_t, std::int64_t>> p;
             for (std::int64_t r = 0; r < 2; ++r) {
                 p.emplace_back(static_cast<std::size_t>((c + r) % 3), 2 * (c / 3) + r);
             }
             return p;
         }},
    };
}

ArrayLayout CopyLayout(const CopyCase& c, std::int64_t block, std::int64_t start) {
    ArrayLayout layout;
    layout.level = c.level;
    layout.block = block;
    layout.disks = static_cast<std::int64_t>(c.disks);
    layout.starts = {start};
    layout.copies = c.copies;
    layout.arrangement = c.arrangement;
    layout.sizes = {c.rows * block};
    return layout;
}

// The chunks that fill the rows, less the last few, left as zeros.
std::int64_t Chunks(const CopyCase& c) {
    return c.rows * static_cast<std::int64_t>(c.disks) / c.copies - 2;
}

TEST(CopyLevelCheck, HealthyCopiesAgree) {
    for (const CopyCase& c : CopyCases()) {
        SCOPED_TRACE(c.name);
        Members m = StripeCopies(c.places, c.disks, 4, 7, c.rows, Chunks(c), 2);
        const CopyTally t = CheckCopies(CopyLayout(c, 4, 7), m.Set(), c.rows, 10, nullptr);
        EXPECT_EQ(t.copies, c.copies);
        EXPECT_EQ(t.chunks, Chunks(c) + 2);
        EXPECT_EQ(t.agree, Chunks(c));
        EXPECT_EQ(t.zero, 2);
        EXPECT_EQ(t.differ, 0);
        EXPECT_TRUE(t.mismatches.empty());
    }
}

TEST(CopyLevelCheck, ADamagedCopyIsOutvotedOnlyByAMajority) {
    const std::int64_t chunk = 5;
    const std::size_t at = 700;
    for (const CopyCase& c : CopyCases()) {
        for (std::size_t k = 0; k < static_cast<std::size_t>(c.copies); ++k) {
            SCOPED_TRACE(std::string(c.name) + ", copy " + std::to_string(k));
            Members m = StripeCopies(c.places, c.disks, 4, 7, c.rows, Chunks(c), 2);
            const auto [disk, row] = c.places(chunk)[k];
            m.Flip(disk, static_cast<std::size_t>(7 + row * 4) * 512 + at, 8);
            const CopyTally t = CheckCopies(CopyLayout(c, 4, 7), m.Set(), c.rows, 10, nullptr);
            ASSERT_EQ(t.differ, 1);
            ASSERT_EQ(t.mismatches.size(), 1U);
            const CopyMismatch& mm = t.mismatches.front();
            EXPECT_EQ(mm.chunk, chunk);
            EXPECT_EQ(mm.firstByte, at);
            EXPECT_EQ(mm.lastByte, at + 7);
            EXPECT_EQ(mm.bytes, 8U);
            ASSERT_EQ(mm.disks.size(), static_cast<std::size_t>(c.copies));
            EXPECT_EQ(mm.disks[k], disk);
            EXPECT_EQ(mm.memberSectors[k], 7 + row * 4 + 1);
            if (c.copies >= 3) {
                EXPECT_EQ(mm.outvoted, std::vector<std::size_t>{disk});
                EXPECT_EQ(t.outvotedChunks[disk], 1);
                EXPECT_EQ(t.undecided, 0);
            } else {
                EXPECT_TRUE(mm.outvoted.empty());
                EXPECT_EQ(t.undecided, 1);
            }
        }
    }
}

TEST(CopyLevelCheck, NoMajorityNamesNoCopy) {
    // Three copies, each damaged its own way: no two agree.
    const CopyCase c = CopyCases()[1];
    Members m = StripeCopies(c.places, c.disks, 4, 7, c.rows, Chunks(c), 2);
    for (std::size_t d = 0; d < 3; ++d) {
        m.Flip(d, static_cast<std::size_t>(7 + 3 * 4) * 512 + 10 * d, 1, static_cast<unsigned>(d));
    }
    const CopyTally t = CheckCopies(CopyLayout(c, 4, 7), m.Set(), c.rows, 10, nullptr);
    ASSERT_EQ(t.differ, 1);
    EXPECT_EQ(t.undecided, 1);
    EXPECT_TRUE(t.mismatches.front().outvoted.empty());
    EXPECT_EQ(t.mismatches.front().bytes, 3U);
}

TEST(CopyLevelCheck, FarSectionsThatDoNotFitAreRefused) {
    const CopyCase c = CopyCases()[3];
    Members m = StripeCopies(c.places, c.disks, 4, 7, c.rows, Chunks(c), 2);
    ArrayLayout layout = CopyLayout(c, 4, 7);
    layout.sizes = {(c.rows + 3) * 4};
    EXPECT_THROW(CheckCopies(layout, m.Set(), c.rows, 10, nullptr), ImageError);
}

} // namespace
