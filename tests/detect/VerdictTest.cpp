// The verdict's rules through Detect: one layout that holds and every other failing is unique,
// more than one that holds is ambiguous, and members that hold no filesystem, or no layout
// that holds, give none, each with the reason as data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "calc/LayoutNames.h"
#include "engine/detect/Detector.h"
#include "engine/detect/Verdict.h"
#include "tests/detect/DetectMembers.h"
#include "tests/evidence/TestImages.h"

namespace {

constexpr std::uint64_t kWholeMembers = std::uint64_t{1} << 30;

struct Striping {
    ImageKind kind;
    table::Name name;
    std::int64_t disks;
    std::int64_t block;
    std::int64_t delay;
    std::int64_t start;
};

table::Array StripeImage(const Striping& s) {
    return table::Stripe(s.name, s.disks, s.block, s.delay,
                         std::vector<std::int64_t>(static_cast<std::size_t>(s.disks), s.start),
                         VolumeBytes(ImageBytes(s.kind)), 7);
}

/// True when `c` is the layout the array was striped by, with every member given on its own
/// disk and the one left out as the missing disk.
::testing::AssertionResult IsTheTrueLayout(const DetectedCandidate& c, const table::Array& a,
                                           const std::vector<std::size_t>& given) {
    const ArrayLayout truth = LayoutOf(a);
    const ArrayLayout& found = c.candidate.layout;
    if (found.block != truth.block || found.parity != truth.parity || found.data != truth.data ||
        found.delay != truth.delay || found.starts.front() != truth.starts.front()) {
        return ::testing::AssertionFailure()
               << "found " << NameOfLayout(found) << ", blocks of " << found.block << ", delay "
               << found.delay << ", start " << found.starts.front() << "; striped "
               << table::NameText(a.name) << ", blocks of " << a.block << ", delay " << a.delay
               << ", start " << a.starts.front();
    }
    for (std::size_t d = 0; d < static_cast<std::size_t>(a.disks); ++d) {
        const bool isGiven = std::find(given.begin(), given.end(), d) != given.end();
        const std::optional<std::string> expected =
            isGiven ? std::optional<std::string>("disk" + std::to_string(d)) : std::nullopt;
        if (c.disks[d] != expected) {
            return ::testing::AssertionFailure()
                   << "disk " << d << " holds " << c.disks[d].value_or("the missing member")
                   << ", not " << expected.value_or("the missing member");
        }
    }
    return ::testing::AssertionSuccess();
}

/// The table's name of a layout the detector found.
table::Name TableName(const ArrayLayout& layout) {
    switch (layout.parity) {
    case ParityPlacement::Left:
        return layout.data == DataOrder::Symmetric ? table::Name::LeftSymmetric
                                                   : table::Name::LeftAsymmetric;
    case ParityPlacement::Right:
        return layout.data == DataOrder::Symmetric ? table::Name::RightSymmetric
                                                   : table::Name::RightAsymmetric;
    case ParityPlacement::First:
        return table::Name::ParityFirst;
    default:
        return table::Name::ParityLast;
    }
}

/// The member (by name; none: the missing one) and its sector that hold volume sector `s`
/// under `c`, as the table places it.
std::pair<std::optional<std::string>, std::int64_t> TablePlace(const DetectedCandidate& c,
                                                               std::int64_t s) {
    const ArrayLayout& l = c.candidate.layout;
    const std::int64_t v = s / l.block;
    const std::int64_t stripe = v / (l.disks - 1);
    const std::int64_t parity = table::ParityDisk(TableName(l), l.disks, l.delay, stripe);
    const std::int64_t disk = table::DataDisk(TableName(l), l.disks, parity, v % (l.disks - 1));
    return {c.disks[static_cast<std::size_t>(disk)],
            l.starts.front() + stripe * l.block + s % l.block};
}

/// The first of the first `sectors` of the volume that `a` and `b` put in different places.
std::optional<std::int64_t> FirstSectorApart(const DetectedCandidate& a, const DetectedCandidate& b,
                                             std::int64_t sectors) {
    for (std::int64_t s = 0; s < sectors; ++s) {
        if (TablePlace(a, s) != TablePlace(b, s)) {
            return s;
        }
    }
    return std::nullopt;
}

struct UniqueCase {
    const char* row;
    Striping striping;
    std::vector<std::size_t> given; ///< disks given, in this order; one left out is missing
    DecidedBy decidedBy;
};

void PrintTo(const UniqueCase& c, std::ostream* out) {
    *out << c.row;
}

class UniqueLayouts : public ::testing::TestWithParam<UniqueCase> {};

TEST_P(UniqueLayouts, OneLayoutHoldsAndItIsTheTrueOne) {
    const UniqueCase& c = GetParam();
    const table::Array a = StripeImage(c.striping);
    const ArrayMembers members(a, c.given, kWholeMembers);
    const DetectResult r = Detect(members.Request());
    ASSERT_EQ(r.verdict, DetectVerdict::Unique) << r.decides.text;
    EXPECT_EQ(r.decidedBy, c.decidedBy);
    EXPECT_FALSE(r.noneReason.has_value());
    ASSERT_EQ(r.shown.size(), 1u);
    EXPECT_TRUE(IsTheTrueLayout(r.shown.front(), a, c.given));
    EXPECT_EQ(r.shown.front().proof.result, ProofResult::Proved);
    EXPECT_TRUE(r.shown.front().proof.witnessed);
    EXPECT_EQ(r.complete, c.given.size() == static_cast<std::size_t>(c.striping.disks));
    EXPECT_TRUE(r.decides.text.empty()) << r.decides.text;
}

INSTANTIATE_TEST_SUITE_P(
    Detector, UniqueLayouts,
    ::testing::Values(
        UniqueCase{"ext4_left_symmetric_4",
                   {ImageKind::Ext4Blocks4K, table::Name::LeftSymmetric, 4, 16, 1, 0},
                   {2, 0, 3, 1},
                   DecidedBy::Structure},
        UniqueCase{"ext4_left_symmetric_4_one_missing",
                   {ImageKind::Ext4Blocks4K, table::Name::LeftSymmetric, 4, 16, 1, 0},
                   {1, 3, 0},
                   DecidedBy::Structure},
        UniqueCase{"ext4_right_asymmetric_3_from_sector_2048",
                   {ImageKind::Ext4Blocks4K, table::Name::RightAsymmetric, 3, 128, 1, 2048},
                   {1, 2, 0},
                   DecidedBy::Structure},
        UniqueCase{"ext4_1k_left_asymmetric_delay_16",
                   {ImageKind::Ext4Blocks1K, table::Name::LeftAsymmetric, 4, 8, 16, 0},
                   {3, 2, 1, 0},
                   DecidedBy::FileTails},
        UniqueCase{"ntfs_right_symmetric_3_one_missing",
                   {ImageKind::Ntfs, table::Name::RightSymmetric, 3, 16, 1, 64},
                   {2, 1},
                   DecidedBy::Structure},
        UniqueCase{"fat32_left_symmetric_4",
                   {ImageKind::Fat32, table::Name::LeftSymmetric, 4, 16, 1, 0},
                   {0, 3, 1, 2},
                   DecidedBy::FileTails},
        UniqueCase{"btrfs_left_symmetric_4",
                   {ImageKind::BtrfsBuilt, table::Name::LeftSymmetric, 4, 128, 1, 0},
                   {3, 1, 0, 2},
                   DecidedBy::Structure},
        UniqueCase{"btrfs_right_asymmetric_3_one_missing",
                   {ImageKind::BtrfsBuilt, table::Name::RightAsymmetric, 3, 128, 1, 0},
                   {2, 0},
                   DecidedBy::Structure}),
    [](const ::testing::TestParamInfo<UniqueCase>& row) { return row.param.row; });

TEST(Detector, SeveralLayoutsThatHoldAreAmbiguousEachAVolumeOfItsOwnWithWhatDecides) {
    // FAT32 on parity-last with large blocks: the structures and the files read fit several
    // rotations and delays, which differ only where nothing could be checked.
    const Striping striping{ImageKind::Fat32, table::Name::ParityLast, 3, 64, 1, 0};
    const table::Array a = StripeImage(striping);
    const std::vector<std::size_t> given = {1, 0, 2};
    const DetectResult r = Detect(ArrayMembers(a, given, kWholeMembers).Request());
    ASSERT_EQ(r.verdict, DetectVerdict::Ambiguous);
    EXPECT_FALSE(r.decidedBy.has_value());
    ASSERT_GE(r.shown.size(), 2u);
    EXPECT_TRUE(std::any_of(r.shown.begin(), r.shown.end(), [&](const DetectedCandidate& c) {
        return IsTheTrueLayout(c, a, given);
    })) << "the true layout is not among those that remain";
    for (const DetectedCandidate& c : r.shown) {
        EXPECT_EQ(c.proof.result, ProofResult::Proved) << NameOfLayout(c.candidate.layout);
    }
    // One answer per volume: any two that remain put some sector of the volume in different
    // places, as the table places it.
    for (std::size_t i = 0; i < r.shown.size(); ++i) {
        for (std::size_t k = i + 1; k < r.shown.size(); ++k) {
            EXPECT_TRUE(FirstSectorApart(r.shown[i], r.shown[k], a.stripes * a.block))
                << i + 1 << ". and " << k + 1 << ". are one volume";
        }
    }
    // What decides: the first volume byte that the first two place apart, as the table places
    // them, named in the sentence too.
    const DetectedCandidate& one = r.shown[0];
    const DetectedCandidate& two = r.shown[1];
    ASSERT_EQ(one.candidate.layout.block, two.candidate.layout.block);
    const std::optional<std::int64_t> apart = FirstSectorApart(one, two, a.stripes * a.block);
    ASSERT_TRUE(apart.has_value());
    ASSERT_TRUE(r.decides.firstDifferingByte.has_value());
    EXPECT_EQ(*r.decides.firstDifferingByte, static_cast<std::uint64_t>(*apart) * 512);
    EXPECT_NE(r.decides.text.find("volume byte " + std::to_string(*r.decides.firstDifferingByte)),
              std::string::npos)
        << r.decides.text;
}

TEST(Detector, MembersWithoutAFilesystemGiveNoneForThatReason) {
    const table::Array a = table::Stripe(table::Name::LeftAsymmetric, 3, 8, 1, {0, 0, 0},
                                         table::MakeVolume(512, 8, 11), 3);
    const DetectResult r = Detect(ArrayMembers(a, {0, 1, 2}, kWholeMembers).Request());
    EXPECT_EQ(r.verdict, DetectVerdict::None);
    EXPECT_EQ(r.noneReason, NoneReason::NoFilesystemEvidence);
    EXPECT_TRUE(r.shown.empty());
    EXPECT_TRUE(std::none_of(r.evidence.begin(), r.evidence.end(), [](const auto& kind) {
        return kind.first.starts_with("ext4") || kind.first.starts_with("NTFS") ||
               kind.first.starts_with("FAT32");
    }));
    // Parity still shows the members belong together: the verdict is about the filesystem.
    EXPECT_TRUE(r.belongTogether);
}

TEST(Detector, MembersOfDifferentArraysGiveNoneThoughEachHoldsAFilesystem) {
    const table::Array ext4 =
        StripeImage({ImageKind::Ext4Blocks4K, table::Name::LeftSymmetric, 3, 16, 1, 0});
    const table::Array ntfs =
        StripeImage({ImageKind::Ntfs, table::Name::RightAsymmetric, 3, 32, 1, 0});
    table::Array mixed = ext4;
    mixed.members[2] = ntfs.members[2];
    const DetectResult r = Detect(ArrayMembers(mixed, {0, 1, 2}, kWholeMembers).Request());
    EXPECT_EQ(r.verdict, DetectVerdict::None);
    ASSERT_TRUE(r.noneReason.has_value());
    EXPECT_NE(*r.noneReason, NoneReason::NoFilesystemEvidence);
    EXPECT_FALSE(r.belongTogether);
    EXPECT_GT(r.candidatesFailed, 0);
}

} // namespace

