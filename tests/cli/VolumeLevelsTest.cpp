// The volume at every level but RAID 5: RAID 0, 1, 10 (near, far, offset), 6 and spans, on
// members that the test-only striper (tests/images/striper.py) writes from a volume of random
// bytes; read whole and in odd pieces, with members missing or short, against the volume
// itself. What is lost is checked against what the read volume shows: zeros in whole blocks
// that differ from the source, and nowhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/array/StripedArea.h"
#include "engine/array/Volume.h"
#include "tests/cli/MemoryMembers.h"

namespace {

namespace fs = std::filesystem;

// Each command line in this file passes --block 8 to the striper, and Layout sets the same 8
// sectors, 4096 bytes, as the layout's block. The two must change together, or the volume would be
// read with a different block than its members were written with.
constexpr std::int64_t kBlock = 8; // sectors
constexpr std::uint64_t kBlockBytes = kBlock * 512;

// Blocks of the test's small arrays in bytes.
std::uint64_t Blocks(std::int64_t count) {
    return static_cast<std::uint64_t>(count) * kBlockBytes;
}

// An array striped by the striper: its members in memory, the source volume and the layout.
struct Striped {
    // The fixture's Stripe fills source and members; layout stays as constructed until the test
    // sets it to match the options it gave the striper.
    std::vector<std::byte> source;
    // Owns the members. Set hands out bare pointers into this vector, so a Striped has to outlive
    // each MemberSet and Volume made from it.
    std::vector<std::unique_ptr<CountingMember>> members;
    ArrayLayout layout;

    // Builds a set in which the index is the disk number. A missing disk keeps its slot as a null
    // pointer, so the disks after it don't move up: with disk 1 of 3 missing, the set is member 0,
    // null, member 2.
    MemberSet Set(const std::vector<std::int64_t>& missing = {}) const {
        MemberSet set;
        for (std::size_t d = 0; d < members.size(); ++d) {
            const bool gone = std::find(missing.begin(), missing.end(),
                                        static_cast<std::int64_t>(d)) != missing.end();
            set.push_back(gone ? nullptr : members[d].get());
        }
        return set;
    }
};

// Reads the whole file through a char buffer, since the stream works in char and the members in
// std::byte. A file that can't be opened gives an empty vector, so a striper that wrote nothing
// shows up as members of size zero.
std::vector<std::byte> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses round the first iterator are needed: without them this line would
    // declare a function named bytes instead of a vector.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<std::byte> out(bytes.size());
    std::transform(bytes.begin(), bytes.end(), out.begin(),
                   [](char c) { return static_cast<std::byte>(c); });
    return out;
}

class VolumeLevels : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's final name over the X's in place, so the pattern has to be a
        // mutable string. folder_ takes it only once the folder exists.
        std::string pattern = (fs::temp_directory_path() / "tarnovex-levels-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    // The members were read into memory by Stripe, so the folder holds only the source and the
    // striper's output, which nothing needs after the test.
    void TearDown() override { fs::remove_all(folder_); }

    // Stripes `bytes` of random bytes (seed) into `disks` members with the striper's options.
    Striped Stripe(std::uint64_t bytes, std::int64_t disks, const std::string& options,
                   std::uint32_t seed) {
        // Writes the source to a file, lets the striper make one file per disk from it, and reads
        // those files back into memory. A test may call this repeatedly, as the loops over cases
        // do: the file names are used again, but the earlier arrays no longer depend on them.
        Striped a;
        // mt19937 gives the same sequence for the same seed on every platform, so a failing array
        // can be made again from its seed.
        std::mt19937 random(seed);
        a.source.resize(bytes);
        for (std::byte& b : a.source) {
            b = static_cast<std::byte>(random() & 0xff);
        }
        const fs::path source = folder_ / "source";
        {
            // The inner scope closes the stream, and so flushes the file, before the striper is
            // started as another process that reads it.
            std::ofstream out(source, std::ios::binary);
            out.write(reinterpret_cast<const char*>(a.source.data()),
                      static_cast<std::streamsize>(a.source.size()));
        }
        // The striper's path is a string literal joined on at compile time. The quotes keep paths
        // with spaces whole in the shell. The order of arguments matters: the options, then the
        // source, then the member files from disk 0 upwards.
        std::string command =
            "python3 '" TARNOVEX_STRIPER "' " + options + " '" + source.string() + "'";
        for (std::int64_t d = 0; d < disks; ++d) {
            command += " '" + (folder_ / ("m" + std::to_string(d))).string() + "'";
        }
        command += " > /dev/null";
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns one. After a failure the code goes on, and the tests' comparisons
        // fail as well; the command in the message is the first thing to look at.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        for (std::int64_t d = 0; d < disks; ++d) {
            const std::string name = "m" + std::to_string(d);
            a.members.push_back(std::make_unique<CountingMember>(ReadFile(folder_ / name), name));
        }
        return a;
    }

    fs::path folder_;
};

