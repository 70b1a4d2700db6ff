// The images library against arrays striped here from the table of layouts: the volume read
// back for every layout with each member missing in turn, parity's verdicts and where it
// finds the start, the kernels' edges, and the output's promises (complete or absent).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calc/ArrayLayout.h"
#include "engine/array/ParityCheck.h"
#include "engine/array/StripedArea.h"
#include "engine/array/Volume.h"
#include "engine/media/Kernels.h"
#include "engine/media/LockstepReader.h"
#include "engine/media/MemberImage.h"
#include "engine/media/XorImage.h"
#include "engine/output/Assemble.h"
#include "engine/output/Output.h"
#include "tests/cli/MemoryMembers.h"
#include "tests/cli/TableStriper.h"

namespace {

namespace fs = std::filesystem;

// A member held in memory, so the engine can be tested without files. The object owns its copy of
// the bytes and does not change it after construction.
class MemoryMember final : public MemberImage {
public:
    MemoryMember(std::string name, std::vector<std::byte> bytes)
        : name_(std::move(name)), bytes_(std::move(bytes)) {}
    const std::string& Name() const override { return name_; }
    std::uint64_t Size() const override { return bytes_.size(); }
    void ReadAt(std::uint64_t offset, std::byte* buffer, std::size_t size) const override {
        // A read beyond the end throws and is never cut short, so engine code that asks for more
        // than Size() allows fails the test and does not go on with stale buffer contents.
        if (offset + size > bytes_.size()) {
            throw ImageError{"read past the end of " + name_};
        }
        std::memcpy(buffer, bytes_.data() + offset, size);
    }

private:
    std::string name_;
    std::vector<std::byte> bytes_;
};

// Claims to hold 1 MiB, more than the small arrays it is put into need (18432 bytes a member for 3
// disks), so checks of the size pass and the failure appears only when bytes are read.
class FailingMember final : public MemberImage {
public:
    const std::string& Name() const override { return name_; }
    std::uint64_t Size() const override { return 1 << 20; }
    void ReadAt(std::uint64_t /*offset*/, std::byte* /*buffer*/,
                std::size_t /*size*/) const override {
        throw ImageError{"cannot read 'bad.img': Input/output error"};
    }

private:
    std::string name_ = "bad.img";
};

// Owns the images that the sets point into. A Members must outlive each set taken from it, and its
// vector must not grow meanwhile, or the pointers would dangle.
struct Members {
    std::vector<MemoryMember> images;
    MemberSet Set(std::int64_t missing = -1) const {
        MemberSet set;
        for (std::size_t d = 0; d < images.size(); ++d) {
            // A missing disk keeps its place as a null pointer, so index and disk number stay the
            // same for the others. The default of -1 matches no disk and leaves the set complete.
            set.push_back(static_cast<std::int64_t>(d) == missing ? nullptr : &images[d]);
        }
        return set;
    }
};

// The bytes are copied, so a change made to the array afterwards does not reach the images. Tests
// that flip a byte have to do it before this call.
Members MembersOf(const table::Array& a) {
    Members m;
    for (std::size_t d = 0; d < a.members.size(); ++d) {
        m.images.emplace_back("disk" + std::to_string(d) + ".img", a.members[d]);
    }
    return m;
}

// Blocks of 4 sectors keep the arrays small enough to try many layouts. The count of 2 * disks *
// delay + 3 stripes gives 11 for 4 disks with delay 1 and 131 with delay 16, so the last parity
// cycle is incomplete in both.
table::Array SmallArray(table::Name name, std::int64_t disks, std::int64_t delay,
                        std::vector<std::int64_t> starts, std::uint64_t seed) {
    const std::int64_t block = 4;
    const std::int64_t stripes = 2 * disks * delay + 3;
    return table::Stripe(name, disks, block, delay, std::move(starts),
                         table::MakeVolume(stripes * (disks - 1), block, seed), seed + 1);
}

// Goes through each layout of the table with two delays, first with all members present (missing
// is -1) and then with each one absent. The four starts are unequal, so a start applied to the
// wrong disk would show. The fixed seed makes a failure repeatable.
TEST(Volume, ReadsBackTheVolumeForEveryLayoutWithEachMemberMissingInTurn) {
    std::mt19937_64 random(7);
    for (const table::Name name : table::kAllNames) {
        for (const std::int64_t delay : {1, 16}) {
            const table::Array a = SmallArray(name, 4, delay, {8, 0, 3, 8}, random());
            const Members members = MembersOf(a);
            for (std::int64_t missing = -1; missing < a.disks; ++missing) {
                SCOPED_TRACE(std::string(table::NameText(name)) + ", delay " +
                             std::to_string(delay) + ", missing disk " + std::to_string(missing));
                Volume volume(LayoutOf(a), members.Set(missing), a.stripes);
                ASSERT_EQ(volume.Size(), a.volume.size());
                std::vector<std::byte> whole(a.volume.size());
                volume.Read(0, whole.data(), whole.size());
                ASSERT_TRUE(whole == a.volume);
                // Ranges that start and end inside blocks, across several of them.
                for (int i = 0; i < 20; ++i) {
                    // The start lies anywhere in the volume and the size is at least 1 and at most
                    // what remains, so a range may reach the last byte but never passes it.
                    const std::size_t from = random() % a.volume.size();
                    const std::size_t size = 1 + random() % (a.volume.size() - from);
                    std::vector<std::byte> part(size);
                    volume.Read(from, part.data(), size);
                    ASSERT_TRUE(std::equal(part.begin(), part.end(),
                                           a.volume.begin() + static_cast<std::ptrdiff_t>(from)))
                        << size << " bytes from " << from;
                }
            }
        }
    }
}

TEST(Volume, AWrongLayoutGivesAnotherVolume) {
    // The fault this guards against: a layout option that is read but not applied.
    const table::Array a = SmallArray(table::Name::LeftSymmetric, 5, 1, {0, 0, 0, 0, 0}, 3);
    const Members members = MembersOf(a);
    ArrayLayout wrong = LayoutOf(a);
    // Symmetric and asymmetric order put the same parity on the same disks and differ only in
    // where the data blocks go, so no parity check would notice the swap; only the volume's bytes
    // do.
    wrong.data = DataOrder::Asymmetric;
    Volume volume(wrong, members.Set(), a.stripes);
    std::vector<std::byte> whole(a.volume.size());
    volume.Read(0, whole.data(), whole.size());
    EXPECT_FALSE(whole == a.volume);
}

// XorOfMembers is given the members that are present and must behave like the absent one. This
// holds for each layout, because the XOR of the others does not depend on which block of the
// stripe is parity.
TEST(XorImage, IsTheMissingMemberFromTheStartOnAndReadsAsTheShortestIsLong) {
    std::mt19937_64 random(29);
    for (const table::Name name : table::kAllNames) {
        const table::Array a = SmallArray(name, 5, 1, {8, 8, 8, 8, 8}, random());
        const Members members = MembersOf(a);
        for (std::int64_t missing = 0; missing < a.disks; ++missing) {
            SCOPED_TRACE(std::string(table::NameText(name)) + ", missing disk " +
                         std::to_string(missing));
            // The set marks the absent disk with a null pointer, while the XOR image takes a plain
            // list of members, so the null has to be left out first.
            std::vector<const MemberImage*> given;
            for (const MemberImage* m : members.Set(missing)) {
                if (m != nullptr) {
                    given.push_back(m);
                }
            }
            const auto rebuilt = XorOfMembers(given, "rebuilt");
            const std::vector<std::byte>& truth = a.members[static_cast<std::size_t>(missing)];
            ASSERT_EQ(rebuilt->Size(), truth.size());
            // The bytes before the start are each member's own; from it on, the missing one's.
            const std::size_t from = 8 * 512;
            std::vector<std::byte> read(truth.size() - from);
            rebuilt->ReadAt(from, read.data(), read.size());
            EXPECT_TRUE(std::equal(read.begin(), read.end(), truth.begin() + from));
        }
    }
    MemoryMember shorter("short.img", std::vector<std::byte>(1000, std::byte{0x0F}));
    MemoryMember longer("long.img", std::vector<std::byte>(3000, std::byte{0xF0}));
    // The longer member comes first, so a size taken from the first member would give 3000. The
    // result must end with the shorter one at 1000 bytes, and its last byte, 999, is 0x0F ^ 0xF0 =
    // 0xFF.
    const auto both = XorOfMembers({&longer, &shorter}, "both");
    EXPECT_EQ(both->Size(), 1000u);
    std::byte last{};
    both->ReadAt(999, &last, 1);
    EXPECT_EQ(last, std::byte{0xFF});
}

// Three disks give 9 stripes of 2048-byte blocks. Counting the stripes is where a short member is
// either refused by name or let through, depending on the last argument.
TEST(StripedArea, NamesTheShortMemberUnlessItsLackReadsAsZeros) {
    const table::Array a = SmallArray(table::Name::LeftSymmetric, 3, 1, {0, 0, 0}, 5);
    Members members = MembersOf(a);
    std::vector<std::byte> shorter = a.members[1];
    // Cuts 2049 bytes: a whole block and one byte of the block before it, so the new end lies on
    // no block or sector boundary.
    shorter.resize(shorter.size() - 4 * 512 - 1);
    members.images[1] = MemoryMember("short.img", shorter);
    const ArrayLayout layout = LayoutOf(a);
    try {
        CountStripes(layout, members.Set(), false);
        // FAIL records the failure and returns from the test without throwing, so the catch below
        // does not swallow it.
        FAIL() << "a short member was accepted";
    } catch (const ImageError& e) {
        EXPECT_NE(e.message.find("'short.img' is shorter"), std::string::npos) << e.message;
        EXPECT_NE(e.message.find("--short-as-zeros"), std::string::npos) << e.message;
    }
    // With the lack allowed, the count follows the full members: still 9 stripes, not the 7 that
    // fit whole into the short one.
    EXPECT_EQ(CountStripes(layout, members.Set(), true), a.stripes);
    // Its missing tail reads as zeros: the volume differs only where that member's blocks were.
    Volume volume(layout, members.Set(), a.stripes);
    std::vector<std::byte> whole(a.volume.size());
    volume.Read(0, whole.data(), whole.size());
    // Compares the first 4096 bytes, which are the two data blocks of stripe 0. They lie far from
    // the cut end, so they must be read as if nothing were short.
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 4096, a.volume.begin()));

    ArrayLayout late = layout;
    // One entry stands for the start of all three members. Reading zeros for a lack must not
    // stretch to a start that lies beyond every member, or an array of nothing but zeros would be
    // accepted.
    late.starts = {std::int64_t{1} << 40};
    try {
        CountStripes(late, members.Set(), true);
        FAIL() << "a start past the members' end was accepted";
    } catch (const ImageError& e) {
        EXPECT_NE(e.message.find("does not fit"), std::string::npos) << e.message;
    }
}

