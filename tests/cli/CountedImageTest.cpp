// A member read through a limit and a count (what detect reads through), and parity judged
// over everything the members share: the count is what the member was asked for, nothing past
// the limit is asked, what is kept gives the member's own bytes back, and parity names where
// it first disagrees after the start and which member holds only zeros.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/array/ParityAgreement.h"
#include "engine/media/CountedImage.h"
#include "tests/cli/MemoryMembers.h"
#include "tests/cli/TableStriper.h"

namespace {

std::vector<std::byte> RandomBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::byte> bytes(size);
    for (std::byte& b : bytes) {
        b = static_cast<std::byte>(random());
    }
    return bytes;
}

constexpr std::size_t kPiece = CountedImage::kPieceBytes;

TEST(CountedImage, GivesTheMembersBytesAndCountsWhatItAsksOfIt) {
    const std::vector<std::byte> bytes = RandomBytes(40 * kPiece + 777, 1);
    // (what is kept, reads): random reads of every size over the whole member, checked
    // against its bytes, with nothing kept, a few pieces kept, and all of it kept.
    for (const std::size_t keep : {std::size_t{0}, 6 * kPiece, 64 * kPiece}) {
        const CountingMember member(bytes);
        const CountedImage counted(member, bytes.size(), keep);
        std::mt19937_64 random(keep + 2);
        for (int i = 0; i < 400; ++i) {
            const std::uint64_t offset = random() % bytes.size();
            const auto size = static_cast<std::size_t>(
                random() % std::min<std::uint64_t>(bytes.size() - offset, 3 * kPiece + 5));
            std::vector<std::byte> read(size);
            counted.ReadAt(offset, read.data(), size);
            ASSERT_TRUE(std::equal(read.begin(), read.end(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(offset)))
                << "keep " << keep << ", " << size << " bytes at " << offset;
        }
        EXPECT_EQ(counted.BytesRead(), member.asked) << "keep " << keep;
        if (keep >= bytes.size()) {
            // All of it kept: each byte is read once at most, and the same reads again read
            // nothing more.
            EXPECT_LE(member.asked, bytes.size());
            const std::uint64_t before = member.asked;
            std::mt19937_64 again(keep + 2);
            for (int i = 0; i < 400; ++i) {
                const std::uint64_t offset = again() % bytes.size();
                const auto size = static_cast<std::size_t>(
                    again() % std::min<std::uint64_t>(bytes.size() - offset, 3 * kPiece + 5));
                std::vector<std::byte> read(size);
                counted.ReadAt(offset, read.data(), size);
            }
            EXPECT_EQ(member.asked, before);
        }
    }
}

TEST(CountedImage, NeverAsksPastTheLimitAndRefusesToReadThere) {
    const std::vector<std::byte> bytes = RandomBytes(10 * kPiece, 3);
    // Limits on a piece's edge, within a piece, and past the member's end.
    for (const std::uint64_t limit : {std::uint64_t{4 * kPiece}, std::uint64_t{4 * kPiece + 100},
                                      std::uint64_t{1000}, std::uint64_t{20 * kPiece}}) {
        const CountingMember member(bytes);
        const CountedImage counted(member, limit, 64 * kPiece);
        const std::uint64_t size = std::min<std::uint64_t>(limit, bytes.size());
        EXPECT_EQ(counted.Size(), size);
        EXPECT_EQ(counted.FullSize(), bytes.size());
        std::vector<std::byte> all(static_cast<std::size_t>(size));
        counted.ReadAt(0, all.data(), all.size());
        EXPECT_TRUE(std::equal(all.begin(), all.end(), bytes.begin()));
        std::byte one{};
        EXPECT_THROW(counted.ReadAt(size, &one, 1), ImageError) << "limit " << limit;
        EXPECT_THROW(counted.ReadAt(size - 1, all.data(), 2), ImageError) << "limit " << limit;
        EXPECT_LE(member.furthest, size) << "limit " << limit;
        EXPECT_EQ(counted.BytesRead(), size) << "limit " << limit;
    }
}

TEST(CountedImage, KeepsTheStartOfAPassLongerThanWhatIsKept) {
    const std::vector<std::byte> bytes = RandomBytes(32 * kPiece, 4);
    const CountingMember member(bytes);
    const CountedImage counted(member, bytes.size(), 8 * kPiece);
    std::vector<std::byte> read(kPiece);
    for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
            counted.ReadAt(at, read.data(), read.size());
        }
    }
    // Half of what is kept (4 pieces) is the start, held: each later pass reads the rest.
    EXPECT_EQ(member.asked, bytes.size() + 2 * (bytes.size() - 4 * kPiece));
    EXPECT_EQ(counted.BytesRead(), member.asked);
}