// Sets only what every level here needs. Parity placement, data order, copies and arrangement keep
// ArrayLayout's defaults, so a test whose striper options ask for something else has to set them
// itself.
ArrayLayout Layout(RaidLevel level, std::int64_t disks) {
    ArrayLayout layout;
    layout.level = level;
    layout.block = kBlock;
    layout.disks = disks;
    return layout;
}

// Reads the whole volume in pieces of `piece` bytes.
std::vector<std::byte> ReadAll(Volume& volume, std::size_t piece) {
    // The last piece is cut to what is left: a volume of 196608 bytes read by 1000 ends with a
    // piece of 608. The piece must not be zero, or the loop would not advance.
    std::vector<std::byte> out(volume.Size());
    for (std::uint64_t at = 0; at < out.size(); at += piece) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece, out.size() - at));
        volume.Read(at, out.data() + at, size);
    }
    return out;
}

// The volume holds the source and zeros after it (the last row's padding).
::testing::AssertionResult HoldsSource(const std::vector<std::byte>& read,
                                       const std::vector<std::byte>& source) {
    // The size is checked first because mismatch below walks both vectors by the source's length
    // and would run past the end of a shorter volume.
    if (read.size() < source.size()) {
        return ::testing::AssertionFailure()
               << "the volume holds " << read.size() << " bytes, the source " << source.size();
    }
    const auto differ = std::mismatch(source.begin(), source.end(), read.begin());
    if (differ.first != source.end()) {
        return ::testing::AssertionFailure()
               << "the volume differs from the source at byte " << (differ.first - source.begin());
    }
    if (std::any_of(read.begin() + static_cast<std::ptrdiff_t>(source.size()), read.end(),
                    [](std::byte b) { return b != std::byte{0}; })) {
        return ::testing::AssertionFailure() << "the padding after the source is not zeros";
    }
    return ::testing::AssertionSuccess();
}

// The bytes of the volume in whole blocks that differ from the source; fails when a
// differing block holds anything but zeros where it differs.
std::uint64_t LostBytes(const std::vector<std::byte>& read, const std::vector<std::byte>& source) {
    // Counts by blocks and not by bytes, because a lost block of random data differs from zeros
    // only in part: about 16 of its 4096 bytes are zero by chance and look intact. One differing
    // byte therefore makes the whole block count, which gives a number that can be compared
    // exactly with Volume::ZeroBytes.
    std::uint64_t lost = 0;
    for (std::uint64_t at = 0; at < read.size(); at += kBlockBytes) {
        bool differs = false;
        for (std::uint64_t i = at; i < at + kBlockBytes && i < read.size(); ++i) {
            // Past the source's end zeros are expected, so the last row's padding doesn't count as
            // lost.
            const std::byte want = i < source.size() ? source[i] : std::byte{0};
            if (read[i] != want) {
                EXPECT_EQ(read[i], std::byte{0}) << "byte " << i << " is neither source nor zero";
                differs = true;
            }
        }
        lost += differs ? kBlockBytes : 0;
    }
    return lost;
}

// Every choice of `count` disks of `disks`.
std::vector<std::vector<std::int64_t>> Choose(std::int64_t disks, std::int64_t count) {
    // Steps through the arrangements of a row of flags. All true flags start in front, which is
    // the greatest arrangement, and prev_permutation goes down until none is left: for 2 of 4
    // disks {0,1}, {0,2}, {0,3}, {1,2}, {1,3}, {2,3}. Each choice lists its disks in rising order.
    // A count of 0 gives one empty choice, which the tests use for the array with nothing missing.
    std::vector<std::vector<std::int64_t>> all;
    std::vector<bool> pick(static_cast<std::size_t>(disks), false);
    std::fill(pick.begin(), pick.begin() + count, true);
    do {
        std::vector<std::int64_t> chosen;
        for (std::int64_t d = 0; d < disks; ++d) {
            if (pick[static_cast<std::size_t>(d)]) {
                chosen.push_back(d);
            }
        }
        all.push_back(chosen);
    } while (std::prev_permutation(pick.begin(), pick.end()));
    return all;
}

