// The data area read from the members' md superblocks, on members held in memory with
// superblocks written here from the published format (md's mdp_superblock_1 and
// mdp_super_t): what is used when they agree, with members given in any order and one
// missing; what is named when they do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/volumesystems/MdArea.h"

namespace {

// Builds member images in memory, stamps them with hand-made md superblocks, and checks what
// ReadMdArea makes of each set and how many stripes StripesInMdArea then allows. Version12,
// Version090 and LevelMember fill a zeroed 4 MiB buffer, MemoryMember serves such bytes through
// the MemberImage interface, and a MemberSet hands the reader raw pointers, with null for a
// missing member. The members must therefore outlive the set. Case varies which members agree;
// LevelSet varies the RAID level and layout. Each builder writes the checksum after all other
// fields, because it covers them.
constexpr std::uint64_t kMemberBytes = std::uint64_t{4} << 20;

class MemoryMember final : public MemberImage {
public:
    MemoryMember(std::string name, std::vector<std::uint8_t> bytes)
        : name_(std::move(name)), bytes_(std::move(bytes)) {}
    const std::string& Name() const override { return name_; }
    std::uint64_t Size() const override { return bytes_.size(); }
    // The copy relies on the caller to keep offset + size within Size(), so a reader has to
    // compare against Size() before it asks for a superblock.
    void ReadAt(std::uint64_t offset, std::byte* buffer, std::size_t size) const override {
        std::memcpy(buffer, bytes_.data() + offset, size);
    }

private:
    std::string name_;
    std::vector<std::uint8_t> bytes_;
};

// Stores the low byte first whatever the host's own byte order, as the superblock formats here
// expect: 0x80 becomes 80 00 00 00. All four bytes must already exist in the vector, which is not
// grown.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
void Put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// md's checksum: 32-bit little-endian words summed in 64 bits, the carry folded back once.
std::uint32_t Folded(const std::vector<std::uint8_t>& b, std::size_t size) {
    std::uint64_t sum = 0;
    // Only whole words are summed, so up to three bytes at the tail are left out. The builders
    // keep their superblocks a multiple of four bytes long for this reason.
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        // Each byte is widened to unsigned before the shift; as a plain int, a byte of 0x80 or
        // more shifted by 24 would not fit.
        sum += std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 |
               std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 3]} << 24;
    }
    // A sum of 0x100000002 folds to 2 + 1 = 3.
    return static_cast<std::uint32_t>((sum & 0xFFFFFFFFu) + (sum >> 32));
}

struct Member {
    std::uint32_t slot = 0;
    // A 4 MiB member has 8192 sectors, so 2048 leaves 6144 for data and 4096 leaves exactly kUsed.
    // A larger offset would leave less room than the array claims to use.
    std::uint64_t dataOffset = 2048; // sectors (1.x)
    std::uint32_t set = 1;           // which array id
    bool superblock = true;
};

// This is 2 MiB, or 32 chunks of kChunk sectors; the stripe counts expected further down follow
// from it.
constexpr std::uint64_t kUsed = 4096; // sectors every member gives the array
constexpr std::uint32_t kChunk = 128; // sectors
constexpr std::uint32_t kLayout = 2;  // left-symmetric

// A member with a version-1.2 superblock at 4 KiB; its room for data runs to its end, past
// what the array uses.
std::vector<std::uint8_t> Version12(const Member& m, std::uint32_t disks) {
    std::vector<std::uint8_t> bytes(kMemberBytes, 0);
    if (!m.superblock) {
        return bytes;
    }
    // One two-byte role per disk follows the 256 fixed bytes. The count of disks has to be even to
    // keep whole words for Folded: four disks give 264 bytes.
    std::vector<std::uint8_t> sb(256 + 2 * disks, 0);
    Put32(sb, 0, 0xA92B4EFC);
    Put32(sb, 4, 1);
    Put32(sb, 16, m.set);
    std::memcpy(sb.data() + 32, "nas:test", 8);
    Put32(sb, 72, 5);
    Put32(sb, 76, kLayout);
    Put64(sb, 80, kUsed);
    Put32(sb, 88, kChunk);
    Put32(sb, 92, disks);
    Put64(sb, 128, m.dataOffset);
    Put64(sb, 136, kMemberBytes / 512 - m.dataOffset); // the room: more than kUsed
    // The superblock's own place in sectors: 8 * 512 = 4096, the byte offset it is copied to
    // below. The two have to change together.
    Put64(sb, 144, 8);
    Put32(sb, 160, m.slot); // device number = slot
    Put32(sb, 220, disks);
    for (std::uint32_t d = 0; d < disks; ++d) {
        // Only the low byte of the role is written and the high one stays zero, which holds for up
        // to 256 disks.
        sb[256 + 2 * d] = static_cast<std::uint8_t>(d);
    }
    // Summed while the checksum's own field is still zero. A field changed after this line would
    // leave the superblock with a wrong checksum.
    Put32(sb, 216, Folded(sb, sb.size()));
    std::copy(sb.begin(), sb.end(), bytes.begin() + 4096);
    return bytes;
}

