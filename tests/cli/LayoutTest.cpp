// The layout arithmetic against the published table of layouts (tests/cli/TableStriper.h),
// against a few stripes of Linux md's left-symmetric layout written out by hand, and the
// layouts it refuses.
#include "calc/ArrayLayout.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/TableStriper.h"

namespace {

// Turns one of the table's names into a layout with a block of 16 sectors. The rotating names set
// both where parity goes and the order of data, while ParityFirst and ParityLast leave the order
// as ArrayLayout starts it. The switch has no default branch, so a name added to the table without
// a case here would keep ArrayLayout's own placement.
ArrayLayout LayoutOf(table::Name name, std::int64_t disks, std::int64_t delay) {
    ArrayLayout layout;
    layout.block = 16;
    layout.disks = disks;
    layout.delay = delay;
    switch (name) {
    case table::Name::LeftAsymmetric:
        layout.parity = ParityPlacement::Left;
        layout.data = DataOrder::Asymmetric;
        break;
    case table::Name::RightAsymmetric:
        layout.parity = ParityPlacement::Right;
        layout.data = DataOrder::Asymmetric;
        break;
    case table::Name::LeftSymmetric:
        layout.parity = ParityPlacement::Left;
        layout.data = DataOrder::Symmetric;
        break;
    case table::Name::RightSymmetric:
        layout.parity = ParityPlacement::Right;
        layout.data = DataOrder::Symmetric;
        break;
    case table::Name::ParityFirst:
        layout.parity = ParityPlacement::First;
        break;
    case table::Name::ParityLast:
        layout.parity = ParityPlacement::Last;
        break;
    }
    return layout;
}

TEST(ArrayLayout, AgreesWithTheTableForEveryLayoutDiskCountAndDelay) {
    for (const table::Name name : table::kAllNames) {
        for (const std::int64_t disks : {3, 4, 5, 8}) {
            for (const std::int64_t delay : {1, 2, 16}) {
                SCOPED_TRACE(std::string(table::NameText(name)) + ", " + std::to_string(disks) +
                             " disks, delay " + std::to_string(delay));
                const ArrayLayout layout = LayoutOf(name, disks, delay);
                // The bound grows with both the disk count and the delay, so that parity wraps
                // round the disks even at the longest delay. With 4 disks and delay 16 it runs 192
                // stripes.
                for (std::int64_t k = 0; k < 3 * disks * delay; ++k) {
                    const std::int64_t p = table::ParityDisk(name, disks, delay, k);
                    // An ASSERT, because everything below relies on p. One mismatch ends the whole
                    // test instead of repeating itself for each later stripe.
                    ASSERT_EQ(layout.ParityDiskOf(k), p) << "stripe " << k;
                    // A parity block holds no part of the volume, so the lookup from disk to
                    // volume has to come back empty here.
                    EXPECT_EQ(layout.VolumeBlockAt(k, p), std::nullopt) << "stripe " << k;
                    for (std::int64_t j = 0; j < disks - 1; ++j) {
                        const std::int64_t disk = table::DataDisk(name, disks, p, j);
                        // Each stripe holds disks - 1 data blocks, numbered on from the stripe
                        // before. With 4 disks, stripe 2 and j 1 give 2 * 3 + 1 = 7.
                        const std::int64_t v = k * (disks - 1) + j;
                        ASSERT_EQ(layout.DataDiskOf(k, j), disk) << "stripe " << k << " j " << j;
                        // The mapping is checked in both directions: PlaceOf takes v to its stripe
                        // and disk, and VolumeBlockAt must lead from there back to the same v.
                        const BlockPlace place = layout.PlaceOf(v);
                        EXPECT_EQ(place.stripe, k);
                        EXPECT_EQ(place.disk, disk);
                        EXPECT_EQ(place.sector, k * layout.block);
                        EXPECT_EQ(layout.VolumeBlockAt(k, disk), v);
                    }
                }
            }
        }
    }
}

// Data begins on the disk after parity and wraps round. In stripe 1 parity is on disk 2, so block
// 3 goes to disk 3, then 4 and 5 to disks 0 and 1. The fifth row shows the pattern starting again,
// with parity back on disk 3.
TEST(ArrayLayout, LinuxMdLeftSymmetricFourDisksByHand) {
    // Each row: the volume block on disks 0..3, -1 for parity.
    const std::vector<std::vector<std::int64_t>> rows = {
        {0, 1, 2, -1}, {4, 5, -1, 3}, {8, -1, 6, 7}, {-1, 9, 10, 11}, {12, 13, 14, -1}};
    const ArrayLayout layout = LayoutOf(table::Name::LeftSymmetric, 4, 1);
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(rows.size()); ++k) {
        for (std::int64_t d = 0; d < 4; ++d) {
            const std::int64_t expected =
                rows[static_cast<std::size_t>(k)][static_cast<std::size_t>(d)];
            // No volume block is numbered below 0, so -1 can stand for the empty result and be
            // compared with the parity entries in the rows.
            EXPECT_EQ(layout.VolumeBlockAt(k, d).value_or(-1), expected)
                << "stripe " << k << " disk " << d;
        }
    }
}