TEST(CountedImage, ReadsLittleForASmallReadAndKeepsItPastAPass) {
    // 16 MiB of which a proof reads sectors here and there, candidate after candidate, while
    // passes over the whole member are made between them.
    const std::vector<std::byte> bytes = RandomBytes(std::size_t{16} << 20, 6);
    const CountingMember member(bytes);
    const CountedImage counted(member, bytes.size(), std::size_t{4} << 20);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> sectors;
    for (int i = 0; i < 300; ++i) {
        sectors.push_back(random() % (bytes.size() / 512));
    }
    std::vector<std::byte> sector(512);
    const auto readSectors = [&] {
        for (const std::uint64_t s : sectors) {
            counted.ReadAt(s * 512, sector.data(), sector.size());
            ASSERT_TRUE(std::equal(sector.begin(), sector.end(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(s * 512)));
        }
    };
    readSectors();
    // A sector costs a small piece (4 KiB at most), not a large one.
    EXPECT_LE(member.asked, sectors.size() * 4096);
    const std::uint64_t small = member.asked;

    // A pass in windows of 1 MiB: each byte read once, as asked, and none of it kept in place
    // of the sectors.
    std::vector<std::byte> window(std::size_t{1} << 20);
    for (std::size_t at = 0; at < bytes.size(); at += window.size()) {
        counted.ReadAt(at, window.data(), window.size());
        ASSERT_TRUE(std::equal(window.begin(), window.end(),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at)));
    }
    EXPECT_EQ(member.asked, small + bytes.size());
    readSectors();
    EXPECT_EQ(member.asked, small + bytes.size()) << "the sectors are read again after a pass";
    EXPECT_EQ(counted.BytesRead(), member.asked);
}

TEST(CountedImage, KeepsPassesThatFitAndReadsTheOthersStraight) {
    // (what is kept, bytes asked of the member by three passes over 2 MiB in 1 MiB reads):
    // all of it kept, each byte is read once; less, each pass reads it all.
    const std::vector<std::byte> bytes = RandomBytes(std::size_t{2} << 20, 8);
    for (const auto& [keep, asked] : {std::pair{std::size_t{4} << 20, bytes.size()},
                                      std::pair{std::size_t{1} << 20, 3 * bytes.size()}}) {
        const CountingMember member(bytes);
        const CountedImage counted(member, bytes.size(), keep);
        std::vector<std::byte> window(std::size_t{1} << 20);
        for (int pass = 0; pass < 3; ++pass) {
            for (std::size_t at = 0; at < bytes.size(); at += window.size()) {
                counted.ReadAt(at, window.data(), window.size());
                ASSERT_TRUE(std::equal(window.begin(), window.end(),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(at)));
            }
        }
        EXPECT_EQ(member.asked, asked) << "keep " << keep;
        EXPECT_EQ(counted.BytesRead(), member.asked) << "keep " << keep;
    }
}

struct Members {
    std::vector<CountingMember> images;
    MemberSet Set() const {
        MemberSet set;
        for (const CountingMember& m : images) {
            set.push_back(&m);
        }
        return set;
    }
};

Members MembersOf(const table::Array& a) {
    Members members;
    for (const auto& bytes : a.members) {
        members.images.emplace_back(bytes);
    }
    return members;
}