// Zero stripes are tallied apart from agreeing ones, because they satisfy parity under any layout.
// With 40 stripes, two of them zero, the tally must be 38 agreeing, 2 zero and none disagreeing.
TEST(ParityCheck, CountsAgreeingAndZeroStripesOnTheTrueLayout) {
    for (const table::Name name : table::kAllNames) {
        table::Array a =
            table::Stripe(name, 4, 8, 1, {16, 16, 16, 16}, table::MakeVolume(3 * 40, 8, 11), 12);
        // Stripes 5 and 6 entirely zeros.
        std::fill(a.volume.begin() + 5 * 3 * 4096, a.volume.begin() + 7 * 3 * 4096, std::byte{0});
        // Striped again from the altered volume, so that parity matches the zeros. Blanking the
        // members' data blocks alone would have made both stripes disagree.
        a = table::Stripe(name, 4, 8, 1, {16, 16, 16, 16}, a.volume, 12);
        const Members members = MembersOf(a);
        ArrayLayout layout = LayoutOf(a);
        layout.data.reset(); // parity needs no order
        const ParityTally tally = CheckParity(layout, members.Set(), a.stripes, 10, {});
        EXPECT_EQ(tally.stripes, 40) << table::NameText(name);
        EXPECT_EQ(tally.zero, 2) << table::NameText(name);
        EXPECT_EQ(tally.agree, 38) << table::NameText(name);
        EXPECT_EQ(tally.disagree, 0) << table::NameText(name);
    }
}