// Reads RAID 6 arrays under four layouts with each choice of up to two missing disks and expects
// the source back, then removes each choice of three and expects either a refusal or exactly
// counted zeros, depending on the Unrebuildable argument.
TEST_F(VolumeLevels, Raid6RebuildsAnyTwoMissingMembersAndLosesBlocksToThree) {
    struct Case {
        std::int64_t disks;
        const char* name;
        ParityPlacement parity;
        DataOrder data;
        // Has to agree with the layout's name: only the one ending in -6 keeps Q on the last disk.
        bool qLast;
    };
    const Case cases[] = {
        {4, "left-symmetric", ParityPlacement::Left, DataOrder::Symmetric, false},
        {5, "right-asymmetric", ParityPlacement::Right, DataOrder::Asymmetric, false},
        {6, "left-asymmetric-6", ParityPlacement::Left, DataOrder::Asymmetric, true},
        {7, "right-symmetric", ParityPlacement::Right, DataOrder::Symmetric, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" on ") + std::to_string(c.disks));
        // Enough rows for P to go round all the disks at least three times, even on 7 of them, so
        // each missing disk takes its turn as data, P and Q.
        const std::int64_t rows = 24;
        // Two blocks of each row are P and Q, so disks - 2 blocks of data per row fill the rows
        // exactly and leave no padding.
        Striped a = Stripe(Blocks(rows * (c.disks - 2)), c.disks,
                           std::string("--level 6 --block 8 --layout ") + c.name,
                           static_cast<std::uint32_t>(c.disks));
        a.layout = Layout(RaidLevel::Raid6, c.disks);
        a.layout.parity = c.parity;
        a.layout.data = c.data;
        a.layout.qOnLastDisk = c.qLast;
        ASSERT_EQ(MostStripes(a.layout, a.Set()), rows);
        for (std::int64_t count = 0; count <= 2; ++count) {
            for (const std::vector<std::int64_t>& missing : Choose(c.disks, count)) {
                SCOPED_TRACE(::testing::PrintToString(missing) + " missing");
                // With Fail the constructor throws ImageError when a block can't be rebuilt, so
                // merely getting past this line already shows that nothing is lost.
                Volume volume(a.layout, a.Set(missing), rows, Unrebuildable::Fail);
                EXPECT_EQ(volume.ZeroBytes(), 0U);
                // Whole stripes, and pieces that cut blocks and rows anywhere.
                EXPECT_TRUE(HoldsSource(ReadAll(volume, 1 << 20), a.source));
                EXPECT_TRUE(HoldsSource(ReadAll(volume, 1000), a.source));
            }
        }
        for (const std::vector<std::int64_t>& missing : Choose(c.disks, 3)) {
            SCOPED_TRACE(::testing::PrintToString(missing) + " missing");
            try {
                Volume refused(a.layout, a.Set(missing), rows, Unrebuildable::Fail);
                ADD_FAILURE() << "three missing members were not refused";
            } catch (const ImageError& e) {
                EXPECT_NE(e.message.find("of the volume is lost"), std::string::npos) << e.message;
                // Choose lists disks in rising order, so missing[2] is the highest of the three.
                // Finding it in the message shows that the message doesn't stop at the first two.
                EXPECT_NE(e.message.find("disk " + std::to_string(missing[2]) + " (missing)"),
                          std::string::npos)
                    << e.message;
            }
            Volume volume(a.layout, a.Set(missing), rows, Unrebuildable::Zeros);
            const std::uint64_t lost = LostBytes(ReadAll(volume, 3000), a.source);
            // At most two of the three missing disks hold P and Q in a given row, so each row
            // loses at least one data block.
            EXPECT_GT(lost, 0U);
            EXPECT_EQ(volume.ZeroBytes(), lost);
            EXPECT_TRUE(volume.UnrebuildableFrom().has_value());
        }
    }
}

