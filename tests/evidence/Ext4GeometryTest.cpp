// Where ext4's superblock copies lie, on superblocks written here for geometries too large for
// a test image: past 65,536 groups a copy names its group modulo 65,536, and only the groups
// that hold copies can be meant (below 3 million groups, no two of them share a residue).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/search/Evidence.h"

namespace {

void Put(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// 1 KiB blocks, 8 blocks and 8 inodes per group, sparse_super, without metadata_csum.
std::vector<std::uint8_t> Superblock(std::uint64_t groups, std::uint16_t named) {
    std::vector<std::uint8_t> sb(1024);
    Put(sb, 0x00, groups * 8, 4);     // inodes
    Put(sb, 0x04, 1 + groups * 8, 4); // blocks
    Put(sb, 0x14, 1, 4);              // first data block
    Put(sb, 0x20, 8, 4);              // blocks per group
    Put(sb, 0x28, 8, 4);              // inodes per group
    Put(sb, 0x38, 0xEF53, 2);
    Put(sb, 0x4C, 1, 4);   // revision
    Put(sb, 0x58, 128, 2); // inode size
    Put(sb, 0x5A, named, 2);
    Put(sb, 0x64, 1, 4); // sparse_super
    return sb;
}

std::uint64_t CopyOffset(std::uint64_t group) {
    return (1 + group * 8) * 1024;
}

struct GroupCase {
    const char* name;
    std::uint64_t groups;
    std::uint16_t named;
    std::vector<std::uint64_t> meant; ///< the groups it can be; none: refused
};

const GroupCase kCases[] = {
    {"small_named_group_3", 100, 3, {3}},
    {"small_named_group_2_has_no_copy", 100, 2, {}},
    {"large_named_group_1", 200000, 1, {1}},
    {"large_5_to_the_7th", 200000, 78125 % 65536, {78125}},
    {"large_3_to_the_11th", 200000, 177147 % 65536, {177147}},
    {"large_7_to_the_6th", 200000, 117649 % 65536, {117649}},
    {"large_named_group_81", 200000, 81, {81}},
};

class Ext4GeometryTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(Ext4GeometryTest, CopyPlacedByTheGroupsThatHoldCopies) {
    const GroupCase& test = GetParam();
    const auto items = ScanForEvidence(Superblock(test.groups, test.named), 0, nullptr);
    if (test.meant.empty()) {
        EXPECT_TRUE(items.empty());
        return;
    }
    ASSERT_EQ(items.size(), 1u);
    std::vector<std::uint64_t> offsets;
    for (const std::uint64_t group : test.meant) {
        offsets.push_back(CopyOffset(group));
    }
    EXPECT_EQ(items[0].volumeOffsets, offsets);
    EXPECT_EQ(items[0].number, test.meant.size() == 1 ? test.meant[0] : test.named);
    EXPECT_EQ(items[0].strength, EvidenceStrength::Signature);
}

INSTANTIATE_TEST_SUITE_P(Groups, Ext4GeometryTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Ext4GeometryTest, SparseSuperGroupsInOrder) {
    Ext4Superblock sb;
    sb.blockSize = 1024;
    sb.firstDataBlock = 1;
    sb.blocksPerGroup = 8;
    sb.blocksCount = 1 + 8 * 100;
    sb.featureRoCompat = 0x1;
    EXPECT_EQ(sb.SuperblockGroups(),
              (std::vector<std::uint64_t>{0, 1, 3, 5, 7, 9, 25, 27, 49, 81}));
}

} // namespace