// Follows one changed byte from the member to the report: its stripe, its sector within the block
// and within the member, its place in the sector, and the bytes of every member at that place.
TEST(ParityCheck, NamesTheSectorOfAFlippedByteAndWhatEachMemberHolds) {
    table::Array a = table::Stripe(table::Name::LeftSymmetric, 4, 8, 1, {2048, 2048, 2048, 2048},
                                   table::MakeVolume(3 * 600, 8, 21), 22);
    // Byte 300 of stripe 517's fourth sector on disk 2 (the window boundaries fall elsewhere).
    const std::int64_t sector = 2048 + 517 * 8 + 3;
    std::byte& flipped = a.members[2][static_cast<std::size_t>(sector) * 512 + 300];
    // Kept because the reference below changes the byte in the array; the report must show the
    // altered value, which is worked out again from this one.
    const std::byte before = flipped;
    flipped ^= std::byte{0x41};
    const Members members = MembersOf(a);
    const ParityTally tally = CheckParity(LayoutOf(a), members.Set(), a.stripes, 10, {});
    EXPECT_EQ(tally.disagree, 1);
    // One changed byte spoils one stripe and no more: the other 599 are counted as agreeing or
    // zero.
    EXPECT_EQ(tally.agree + tally.zero, a.stripes - 1);
    ASSERT_EQ(tally.disagreements.size(), 1u);
    const Disagreement& d = tally.disagreements.front();
    EXPECT_EQ(d.stripe, 517);
    EXPECT_EQ(d.sectorInBlock, 3);
    EXPECT_EQ(d.sectors, 1);
    EXPECT_EQ(d.firstByte, 300u);
    EXPECT_EQ(d.bytes, 1u);
    EXPECT_EQ(d.memberSectors, std::vector<std::int64_t>(4, sector));
    ASSERT_EQ(d.shown.size(), 4u);
    ASSERT_EQ(d.syndrome.size(), kShownBytes);
    // The syndrome is the XOR across all members, so it shows just the flipped bits. Both it and
    // the members' rows begin at the first differing byte, 300, so index 1 in a row is byte 301 of
    // the sector.
    EXPECT_EQ(d.syndrome[0], 0x41);
    EXPECT_EQ(d.shown[2][0], static_cast<std::uint8_t>(before ^ std::byte{0x41}));
    for (std::size_t m = 0; m < 4; ++m) {
        EXPECT_EQ(d.shown[m][1], static_cast<std::uint8_t>(
                                     a.members[m][static_cast<std::size_t>(sector) * 512 + 301]));
    }
}