// Two of six disks are missing, so every row needs all four blocks that are left, whichever of
// them hold P or Q. The surviving members should thus be asked for their whole area, and for no
// byte of it twice.
TEST_F(VolumeLevels, Raid6ReadsEachMemberOnceForWholeStripesWithTwoMissing) {
    const std::int64_t disks = 6;
    const std::int64_t rows = 32;
    Striped a = Stripe(rows * (disks - 2) * kBlockBytes, disks,
                       "--level 6 --block 8 --layout left-symmetric", 61);
    a.layout = Layout(RaidLevel::Raid6, disks);
    a.layout.parity = ParityPlacement::Left;
    a.layout.data = DataOrder::Symmetric;
    Volume volume(a.layout, a.Set({1, 4}), rows, Unrebuildable::Fail);
    std::vector<std::byte> read(volume.Size());
    volume.Read(0, read.data(), read.size());
    EXPECT_TRUE(HoldsSource(read, a.source));
    for (const std::int64_t d : {0, 2, 3, 5}) {
        // The count covers the constructor too, so opening the volume may not read from the
        // members either: 32 rows of 4096 bytes make 131072 on each surviving disk.
        EXPECT_EQ(a.members[static_cast<std::size_t>(d)]->asked, rows * kBlockBytes)
            << "disk " << d;
    }
}

TEST_F(VolumeLevels, Raid6RebuildsPastAShortMembersEndWithAnotherMissing) {
    const std::int64_t disks = 5;
    const std::int64_t rows = 20;
    Striped a = Stripe(rows * (disks - 2) * kBlockBytes, disks,
                       "--level 6 --block 8 --layout left-symmetric", 71);
    a.layout = Layout(RaidLevel::Raid6, disks);
    a.layout.parity = ParityPlacement::Left;
    a.layout.data = DataOrder::Symmetric;
    // Disk 2 ends in the middle of a block of row 12; disk 0 is missing.
    const std::uint64_t ends = 12 * kBlockBytes + 1000;
    std::vector<std::byte> bytes(ends);
    a.members[2]->ReadAt(0, bytes.data(), bytes.size());
    CountingMember shortMember(bytes, "short");
    MemberSet set = a.Set({0});
    // Puts the cut copy in disk 2's place. The full member stays in the Striped, unused by this
    // set.
    set[2] = &shortMember;
    Volume volume(a.layout, set, rows, Unrebuildable::Fail);
    EXPECT_TRUE(HoldsSource(ReadAll(volume, 777), a.source));
    ASSERT_EQ(volume.ShortMembers().size(), 1U);
    EXPECT_EQ(volume.ShortMembers()[0].holds, ends);
    EXPECT_EQ(volume.ShortMembers()[0].zeros, 0U);
    EXPECT_GT(volume.ShortMembers()[0].rebuilt, 0U);
    // A third member lacking the rows past the short one's end: those are lost, no others.
    set[3] = nullptr;
    Volume lossy(a.layout, set, rows, Unrebuildable::Zeros);
    const std::vector<std::byte> read = ReadAll(lossy, 4096);
    // Twelve rows of three data blocks, 147456 bytes, still have three of five disks and must come
    // back intact, although disks 0 and 3 are both gone.
    EXPECT_TRUE(
        std::equal(a.source.begin(),
                   a.source.begin() + static_cast<std::ptrdiff_t>(12 * (disks - 2) * kBlockBytes),
                   read.begin()));
    std::uint64_t zeros = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
        // Counts differing bytes, not blocks. The read and the source have the same length here,
        // because 20 rows of 3 blocks fill the volume without padding, so the index is valid in
        // both.
        zeros += read[i] != a.source[i] ? 1U : 0U;
    }
    // Not an equality: lost random bytes that happen to be zero match the source and are missing
    // from this count, while ZeroBytes includes them.
    EXPECT_GE(lossy.ZeroBytes(), zeros);
    EXPECT_GT(zeros, 0U);
    EXPECT_GE(*lossy.UnrebuildableFrom(), 12 * (disks - 2) * kBlockBytes);
}