// A member with a version-0.90 superblock in its last whole 64 KiB.
std::vector<std::uint8_t> Version090(std::uint32_t slot, std::uint32_t disks) {
    std::vector<std::uint8_t> bytes(kMemberBytes, 0);
    std::vector<std::uint8_t> sb(4096, 0);
    // Version 0.90 counts the size in KiB, not sectors, so kUsed / 2 = 2048 KiB stands for the
    // same 4096 sectors.
    const std::uint32_t words[] = {0xA92B4EFC, 0, 90, 0, 0, 7, 0, 5, kUsed / 2, disks, disks};
    for (std::size_t w = 0; w < std::size(words); ++w) {
        Put32(sb, 4 * w, words[w]);
    }
    Put32(sb, 64 * 4, kLayout);
    // The chunk is in bytes here, 128 * 512 = 65536, where version 1.2 stores sectors.
    Put32(sb, 65 * 4, kChunk * 512);
    Put32(sb, 992 * 4, slot);
    Put32(sb, 995 * 4, slot);
    Put32(sb, 996 * 4, 6); // active, in sync
    Put32(sb, 38 * 4, Folded(sb, sb.size()));
    // 4194304 - 65536 = 4128768. The simple subtraction finds the last whole 64 KiB because the
    // member's size is itself a multiple of 64 KiB.
    std::copy(sb.begin(), sb.end(), bytes.begin() + (kMemberBytes - 0x10000));
    return bytes;
}

struct Case {
    const char* name;
    // The position in this list gives the member its name, m0, m1 and so on, whatever slot its
    // superblock claims. In the first case m0 claims slot 2.
    std::vector<std::optional<Member>> members; // nothing: missing
    bool agree;
    // Starts (in sectors) and roles follow the order of the members and include the missing one.
    // With slots 1, 0 and 3 claimed, the gap at position 1 is expected to take slot 2. Both stay
    // empty where no area is expected.
    std::vector<std::int64_t> starts;
    std::vector<std::uint32_t> roles;
    const char* says; // words of the sentence
};