// A progress callback that returns false ends the check with an exception and not with a tally, so
// a partial count cannot be taken for a verdict on the whole array.
TEST(ParityCheck, StopsWhenAsked) {
    const table::Array a = SmallArray(table::Name::LeftSymmetric, 3, 1, {0, 0, 0}, 9);
    const Members members = MembersOf(a);
    EXPECT_THROW(CheckParity(LayoutOf(a), members.Set(), a.stripes, 10,
                             [](std::uint64_t, std::uint64_t) { return false; }),
                 CheckStopped);
}

TEST(ParityCheck, AReadErrorReachesTheCaller) {
    const table::Array a = SmallArray(table::Name::LeftSymmetric, 3, 1, {0, 0, 0}, 9);
    const Members members = MembersOf(a);
    const FailingMember bad;
    // The set is a list of pointers, so one disk can be swapped for the failing one without
    // touching the images. The failing member has to outlive the check.
    MemberSet set = members.Set();
    set[1] = &bad;
    try {
        CheckParity(LayoutOf(a), set, a.stripes, 10, {});
        FAIL() << "a failing member went unnoticed";
    } catch (const ImageError& e) {
        // The error must come through with the member's name in it. A tally returned in spite of
        // it would count stripes that were never read.
        EXPECT_NE(e.message.find("bad.img"), std::string::npos) << e.message;
    }
}

// The starts include 0, odd sectors and round ones, so the search cannot pass by trying only the
// usual places. Before the start, each member has bytes of its own that do not XOR to zero; from
// it on, every sector agrees.
TEST(FindStart, FindsWhereAgreementBeginsAfterEachMembersOwnBytes) {
    for (const std::int64_t start : {0, 1, 63, 2048, 4100}) {
        const table::Array a =
            table::Stripe(table::Name::RightAsymmetric, 3, 16, 1, {start, start, start},
                          table::MakeVolume(2 * 300, 16, 31), 32);
        const Members members = MembersOf(a);
        const auto found = FindStart(members.Set(), false, {});
        ASSERT_TRUE(found.has_value()) << start;
        EXPECT_EQ(found->low, start);
        EXPECT_EQ(found->high, start); // the volume's first sector is not zero
        EXPECT_EQ(found->chosen, start);
    }
}

TEST(FindStart, SaysWhatParityCannotTellWhenZerosPrecedeTheData) {
    table::Array a = table::Stripe(table::Name::LeftSymmetric, 3, 16, 1, {2048, 2048, 2048},
                                   table::MakeVolume(2 * 300, 16, 41), 42);
    for (auto& member : a.members) {
        std::fill(member.begin(), member.begin() + 2048 * 512, std::byte{0});
        // The same byte on three members XORs to 1 ^ 1 ^ 1 = 1, so sector 8 disagrees; with an
        // even number of members it would cancel out. The zeros from sector 9 on agree like the
        // data does, so the start can lie anywhere from 9 to 2048, and the roundest sector of that
        // range is chosen.
        member[8 * 512] = std::byte{1}; // a header of its own at sector 8
    }
    const Members members = MembersOf(a);
    const auto found = FindStart(members.Set(), false, {});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->low, 9);
    EXPECT_EQ(found->high, 2048);
    EXPECT_EQ(found->chosen, 2048);
}

// Three unrelated streams of 128 sectors each agree nowhere, and the search must then return no
// value, which a caller can tell apart from a start found at sector 0.
TEST(FindStart, FindsNothingWhereNothingAgrees) {
    std::mt19937_64 random(5);
    Members members;
    for (int m = 0; m < 3; ++m) {
        std::vector<std::byte> bytes(64 * 1024);
        for (std::byte& b : bytes) {
            b = static_cast<std::byte>(random());
        }
        members.images.emplace_back("noise" + std::to_string(m), bytes);
    }
    EXPECT_EQ(FindStart(members.Set(), false, {}), std::nullopt);
}

// The choice is the sector in the range, both ends included, that is divisible by the highest
// power of two: 1..63 gives 32, 4097..4100 gives 4100 and 4097..4104 gives 4104. Zero is divisible
// by all of them and is a case of its own: 0..2050 gives 2048, yet 0..5 gives 0.
TEST(FindStart, RoundsToTheLargestAlignmentInTheRange) {
    struct Case {
        std::int64_t low;
        std::int64_t high;
        std::int64_t chosen;
    };
    for (const Case& c : std::vector<Case>{{0, 0, 0},
                                           {0, 2050, 2048},
                                           {9, 262146, 262144},
                                           {1, 63, 32},
                                           {63, 63, 63},
                                           {4097, 4100, 4100},
                                           {4097, 4104, 4104},
                                           {0, 5, 0}}) {
        EXPECT_EQ(RoundestSector(c.low, c.high), c.chosen) << c.low << ".." << c.high;
    }
}