TEST(ArrayLayout, PerDiskStartsMoveEachDisksBlocks) {
    ArrayLayout layout = LayoutOf(table::Name::LeftAsymmetric, 3, 1);
    // One start per disk, in disk order. The start is added to the stripe's offset, so blocks of
    // the same stripe sit at different sectors on different disks.
    layout.starts = {100, 2048, 7};
    // Stripe 1 parity is on disk 1; volume blocks 2 and 3 on disks 0 and 2.
    EXPECT_EQ(layout.PlaceOf(2).sector, 100 + 16);
    // Two data blocks per stripe put block 3 second in stripe 1. Asymmetric order counts up from
    // disk 0 and skips parity on disk 1, so it lands on disk 2, at 7 + 16 = 23.
    EXPECT_EQ(layout.PlaceOf(3).sector, 7 + 16);
    // In stripe 0 parity is on disk 2 and the offset is zero, so blocks 0 and 1 lie exactly at the
    // starts of disks 0 and 1.
    EXPECT_EQ(layout.PlaceOf(0).sector, 100);
    EXPECT_EQ(layout.PlaceOf(1).sector, 2048);
}

TEST(ArrayLayout, RefusesWhatCannotBeAnArray) {
    struct Case {
        const char* name;
        std::int64_t block;
        std::int64_t disks;
        std::int64_t delay;
        std::vector<std::int64_t> starts;
        bool withData;
        std::optional<std::string> problemHas; // a word of the message, or nothing: sound
    };
    // Each refused case changes a single value of the first, sound one, so the message can only
    // come from that value. A single start serves all the disks, whereas two starts for four disks
    // are refused. The huge values are counts of sectors: 2^60 sectors of 512 bytes are 2^69
    // bytes, more than 64 bits can count.
    const std::vector<Case> cases = {
        {"sound", 128, 4, 1, {0}, true, std::nullopt},
        {"per-disk starts", 128, 3, 16, {0, 1, 2}, true, std::nullopt},
        {"block 0", 0, 4, 1, {0}, true, "block size"},
        {"two disks", 128, 2, 1, {0}, true, "3 disks"},
        {"delay 0", 128, 4, 0, {0}, true, "delay"},
        {"starts for other disks", 128, 4, 1, {0, 0}, true, "2 start sectors for 4 disks"},
        {"negative start", 128, 4, 1, {-1}, true, "negative"},
        {"huge block", std::int64_t{1} << 62, 4, 1, {0}, true, "beyond"},
        {"1025 disks", 128, 1025, 1, {0}, true, "at most 1024 disks"},
        {"huge start", 128, 4, 1, {std::int64_t{1} << 60}, true, "beyond"},
        {"data order unknown", 128, 4, 1, {0}, false, "data order"},
    };
    for (const Case& c : cases) {
        ArrayLayout layout = LayoutOf(table::Name::LeftSymmetric, c.disks, c.delay);
        layout.block = c.block;
        layout.starts = c.starts;
        if (!c.withData) {
            // Parity rotates in this layout, so without an order the data blocks of a stripe
            // cannot be placed.
            layout.data.reset();
        }
        const auto problem = LayoutProblem(layout, true);
        if (!c.problemHas) {
            EXPECT_EQ(problem, std::nullopt) << c.name;
        } else {
            // Must be an ASSERT: the next statement dereferences the message, which is undefined
            // when there is none.
            ASSERT_TRUE(problem.has_value()) << c.name;
            EXPECT_NE(problem->find(*c.problemHas), std::string::npos)
                << c.name << ": " << *problem;
        }
    }
    // Parity on a fixed disk places data whatever the order.
    ArrayLayout raid4 = LayoutOf(table::Name::ParityLast, 4, 1);
    EXPECT_EQ(LayoutProblem(raid4, true), std::nullopt);
}