TEST(ParityAgreement, SaysWhereParityFirstDisagreesAfterTheStartAndWhoHoldsOnlyZeros) {
    const table::Array array = table::Stripe(table::Name::LeftSymmetric, 4, 8, 1, {64, 64, 64, 64},
                                             table::MakeVolume(3 * 400, 8, 5), 6);
    const std::int64_t flippedSector = 64 + 300 * 8 + 2;
    struct Case {
        const char* what;
        int flipped; // the member with a byte changed at flippedSector, or -1
        int zeroed;  // the member replaced by zeros, or -1
        int copied;  // the member replaced by a copy of member 0, or -1
        bool agrees;
    };
    const Case cases[] = {
        {"the array as striped", -1, -1, -1, true},
        {"a byte changed on one member", 2, -1, -1, false},
        {"a member of zeros", -1, 3, -1, false},
        {"a member given twice", -1, -1, 1, false},
    };
    for (const Case& c : cases) {
        table::Array a = array;
        if (c.flipped >= 0) {
            a.members[static_cast<std::size_t>(c.flipped)]
                     [static_cast<std::size_t>(flippedSector) * 512 + 7] ^= std::byte{0x10};
        }
        if (c.zeroed >= 0) {
            auto& m = a.members[static_cast<std::size_t>(c.zeroed)];
            std::fill(m.begin(), m.end(), std::byte{0});
        }
        if (c.copied >= 0) {
            a.members[static_cast<std::size_t>(c.copied)] = a.members[0];
        }
        const Members members = MembersOf(a);
        const ParityAgreement found = ScanAgreement(members.Set(), true);
        EXPECT_EQ(found.bytes, a.members[0].size()) << c.what;
        const auto sectors = static_cast<std::int64_t>(found.bytes / 512);
        if (found.start) {
            EXPECT_EQ(found.agree + found.zero + found.disagree, sectors - found.start->low)
                << c.what;
        }
        EXPECT_EQ(found.AgreesUpTo(sectors), c.agrees)
            << c.what << ": from " << (found.start ? found.start->low : -1) << ", "
            << found.disagree << " disagree, the first at " << found.firstDisagreeing.value_or(-1)
            << " of " << sectors;
        if (c.flipped >= 0) {
            ASSERT_TRUE(found.start.has_value()) << c.what;
            EXPECT_EQ(found.start->low, 64) << c.what;
            EXPECT_EQ(found.firstDisagreeing, flippedSector) << c.what;
            EXPECT_EQ(found.disagree, 1) << c.what;
            EXPECT_TRUE(found.AgreesUpTo(flippedSector)) << c.what;
        }
        for (std::size_t m = 0; m < members.images.size(); ++m) {
            EXPECT_EQ(found.holdsData[m], static_cast<int>(m) != c.zeroed) << c.what << " " << m;
        }
        // Without parity judged (a member missing), only who holds data is said.
        const ParityAgreement dataOnly = ScanAgreement(members.Set(), false);
        EXPECT_FALSE(dataOnly.start.has_value()) << c.what;
        EXPECT_EQ(dataOnly.holdsData, found.holdsData) << c.what;
    }
}

TEST(ParityAgreement, ReadsAsFarAsTheShortestMemberGoes) {
    table::Array a = table::Stripe(table::Name::RightAsymmetric, 3, 16, 1, {0, 0, 0},
                                   table::MakeVolume(2 * 200, 16, 7), 8);
    a.members[1].resize(a.members[1].size() / 2);
    const Members members = MembersOf(a);
    const ParityAgreement found = ScanAgreement(members.Set(), true);
    EXPECT_EQ(found.bytes, a.members[1].size());
    EXPECT_TRUE(found.AgreesUpTo(static_cast<std::int64_t>(found.bytes / 512)));
    for (const CountingMember& m : members.images) {
        EXPECT_LE(m.furthest, a.members[1].size());
    }
}

} // namespace