// Builds sectors whose verdict is known and checks that the kernel judges each one by itself.
// Several member counts are tried, among them the smallest, 2, where agreement means that both
// members are equal.
TEST(Kernels, JudgeEverySectorAndEveryByteOfIt) {
    for (const std::size_t count : {2u, 3u, 4u, 7u}) {
        const std::size_t sectors = 5;
        std::vector<std::vector<std::byte>> buffers(count, std::vector<std::byte>(sectors * 512));
        std::mt19937_64 random(count);
        // Sector 0 zeros, 1 agreeing data, 2-4 agreeing until a byte is flipped below.
        for (std::size_t s = 1; s < sectors; ++s) {
            for (std::size_t b = 0; b < 512; ++b) {
                std::byte sum{0};
                for (std::size_t m = 0; m + 1 < count; ++m) {
                    buffers[m][s * 512 + b] = static_cast<std::byte>(random());
                    sum ^= buffers[m][s * 512 + b];
                }
                // The last member is the XOR of the others, so the XOR over all of them is zero at
                // each byte.
                buffers[count - 1][s * 512 + b] = sum;
            }
        }
        // The positions are the first two bytes, the two on either side of a 64-byte boundary, and
        // the last byte of the sector, where a loop over wide blocks is most likely to miss one.
        for (const std::size_t byte : {0u, 1u, 63u, 64u, 511u}) {
            // Each pass flips a byte in a new copy, so the flips do not pile up and only sector 3
            // disagrees.
            auto flipped = buffers;
            flipped[count / 2][3 * 512 + byte] ^= std::byte{0x80};
            std::vector<const std::byte*> pointers;
            for (const auto& buffer : flipped) {
                pointers.push_back(buffer.data());
            }
            // Filled with 0xFF and not with zeros, so that an entry the kernel fails to write does
            // not look like a value it stored.
            std::vector<std::uint8_t> verdicts(sectors, 0xFF);
            JudgeSectors(pointers.data(), count, sectors, verdicts.data());
            EXPECT_EQ(verdicts,
                      (std::vector<std::uint8_t>{kSectorZero, kSectorAgrees, kSectorAgrees,
                                                 kSectorDisagrees, kSectorAgrees}))
                << count << " members, byte " << byte;
        }
    }
}

// The sizes lie on, just below and just above multiples of 64, so both the wide part of a loop and
// its remainder are used. Size 0 must do nothing, and no bytes at all count as all zero.
TEST(Kernels, XorAndZeroTestReachEveryByteOfOddSizes) {
    for (const std::size_t size : {0u, 1u, 63u, 64u, 65u, 200u, 4096u, 4099u}) {
        std::vector<std::byte> a(size);
        std::vector<std::byte> b(size);
        for (std::size_t i = 0; i < size; ++i) {
            a[i] = static_cast<std::byte>(i * 7 + 1);
            b[i] = static_cast<std::byte>(i * 13 + 5);
        }
        std::vector<std::byte> x = a;
        // The XOR is done in place on a copy of a, so the untouched a and b remain for working out
        // each expected byte.
        XorInto(x.data(), b.data(), size);
        for (std::size_t i = 0; i < size; ++i) {
            ASSERT_EQ(x[i], a[i] ^ b[i]) << size << " bytes, byte " << i;
        }
        std::vector<std::byte> zeros(size);
        EXPECT_TRUE(AllZero(zeros.data(), size));
        for (std::size_t i = 0; i < size; ++i) {
            // One byte at a time is made nonzero and then put back, so each position has to be
            // noticed alone, without help from a neighbour.
            zeros[i] = std::byte{1};
            ASSERT_FALSE(AllZero(zeros.data(), size)) << size << " bytes, byte " << i;
            zeros[i] = std::byte{0};
        }
    }
}