// A span and far copies without sizes: refused unless the members are to give them; sizes
// that are given are judged either way.
TEST(ArrayLayout, SizesLeftToTheMembersOnlyWhereSaid) {
    struct Case {
        const char* name;
        RaidLevel level;
        CopyArrangement arrangement;
        std::vector<std::int64_t> sizes;
        bool fromMembers;
        std::optional<std::string> problemHas;
    };
    const CopyArrangement far = CopyArrangement::Far;
    const CopyArrangement near = CopyArrangement::Near;
    // With blocks of 8 sectors, 20 leaves a remainder of 4 while 32 and 16 divide evenly, so only
    // disk 1 is named. Two far copies need two sections, so a member of 8 sectors, a single block,
    // is too small. Near copies are accepted without sizes even when the members will not supply
    // them.
    const std::vector<Case> cases = {
        {"span, no sizes", RaidLevel::Span, near, {}, false, "a span needs each member's size"},
        {"span, no sizes, from the members", RaidLevel::Span, near, {}, true, std::nullopt},
        {"span, a part block, from the members",
         RaidLevel::Span,
         near,
         {32, 20, 16},
         true,
         "disk 1 has 20 sectors"},
        {"span, too few sizes, from the members",
         RaidLevel::Span,
         near,
         {32, 16},
         true,
         "2 sizes for 3 disks"},
        {"far, no sizes", RaidLevel::Raid10, far, {}, false, "far copies need the members' size"},
        {"far, no sizes, from the members", RaidLevel::Raid10, far, {}, true, std::nullopt},
        {"far, too small, from the members",
         RaidLevel::Raid10,
         far,
         {8},
         true,
         "at least one block per section"},
        {"near, no sizes", RaidLevel::Raid10, near, {}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        ArrayLayout layout;
        layout.level = c.level;
        layout.block = 8;
        layout.disks = 3;
        layout.copies = 2;
        layout.arrangement = c.arrangement;
        layout.sizes = c.sizes;
        const auto problem = LayoutProblem(layout, true, c.fromMembers);
        if (!c.problemHas) {
            EXPECT_EQ(problem, std::nullopt) << c.name;
        } else {
            ASSERT_TRUE(problem.has_value()) << c.name;
            EXPECT_NE(problem->find(*c.problemHas), std::string::npos)
                << c.name << ": " << *problem;
        }
    }
}

// Bytes are cut down to whole 512-byte sectors, the start is taken off, and only full blocks of
// the rest count. For 8703 bytes that is 16 sectors, less 8, which makes one block of 8. From
// start 9 only 7 sectors remain, giving none, and a start past the end gives 0 rather than a
// negative count.
TEST(ArrayLayout, CountsWholeStripesAfterTheStart) {
    struct Case {
        // Unsigned, since the last case passes 2^63 bytes, one more than a signed 64-bit integer
        // holds. Divided by 512 that is 2^54 blocks of one sector, which fits the signed result.
        std::uint64_t bytes;
        std::int64_t start;
        std::int64_t block;
        std::int64_t stripes;
    };
    for (const Case& c : std::vector<Case>{{0, 0, 8, 0},
                                           {4096, 0, 8, 1},
                                           {4095, 0, 8, 0},
                                           {8192 + 511, 8, 8, 1},
                                           {8192, 9, 8, 0},
                                           {512, 2048, 8, 0},
                                           {std::uint64_t{1} << 63, 0, 1, std::int64_t{1} << 54}}) {
        EXPECT_EQ(StripesOnMember(c.bytes, c.start, c.block), c.stripes)
            << c.bytes << " bytes from " << c.start << " in blocks of " << c.block;
    }
}

} // namespace