TEST(MdArea, UsedWhereTheSuperblocksAgreeAndNamedWhereNot) {
    const std::vector<Case> cases = {
        {"agree, members out of slot order",
         {Member{2}, Member{0}, Member{3}, Member{1}},
         true,
         {2048, 2048, 2048, 2048},
         {2, 0, 3, 1},
         "md 1.2 superblocks agree"},
        {"one missing takes the shared start and the slot left",
         {Member{1}, std::nullopt, Member{0}, Member{3}},
         true,
         {2048, 2048, 2048, 2048},
         {1, 2, 0, 3},
         "agree"},
        {"offsets of their own",
         {Member{0, 2048}, Member{1, 4096}, Member{2, 2048}, Member{3}},
         true,
         {2048, 4096, 2048, 2048},
         {0, 1, 2, 3},
         "sectors 2048, 4096"},
        {"offsets of their own and one missing",
         {Member{0, 2048}, Member{1, 4096}, std::nullopt, Member{3}},
         false,
         {},
         {},
         "the missing member's is not known"},
        {"one lacks a superblock",
         {Member{0}, Member{1}, Member{2, 2048, 1, false}, Member{3}},
         false,
         {},
         {},
         "'m2' none"},
        {"two claim one slot",
         {Member{0}, Member{1}, Member{1}, Member{3}},
         false,
         {},
         {},
         "'m2' claims slot 1"},
        {"one of another set",
         {Member{0}, Member{1}, Member{2}, Member{3, 2048, 2}},
         false,
         {},
         {},
         "'m3' says another array id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<MemberImage>> images;
        MemberSet set;
        for (std::size_t d = 0; d < c.members.size(); ++d) {
            if (!c.members[d]) {
                // The null keeps the position, so that starts and roles still line up with the
                // members after it.
                set.push_back(nullptr);
                continue;
            }
            // Each member sits behind its own pointer, so the raw pointers already in the set stay
            // valid when this vector grows.
            images.push_back(std::make_unique<MemoryMember>(
                "m" + std::to_string(d),
                Version12(*c.members[d], static_cast<std::uint32_t>(c.members.size()))));
            set.push_back(images.back().get());
        }
        const MdReading reading = ReadMdArea(set);
        EXPECT_NE(reading.sentence.find(c.says), std::string::npos) << reading.sentence;
        // An assertion that stops the test, because the checks below dereference the area.
        ASSERT_EQ(reading.area.has_value(), c.agree) << reading.sentence;
        if (c.agree) {
            EXPECT_EQ(reading.area->version, "1.2");
            EXPECT_EQ(reading.area->starts, c.starts);
            EXPECT_EQ(reading.area->roles, c.roles);
            // What the array uses, not the room each member has.
            EXPECT_EQ(reading.area->bytes,
                      std::vector<std::uint64_t>(c.members.size(), kUsed * 512));
        }
    }
}

TEST(MdArea, Version090AtTheEndGivesTheAreaFromSectorZero) {
    std::vector<std::unique_ptr<MemberImage>> images;
    MemberSet set;
    // Slots are given out of order to show that the roles come from the superblocks and not from
    // the positions. Here the names carry the slot, unlike in the test above.
    for (std::uint32_t slot : {1u, 2u, 0u}) {
        images.push_back(
            std::make_unique<MemoryMember>("m" + std::to_string(slot), Version090(slot, 3)));
        set.push_back(images.back().get());
    }
    const MdReading reading = ReadMdArea(set);
    ASSERT_TRUE(reading.area) << reading.sentence;
    EXPECT_EQ(reading.area->version, "0.90");
    EXPECT_EQ(reading.area->starts, (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_EQ(reading.area->roles, (std::vector<std::uint32_t>{1, 2, 0}));
    EXPECT_EQ(reading.area->bytes, std::vector<std::uint64_t>(3, kUsed * 512));
}

TEST(MdArea, StripesEndWhereMdsAreaEnds) {
    std::vector<std::unique_ptr<MemoryMember>> images;
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        images.push_back(
            std::make_unique<MemoryMember>("m" + std::to_string(slot), Version12(Member{slot}, 4)));
    }
    // A member cut short a block into the array's area: its superblock is whole.
    std::vector<std::uint8_t> cut = Version12(Member{3}, 4);
    // Cuts the member at sector 2176, one chunk past the data's start. The superblock at 4 KiB
    // lies far before the cut.
    cut.resize((2048 + kChunk) * 512);
    const MemoryMember shortMember("short", std::move(cut));
    const MemberSet set = {images[0].get(), images[1].get(), images[2].get(), images[3].get()};
    const MdReading reading = ReadMdArea(set);
    ASSERT_TRUE(reading.area) << reading.sentence;
    ArrayLayout layout;
    layout.block = kChunk;
    layout.disks = 4;
    layout.starts = {2048};
    EXPECT_EQ(StripesInMdArea(layout, *reading.area, set, false), kUsed / kChunk);
    // A start a block later still ends at md's end; a missing member changes nothing.
    layout.starts = {2048 + kChunk};
    // md's area ends at sector 2048 + 4096 = 6144. From 2176 that leaves 3968 sectors, or 31
    // blocks of 128.
    EXPECT_EQ(StripesInMdArea(layout, *reading.area, {set[0], nullptr, set[2], set[3]}, false),
              kUsed / kChunk - 1);
    // Half a block: none is whole.
    layout.block = static_cast<std::int64_t>(kUsed);
    // The same 3968 sectors are now set against a block of 4096, so not one stripe fits and an
    // error is expected instead of a count of zero.
    layout.starts = {2048 + kChunk};
    EXPECT_THROW(StripesInMdArea(layout, *reading.area, set, false), ImageError);
    layout.block = kChunk;
    layout.starts = {2048};
    const MemberSet withShort = {set[0], set[1], set[2], &shortMember};
    // Caught by hand because the message matters too: it has to name the short member and the
    // sector where it ends, 2048 + 128 = 2176.
    try {
        StripesInMdArea(layout, *reading.area, withShort, false);
        ADD_FAILURE() << "a member shorter than md's area was read";
    } catch (const ImageError& e) {
        EXPECT_NE(e.message.find("'short' ends at sector 2176"), std::string::npos) << e.message;
    }
    // With the last argument true the short member is accepted, and the count is still 32: it
    // follows md's area and not the shortest member.
    EXPECT_EQ(StripesInMdArea(layout, *reading.area, withShort, true), kUsed / kChunk);
}

// One set's fields at any level, with each member's own room for data (RAID 0 and linear
// read it).
struct LevelSet {
    const char* name;
    // Linear is -1 and multipath -4; the superblock holds them as unsigned 32-bit words.
    std::int32_t level;
    // For RAID 10 the low byte counts near copies, the next byte far copies, and bit 16 selects
    // the offset arrangement. So 0x201 is two far copies, 0x10201 two offset copies and 0x103
    // three near ones.
    std::uint32_t layout;
    std::uint32_t chunk; // sectors; 0 for RAID 1 and a linear set without one
    // In sectors, one per member, and its length is also the number of disks. A room is cut to
    // whole chunks when there is a chunk: 4000 with chunk 128 gives 31 * 128 = 3968, and 1000 with
    // chunk 64 gives 960.
    std::vector<std::uint64_t> rooms;
    // What is read: the layout when it is mapped, else nothing; and words of the sentence.
    std::optional<ArrayLayout> expected;
    const char* says;
};

std::vector<std::uint8_t> LevelMember(const LevelSet& set, std::uint32_t slot) {
    std::vector<std::uint8_t> bytes(kMemberBytes, 0);
    const auto disks = static_cast<std::uint32_t>(set.rooms.size());
    // Slots for an even count of devices, the rest unused: the superblock in whole words.
    const std::uint32_t devices = (disks + 1) / 2 * 2;
    // Filling with 0xFF first marks the spare role entry 0xFFFF, so it cannot pass for a disk in
    // slot 0. Three disks get four entries.
    std::vector<std::uint8_t> sb(256 + 2 * devices, 0xFF);
    std::fill(sb.begin(), sb.begin() + 256, 0);
    Put32(sb, 0, 0xA92B4EFC);
    Put32(sb, 4, 1);
    Put32(sb, 16, 9);
    std::memcpy(sb.data() + 32, "nas:levels", 10);
    Put32(sb, 72, static_cast<std::uint32_t>(set.level));
    Put32(sb, 76, set.layout);
    // RAID 0 and linear have no common size per member, so the field is zero and the reader has to
    // take each member's room instead.
    Put64(sb, 80, set.level == 0 || set.level == -1 ? 0 : kUsed);
    Put32(sb, 88, set.chunk);
    Put32(sb, 92, disks);
    Put64(sb, 128, 2048);
    Put64(sb, 136, set.rooms[slot]);
    Put64(sb, 144, 8);
    Put32(sb, 160, slot);
    Put32(sb, 220, devices);
    for (std::uint32_t d = 0; d < disks; ++d) {
        sb[256 + 2 * d] = static_cast<std::uint8_t>(d);
        // The high byte must be cleared here, since the role entries start out as 0xFF.
        sb[256 + 2 * d + 1] = 0;
    }
    Put32(sb, 216, Folded(sb, sb.size()));
    std::copy(sb.begin(), sb.end(), bytes.begin() + 4096);
    return bytes;
}

// One start is enough because LevelMember gives all members the same offset. The sizes hold one
// shared value, one per member for a span, or nothing for RAID 1.
ArrayLayout Expected(RaidLevel level, std::int64_t disks, std::int64_t block,
                     std::vector<std::int64_t> sizes) {
    ArrayLayout layout;
    layout.level = level;
    layout.disks = disks;
    layout.block = block;
    layout.starts = {2048};
    layout.sizes = std::move(sizes);
    return layout;
}

// Takes the layout by value and returns it, so that it wraps Expected inside a table row. RAID 4
// is described as RAID 5 with parity last and no data order.
ArrayLayout Parity(ArrayLayout layout, ParityPlacement parity, std::optional<DataOrder> data,
                   bool qOnLastDisk) {
    layout.parity = parity;
    layout.data = data;
    layout.qOnLastDisk = qOnLastDisk;
    return layout;
}

ArrayLayout Copies(ArrayLayout layout, std::int64_t copies, CopyArrangement arrangement) {
    layout.copies = copies;
    layout.arrangement = arrangement;
    return layout;
}

TEST(MdArea, EveryLevelGivesItsLayoutAndWhatCannotBeMappedIsSaid) {
    const auto room = [](std::size_t disks, std::uint64_t sectors) {
        return std::vector<std::uint64_t>(disks, sectors);
    };
    const std::int64_t used = kUsed;
    // Rows with a layout must be mapped to it; rows with std::nullopt must be refused with a
    // sentence that gives the reason. A new level or layout needs a row here.
    const std::vector<LevelSet> sets = {
        {"RAID 6 left-symmetric-6", 6, 18, kChunk, room(5, 6000),
         Parity(Expected(RaidLevel::Raid6, 5, kChunk, {used}), ParityPlacement::Left,
                DataOrder::Symmetric, true),
         "RAID 6 left-symmetric-6, 5 disks, chunk 128 sectors): its data lies from sector 2048 "
         "for 4096 sectors on each member"},
        {"RAID 6 right-asymmetric", 6, 1, kChunk, room(4, 6000),
         Parity(Expected(RaidLevel::Raid6, 4, kChunk, {used}), ParityPlacement::Right,
                DataOrder::Asymmetric, false),
         "RAID 6 right-asymmetric, 4 disks"},
        {"RAID 4 keeps parity on the last disk", 4, 2, kChunk, room(3, 6000),
         Parity(Expected(RaidLevel::Raid5, 3, kChunk, {used}), ParityPlacement::Last, std::nullopt,
                false),
         "RAID 4 (parity on the last disk), 3 disks"},
        {"RAID 10 far", 10, 0x201, kChunk, room(4, 6000),
         Copies(Expected(RaidLevel::Raid10, 4, kChunk, {used}), 2, CopyArrangement::Far),
         "RAID 10 f2, 4 disks"},
        {"RAID 10 offset", 10, 0x10201, kChunk, room(3, 6000),
         Copies(Expected(RaidLevel::Raid10, 3, kChunk, {used}), 2, CopyArrangement::Offset),
         "RAID 10 o2, 3 disks"},
        {"RAID 10 three near copies", 10, 0x103, kChunk, room(3, 6000),
         Copies(Expected(RaidLevel::Raid10, 3, kChunk, {used}), 3, CopyArrangement::Near),
         "RAID 10 n3, 3 disks"},
        {"RAID 1 has no chunk", 1, 0, 0, room(2, 6000), Expected(RaidLevel::Raid1, 2, 0, {}),
         "RAID 1, 2 disks): its data lies from sector 2048 for 4096 sectors on each member"},
        {"RAID 0 of one size, in whole chunks", 0, 0, kChunk, room(3, 4000),
         Expected(RaidLevel::Raid0, 3, kChunk, {3968}), "RAID 0, 3 disks, chunk 128 sectors"},
        {"linear without a chunk",
         -1,
         0,
         0,
         {1000, 2000, 3000},
         Expected(RaidLevel::Span, 3, 1000, {1000, 2000, 3000}),
         "linear (a span), 3 disks): its data lies from sector 2048 for 1000, 2000, 3000 "
         "sectors on the members in the order given"},
        {"linear in whole chunks",
         -1,
         0,
         64,
         {1000, 2000, 3000},
         Expected(RaidLevel::Span, 3, 64, {960, 1984, 2944}),
         "for 960, 1984, 2944 sectors"},
        {"RAID 0 over members of different sizes",
         0,
         0,
         kChunk,
         {4096, 4096, 2048},
         std::nullopt,
         "the members give RAID 0 4096, 4096, 2048 sectors: md's multi-zone RAID 0 over members "
         "of different sizes, which this program's layouts cannot map"},
        {"multipath", -4, 0, 0, room(2, 6000), std::nullopt,
         "'m0' says RAID level -4, which this program does not map"},
        {"RAID 10 near and far at once", 10, 0x202, kChunk, room(4, 6000), std::nullopt,
         "'m0' says RAID level 10 with layout 514, which this program does not map"},
        {"RAID 6 of DDF's rotation", 6, 8, kChunk, room(4, 6000), std::nullopt,
         "RAID level 6 with layout 8"},
        {"RAID 6 on three disks", 6, 2, kChunk, room(3, 6000), std::nullopt,
         "'m0' says RAID 6 left-symmetric: "},
    };
    for (const LevelSet& set : sets) {
        SCOPED_TRACE(set.name);
        std::vector<std::unique_ptr<MemoryMember>> images;
        MemberSet members;
        for (std::uint32_t slot = 0; slot < set.rooms.size(); ++slot) {
            images.push_back(
                std::make_unique<MemoryMember>("m" + std::to_string(slot), LevelMember(set, slot)));
            members.push_back(images.back().get());
        }
        const MdReading reading = ReadMdArea(members);
        EXPECT_NE(reading.sentence.find(set.says), std::string::npos) << reading.sentence;
        ASSERT_EQ(reading.area.has_value(), set.expected.has_value()) << reading.sentence;
        // A refused set must also say that md's area is not used. There is no layout to compare,
        // so the loop goes on to the next row.
        if (!set.expected) {
            EXPECT_NE(reading.sentence.find("md's data area is not used"), std::string::npos)
                << reading.sentence;
            continue;
        }
        const ArrayLayout& got = reading.area->layout;
        const ArrayLayout& want = *set.expected;
        EXPECT_EQ(got.level, want.level);
        EXPECT_EQ(got.disks, want.disks);
        EXPECT_EQ(got.block, want.block);
        EXPECT_EQ(got.starts, want.starts);
        EXPECT_EQ(got.sizes, want.sizes);
        // Parity fields are compared only for the levels that have parity, and copies below only
        // for RAID 10; elsewhere a difference in them is not checked.
        if (want.level == RaidLevel::Raid5 || want.level == RaidLevel::Raid6) {
            EXPECT_EQ(got.parity, want.parity);
            EXPECT_EQ(got.data, want.data);
            EXPECT_EQ(got.qOnLastDisk, want.qOnLastDisk);
        }
        if (want.level == RaidLevel::Raid10) {
            EXPECT_EQ(got.copies, want.copies);
            EXPECT_EQ(got.arrangement, want.arrangement);
        }
    }
}

// A span's members hold sizes of their own: a missing one's is not known.
TEST(MdArea, ASpanWithAMemberMissingIsNotRead) {
    // Three rooms make it a set of three disks, of which slots 0 and 2 are present. A striped set
    // could borrow the common size for the gap, but here nothing tells the 2000 sectors of slot 1.
    const LevelSet set{"linear", -1, 0, 0, {1000, 2000, 3000}, std::nullopt, ""};
    MemoryMember a("a", LevelMember(set, 0));
    MemoryMember c("c", LevelMember(set, 2));
    const MdReading reading = ReadMdArea({&a, nullptr, &c});
    EXPECT_FALSE(reading.area);
    EXPECT_NE(reading.sentence.find("a span's member holds its own size, so the missing "
                                    "member's is not known"),
              std::string::npos)
        << reading.sentence;
}

// With no superblock on any member there is nothing to report, unlike the earlier case where one
// of four lacks it and is named. The 100-byte member checks that a very short image is passed over
// without an error.
TEST(MdArea, NoSuperblockSaysNothing) {
    MemoryMember a("a", std::vector<std::uint8_t>(kMemberBytes, 0));
    MemoryMember b("b", std::vector<std::uint8_t>(100, 0)); // shorter than any place
    const MdReading reading = ReadMdArea({&a, &b, nullptr});
    EXPECT_FALSE(reading.area);
    EXPECT_EQ(reading.sentence, "");
}

} // namespace