// A folder that lasts as long as the object. It has to be declared before the outputs and members
// that use files in it, so that they are closed before it is removed.
class TempFolder {
public:
    TempFolder() {
        std::mt19937_64 random(std::random_device{}());
        path_ = fs::temp_directory_path() / ("tarnovex-images-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    // Copying is ruled out because the destructor deletes the folder: the first copy to go would
    // take the files away from the other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        // Errors in removal are dropped, since an exception thrown from a destructor would end the
        // process.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// A path that cannot be opened gives an empty vector, so an output that was not written fails the
// comparison and throws nothing.
std::vector<std::byte> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<std::byte> out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

void WriteFile(const std::string& path, const std::vector<std::byte>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The volume is 150 stripes of two 64 KiB blocks, 19660800 bytes, so progress is reported while
// much is still unwritten. One run goes to the end with disk 1 rebuilt, the other is stopped
// half-way.
TEST(WriteVolume, WritesTheVolumeUnderItsNameOnlyWhenComplete) {
    // Many chunks, and a stop asked for half-way through them.
    const table::Array a = table::Stripe(table::Name::LeftAsymmetric, 3, 128, 1, {0, 0, 0},
                                         table::MakeVolume(2 * 150, 128, 51), 52);
    const Members members = MembersOf(a);
    const TempFolder folder;
    const std::string path = folder / "volume.img";
    {
        Volume volume(LayoutOf(a), members.Set(1), a.stripes);
        auto output = CreateVolumeFile(path, {});
        bool sawPart = false;
        WriteVolume(volume, *output, [&](std::uint64_t, std::uint64_t) {
            // Looks at the folder from inside the write: at some moment the temporary name must
            // exist while the final one does not. The flag stays set once that has been seen.
            sawPart = sawPart || (fs::exists(path + ".part") && !fs::exists(path));
            return true;
        });
        EXPECT_TRUE(sawPart);
    }
    EXPECT_FALSE(fs::exists(path + ".part"));
    EXPECT_TRUE(ReadFile(path) == a.volume);

    // Stopped half-way: neither name is left.
    const std::string stopped = folder / "stopped.img";
    {
        Volume volume(LayoutOf(a), members.Set(), a.stripes);
        auto output = CreateVolumeFile(stopped, {});
        EXPECT_THROW(
            WriteVolume(volume, *output,
                        [](std::uint64_t done, std::uint64_t total) { return done < total / 2; }),
            WriteStopped);
    }
    // Looked at after the inner scope has ended, so the output object is gone and whatever it
    // removes on destruction has been removed.
    EXPECT_FALSE(fs::exists(stopped));
    EXPECT_FALSE(fs::exists(stopped + ".part"));
}

// A member that fails must stop the write with its error and leave nothing behind, or a user could
// take a truncated file for the volume.
TEST(WriteVolume, AReadErrorLeavesNoFile) {
    const table::Array a = SmallArray(table::Name::LeftSymmetric, 3, 1, {0, 0, 0}, 9);
    const Members members = MembersOf(a);
    const FailingMember bad;
    MemberSet set = members.Set();
    set[0] = &bad;
    const TempFolder folder;
    const std::string path = folder / "volume.img";
    {
        Volume volume(LayoutOf(a), set, a.stripes);
        auto output = CreateVolumeFile(path, {});
        EXPECT_THROW(WriteVolume(volume, *output, {}), ImageError);
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".part"));
}

TEST(Output, NeverWritesAMember) {
    const TempFolder folder;
    const std::string member = folder / "disk0.img";
    WriteFile(member, std::vector<std::byte>(4096, std::byte{7}));
    // The same file under two spellings. A comparison of the path texts would let the second
    // through, and opening it for writing would cut the member to nothing.
    for (const std::string& target : {member, folder / "./disk0.img"}) {
        try {
            CreateVolumeFile(target, {member});
            FAIL() << target << " was opened though it is the member";
        } catch (const ImageError& e) {
            EXPECT_NE(e.message.find("never written"), std::string::npos) << e.message;
        }
    }
    // The temporary name that would be a member.
    const std::string part = folder / "out.img.part";
    WriteFile(part, std::vector<std::byte>(4096, std::byte{9}));
    // The name asked for is free, but the volume is first written under that name with ".part"
    // added, and here that is a member. Both names have to be held against the list of members.
    EXPECT_THROW(CreateVolumeFile(folder / "out.img", {part}), ImageError);
    // Read back after the refusals, because a file that was opened for writing and then refused
    // would already have lost its bytes.
    EXPECT_TRUE(ReadFile(member) == std::vector<std::byte>(4096, std::byte{7}));
    EXPECT_TRUE(ReadFile(part) == std::vector<std::byte>(4096, std::byte{9}));
}

// On Linux, /dev/full accepts being opened and fails each write for lack of space. The volume is
// only 36864 bytes, so an error that appears late, when buffered data is pushed out, must be
// reported too.
TEST(Output, AFullDeviceIsAnError) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    const table::Array a = SmallArray(table::Name::LeftSymmetric, 3, 1, {0, 0, 0}, 9);
    const Members members = MembersOf(a);
    Volume volume(LayoutOf(a), members.Set(), a.stripes);
    // Stands outside the try block: opening the device has to succeed, and the error is expected
    // from WriteVolume.
    auto output = CreateVolumeFile("/dev/full", {});
    try {
        WriteVolume(volume, *output, {});
        FAIL() << "writing to /dev/full succeeded";
    } catch (const ImageError& e) {
        EXPECT_NE(e.message.find("/dev/full"), std::string::npos) << e.message;
    }
}

TEST(OpenMember, SaysWhyAMemberCannotBeOpened) {
    const TempFolder folder;
    // A name that does not exist, and the folder itself, which exists but is no image. The message
    // must carry the path in both cases, as a command may be given many members.
    for (const std::string& path : {folder / "absent.img", folder / ""}) {
        try {
            OpenMember(path);
            FAIL() << path << " opened";
        } catch (const ImageError& e) {
            EXPECT_NE(e.message.find(path), std::string::npos) << e.message;
        }
    }
    const std::string raw = folder / "raw.img";
    std::vector<std::byte> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>(i);
    }
    WriteFile(raw, bytes);
    const auto member = OpenMember(raw);
    // 1000 is no multiple of 512, so the size must be given in bytes as the file has it, not
    // rounded to sectors.
    EXPECT_EQ(member->Size(), 1000u);
    std::vector<std::byte> read(10);
    member->ReadAt(990, read.data(), read.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), bytes.begin() + 990));
    // Bytes 995 to 1004 were asked for and the file ends at 999. The read must fail as a whole and
    // not hand back five bytes as if they were ten.
    EXPECT_THROW(member->ReadAt(995, read.data(), read.size()), ImageError);
}

