// md superblocks on a member, written here from md's published format (versions 0.90 and
// 1.x), found by the scanner as member metadata with what they say of the array.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/search/Evidence.h"

namespace {

constexpr std::uint64_t kMemberSize = 4 << 20;

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void Put64(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value) {
    Put32(bytes, at, static_cast<std::uint32_t>(value));
    Put32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// md's checksum as its format describes it: the sum of the little-endian 32-bit words (the
// checksum's own taken as zero), the carry out of 32 bits added back.
std::uint32_t SumOfWords(const std::vector<std::uint8_t>& sb, std::size_t size) {
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        sum += std::uint64_t{sb[at]} | std::uint64_t{sb[at + 1]} << 8 |
               std::uint64_t{sb[at + 2]} << 16 | std::uint64_t{sb[at + 3]} << 24;
    }
    return static_cast<std::uint32_t>(sum + (sum >> 32));
}

struct MdCase {
    const char* name;
    int version; ///< 90 for 0.90; 10, 11, 12 for 1.0, 1.1, 1.2
    std::uint32_t layout;
    std::uint32_t chunkBytes;
    std::uint32_t disks;
    std::uint32_t slot;                ///< the role written for this member
    std::optional<std::uint32_t> role; ///< what the scanner must report
    std::uint64_t dataOffset;          ///< 1.x
};

// The place on the member where each version lies.
std::uint64_t Place(int version) {
    switch (version) {
    case 90:
        return (kMemberSize & ~std::uint64_t{65535}) - 65536;
    case 10:
        return ((kMemberSize / 512 - 16) & ~std::uint64_t{7}) * 512;
    case 11:
        return 0;
    default:
        return 4096;
    }
}

std::vector<std::uint8_t> Superblock(const MdCase& test) {
    std::vector<std::uint8_t> sb(4096);
    Put32(sb, 0, 0xA92B4EFC);
    if (test.version == 90) {
        const auto word = [&](std::size_t n, std::uint32_t value) { Put32(sb, 4 * n, value); };
        word(1, 0);
        word(2, 90);
        word(5, 0x11111111);                                          // the array's id, first part
        word(7, 5);                                                   // level
        word(8, static_cast<std::uint32_t>(kMemberSize / 1024 - 64)); // KiB per member
        word(9, test.disks);
        word(10, test.disks);
        word(40, 0);
        word(39, 7); // events
        word(64, test.layout);
        word(65, test.chunkBytes);
        word(992, test.slot);                   // this member's descriptor: number,
        word(992 + 3, test.slot);               // raid_disk,
        word(992 + 4, test.role ? 0x6u : 0x1u); // state: active and in sync, or faulty
        word(38, SumOfWords(sb, 4096));
        return sb;
    }
    const std::uint32_t maxDevices = 384;
    Put32(sb, 4, 1);
    std::copy_n("nas:0", 5, sb.begin() + 32);
    Put32(sb, 72, 5); // level
    Put32(sb, 76, test.layout);
    Put64(sb, 80, kMemberSize / 512 - 4096);
    Put32(sb, 88, test.chunkBytes / 512);
    Put32(sb, 92, test.disks);
    Put64(sb, 128, test.dataOffset / 512);
    Put64(sb, 136, kMemberSize / 512 - 4096);
    Put64(sb, 144, Place(test.version) / 512);
    Put32(sb, 160, 3); // this member's device number
    Put64(sb, 200, 42);
    Put32(sb, 220, maxDevices);
    for (std::uint32_t device = 0; device < maxDevices; ++device) {
        const std::uint32_t role = device == 3 ? test.slot : 0xFFFF;
        sb[256 + 2 * device] = static_cast<std::uint8_t>(role);
        sb[257 + 2 * device] = static_cast<std::uint8_t>(role >> 8);
    }
    Put32(sb, 216, SumOfWords(sb, 256 + 2 * maxDevices));
    return sb;
}

const MdCase kCases[] = {
    {"v1_2_left_symmetric_512k_of_4", 12, 2, 512 << 10, 4, 2, 2, 2048 * 512},
    {"v1_1_right_asymmetric_64k_of_5", 11, 1, 64 << 10, 5, 0, 0, 8 * 512},
    {"v1_0_at_the_end_parity_last", 10, 5, 128 << 10, 3, 1, 1, 0},
    {"v1_2_spare", 12, 2, 64 << 10, 4, 0xFFFF, std::nullopt, 2048 * 512},
    {"v0_90_left_asymmetric_64k_of_3", 90, 0, 64 << 10, 3, 2, 2, 0},
    {"v0_90_faulty", 90, 3, 32 << 10, 4, 1, std::nullopt, 0},
};

class MdSuperblockTest : public ::testing::TestWithParam<MdCase> {};

TEST_P(MdSuperblockTest, FoundAsMemberMetadataWithWhatItSays) {
    const MdCase& test = GetParam();
    std::vector<std::uint8_t> member(kMemberSize);
    const std::vector<std::uint8_t> sb = Superblock(test);
    std::copy(sb.begin(), sb.end(),
              member.begin() + static_cast<std::ptrdiff_t>(Place(test.version)));

    const auto items = ScanForEvidence(member, 0, nullptr);
    ASSERT_EQ(items.size(), 1u);
    const EvidenceItem& item = items[0];
    EXPECT_EQ(item.kind, EvidenceKind::MdSuperblock);
    EXPECT_EQ(item.strength, EvidenceStrength::Checksum);
    EXPECT_EQ(item.memberOffset, Place(test.version));
    EXPECT_TRUE(item.volumeOffsets.empty());
    const auto& md = std::get<MdSuperblock>(item.details);
    EXPECT_EQ(md.level, 5);
    EXPECT_EQ(md.layout, test.layout);
    EXPECT_EQ(md.chunkBytes, test.chunkBytes);
    EXPECT_EQ(md.raidDisks, test.disks);
    EXPECT_EQ(md.role, test.role);
    if (test.version == 90) {
        EXPECT_EQ(md.major, 0u);
        EXPECT_EQ(md.minor, 90u);
        EXPECT_EQ(md.dataOffset, 0u);
        EXPECT_FALSE(md.superblockOffset);
        EXPECT_EQ(md.events, 7u);
    } else {
        EXPECT_EQ(md.major, 1u);
        EXPECT_EQ(md.minor, static_cast<std::uint32_t>(test.version - 10));
        EXPECT_EQ(md.dataOffset, test.dataOffset);
        EXPECT_EQ(md.superblockOffset, item.memberOffset);
        EXPECT_EQ(md.name, "nas:0");
        EXPECT_EQ(md.events, 42u);
    }

    // Any one byte changed in what the checksum covers, and it is refused.
    for (const std::size_t byte : {std::size_t{7 * 4 + 1}, std::size_t{76}, std::size_t{300}}) {
        std::vector<std::uint8_t> damaged = member;
        damaged[Place(test.version) + byte] ^= 0x08;
        EXPECT_TRUE(ScanForEvidence(damaged, 0, nullptr).empty()) << "byte " << byte;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, MdSuperblockTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