TEST_F(VolumeLevels, Raid0LosesAMissingMembersShareAndSaysHowMuch) {
    for (const std::int64_t disks : {2, 3, 5}) {
        SCOPED_TRACE(std::to_string(disks) + " disks");
        const std::int64_t rows = 16;
        Striped a = Stripe(Blocks(rows * disks), disks, "--level 0 --block 8",
                           static_cast<std::uint32_t>(10 + disks));
        a.layout = Layout(RaidLevel::Raid0, disks);
        ASSERT_EQ(MostStripes(a.layout, a.Set()), rows);
        Volume whole(a.layout, a.Set(), rows, Unrebuildable::Fail);
        EXPECT_TRUE(HoldsSource(ReadAll(whole, 5000), a.source));
        // The last disk is the one removed. Its first block is the volume's block number disks -
        // 1, so the loss begins at Blocks(gone): with 3 disks at byte 8192.
        const std::int64_t gone = disks - 1;
        try {
            Volume refused(a.layout, a.Set({gone}), rows, Unrebuildable::Fail);
            ADD_FAILURE() << "a missing RAID 0 member was not refused";
        } catch (const ImageError& e) {
            // The share 100 / disks rounded to the nearest whole number by adding half the divisor
            // first: 101 / 2 gives 50, 101 / 3 gives 33, and 102 / 5 gives 20.
            const std::string percent = std::to_string((100 + disks / 2) / disks) + " %";
            EXPECT_NE(e.message.find("RAID 0 with disk " + std::to_string(gone) +
                                     " (missing): " + percent + " of the volume is lost"),
                      std::string::npos)
                << e.message;
        }
        Volume volume(a.layout, a.Set({gone}), rows, Unrebuildable::Zeros);
        const std::uint64_t lost = LostBytes(ReadAll(volume, 5000), a.source);
        // One block per row is lost: 16 rows of 4096 bytes, 65536, whatever the number of disks.
        EXPECT_EQ(lost, rows * kBlockBytes);
        EXPECT_EQ(volume.ZeroBytes(), lost);
        EXPECT_EQ(volume.UnrebuildableFrom(), Blocks(gone));
    }
}

// Checks each mirror arrangement at the edge of what it can bear: with copies - 1 disks missing
// every block still has a copy, and with a run of as many neighbours as there are copies some
// blocks have none.
TEST_F(VolumeLevels, MirrorsReadAnyCopyThatHoldsTheBlock) {
    struct Case {
        const char* options;
        std::int64_t disks;
        std::int64_t copies;
        CopyArrangement arrangement;
        RaidLevel level;
    };
    const Case cases[] = {
        {"--level 1 --block 8", 3, 3, CopyArrangement::Near, RaidLevel::Raid1},
        {"--level 10 --block 8 --layout n2", 4, 2, CopyArrangement::Near, RaidLevel::Raid10},
        {"--level 10 --block 8 --layout n2", 5, 2, CopyArrangement::Near, RaidLevel::Raid10},
        {"--level 10 --block 8 --layout n3", 4, 3, CopyArrangement::Near, RaidLevel::Raid10},
        {"--level 10 --block 8 --layout f2", 4, 2, CopyArrangement::Far, RaidLevel::Raid10},
        {"--level 10 --block 8 --layout f3", 5, 3, CopyArrangement::Far, RaidLevel::Raid10},
        {"--level 10 --block 8 --layout o2", 3, 2, CopyArrangement::Offset, RaidLevel::Raid10},
        {"--level 10 --block 8 --layout o3", 4, 3, CopyArrangement::Offset, RaidLevel::Raid10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " on " + std::to_string(c.disks));
        const std::uint64_t bytes = Blocks(40 * c.disks);
        Striped a = Stripe(bytes, c.disks, c.options, static_cast<std::uint32_t>(c.disks * 7));
        a.layout = Layout(c.level, c.disks);
        a.layout.copies = c.copies;
        a.layout.arrangement = c.arrangement;
        // Counted from the full set, since the number of rows depends on the arrangement and
        // copies. The same count then serves for the sets with members missing, even the RAID 1
        // case below where all three disks are gone.
        const std::int64_t rows = MostStripes(a.layout, a.Set());
        // Every member alone missing, and then every set of copies − 1 members.
        for (const std::vector<std::int64_t>& missing : Choose(c.disks, c.copies - 1)) {
            SCOPED_TRACE(::testing::PrintToString(missing) + " missing");
            Volume volume(a.layout, a.Set(missing), rows, Unrebuildable::Fail);
            EXPECT_EQ(volume.ZeroBytes(), 0U);
            EXPECT_TRUE(HoldsSource(ReadAll(volume, 3333), a.source));
        }
        // Disks next to each other hold copies of the same chunks in every arrangement: a
        // run of `copies` of them missing loses those.
        std::vector<std::int64_t> run;
        for (std::int64_t d = 0; d < c.copies; ++d) {
            run.push_back(d);
        }
        SCOPED_TRACE(::testing::PrintToString(run) + " missing");
        try {
            Volume refused(a.layout, a.Set(run), rows, Unrebuildable::Fail);
            ADD_FAILURE() << "chunks with every copy missing were not refused";
        } catch (const ImageError& e) {
            EXPECT_NE(e.message.find("no other copy holds it"), std::string::npos) << e.message;
        }
        Volume volume(a.layout, a.Set(run), rows, Unrebuildable::Zeros);
        const std::uint64_t lost = LostBytes(ReadAll(volume, 4096), a.source);
        EXPECT_GT(lost, 0U);
        // Both sides count whole blocks, so they can be equal. In the RAID 1 case all copies are
        // gone and the loss is the entire volume.
        EXPECT_EQ(volume.ZeroBytes(), lost);
    }
}