TEST(OpenMember, AScatteredReadFillsEveryPartInTurn) {
    // More parts than one preadv takes (1024), of sizes from 0 to 7 bytes.
    const TempFolder folder;
    const std::string raw = folder / "raw.img";
    std::vector<std::byte> bytes(20000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>(i * 31 + 7);
    }
    WriteFile(raw, bytes);
    const auto member = OpenMember(raw);
    std::vector<std::byte> read(bytes.size() - 100);
    std::vector<ByteRange> parts;
    std::size_t at = 0;
    // Part sizes run 0, 1, 2 up to 7 and repeat, 28 bytes for every 8 parts. The 19900 bytes make
    // 5687 parts, the last cut from 6 bytes to 5. Empty parts do not move the position forward but
    // do advance i, so the loop ends.
    for (std::size_t i = 0; at < read.size(); ++i) {
        const std::size_t size = std::min(i % 8, read.size() - at);
        parts.push_back({read.data() + at, size});
        at += size;
    }
    ASSERT_GT(parts.size(), 2048u);
    // Starts at 100 and reads 19900 bytes, so it ends exactly at the end of the file. The same
    // parts from offset 200 would need 100 bytes more than there are, and must be refused.
    member->ReadScattered(100, parts);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), bytes.begin() + 100));
    EXPECT_THROW(member->ReadScattered(200, parts), ImageError);
}

// A member of known bytes that notes, in order, the advice it is given and the reads it serves.
class NotingMember final : public MemberImage {
public:
    // Advice and reads share one list, told apart by the flag, so the order between them is kept
    // and a test can see whether a range was announced before it was read.
    struct Event {
        bool advice = false;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };
    NotingMember(std::string name, std::vector<std::byte> bytes)
        : name_(std::move(name)), bytes_(std::move(bytes)) {}
    const std::string& Name() const override { return name_; }
    std::uint64_t Size() const override { return bytes_.size(); }
    void ReadAt(std::uint64_t offset, std::byte* buffer, std::size_t size) const override {
        if (offset + size > bytes_.size()) {
            throw ImageError{"read past the end of " + name_};
        }
        std::memcpy(buffer, bytes_.data() + offset, size);
        // Noted after the copy, so a read that threw leaves no event behind.
        Note({false, offset, size});
    }
    void WillRead(std::uint64_t offset, std::uint64_t size) const override {
        Note({true, offset, size});
    }
    std::vector<Event> Events() const {
        // A copy is returned under the lock, so the caller can go through it while further events
        // are being added.
        const std::lock_guard lock(mutex_);
        return events_;
    }
    const std::vector<std::byte>& Bytes() const { return bytes_; }

private:
    void Note(Event event) const {
        const std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::string name_;
    std::vector<std::byte> bytes_;
    // Both are mutable because reading and advising are const in the interface, yet have to be
    // recorded. The lock keeps the list whole if calls come from more than one thread.
    mutable std::mutex mutex_;
    mutable std::vector<Event> events_;
};

// The same size and seed give the same bytes, so a failure can be repeated, while different seeds
// make a mix-up of two members visible.
std::vector<std::byte> SeededBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::byte> bytes(size);
    for (std::byte& b : bytes) {
        b = static_cast<std::byte>(random());
    }
    return bytes;
}

