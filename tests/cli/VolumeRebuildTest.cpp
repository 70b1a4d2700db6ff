// The volume where members lack bytes: a short member's blocks past its end rebuilt from
// parity, what two lacking members leave refused or read as zeros (and counted), each member
// read once by the writer also while a member is rebuilt, and the message that names the
// member whose size is the odd one. Arrays are striped here from the table of layouts; which
// volume byte a member holds is worked out from the table too.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calc/ArrayLayout.h"
#include "engine/array/StripedArea.h"
#include "engine/array/Volume.h"
#include "engine/media/MemberImage.h"
#include "engine/output/Assemble.h"
#include "engine/output/Output.h"
#include "tests/cli/MemoryMembers.h"
#include "tests/cli/TableStriper.h"

namespace {

/// An output that keeps nothing: the writer's reads are what is measured.
class NullOutput final : public VolumeOutput {
public:
    // With false here the tests expect the writer to hand over the whole volume, so that `written`
    // ends equal to the volume's size.
    bool Sparse() const override { return false; }
    void Write(std::uint64_t /*offset*/, const std::byte* /*data*/, std::size_t size) override {
        written += size;
    }
    void Finish(std::uint64_t /*size*/) override { finished = true; }
    std::uint64_t written = 0;
    bool finished = false;
};

// Both marks are negative because every value from 0 up is a real count of bytes; 0 itself means a
// member that ends where its striped area would begin.
constexpr std::int64_t kWhole = -2;   // the member as striped
constexpr std::int64_t kMissing = -1; // 'missing' in its place

/// The members of `a`, each cut to hold `holds[d]` bytes of its striped area (or kWhole, or
/// kMissing).
struct Members {
    std::vector<CountingMember> images;
    std::vector<bool> missing;
    // The pointers lead into `images`, so the set is good only while this Members lives and
    // `images` does not grow. A missing member becomes a null pointer at its own index, which
    // keeps position d in the set equal to disk d.
    MemberSet Set() const {
        MemberSet set;
        for (std::size_t d = 0; d < images.size(); ++d) {
            set.push_back(missing[d] ? nullptr : &images[d]);
        }
        return set;
    }
};

Members Cut(const table::Array& a, const std::vector<std::int64_t>& holds) {
    Members m;
    for (std::size_t d = 0; d < a.members.size(); ++d) {
        std::vector<std::byte> bytes = a.members[d];
        if (holds[d] >= 0) {
            // `holds` counts from the start of the striped area, so the sectors before it are
            // added: a start of 8 with 7 * 2048 held gives 4096 + 14336 = 18432 bytes in the
            // image.
            bytes.resize(static_cast<std::size_t>(a.starts[d] * 512 + holds[d]));
        }
        // An image is added for a missing member too, uncut, so that images[d] stays disk d and a
        // test can ask whether it was read all the same. The names built here are the ones the
        // table of cases looks for in messages.
        m.images.emplace_back(std::move(bytes), "disk" + std::to_string(d) + ".img");
        m.missing.push_back(holds[d] == kMissing);
    }
    return m;
}

/// What the volume should read, worked out from the table: each byte from its disk where that
/// disk holds it; rebuilt (the source's byte) where it alone lacks it; zeros where two or more
/// disks lack that byte of their areas.
struct Expected {
    std::vector<std::byte> volume;
    std::vector<std::uint64_t> rebuilt; // per disk
    std::vector<std::uint64_t> zeros;   // per disk
    std::uint64_t zeroBytes = 0;
};

Expected Expect(const table::Array& a, const std::vector<std::int64_t>& holds) {
    const std::uint64_t blockBytes = static_cast<std::uint64_t>(a.block) * 512;
    const std::uint64_t area = static_cast<std::uint64_t>(a.stripes) * blockBytes;
    // The bytes of its striped area that disk d can deliver, counted from the area's start;
    // offsets at or past this number are lacking.
    const auto held = [&](std::size_t d) {
        return holds[d] == kWhole     ? area
               : holds[d] == kMissing ? std::uint64_t{0}
                                      : static_cast<std::uint64_t>(holds[d]);
    };
    // The volume begins as a copy of the source, so bytes that are held or can be rebuilt need no
    // further work; only those that become zeros are overwritten below.
    Expected e{a.volume, std::vector<std::uint64_t>(a.members.size()),
               std::vector<std::uint64_t>(a.members.size())};
    for (std::uint64_t v = 0; v < a.volume.size(); ++v) {
        const auto block = static_cast<std::int64_t>(v / blockBytes);
        // Each stripe carries one parity block, so it takes disks - 1 blocks of the volume.
        const std::int64_t stripe = block / (a.disks - 1);
        const std::int64_t p = table::ParityDisk(a.name, a.disks, a.delay, stripe);
        const auto disk =
            static_cast<std::size_t>(table::DataDisk(a.name, a.disks, p, block % (a.disks - 1)));
        // Every disk has one block in each stripe, so this offset is the same on all of them. With
        // 4 disks and 2048-byte blocks, v = 20000 is in block 9, stripe 3, 1568 bytes into its
        // block, which gives 3 * 2048 + 1568 = 7712.
        const std::uint64_t at = static_cast<std::uint64_t>(stripe) * blockBytes + v % blockBytes;
        // A byte its own disk holds is read directly, however many other disks lack that offset.
        if (at < held(disk)) {
            continue;
        }
        // The count takes in the data disk itself and the parity disk, so it is at least 1 here.
        // With disk 0 holding 6161 bytes and disk 3 holding 18432, offsets 6161 to 18431 count one
        // lacking disk and can be rebuilt; from 18432 on they count two.
        std::size_t lacking = 0;
        for (std::size_t d = 0; d < a.members.size(); ++d) {
            lacking += at >= held(d) ? 1U : 0U;
        }
        if (lacking == 1) {
            // Counted for the disk whose data is lost. A lacking parity block adds nothing by
            // itself, because no byte of the volume lives there.
            ++e.rebuilt[disk];
        } else {
            e.volume[v] = std::byte{0};
            ++e.zeros[disk];
            ++e.zeroBytes;
        }
    }
    return e;
}

/// Reads the whole volume in reads of random lengths (fixed seed), so that rebuilt stretches
/// find the other disks' bytes partly in the same read and partly not.
std::vector<std::byte> ReadInPieces(Volume& volume, std::uint64_t seed) {
    std::vector<std::byte> bytes(volume.Size());
    std::mt19937_64 random(seed);
    for (std::uint64_t at = 0; at < volume.Size();) {
        // The 1 added keeps each read from being empty, which would stop the loop from advancing;
        // the minimum keeps the last one inside the volume. At up to 20000 bytes, a read can be a
        // sliver of one 2048-byte block or span many.
        const std::uint64_t length =
            std::min<std::uint64_t>(1 + random() % 20000, volume.Size() - at);
        volume.Read(at, bytes.data() + at, static_cast<std::size_t>(length));
        at += length;
    }
    return bytes;
}

// `starts` and `holds` need one entry for each disk. An empty `named` says that no byte of the
// volume is beyond rebuilding, and the test then demands that the volume opens under
// Unrebuildable::Fail.
struct LackCase {
    const char* name;
    table::Name layout;
    std::int64_t disks;
    std::int64_t delay;
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> holds; // per disk: bytes of its area, kWhole or kMissing
    std::vector<std::string> named;  // when parity cannot rebuild: the names the refusal says
};

// Blocks of 4 sectors (2048 bytes); 2 × disks × delay + 3 stripes.
const std::vector<LackCase> kLackCases = {
    {"one member cut inside a block",
     table::Name::LeftSymmetric,
     4,
     1,
     {0, 0, 0, 0},
     {kWhole, kWhole, 5 * 2048 + 700, kWhole},
     {}},
    {"one cut at a block's end, per-member starts, delay 3",
     table::Name::RightAsymmetric,
     5,
     3,
     {8, 0, 3, 8, 1},
     {7 * 2048, kWhole, kWhole, kWhole, kWhole},
     {}},
    {"the parity disk cut: nothing to rebuild",
     table::Name::ParityFirst,
     3,
     1,
     {0, 0, 0},
     {2 * 2048 + 1, kWhole, kWhole},
     {}},
    {"one member ends before its start",
     table::Name::LeftAsymmetric,
     4,
     1,
     {16, 16, 16, 16},
     {kWhole, 0, kWhole, kWhole},
     {}},
    {"one cut in the last stripe only",
     table::Name::RightSymmetric,
     3,
     1,
     {0, 0, 0},
     {kWhole, kWhole, 8 * 2048 + 1500},
     {}},
    {"one short and one missing",
     table::Name::RightSymmetric,
     4,
     1,
     {0, 0, 0, 0},
     {kWhole, kMissing, kWhole, 6 * 2048 + 100},
     {"disk 1 (missing)", "'disk3.img'"}},
    {"two short at different places",
     table::Name::LeftSymmetric,
     5,
     1,
     {0, 0, 0, 0, 0},
     {3 * 2048 + 17, kWhole, kWhole, 9 * 2048, kWhole},
     {"'disk0.img'", "'disk3.img'"}},
    {"two short at the same byte",
     table::Name::ParityLast,
     3,
     1,
     {0, 0, 0},
     {4 * 2048, 4 * 2048, kWhole},
     {"'disk0.img'", "'disk1.img'"}},
    {"three short, delay 16",
     table::Name::LeftAsymmetric,
     4,
     16,
     {0, 0, 0, 0},
     {40 * 2048, kWhole, 70 * 2048 + 5, 100 * 2048},
     {"'disk0.img'", "'disk2.img'", "'disk3.img'"}},
};

// Each case is checked against Expect, which works from the table of layouts and not from the
// Volume under test. Cases with names in `named` open the array twice: once to see it refused,
// once with zeros allowed.
TEST(VolumeRebuild, AShortMembersBlocksPastItsEndAreRebuiltOrRefusedOrZerosAndCounted) {
    std::uint64_t seed = 100;
    for (const LackCase& c : kLackCases) {
        SCOPED_TRACE(c.name);
        // With 3 disks and a delay of 1 this gives 9 stripes, numbered 0 to 8, so a cut at 8 *
        // 2048 + 1500 falls in the last one.
        const std::int64_t stripes = 2 * c.disks * c.delay + 3;
        const table::Array a =
            table::Stripe(c.layout, c.disks, 4, c.delay, c.starts,
                          table::MakeVolume(stripes * (c.disks - 1), 4, seed), seed + 1);
        seed += 2;
        // Kept in a variable for the whole case, because both volumes get pointers into it.
        const Members members = Cut(a, c.holds);
        const ArrayLayout layout = LayoutOf(a);
        const Expected expected = Expect(a, c.holds);
        // The full count must come out although some members are short, which needs at least one
        // whole member in every case.
        ASSERT_EQ(MostStripes(layout, members.Set()), a.stripes);
        // This checks the table of cases itself: `named` has to agree with what the cuts really
        // leave, or the branches below would test the wrong thing.
        if (c.named.empty()) {
            ASSERT_EQ(expected.zeroBytes, 0u) << "the case's cuts leave stripes unrebuildable";
        } else {
            ASSERT_GT(expected.zeroBytes, 0u) << "the case's cuts leave nothing unrebuildable";
            try {
                // The refusal is expected from the constructor, before anything is read.
                Volume refused(layout, members.Set(), a.stripes, Unrebuildable::Fail);
                ADD_FAILURE() << "stripes that two members lack were accepted";
            } catch (const ImageError& e) {
                for (const std::string& name : c.named) {
                    EXPECT_NE(e.message.find(name), std::string::npos) << e.message;
                }
                // The message must also tell the user which option accepts zeros in place of the
                // lost bytes.
                EXPECT_NE(e.message.find("--short-as-zeros"), std::string::npos) << e.message;
            }
        }
        Volume volume(layout, members.Set(), a.stripes,
                      c.named.empty() ? Unrebuildable::Fail : Unrebuildable::Zeros);
        ASSERT_EQ(volume.Size(), a.volume.size());
        const std::vector<std::byte> got = ReadInPieces(volume, seed);
        // Looking for the first differing byte gives a failure message with one offset instead of
        // two whole volumes. The sizes were asserted equal above, so the index fits both.
        std::size_t firstWrong = 0;
        while (firstWrong < got.size() && got[firstWrong] == expected.volume[firstWrong]) {
            ++firstWrong;
        }
        EXPECT_EQ(firstWrong, got.size()) << "the volume is wrong from byte " << firstWrong;
        EXPECT_EQ(volume.ZeroBytes(), expected.zeroBytes);
        EXPECT_EQ(volume.UnrebuildableFrom().has_value(), !c.named.empty());
        // Both start at zero, so a cut disk that the volume does not report fails below if bytes
        // past its end were expected to count.
        std::vector<std::uint64_t> rebuilt(a.members.size()), zeros(a.members.size());
        for (const ShortMember& lack : volume.ShortMembers()) {
            const auto d = static_cast<std::size_t>(lack.disk);
            // kWhole and kMissing are negative, so only a member that was cut may be reported as
            // short.
            EXPECT_TRUE(c.holds[d] >= 0) << "disk " << d << " reported short";
            EXPECT_EQ(lack.holds, static_cast<std::uint64_t>(c.holds[d])) << "disk " << d;
            rebuilt[d] = lack.rebuilt;
            zeros[d] = lack.zeros;
        }
        for (std::size_t d = 0; d < a.members.size(); ++d) {
            // A missing disk is not among the short members, so its share has no figure of its own
            // to compare; its zeros are still covered by the total in ZeroBytes().
            if (c.holds[d] != kMissing) {
                EXPECT_EQ(rebuilt[d], expected.rebuilt[d]) << "rebuilt past disk " << d << "'s end";
                EXPECT_EQ(zeros[d], expected.zeros[d]) << "zeros past disk " << d << "'s end";
            }
        }
    }
}

TEST(VolumeRebuild, TheWriterReadsEachMemberOnceAlsoWhileRebuilding) {
    struct Case {
        table::Name layout;
        std::int64_t disks;
        std::int64_t block; // sectors: 8 packs many stripes in a chunk, 256 makes a stripe
                            // larger than a chunk
        std::int64_t stripes;
    };
    std::uint64_t seed = 500;
    for (const Case& c : std::vector<Case>{{table::Name::LeftSymmetric, 4, 8, 101},
                                           {table::Name::RightAsymmetric, 3, 8, 70},
                                           {table::Name::ParityLast, 5, 256, 6},
                                           {table::Name::LeftAsymmetric, 4, 256, 7}}) {
        const table::Array a =
            table::Stripe(c.layout, c.disks, c.block, 1,
                          std::vector<std::int64_t>(static_cast<std::size_t>(c.disks), 0),
                          table::MakeVolume(c.stripes * (c.disks - 1), c.block, seed), seed + 1);
        seed += 2;
        const std::uint64_t area = static_cast<std::uint64_t>(a.stripes * c.block) * 512;
        // Every member present, each missing in turn, and the last one short by a stripe
        // and a half.
        std::vector<std::vector<std::int64_t>> ways;
        // Builds a vector of as many kWhole entries as there are members; one entry is then
        // changed for each further way.
        ways.emplace_back(a.members.size(), kWhole);
        for (std::size_t d = 0; d < a.members.size(); ++d) {
            ways.emplace_back(a.members.size(), kWhole);
            ways.back()[d] = kMissing;
        }
        ways.emplace_back(a.members.size(), kWhole);
        // With 101 stripes of 4096-byte blocks the area is 413696 bytes and 6144 are cut off,
        // leaving 407552: the last stripe is gone and the one before it is half there.
        ways.back().back() =
            static_cast<std::int64_t>(area - area / static_cast<std::uint64_t>(a.stripes) * 3 / 2);
        for (const std::vector<std::int64_t>& holds : ways) {
            // Cut anew for every way, so that the counts of bytes asked do not add up from one way
            // to the next.
            const Members members = Cut(a, holds);
            // Each way leaves at most one member lacking bytes, so Fail must accept them all.
            Volume volume(LayoutOf(a), members.Set(), a.stripes, Unrebuildable::Fail);
            NullOutput output;
            WriteVolume(volume, output, nullptr);
            EXPECT_TRUE(output.finished);
            EXPECT_EQ(output.written, a.volume.size());
            for (std::size_t d = 0; d < a.members.size(); ++d) {
                // The maximum turns kMissing (-1) into 0: the image of a missing member must not
                // be asked for a single byte.
                const std::uint64_t holdsBytes =
                    holds[d] == kWhole
                        ? area
                        : static_cast<std::uint64_t>(std::max<std::int64_t>(0, holds[d]));
                // An upper bound and not an equality, since parity need not be read where nothing
                // is rebuilt. A rebuild that fetched the other members' blocks a second time would
                // push their counts over it.
                EXPECT_LE(members.images[d].asked, holdsBytes)
                    << table::NameText(c.layout) << ", block " << c.block << ": disk " << d
                    << " read more than it holds; missing or cut: disk "
                    << (std::find_if(holds.begin(), holds.end(),
                                     [](std::int64_t h) { return h != kWhole; }) -
                        holds.begin());
            }
        }
    }
}

// Each case gives the members' lengths in stripes and the pieces of text the message must and must
// not hold. A member is odd only against a size that more members share; in a tie the message
// lists both sizes and calls neither longer nor shorter.
TEST(VolumeRebuild, TheMemberNamedForItsSizeIsTheOddOne) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> stripes; // per member
        std::vector<std::string> has;
        std::vector<std::string> hasNot;
    };
    for (const Case& c : std::vector<Case>{
             {"one longer",
              {10, 10, 10, 20},
              {"'m3' is longer than the others", "the others ('m0', 'm1' and 'm2') hold 10"},
              {"'m0' is"}},
             {"one shorter",
              {10, 7, 10, 10},
              {"'m1' is shorter than the others", "hold 10"},
              {"'m0' is"}},
             {"two members, a tie",
              {10, 20},
              {"no size is held by more", "'m0' holds 10", "'m1' holds 20"},
              {"is shorter", "is longer"}},
             {"two against two",
              {10, 20, 20, 10},
              {"no size is held by more", "'m0' and 'm3' hold 10", "'m1' and 'm2' hold 20"},
              {"is shorter", "is longer"}},
             {"two odd ones",
              {10, 10, 10, 4, 30},
              {"'m3' is shorter (4)", "'m4' is longer (30)", "hold 10"},
              {"'m0' is"}},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<CountingMember> images;
        for (std::size_t m = 0; m < c.stripes.size(); ++m) {
            images.emplace_back(
                std::vector<std::byte>(static_cast<std::size_t>(c.stripes[m]) * 2048),
                "m" + std::to_string(m));
        }
        // Pointers are taken only after all images are in place, because a growing vector would
        // move them.
        MemberSet set;
        for (const CountingMember& image : images) {
            set.push_back(&image);
        }
        ArrayLayout layout;
        layout.block = 4;
        // Two members are set up as an array of three disks with one missing; the null pointer
        // added below brings the set to the same count.
        layout.disks = static_cast<std::int64_t>(set.size()) + (set.size() < 3 ? 1 : 0);
        layout.data = DataOrder::Symmetric;
        if (set.size() < 3) {
            set.push_back(nullptr);
        }
        const std::optional<std::string> said = SizeDifference(layout, set);
        // Stops here if there is no text, since `said` is dereferenced in all the checks that
        // follow.
        ASSERT_TRUE(said.has_value());
        for (const std::string& part : c.has) {
            EXPECT_NE(said->find(part), std::string::npos) << *said;
        }
        for (const std::string& part : c.hasNot) {
            EXPECT_EQ(said->find(part), std::string::npos) << *said;
        }
        try {
            CountStripes(layout, set, false);
            ADD_FAILURE() << "members of different sizes were accepted";
        } catch (const ImageError& e) {
            // The refusal must carry the very sentence that SizeDifference returned.
            EXPECT_NE(e.message.find(*said), std::string::npos) << e.message;
        }
    }
    // With 2048-byte blocks, 4096 and 4196 bytes both hold two whole blocks; the 100 bytes left
    // over make no further stripe, so no difference is to be reported.
    CountingMember a(std::vector<std::byte>(4096), "a"), b(std::vector<std::byte>(4096 + 100), "b");
    ArrayLayout layout;
    layout.block = 4;
    layout.disks = 3;
    EXPECT_FALSE(SizeDifference(layout, {&a, &b, nullptr}).has_value())
        << "members that hold as many whole stripes differ in nothing that counts";
}

} // namespace