TEST_F(VolumeLevels, MirrorsFallBackToAnotherCopyPastAShortMembersEnd) {
    Striped a = Stripe(48 * 4 * kBlockBytes, 4, "--level 10 --block 8 --layout n2", 83);
    a.layout = Layout(RaidLevel::Raid10, 4);
    const std::int64_t rows = MostStripes(a.layout, a.Set());
    // Cuts disk 0 off 300 bytes past its middle. With 192 blocks stored twice on 4 disks, a member
    // has 96 blocks, so the cut falls 300 bytes into block 48 and a single block has to be pieced
    // together from two copies.
    std::vector<std::byte> bytes(a.members[0]->Size() / 2 + 300);
    a.members[0]->ReadAt(0, bytes.data(), bytes.size());
    CountingMember shortMember(bytes, "short");
    MemberSet set = a.Set();
    set[0] = &shortMember;
    Volume volume(a.layout, set, rows, Unrebuildable::Fail);
    EXPECT_TRUE(HoldsSource(ReadAll(volume, 10000), a.source));
    ASSERT_EQ(volume.ShortMembers().size(), 1U);
    // Everything the short member lacks is to be counted as read from its mirror, to the byte:
    // 393216 - 196908 = 196308.
    EXPECT_EQ(volume.ShortMembers()[0].rebuilt, a.members[0]->Size() - bytes.size());
    EXPECT_EQ(volume.ShortMembers()[0].zeros, 0U);
}

// A member that remembers the stretches it was told a read will need.
class HintedMember final : public MemberImage {
public:
    // Keeps a reference and doesn't own the member, so the wrapped member has to outlive this one.
    explicit HintedMember(const MemberImage& inner) : inner_(inner) {}
    const std::string& Name() const override { return inner_.Name(); }
    std::uint64_t Size() const override { return inner_.Size(); }
    void ReadAt(std::uint64_t offset, std::byte* buffer, std::size_t size) const override {
        inner_.ReadAt(offset, buffer, size);
    }
    void WillRead(std::uint64_t offset, std::uint64_t size) const override {
        // Only adds up; nothing is passed on to the wrapped member. Stretches told twice count
        // twice, so the sum tells whether a member was hinted at all, not how much of it will be
        // read.
        hinted += size;
        from = std::min(from, offset);
    }
    // Mutable because WillRead is const in the interface it overrides.
    mutable std::uint64_t hinted = 0;
    mutable std::uint64_t from = ~std::uint64_t{0};

private:
    const MemberImage& inner_;
};