TEST(LockstepReader, WindowsHoldEachMembersBytesFromItsBaseAndZerosPastItsEnd) {
    // Worked sizes: 66560 bytes in windows of 8192 are eight full ones and a last one of 1024. The
    // member of 20480 bytes fills five windows of 4096 and must read as zeros in the five after
    // them. A length of 9216 with a window of 65536 is a single short window.
    const struct {
        const char* name;
        std::vector<std::size_t> sizes;
        std::vector<std::uint64_t> bases;
        std::uint64_t length;
        std::size_t window;
    } cases[] = {
        {"windows that divide the length", {65536, 65536}, {0, 0}, 65536, 4096},
        {"a short last window", {70000, 70000, 70000}, {0, 512, 1024}, 66560, 8192},
        {"one member shorter than the length", {40960, 20480}, {0, 0}, 40960, 4096},
        {"one window larger than the length", {10240}, {1024}, 9216, 65536},
        {"many windows, advised ahead several times", {1 << 20, 1 << 20}, {0, 4096}, 1040384, 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mutex makes a NotingMember impossible to copy or move, so the vector holds pointers.
        // They also keep the addresses in members valid while the vector grows.
        std::vector<std::unique_ptr<NotingMember>> owned;
        std::vector<const MemberImage*> members;
        for (std::size_t m = 0; m < c.sizes.size(); ++m) {
            owned.push_back(std::make_unique<NotingMember>(
                "m" + std::to_string(m), SeededBytes(c.sizes[m], static_cast<unsigned>(m + 7))));
            members.push_back(owned.back().get());
        }
        LockstepReader reader(members, c.bases, c.length, c.window);
        std::uint64_t expectedOffset = 0;
        while (const auto window = reader.Next()) {
            ASSERT_EQ(window->offset, expectedOffset);
            // Each window is full except the last, which is cut to what remains of the length.
            ASSERT_EQ(window->size, std::min<std::uint64_t>(c.window, c.length - expectedOffset));
            for (std::size_t m = 0; m < members.size(); ++m) {
                const auto& bytes = owned[m]->Bytes();
                for (std::size_t i = 0; i < window->size; ++i) {
                    const std::uint64_t at = c.bases[m] + window->offset + i;
                    // The position is counted in the member itself, base included, so members with
                    // different bases are read at different places for the same window.
                    const std::byte expected = at < bytes.size() ? bytes[at] : std::byte{0};
                    ASSERT_EQ(window->data[m][i], expected)
                        << "member " << m << ", byte " << window->offset + i;
                }
            }
            expectedOffset += window->size;
        }
        // The loop ends when Next gives nothing more; this makes sure that it did not end before
        // the whole length had been handed out.
        EXPECT_EQ(expectedOffset, c.length);
    }
}

// The kernel is told of every window but the first before it is read, and in few calls: each
// call covers several windows ahead, in place of one call per window.
TEST(LockstepReader, AdvisesEveryWindowBeforeItsReadInFewCalls) {
    constexpr std::size_t kWindow = 4096;
    constexpr std::size_t kWindows = 64;
    constexpr std::uint64_t kBase = 8192;
    NotingMember member("m0", SeededBytes(kBase + kWindow * kWindows, 3));
    {
        // The reader lives in a scope of its own, so it is finished with the member before the
        // events are looked at.
        LockstepReader reader({&member}, {kBase}, kWindow * kWindows, kWindow);
        while (reader.Next()) {
        }
    }
    std::vector<bool> advised(kWindows, false);
    std::size_t calls = 0;
    for (const NotingMember::Event& e : member.Events()) {
        ASSERT_GE(e.offset, kBase);
        const std::size_t first = static_cast<std::size_t>((e.offset - kBase) / kWindow);
        if (e.advice) {
            ++calls;
            // One piece of advice may cover several windows; each of them is marked, and advice
            // that reaches beyond the last window fails.
            for (std::uint64_t at = e.offset; at < e.offset + e.size; at += kWindow) {
                const auto index = static_cast<std::size_t>((at - kBase) / kWindow);
                ASSERT_LT(index, kWindows) << "advice past the range read: " << at;
                advised[index] = true;
            }
        } else if (first > 0) {
            EXPECT_TRUE(advised[first]) << "window " << first << " read before it was advised";
        }
    }
    // At most 16 calls for 64 windows, which means four windows or more to a call on average.
    EXPECT_LE(calls, kWindows / 4) << "advice calls for " << kWindows << " windows";
}

// A reader's buffers are kept for the next one, which reads into them in place of new memory
// whose pages the kernel would have to fault in again.
TEST(LockstepReader, TheNextReaderReadsIntoTheBuffersOfTheLast) {
    // A window size of its own, so that what other readers left in the pool is no better fit.
    constexpr std::size_t kWindow = 12288;
    NotingMember a("a", SeededBytes(kWindow * 4, 1));
    NotingMember b("b", SeededBytes(kWindow * 4, 2));
    // Collects the distinct buffer addresses that a reader hands out over all its windows, one for
    // each member in each window. The addresses are only compared later, never read through, since
    // the reader they came from may be gone.
    const auto buffersOf = [&](LockstepReader& reader) {
        std::set<const std::byte*> buffers;
        while (const auto window = reader.Next()) {
            buffers.insert(window->data.begin(), window->data.end());
        }
        return buffers;
    };
    std::set<const std::byte*> first;
    {
        LockstepReader reader({&a, &b}, {0, 0}, kWindow * 4, kWindow);
        first = buffersOf(reader);
    }
    // The four windows of each member come from two buffers used in turn, so two members show 2 *
    // 2 = 4 addresses and not 8.
    ASSERT_EQ(first.size(), 4u) << "two windows of two members";
    // Memory taken and freed meanwhile, as the caller's own work does.
    std::vector<std::unique_ptr<std::byte[]>> meanwhile;
    for (int i = 0; i < 8; ++i) {
        meanwhile.push_back(std::make_unique<std::byte[]>(kWindow));
    }
    meanwhile.clear();
    LockstepReader reader({&a, &b}, {0, 0}, kWindow * 4, kWindow);
    // The sets must be equal, so the second reader has to use all four of the old buffers and no
    // new one. That depends on the first reader having been destroyed at the end of its scope, as
    // buffers still in use could not be passed on.
    EXPECT_EQ(buffersOf(reader), first);
}

} // namespace
