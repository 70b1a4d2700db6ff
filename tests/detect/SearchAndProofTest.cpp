// What the result says it rests on, through Detect: the structures found, parity's agreement,
// the proof of the layout, each member's facts, and a short member's shortfall.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/detect/Detector.h"
#include "tests/detect/DetectMembers.h"
#include "tests/evidence/TestImages.h"

namespace {

table::Array Ext4Array(std::int64_t start) {
    return table::Stripe(table::Name::LeftSymmetric, 4, 16, 1, {start, start, start, start},
                         VolumeBytes(ImageBytes(ImageKind::Ext4Blocks4K)), 5);
}

TEST(DetectorSearch, TheResultSaysWhatTheLayoutRestsOn) {
    const table::Array a = Ext4Array(96);
    const ArrayMembers members(a, {3, 1, 0, 2}, std::uint64_t{1} << 30);
    const DetectResult r = Detect(members.Request());
    ASSERT_EQ(r.verdict, DetectVerdict::Unique) << r.decides.text;

    // The structures found, per kind.
    EXPECT_GT(r.evidence.count("ext4 superblock") ? r.evidence.at("ext4 superblock") : 0, 1);
    EXPECT_GT(r.evidence.count("ext4 group descriptors") ? r.evidence.at("ext4 group descriptors")
                                                         : 0,
              0);
    // Parity: agreement begins where the striped area does, and holds over it.
    ASSERT_TRUE(r.agreement.start.has_value());
    EXPECT_LE(r.agreement.start->low, 96);
    EXPECT_GE(r.agreement.start->high, 96);
    EXPECT_EQ(r.agreement.disagree, 0);
    EXPECT_TRUE(r.belongTogether);
    EXPECT_EQ(r.stripedAreaEnd, 96 + a.stripes * a.block);
    // The proof: the filesystem the volume holds, its structures read on every disk.
    const ProofSummary& proof = r.shown.front().proof;
    EXPECT_EQ(proof.filesystem, "ext4");
    EXPECT_GT(proof.checked, 0);
    EXPECT_EQ(proof.failed, 0);
    EXPECT_EQ(proof.unwitnessed, 0);
    EXPECT_TRUE(proof.firstFailure.empty());
    // Every other candidate read failed.
    EXPECT_GE(r.candidatesChecked, 1u);
    EXPECT_EQ(r.candidatesFailed, static_cast<std::int64_t>(r.candidatesChecked) - 1);
    // Each member's facts, counted where it was read.
    ASSERT_EQ(r.members.size(), 4u);
    std::uint64_t most = 0;
    for (const MemberFacts& f : r.members) {
        EXPECT_EQ(f.size, a.members[0].size());
        EXPECT_EQ(f.examined, f.size);
        EXPECT_GE(f.read, f.size); // parity judged over all of it, at least
        EXPECT_EQ(f.shortBy, 0u);
        EXPECT_FALSE(f.zerosOnly);
        most = std::max(most, f.read);
    }
    EXPECT_EQ(r.mostRead, most);
    EXPECT_EQ(r.longest, a.members[0].size());
}

TEST(DetectorSearch, NothingPastTheLimitIsReadAndTheFactsSaySo) {
    const table::Array a = Ext4Array(0);
    const std::uint64_t limit = std::uint64_t{2} << 20;
    const ArrayMembers members(a, {0, 1, 2, 3}, limit);
    const DetectResult r = Detect(members.Request());
    ASSERT_NE(r.verdict, DetectVerdict::Cancelled);
    EXPECT_LE(members.Furthest(), limit);
    for (const MemberFacts& f : r.members) {
        EXPECT_EQ(f.examined, limit);
        EXPECT_EQ(f.size, a.members[0].size());
    }
    EXPECT_EQ(r.agreement.bytes, limit);
}

TEST(DetectorSearch, AShortMemberIsNamedAndWhatParityCannotRebuildIsCounted) {
    table::Array a = Ext4Array(0);
    // disk2 ends 64 stripes early: parity rebuilds what it lacks, as long as it alone lacks it.
    const std::size_t cut = static_cast<std::size_t>(64 * a.block * 512);
    a.members[2].resize(a.members[2].size() - cut);
    const DetectResult r = Detect(ArrayMembers(a, {0, 1, 2, 3}, std::uint64_t{1} << 30).Request());
    ASSERT_FALSE(r.shown.empty()) << r.decides.text;
    EXPECT_EQ(r.members[2].shortBy, cut);
    const Shortfall& shortfall = r.shown.front().shortfall;
    EXPECT_EQ(shortfall.rebuilt, std::vector<std::string>{"disk2"});
    EXPECT_EQ(shortfall.lostBytes, 0u);

    // With one member missing too, the stripes the short one lacks have two absent: lost.
    const DetectResult missing =
        Detect(ArrayMembers(a, {0, 1, 2}, std::uint64_t{1} << 30).Request());
    ASSERT_FALSE(missing.shown.empty()) << missing.decides.text;
    const Shortfall& lost = missing.shown.front().shortfall;
    EXPECT_TRUE(lost.rebuilt.empty());
    EXPECT_EQ(lost.lostBytes, static_cast<std::uint64_t>(64 * 3 * a.block * 512));
    EXPECT_EQ(lost.lostFromStripe, a.stripes - 64);
    EXPECT_EQ(lost.absent, (std::vector<std::string>{"the missing member", "disk2"}));
}

TEST(DetectorSearch, ARequestThatIsNoArraysMembersIsRefusedBeforeAnythingIsRead) {
    const table::Array a = Ext4Array(0);
    const ArrayMembers members(a, {0, 1, 2, 3}, std::uint64_t{1} << 20);
    struct Row {
        const char* what;
        void (*spoil)(DetectRequest&);
    };
    const Row rows[] = {
        {"a name short", [](DetectRequest& r) { r.names.pop_back(); }},
        {"two disks more than members", [](DetectRequest& r) { r.disks += 2; }},
        {"fewer disks than members", [](DetectRequest& r) { r.disks -= 1; }},
        {"no member", [](DetectRequest& r) { r.members[1] = nullptr; }},
    };
    for (const Row& row : rows) {
        DetectRequest request = members.Request();
        row.spoil(request);
        EXPECT_THROW(Detect(request), std::invalid_argument) << row.what;
    }
    EXPECT_EQ(members.BytesRead(), 0u);
}

} // namespace
