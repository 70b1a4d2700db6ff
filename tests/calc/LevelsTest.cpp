// Every level's placement against pictures worked out by hand from Linux md's definitions
// (RAID 0, 1, 10 near, far and offset, RAID 6 with its layouts, spans), round trips from a
// chunk to its places and back, the layouts refused, and the names of levels and layouts.
#include "calc/ArrayLayout.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "calc/LayoutNames.h"

namespace {

// Each string in rows is compared with what Row prints for the block row of the same index, so the
// tokens stand in disk order with one space between them. The number of rows also tells the
// round-trip test how far to follow the chunks.
struct Picture {
    const char* name;
    ArrayLayout layout;
    std::vector<std::string> rows; ///< each member's block row: chunk, P, Q or - (unused)
};

// Blocks are 8 sectors here, so member sizes in the tables below divide by 8 to give blocks: a
// size of 32 is 4 blocks. Fields not set here keep ArrayLayout's own defaults.
ArrayLayout Level(RaidLevel level, std::int64_t disks) {
    ArrayLayout layout;
    layout.level = level;
    layout.block = 8;
    layout.disks = disks;
    return layout;
}

// Sizes are in sectors and may stay empty for near and offset copies. Far copies need them,
// because the member's size decides where the second section starts. The pictures give one size
// for the whole array, not one per disk.
ArrayLayout Raid10(std::int64_t disks, std::int64_t copies, CopyArrangement arrangement,
                   std::vector<std::int64_t> sizes = {}) {
    ArrayLayout layout = Level(RaidLevel::Raid10, disks);
    layout.copies = copies;
    layout.arrangement = arrangement;
    layout.sizes = std::move(sizes);
    return layout;
}

// Parity on the first or last disk takes no data order, so those rows pass nullopt. By default Q
// follows P on the next disk and the parity moves with every stripe; a delay of 2 keeps it in
// place for two stripes.
ArrayLayout Raid6(std::int64_t disks, ParityPlacement parity, std::optional<DataOrder> data,
                  bool qOnLastDisk = false, std::int64_t delay = 1) {
    ArrayLayout layout = Level(RaidLevel::Raid6, disks);
    layout.parity = parity;
    layout.data = data;
    layout.qOnLastDisk = qOnLastDisk;
    layout.delay = delay;
    return layout;
}

// The disk count is read from sizes before the vector is moved into the layout; the other way
// round it would count a moved-from vector.
ArrayLayout Span(std::vector<std::int64_t> sizes) {
    ArrayLayout layout = Level(RaidLevel::Span, static_cast<std::int64_t>(sizes.size()));
    layout.sizes = std::move(sizes);
    return layout;
}

constexpr auto L = ParityPlacement::Left;
constexpr auto R = ParityPlacement::Right;
constexpr auto Sym = DataOrder::Symmetric;
constexpr auto Asym = DataOrder::Asymmetric;

// Worked by hand from the rules in md(4) and md's layout rules; md's own RAID 10 examples
// (four disks, two copies) are the n2, f2 and o2 rows.
std::vector<Picture> Pictures() {
    // Left-symmetric on 5 disks, row 2: P is on disk 5 - 1 - 2 = 2, Q on disk 3, and the data
    // starts after Q on disk 4 and wraps: 6 on disk 4, then 7 and 8 on disks 0 and 1. For f2 with
    // 32 sectors, 4 blocks in 2 sections give 2 rows each; rows 2 and 3 repeat rows 0 and 1 moved
    // one disk to the right, and row 4 is past the member's end. A span fills one member before
    // the next, so its shorter members show "-" in later rows.
    return {
        {"raid0 3 disks", Level(RaidLevel::Raid0, 3), {"0 1 2", "3 4 5", "6 7 8"}},
        {"raid1 2 disks", Level(RaidLevel::Raid1, 2), {"0 0", "1 1", "2 2"}},
        {"raid1 3 disks", Level(RaidLevel::Raid1, 3), {"0 0 0", "1 1 1"}},
        {"raid10 n2 4 disks",
         Raid10(4, 2, CopyArrangement::Near),
         {"0 0 1 1", "2 2 3 3", "4 4 5 5"}},
        {"raid10 n2 3 disks",
         Raid10(3, 2, CopyArrangement::Near),
         {"0 0 1", "1 2 2", "3 3 4", "4 5 5"}},
        {"raid10 n3 3 disks", Raid10(3, 3, CopyArrangement::Near), {"0 0 0", "1 1 1"}},
        {"raid10 n2 5 disks",
         Raid10(5, 2, CopyArrangement::Near),
         {"0 0 1 1 2", "2 3 3 4 4", "5 5 6 6 7"}},
        // Members of 4 blocks: two sections of 2 rows.
        {"raid10 f2 4 disks",
         Raid10(4, 2, CopyArrangement::Far, {32}),
         {"0 1 2 3", "4 5 6 7", "3 0 1 2", "7 4 5 6", "- - - -"}},
        // Members of 7 blocks: 3 sections of 2 rows, the last row beyond them.
        {"raid10 f3 3 disks",
         Raid10(3, 3, CopyArrangement::Far, {56}),
         {"0 1 2", "3 4 5", "2 0 1", "5 3 4", "1 2 0", "4 5 3", "- - -"}},
        {"raid10 o2 4 disks",
         Raid10(4, 2, CopyArrangement::Offset),
         {"0 1 2 3", "3 0 1 2", "4 5 6 7", "7 4 5 6"}},
        {"raid10 o3 3 disks",
         Raid10(3, 3, CopyArrangement::Offset),
         {"0 1 2", "2 0 1", "1 2 0", "3 4 5"}},
        {"raid6 left-asymmetric 4",
         Raid6(4, L, Asym),
         {"Q 0 1 P", "2 3 P Q", "4 P Q 5", "P Q 6 7", "Q 8 9 P"}},
        {"raid6 right-asymmetric 4",
         Raid6(4, R, Asym),
         {"P Q 0 1", "2 P Q 3", "4 5 P Q", "Q 6 7 P"}},
        {"raid6 left-symmetric 4", Raid6(4, L, Sym), {"Q 0 1 P", "2 3 P Q", "5 P Q 4", "P Q 6 7"}},
        {"raid6 right-symmetric 4", Raid6(4, R, Sym), {"P Q 0 1", "3 P Q 2", "4 5 P Q", "Q 6 7 P"}},
        {"raid6 left-symmetric 5",
         Raid6(5, L, Sym),
         {"Q 0 1 2 P", "3 4 5 P Q", "7 8 P Q 6", "11 P Q 9 10", "P Q 12 13 14"}},
        {"raid6 left-asymmetric 5",
         Raid6(5, L, Asym),
         {"Q 0 1 2 P", "3 4 5 P Q", "6 7 P Q 8", "9 P Q 10 11", "P Q 12 13 14"}},
        {"raid6 parity-first 4",
         Raid6(4, ParityPlacement::First, std::nullopt),
         {"P Q 0 1", "P Q 2 3"}},
        {"raid6 parity-last 4",
         Raid6(4, ParityPlacement::Last, std::nullopt),
         {"0 1 P Q", "2 3 P Q"}},
        {"raid6 left-symmetric delay 2",
         Raid6(4, L, Sym, false, 2),
         {"Q 0 1 P", "Q 2 3 P", "4 5 P Q", "6 7 P Q", "9 P Q 8"}},
        {"raid6 left-asymmetric-6 5",
         Raid6(5, L, Asym, true),
         {"0 1 2 P Q", "3 4 P 5 Q", "6 P 7 8 Q", "P 9 10 11 Q", "12 13 14 P Q"}},
        {"raid6 left-symmetric-6 5",
         Raid6(5, L, Sym, true),
         {"0 1 2 P Q", "4 5 P 3 Q", "8 P 6 7 Q", "P 9 10 11 Q"}},
        {"raid6 right-symmetric-6 5",
         Raid6(5, R, Sym, true),
         {"P 0 1 2 Q", "5 P 3 4 Q", "7 8 P 6 Q", "9 10 11 P Q"}},
        {"raid6 parity-first-6 5",
         Raid6(5, ParityPlacement::First, std::nullopt, true),
         {"P 0 1 2 Q", "P 3 4 5 Q"}},
        {"span of 2, 3 and 1 blocks", Span({16, 24, 8}), {"0 2 5", "1 3 -", "- 4 -"}},
    };
}

// Only the role and the chunk reach the picture. The copy number and the index in Q are not
// printed, so the tests below check them separately.
std::string Cell(const BlockContent& content) {
    switch (content.role) {
    case BlockRole::Data:
        return std::to_string(content.chunk);
    case BlockRole::P:
        return "P";
    case BlockRole::Q:
        return "Q";
    case BlockRole::Unused:
        break;
    }
    return "-";
}

// The space goes in only once text holds something, so there is none at either end; the result has
// to equal the picture's row character for character.
std::string Row(const ArrayLayout& layout, std::int64_t row) {
    std::string text;
    for (std::int64_t d = 0; d < layout.disks; ++d) {
        text += (text.empty() ? "" : " ") + Cell(layout.ContentAt(row, d));
    }
    return text;
}

TEST(Levels, EachLevelHoldsWhatTheHandWorkedPicturesShow) {
    for (const Picture& picture : Pictures()) {
        // ContentAt is meant for layouts that pass this check, so a refused picture stops the test
        // here instead of giving a mismatch on each of its rows.
        ASSERT_EQ(LayoutProblem(picture.layout, true), std::nullopt) << picture.name;
        for (std::size_t row = 0; row < picture.rows.size(); ++row) {
            EXPECT_EQ(Row(picture.layout, static_cast<std::int64_t>(row)), picture.rows[row])
                << picture.name << ", row " << row;
        }
    }
}

// From a chunk to each of its copies, and from each copy back to the chunk; no two chunks
// share a block, and every data block of the first rows is some chunk's.
TEST(Levels, EveryChunkComesBackFromEachOfItsPlaces) {
    // The picture is taken by value because its starts are changed below.
    for (Picture picture : Pictures()) {
        picture.layout.starts.assign(static_cast<std::size_t>(picture.layout.disks), 0);
        for (std::size_t d = 0; d < picture.layout.starts.size(); ++d) {
            // Members start at 100, 107, 114 and so on. The starts differ by multiples of 7 while
            // blocks are 8 sectors, so with at most 5 disks a sector worked out from the wrong
            // member's start cannot land on a block boundary of the right one.
            picture.layout.starts[d] = 100 + 7 * static_cast<std::int64_t>(d);
        }
        const ArrayLayout& layout = picture.layout;
        const std::int64_t rows = static_cast<std::int64_t>(picture.rows.size());
        std::set<std::pair<std::int64_t, std::int64_t>> seen;
        // Declared outside the loop because its final value, the number of chunks followed, is
        // needed by the checks after it.
        std::int64_t chunk = 0;
        for (;; ++chunk) {
            const std::vector<BlockPlace> places = layout.PlacesOf(chunk);
            // Only the first copy decides when to stop. With n2 on 5 disks, chunk 7 has its first
            // copy in row 2, the last one pictured, and its second in row 3; both are still
            // checked. A span ends the loop with an empty list once its members are full.
            if (places.empty() || places.front().stripe >= rows) {
                break;
            }
            // RAID 1 holds a copy on each disk, RAID 10 as many as the layout says, and the other
            // levels hold each chunk once.
            const std::int64_t copies = layout.level == RaidLevel::Raid1    ? layout.disks
                                        : layout.level == RaidLevel::Raid10 ? layout.copies
                                                                            : 1;
            ASSERT_EQ(static_cast<std::int64_t>(places.size()), copies) << picture.name;
            for (std::size_t copy = 0; copy < places.size(); ++copy) {
                const BlockPlace& place = places[copy];
                SCOPED_TRACE(std::string(picture.name) + ", chunk " + std::to_string(chunk) +
                             ", copy " + std::to_string(copy));
                // The stripe counts blocks from the member's own start: stripe 3 of disk 2, which
                // starts at 114, is at sector 114 + 3 · 8 = 138.
                EXPECT_EQ(place.sector, layout.Start(place.disk) + place.stripe * layout.block);
                // The way back: the content is worked out from stripe and disk alone, so it agrees
                // only if both directions use the same rule.
                const BlockContent content = layout.ContentAt(place.stripe, place.disk);
                EXPECT_EQ(content.role, BlockRole::Data);
                EXPECT_EQ(content.chunk, chunk);
                // Places are listed in order of copy number, so the index in the list must be the
                // copy that ContentAt reports.
                EXPECT_EQ(content.copy, static_cast<std::int64_t>(copy));
                // A stripe and a disk together name one block. The insert fails if an earlier
                // chunk, or another copy of this one, has already claimed it.
                EXPECT_TRUE(seen.insert({place.stripe, place.disk}).second) << "shared block";
            }
            // PlaceOf gives a single place, so it is compared only at the levels with parity,
            // where a chunk has just one.
            if (layout.level == RaidLevel::Raid5 || layout.level == RaidLevel::Raid6) {
                EXPECT_EQ(layout.PlaceOf(chunk).sector, places.front().sector);
            }
        }
        // If PlacesOf gave nothing for chunk 0, the loop would end at once and the checks after it
        // would have nothing to compare, so the test would pass without testing.
        EXPECT_GT(chunk, 0) << picture.name;
        for (std::int64_t row = 0; row < rows; ++row) {
            for (std::int64_t d = 0; d < layout.disks; ++d) {
                const BlockContent content = layout.ContentAt(row, d);
                // Blocks of chunks the loop above did not reach are passed over, since their
                // places were never put into seen.
                if (content.role == BlockRole::Data && content.chunk < chunk) {
                    EXPECT_TRUE(seen.contains({row, d}))
                        << picture.name << ": row " << row << " disk " << d << " holds "
                        << content.chunk << ", which no chunk's places name";
                }
            }
        }
    }
}

// The index sets a data block's coefficient in Q, and it follows disk order from Q onwards, not
// chunk order. Left-symmetric on 5 disks holds "11 P Q 9 10" in stripe 3: counting from disk 3
// gives 9 index 0, 10 index 1 and, after wrapping to disk 0, 11 index 2. P is skipped without
// using up an index.
TEST(Levels, Raid6CountsQsDataFromTheDiskAfterQ) {
    // Each stripe's data blocks as "chunk:index in Q", in disk order.
    const struct {
        const char* name;
        ArrayLayout layout;
        std::int64_t stripe;
        std::string indices;
    } rows[] = {
        // P on 1, Q on 2: the data disks from disk 3 on are 3 then 0.
        {"left-asymmetric 4, stripe 2", Raid6(4, L, Asym), 2, "4:1 5:0"},
        {"left-symmetric 4, stripe 2", Raid6(4, L, Sym), 2, "5:1 4:0"},
        {"left-symmetric 5, stripe 3", Raid6(5, L, Sym), 3, "11:2 9:0 10:1"},
        // Q on the last disk: counted from disk 0.
        {"left-symmetric-6 5, stripe 1", Raid6(5, L, Sym, true), 1, "4:0 5:1 3:2"},
        {"parity-first-6 5", Raid6(5, ParityPlacement::First, std::nullopt, true), 0,
         "0:0 1:1 2:2"},
        {"parity-last 4", Raid6(4, ParityPlacement::Last, std::nullopt), 0, "0:0 1:1"},
    };
    for (const auto& row : rows) {
        std::string indices;
        for (std::int64_t d = 0; d < row.layout.disks; ++d) {
            const BlockContent content = row.layout.ContentAt(row.stripe, d);
            if (content.role == BlockRole::Data) {
                indices += (indices.empty() ? "" : " ") + std::to_string(content.chunk) + ":" +
                           std::to_string(content.qIndex);
                // QIndexOf and ContentAt both report the index, and they must not drift apart.
                EXPECT_EQ(row.layout.QIndexOf(row.stripe, d), content.qIndex) << row.name;
            }
        }
        EXPECT_EQ(indices, row.indices) << row.name;
    }
}

TEST(Levels, RefusesWhatNoArrayOfTheLevelCanBe) {
    ArrayLayout delayed = Level(RaidLevel::Raid0, 3);
    delayed.delay = 16;
    ArrayLayout qOnRaid5 = Level(RaidLevel::Raid5, 4);
    qOnRaid5.qOnLastDisk = true;
    // With a data order given, its absence cannot be the reason for the refusal, which leaves the
    // Q flag.
    qOnRaid5.data = Sym;
    ArrayLayout spanUnsized = Span({16, 24});
    // Span set the disk count to 2 from the full list, so dropping a size leaves two disks with
    // one size between them.
    spanUnsized.sizes.pop_back();
    // Each row is meant to break one rule and pass those checked before it. The last one uses
    // sizes of 2^53 + 8 sectors: whole blocks, and each small enough for a disk, but together 2^54
    // + 16 = 18014398509482000, too much for a volume.
    const struct {
        const char* name;
        ArrayLayout layout;
        std::string problem;
    } rows[] = {
        {"raid0 of 1", Level(RaidLevel::Raid0, 1), "RAID 0 needs at least 2 disks, found 1"},
        {"raid1 of 1", Level(RaidLevel::Raid1, 1), "RAID 1 needs at least 2 disks, found 1"},
        {"raid10 of 1", Raid10(1, 2, CopyArrangement::Near),
         "RAID 10 needs at least 2 disks, found 1"},
        {"raid10 one copy", Raid10(4, 1, CopyArrangement::Near),
         "RAID 10 keeps 2 to 4 copies on 4 disks, found 1"},
        {"raid10 more copies than disks", Raid10(3, 4, CopyArrangement::Offset),
         "RAID 10 keeps 2 to 3 copies on 3 disks, found 4"},
        {"raid10 far without sizes", Raid10(4, 2, CopyArrangement::Far),
         "far copies need the members' size: each member is cut into one section per copy"},
        {"raid10 far too small", Raid10(4, 3, CopyArrangement::Far, {16}),
         "far copies need at least one block per section: the members are too small for 3 "
         "sections of blocks of 8 sectors"},
        {"raid6 of 3", Raid6(3, L, Sym), "RAID 6 needs at least 4 disks, found 3"},
        {"raid5 of 2", Level(RaidLevel::Raid5, 2),
         "an array with parity needs at least 3 disks, found 2"},
        {"parity-last-6", Raid6(5, ParityPlacement::Last, std::nullopt, true),
         "parity-last has no \"-6\" form: its Q is already on the last disk"},
        {"q on raid5", qOnRaid5, "only RAID 6 keeps Q on the last disk"},
        {"raid6 without data order", Raid6(4, L, std::nullopt),
         "the data order (--data symmetric or asymmetric) is needed to place the data blocks"},
        {"delayed raid0", delayed,
         "a parity delay applies to RAID 5 and 6 only, and RAID 0 has no parity"},
        {"span of 0", Span({}), "a span needs at least 1 disk, found 0"},
        {"span without a size each", spanUnsized,
         "a span needs each member's size in sectors: 1 sizes for 2 disks"},
        {"span of a part block", Span({16, 20}),
         "a span's member holds whole blocks: disk 1 has 20 sectors, blocks are 8"},
        {"span of an empty member", Span({16, 0}),
         "a span's member holds whole blocks: disk 1 has 0 sectors, blocks are 8"},
        {"sizes beyond any disk", Span({16, std::int64_t{1} << 60}),
         "a member's size of 1152921504606846976 sectors is beyond any disk"},
        {"sizes beyond any volume",
         Span({(std::int64_t{1} << 53) + 8, (std::int64_t{1} << 53) + 8}),
         "the members' sizes add up to 18014398509482000 sectors, beyond any volume"},
    };
    for (const auto& row : rows) {
        // The whole message is compared, numbers included, so rewording one means changing it here
        // too. An accepted layout gives nullopt, which equals none of the expected texts.
        EXPECT_EQ(LayoutProblem(row.layout, true), std::optional<std::string>(row.problem))
            << row.name;
    }
}

TEST(Levels, PlacesBeyondSixtyFourBitsAreNone) {
    // The largest chunk number there is, 2^63 - 1. Row, stripe and sector arithmetic has to notice
    // that it would overflow and answer with no place, since signed overflow is undefined
    // behaviour.
    constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
    EXPECT_TRUE(Raid10(4, 3, CopyArrangement::Near).PlacesOf(kLast).empty());
    // The row, about 2^63 / 4 · 3, still fits in 64 bits here; multiplied by 8 sectors per block
    // it does not.
    EXPECT_TRUE(Raid10(4, 3, CopyArrangement::Offset).PlacesOf(kLast).empty());
    EXPECT_TRUE(Level(RaidLevel::Raid1, 2).PlacesOf(kLast).empty()); // row · block overflows
    EXPECT_TRUE(Level(RaidLevel::Raid0, 2).PlacesOf(-1).empty());
    // The members hold 2 + 3 blocks, so the chunks are 0 to 4 and 5 is the first one without a
    // place.
    EXPECT_TRUE(Span({16, 24}).PlacesOf(5).empty()); // past the last member
    // Row 2^62 - 1 of four disks would begin with chunk 2^64 - 4, which does not fit.
    EXPECT_EQ(Level(RaidLevel::Raid0, 4).ContentAt(kLast / 2, 0).role, BlockRole::Unused);
    // Row 2^62 is a multiple of 4, so it is laid out like row 0, "Q 0 1 P", and disk 1 would hold
    // data. Its chunk would be 2^62 · 2 = 2^63, one more than the largest number.
    EXPECT_EQ(Raid6(4, L, Sym).ContentAt(kLast / 2 + 1, 1).role, BlockRole::Unused);
    // Disks count from 0, so disk 4 of four is the first one outside the array.
    EXPECT_EQ(Level(RaidLevel::Raid0, 4).ContentAt(0, 4).role, BlockRole::Unused);
    EXPECT_EQ(Level(RaidLevel::Raid0, 4).ContentAt(-1, 0).role, BlockRole::Unused);
}

TEST(LevelNames, ReadAndWriteEachOtherWithMdsNumbers) {
    const struct {
        const char* name;
        const char* shortName;
        RaidLevel level;
        std::int32_t md;
    } levels[] = {
        {"raid0", "0", RaidLevel::Raid0, 0},     {"raid1", "1", RaidLevel::Raid1, 1},
        {"raid10", "10", RaidLevel::Raid10, 10}, {"raid5", "5", RaidLevel::Raid5, 5},
        {"raid6", "6", RaidLevel::Raid6, 6},     {"linear", nullptr, RaidLevel::Span, -1},
    };
    for (const auto& row : levels) {
        // The lookup returns a pointer to a table entry, or null for an unknown word, hence the
        // ASSERT before it is used.
        const LevelName* byName = FindLevelName(row.name);
        ASSERT_NE(byName, nullptr) << row.name;
        EXPECT_EQ(byName->level, row.level) << row.name;
        EXPECT_STREQ(NameOfLevel(row.level), row.name);
        ASSERT_NE(MdLevel(row.md), nullptr) << row.md;
        EXPECT_STREQ(MdLevel(row.md)->name, row.name);
        // The linear level has no short form, and a null pointer must not be passed on as a name.
        if (row.shortName != nullptr) {
            // Pointers are compared, so both spellings must lead to the same entry and not merely
            // to equal ones.
            EXPECT_EQ(FindLevelName(row.shortName), byName) << row.shortName;
        }
    }
    // Kept out of the table above because it does not read back: number 4 leads to the RAID 5
    // level, whose own number is 5.
    ASSERT_NE(MdLevel(4), nullptr);
    EXPECT_EQ(MdLevel(4)->level, RaidLevel::Raid5); // RAID 4: parity fixed on one disk
    EXPECT_EQ(MdLevel(-4), nullptr);                // multipath
    EXPECT_EQ(FindLevelName("raid7"), nullptr);
    EXPECT_EQ(FindLevelName(""), nullptr);
}

// The "-6" forms are numbered 16 above the plain layout with the same parity and data order:
// left-symmetric is 2, left-symmetric-6 is 18. Parity-last, 5, has no such form, so the numbers
// end at 20.
TEST(LevelNames, Raid6LayoutsReadAndWriteEachOther) {
    const struct {
        const char* name;
        ParityPlacement parity;
        std::optional<DataOrder> data;
        bool qLast;
        std::uint32_t md;
    } rows[] = {
        {"left-asymmetric", L, Asym, false, 0},
        {"right-asymmetric", R, Asym, false, 1},
        {"left-symmetric", L, Sym, false, 2},
        {"right-symmetric", R, Sym, false, 3},
        {"parity-first", ParityPlacement::First, std::nullopt, false, 4},
        {"parity-last", ParityPlacement::Last, std::nullopt, false, 5},
        {"left-asymmetric-6", L, Asym, true, 16},
        {"right-asymmetric-6", R, Asym, true, 17},
        {"left-symmetric-6", L, Sym, true, 18},
        {"right-symmetric-6", R, Sym, true, 19},
        {"parity-first-6", ParityPlacement::First, std::nullopt, true, 20},
    };
    for (const auto& row : rows) {
        const Raid6LayoutName* name = FindRaid6LayoutName(row.name);
        ASSERT_NE(name, nullptr) << row.name;
        EXPECT_EQ(name->parity, row.parity) << row.name;
        EXPECT_EQ(name->data, row.data) << row.name;
        EXPECT_EQ(name->qOnLastDisk, row.qLast) << row.name;
        // The name and the number must find the same table entry, so pointers are compared here as
        // well.
        EXPECT_EQ(MdRaid6Layout(row.md), name) << row.md;
        EXPECT_EQ(NameOfRaid6Layout(Raid6(5, row.parity, row.data, row.qLast)), row.name);
    }
    EXPECT_EQ(FindRaid6LayoutName("ls"), FindRaid6LayoutName("left-symmetric"));
    EXPECT_EQ(FindRaid6LayoutName("parity-last-6"), nullptr);
    EXPECT_EQ(MdRaid6Layout(21), nullptr);
    // Without a data order there is no full name to find; the text is then made from the parity
    // side and the "-6" suffix alone.
    EXPECT_EQ(NameOfRaid6Layout(Raid6(5, L, std::nullopt, true)), "left-6");
}

// The low byte of md's number counts near copies, the next byte far copies, and bit 16 turns far
// copies into offset ones. The count not in use is 1, not 0: n2 is 0x102, f2 is 0x201 and o2 is
// 0x10201. A byte holds at most 255, so n255 is the largest near form.
TEST(LevelNames, Raid10CopiesReadAndWriteEachOtherWithMdsNumbers) {
    const struct {
        const char* name;
        Raid10Copies copies;
        std::uint32_t md;
    } rows[] = {
        {"n2", {2, CopyArrangement::Near}, 0x102},
        {"n3", {3, CopyArrangement::Near}, 0x103},
        {"f2", {2, CopyArrangement::Far}, 0x201},
        {"f3", {3, CopyArrangement::Far}, 0x301},
        {"o2", {2, CopyArrangement::Offset}, 0x10201},
        {"o3", {3, CopyArrangement::Offset}, 0x10301},
        {"n255", {255, CopyArrangement::Near}, 0x1FF},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ReadRaid10Name(row.name), row.copies) << row.name;
        EXPECT_EQ(Raid10Name(row.copies), row.name);
        EXPECT_EQ(MdRaid10Number(row.copies), row.md) << row.name;
        EXPECT_EQ(Raid10OfMdNumber(row.md), row.copies) << row.name;
    }
    // A name is one of the letters n, f or o and then a count from 2 to 255, with no leading zero
    // and nothing after it. n256 fails because the count has one byte in md's number.
    for (const char* refused : {"n1", "n0", "n02", "x2", "n", "n256", "f", "o2x", "2"}) {
        EXPECT_EQ(ReadRaid10Name(refused), std::nullopt) << refused;
    }
    // Near and far copies together, one copy, and bits md has not given this meaning.
    for (const std::uint32_t refused : {0x202U, 0x101U, 0x10102U, 0x20201U, 0x0U}) {
        // 0x202 has two near and two far copies, 0x101 one of each, 0x10102 sets the offset bit
        // with a far count of 1, 0x20201 sets bit 17, and 0 has no copies.
        EXPECT_EQ(Raid10OfMdNumber(refused), std::nullopt) << refused;
    }
}

} // namespace