// Announces a read of the whole volume without doing it and looks at which members were told. With
// all copies present the first one is used; a missing disk's blocks move to the next copy, as from
// disk 2 to disk 3 in the near layout.
TEST_F(VolumeLevels, MirrorsTellOnlyTheMembersTheyReadFrom) {
    struct Case {
        const char* options;
        RaidLevel level;
        std::int64_t disks;
        CopyArrangement arrangement;
        std::vector<std::int64_t> missing;
        std::vector<std::int64_t> read; ///< the disks the reads take blocks from
    };
    const Case cases[] = {
        {"--level 1 --block 8", RaidLevel::Raid1, 3, CopyArrangement::Near, {}, {0}},
        {"--level 1 --block 8", RaidLevel::Raid1, 3, CopyArrangement::Near, {0}, {1}},
        {"--level 10 --block 8 --layout n2",
         RaidLevel::Raid10,
         4,
         CopyArrangement::Near,
         {},
         {0, 2}},
        {"--level 10 --block 8 --layout n2",
         RaidLevel::Raid10,
         4,
         CopyArrangement::Near,
         {2},
         {0, 3}},
        {"--level 10 --block 8 --layout f2",
         RaidLevel::Raid10,
         4,
         CopyArrangement::Far,
         {1},
         {0, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " missing " + ::testing::PrintToString(c.missing));
        Striped a = Stripe(Blocks(16 * c.disks), c.disks, c.options, 91);
        a.layout = Layout(c.level, c.disks);
        a.layout.arrangement = c.arrangement;
        std::vector<std::unique_ptr<HintedMember>> hinted;
        MemberSet set = a.Set(c.missing);
        // The loop variable is a reference to the pointer, so each wrapper replaces its member
        // within the set itself. Nulls stay, and keep marking missing disks. The wrappers are
        // owned by the vector declared before the volume and so outlive it.
        for (const MemberImage*& member : set) {
            if (member != nullptr) {
                hinted.push_back(std::make_unique<HintedMember>(*member));
                member = hinted.back().get();
            }
        }
        const std::int64_t rows = MostStripes(a.layout, set);
        Volume volume(a.layout, set, rows, Unrebuildable::Fail);
        volume.WillRead(0, volume.Size());
        for (std::size_t d = 0; d < set.size(); ++d) {
            if (set[d] == nullptr) {
                continue;
            }
            // The cast holds because every pointer left non-null in the set was replaced by a
            // HintedMember above.
            const auto& member = static_cast<const HintedMember&>(*set[d]);
            const bool reads = std::find(c.read.begin(), c.read.end(),
                                         static_cast<std::int64_t>(d)) != c.read.end();
            // Works both ways: a member that will be read but wasn't told fails, and so does a
            // copy that was told but won't be read.
            EXPECT_EQ(member.hinted > 0, reads) << "disk " << d << " told of " << member.hinted;
        }
    }
}

// A member of any size that reads as zeros: what a volume of terabytes counts, unread.
class VastMember final : public MemberImage {
public:
    explicit VastMember(std::uint64_t size) : size_(size) {}
    const std::string& Name() const override { return name_; }
    std::uint64_t Size() const override { return size_; }
    // The offset is ignored, as every position reads as zeros. No memory is set aside for the size
    // claimed, so one object can stand for a disk of a tebibyte.
    void ReadAt(std::uint64_t, std::byte* buffer, std::size_t size) const override {
        std::fill(buffer, buffer + size, std::byte{0});
    }

private:
    std::string name_ = "vast.img";
    std::uint64_t size_;
};

TEST(VolumeLevelsVast, MissingMembersOfTerabytesAreCountedWithoutVisitingEveryRow) {
    constexpr std::uint64_t kTiB = std::uint64_t{1} << 40;
    const VastMember vast(kTiB);
    // Left-symmetric RAID 6 of 6: P on disk 5 - k mod 6, Q on the disk after it. Of disks 0, 1
    // and 2, the data blocks lost in stripe k: 3 less those holding P or Q.
    const std::uint64_t stripes = kTiB / 4096;
    // Works out the expected loss from the layout's definition, apart from the volume's own
    // counting. The pattern repeats every 6 stripes; the data blocks lost in phases 0 to 5 are 2,
    // 3, 3, 2, 1 and 1, so 12 per turn.
    std::uint64_t raid6Lost = 0;
    for (std::uint64_t phase = 0; phase < 6; ++phase) {
        const std::uint64_t p = 5 - phase;
        const std::uint64_t q = (p + 1) % 6;
        const std::uint64_t lost = 3 - (p < 3 ? 1U : 0U) - (q < 3 ? 1U : 0U);
        // The stripes don't divide evenly by 6: 268435456 leaves 4 over, so phases 0 to 3 occur
        // once more than phases 4 and 5.
        raid6Lost += lost * (stripes / 6 + (phase < stripes % 6 ? 1U : 0U)) * 4096;
    }
    struct Case {
        RaidLevel level;
        std::int64_t disks;
        std::int64_t block;
        CopyArrangement arrangement;
        std::vector<std::int64_t> missing;
        std::uint64_t zeroBytes; ///< by the level's definition
        std::uint64_t rebuiltOnFirstMissing;
    };
    const Case cases[] = {
        // One copy left: the missing member's whole area read from it.
        {RaidLevel::Raid1, 2, 1, CopyArrangement::Near, {1}, 0, kTiB},
        // RAID 0: the missing member's share lost.
        {RaidLevel::Raid0, 3, 1, CopyArrangement::Near, {2}, kTiB, 0},
        {RaidLevel::Raid6, 6, 8, CopyArrangement::Near, {0, 1, 2}, raid6Lost, 0},
        // Far copies on disks c and c + 1: chunks with c mod 4 = 0 lose both; disk 0's other
        // half, copies of chunks with c mod 4 = 3, is read from disk 3.
        {RaidLevel::Raid10, 4, 8, CopyArrangement::Far, {0, 1}, kTiB / 2, kTiB / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(LevelWord(c.level)) + " of " + std::to_string(c.disks));
        ArrayLayout layout = Layout(c.level, c.disks);
        layout.block = c.block;
        layout.arrangement = c.arrangement;
        layout.parity = ParityPlacement::Left;
        layout.data = DataOrder::Symmetric;
        // All disks share the one VastMember, which is enough because only sizes matter: the
        // volume is built but not read here.
        MemberSet set(static_cast<std::size_t>(c.disks), &vast);
        for (const std::int64_t d : c.missing) {
            set[static_cast<std::size_t>(d)] = nullptr;
        }
        const std::int64_t rows = MostStripes(layout, set);
        // The counts are asked for straight after construction. With one-sector blocks a tebibyte
        // has 2147483648 rows, so counting row by row would make this test drag noticeably, though
        // no assertion measures the time.
        Volume volume(layout, set, rows, Unrebuildable::Zeros);
        EXPECT_EQ(volume.ZeroBytes(), c.zeroBytes);
        ASSERT_EQ(volume.LackingMembers().size(), c.missing.size());
        EXPECT_EQ(volume.LackingMembers()[0].rebuilt, c.rebuiltOnFirstMissing);
        EXPECT_EQ(volume.UnrebuildableFrom().has_value(), c.zeroBytes > 0);
    }
}

TEST_F(VolumeLevels, SpansPutMembersOneAfterTheOther) {
    // Sizes in sectors, whole blocks of 8.
    const std::vector<std::int64_t> sizes = {64, 160, 96, 32};
    for (std::size_t disks = 2; disks <= sizes.size(); ++disks) {
        SCOPED_TRACE(std::to_string(disks) + " disks");
        std::string list;
        std::int64_t total = 0;
        for (std::size_t d = 0; d < disks; ++d) {
            list += (d > 0 ? "," : "") + std::to_string(sizes[d]);
            total += sizes[d];
        }
        const auto n = static_cast<std::int64_t>(disks);
        Striped a =
            Stripe(static_cast<std::uint64_t>(total) * 512, n,
                   "--level linear --block 8 --sizes " + list, static_cast<std::uint32_t>(disks));
        a.layout = Layout(RaidLevel::Span, n);
        // Sizes from the members themselves, and from the layout.
        Volume fromMembers(a.layout, a.Set(), 0, Unrebuildable::Fail);
        EXPECT_EQ(fromMembers.Size(), a.source.size());
        EXPECT_TRUE(HoldsSource(ReadAll(fromMembers, 2500), a.source));
        EXPECT_EQ(CountStripes(a.layout, a.Set(), false), MostStripes(a.layout, a.Set()));
        // Has to come before the sizes are put into the layout. Without them a missing member's
        // length is unknown, and with it the place of everything after it, so the volume is
        // refused even when zeros are allowed.
        EXPECT_THROW(Volume(a.layout, a.Set({0}), 0, Unrebuildable::Zeros), ImageError);
        // Now the layout itself tells how long the missing disk 1 is, and zeros can stand in its
        // place: 160 sectors, 81920 bytes, beginning at 64 * 512 = 32768.
        a.layout.sizes.assign(sizes.begin(), sizes.begin() + n);
        Volume lossy(a.layout, a.Set({1}), 0, Unrebuildable::Zeros);
        const std::uint64_t lost = LostBytes(ReadAll(lossy, 2500), a.source);
        EXPECT_EQ(lost, static_cast<std::uint64_t>(sizes[1]) * 512);
        EXPECT_EQ(lossy.ZeroBytes(), lost);
        EXPECT_EQ(lossy.UnrebuildableFrom(), static_cast<std::uint64_t>(sizes[0]) * 512);
        // Known sizes settle only where the gap lies. Its data is still lost, so Fail refuses as
        // before.
        EXPECT_THROW(Volume(a.layout, a.Set({1}), 0, Unrebuildable::Fail), ImageError);
    }
}

} // namespace