namespace {

detector::Checked Candidate(std::int64_t block, std::vector<std::optional<std::string>> disks) {
    detector::Checked c;
    c.candidate.layout.disks = static_cast<std::int64_t>(disks.size());
    c.candidate.layout.block = block;
    c.candidate.layout.parity = ParityPlacement::Left;
    c.candidate.layout.data = DataOrder::Symmetric;
    c.disks = std::move(disks);
    return c;
}

} // namespace

// What decides between two that hold is the first volume byte they put in different places,
// counted in pieces both blocks divide: with blocks of 8 and 16 sectors the two agree on the
// volume's first 8 sectors only (the second block of the one lies on another disk, the other's
// first block goes on), though block 1 of each lies at the same member sector of disk 1.
TEST(WhatDecides, TheFirstVolumeByteTheTwoPlaceApart) {
    const std::vector<std::optional<std::string>> abc = {"a", "b", "c"};
    const std::vector<std::optional<std::string>> bac = {"b", "a", "c"};
    const struct {
        const char* what;
        detector::Checked first, second;
        std::optional<std::uint64_t> byte;
    } cases[] = {
        {"blocks of 8 and 16 sectors", Candidate(8, abc), Candidate(16, abc), 8 * 512},
        {"blocks of 16 and 8 sectors", Candidate(16, abc), Candidate(8, abc), 8 * 512},
        {"the first two members exchanged", Candidate(8, abc), Candidate(8, bac), 0},
        {"one volume", Candidate(8, abc), Candidate(8, abc), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detector::FirstDifferingByte({c.first, c.second}, std::uint64_t{1} << 20), c.byte)
            << c.what;
    }
    EXPECT_EQ(detector::FirstDifferingByte({Candidate(8, abc)}, std::uint64_t{1} << 20),
              std::nullopt);
}
