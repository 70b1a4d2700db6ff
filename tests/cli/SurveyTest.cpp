// The survey's one pass against the passes it stands for, on arrays striped from filesystem
// images that the outside tools make: the members scanned whole, three times over, each time
// with the hints of the time before (and the XOR of the members standing in for a missing
// one); parity judged over what every member holds; the parity pairs sector by sector.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/array/ParityAgreement.h"
#include "engine/media/CountedImage.h"
#include "engine/search/Survey.h"
#include "tests/cli/MemoryMembers.h"
#include "tests/cli/TableStriper.h"
#include "tests/evidence/TestImages.h"

namespace {

struct Case {
    const char* what;
    ImageKind image;
    table::Name layout;
    std::int64_t disks;
    std::int64_t block; // sectors
    std::vector<std::int64_t> starts;
    int missing;           // the disk left out, or -1
    std::uint64_t maxRead; // 0: all of it
    std::size_t window;    // 0: the survey's own choice
    bool readAgain;        // whether windows before an anchor's are read again
};

// The passes: every member scanned whole, first without hints, then with the hints of the
// pass before, three times at most.
struct Passes {
    std::vector<std::vector<EvidenceItem>> items;
    FilesystemHints hints;
    std::map<std::string, std::int64_t> counts;
};

Passes ScanInPasses(const std::vector<std::span<const std::uint8_t>>& members) {
    Passes passes;
    passes.items.resize(members.size());
    const FilesystemHints* hints = nullptr;
    for (int pass = 1; pass <= 3; ++pass) {
        std::vector<EvidenceItem> all;
        for (std::size_t m = 0; m < members.size(); ++m) {
            passes.items[m] = ScanForEvidence(members[m], 0, hints);
            all.insert(all.end(), passes.items[m].begin(), passes.items[m].end());
        }
        passes.hints = HintsFromEvidence(all);
        if (!passes.hints.ext4 && !passes.hints.ntfs && !passes.hints.fat32 &&
            !passes.hints.btrfs) {
            break;
        }
        hints = &passes.hints;
    }
    for (const auto& items : passes.items) {
        for (const EvidenceItem& item : items) {
            ++passes.counts[std::string(EvidenceKindName(item.kind))];
        }
    }
    return passes;
}

// Sectors where exactly two members hold the same bytes and the others zeros.
std::vector<ParityPair> PairsOf(const std::vector<std::span<const std::uint8_t>>& members,
                                std::uint64_t length) {
    std::vector<ParityPair> pairs;
    for (std::uint64_t at = 0; at + 512 <= length && pairs.size() < 4096; at += 512) {
        std::vector<std::size_t> holding;
        for (std::size_t m = 0; m < members.size(); ++m) {
            const auto sector = members[m].subspan(static_cast<std::size_t>(at), 512);
            if (std::any_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b != 0; })) {
                holding.push_back(m);
            }
        }
        if (holding.size() == 2 &&
            std::ranges::equal(members[holding[0]].subspan(static_cast<std::size_t>(at), 512),
                               members[holding[1]].subspan(static_cast<std::size_t>(at), 512))) {
            pairs.push_back({holding[0], holding[1], static_cast<std::int64_t>(at / 512)});
        }
    }
    return pairs;
}

std::string Describe(const EvidenceItem& item) {
    std::string text = std::string(EvidenceKindName(item.kind)) + " at " +
                       std::to_string(item.memberOffset) + " (" + std::to_string(item.length) +
                       " bytes, number " + std::to_string(item.number) + ", strength " +
                       std::to_string(static_cast<int>(item.strength)) + ", details " +
                       std::to_string(item.details.index()) + ", in volume:";
    for (const std::uint64_t offset : item.volumeOffsets) {
        text += " " + std::to_string(offset);
    }
    return text + ")";
}

std::vector<std::string> Described(const std::vector<EvidenceItem>& items) {
    std::vector<std::string> texts;
    for (const EvidenceItem& item : items) {
        texts.push_back(Describe(item));
    }
    return texts;
}

std::string HintsText(const FilesystemHints& hints) {
    std::string text;
    if (hints.ext4) {
        text += "ext4 group " + std::to_string(hints.ext4->namedGroup) + " of " +
                std::to_string(hints.ext4->blocksCount) + " blocks, uuid byte " +
                std::to_string(hints.ext4->uuid[0]) + "; ";
    }
    for (const auto& [group, block] : hints.ext4InodeTables) {
        text += std::to_string(group) + ":" + std::to_string(block) + " ";
    }
    if (hints.ntfs) {
        text += "ntfs serial " + std::to_string(hints.ntfs->boot.serial) + " runs";
        for (const MftExtent& run : hints.ntfs->mftRuns) {
            text += " " + std::to_string(run.lcn) + "+" + std::to_string(run.clusters);
        }
        text += "; ";
    }
    if (hints.fat32) {
        text += "fat32 serial " + std::to_string(hints.fat32->serial);
    }
    if (hints.btrfs) {
        text += "; btrfs node size " + std::to_string(hints.btrfs->nodeSize) + " chunks";
        for (const BtrfsChunk& chunk : hints.btrfs->chunks) {
            text += " " + std::to_string(chunk.logical) + "+" + std::to_string(chunk.length);
        }
    }
    return text;
}

class SurveyTest : public testing::TestWithParam<Case> {};

TEST_P(SurveyTest, FindsWhatThePassesFindReadingEachByteOnce) {
    const Case& c = GetParam();
    const std::vector<std::uint8_t>& image = ImageBytes(c.image);
    const std::size_t stripeData = static_cast<std::size_t>((c.disks - 1) * c.block * 512);
    std::vector<std::byte> volume((image.size() + stripeData - 1) / stripeData * stripeData);
    std::memcpy(volume.data(), image.data(), image.size());
    const table::Array array =
        table::Stripe(c.layout, c.disks, c.block, 1, c.starts, std::move(volume), 5);

    std::vector<std::unique_ptr<CountingMember>> owned;
    std::vector<const MemberImage*> members;
    std::vector<std::span<const std::uint8_t>> whole; // what each may read, as the passes see it
    std::uint64_t shortest = UINT64_MAX;
    for (std::int64_t d = 0; d < c.disks; ++d) {
        if (d == c.missing) {
            continue;
        }
        const auto& bytes = array.members[static_cast<std::size_t>(d)];
        owned.push_back(std::make_unique<CountingMember>(bytes, "disk" + std::to_string(d)));
        members.push_back(owned.back().get());
        const std::uint64_t length =
            c.maxRead == 0 ? bytes.size() : std::min<std::uint64_t>(c.maxRead, bytes.size());
        shortest = std::min(shortest, length);
        whole.emplace_back(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           static_cast<std::size_t>(length));
    }
    std::vector<std::uint8_t> rebuilt;
    if (c.missing >= 0) {
        rebuilt.assign(static_cast<std::size_t>(shortest), 0);
        for (const auto& member : whole) {
            for (std::size_t b = 0; b < rebuilt.size(); ++b) {
                rebuilt[b] ^= member[b];
            }
        }
        whole.emplace_back(rebuilt);
    }
    const std::uint64_t maxRead = c.maxRead == 0 ? UINT64_MAX : c.maxRead;

    const Passes passes = ScanInPasses(whole);
    std::uint64_t lastDone = 0;
    std::uint64_t total = 0;
    const SurveyProgress progress = [&](std::uint64_t done, std::uint64_t of) {
        EXPECT_GE(done, lastDone);
        lastDone = done;
        total = of;
    };
    const MemberSurvey survey =
        c.window == 0 ? SurveyMembers(members, c.missing < 0, maxRead, progress, nullptr)
                      : SurveyMembers(members, c.missing < 0, maxRead, progress, nullptr, c.window);

    std::vector<std::uint64_t> asked;
    for (const auto& member : owned) {
        asked.push_back(member->asked);
    }
    ASSERT_FALSE(survey.cancelled);
    ASSERT_EQ(survey.items.size(), whole.size());
    std::int64_t found = 0;
    for (std::size_t m = 0; m < whole.size(); ++m) {
        EXPECT_EQ(Described(survey.items[m]), Described(passes.items[m])) << "member " << m;
        found += static_cast<std::int64_t>(passes.items[m].size());
    }
    EXPECT_GT(found, 0) << "the image's structures are found on its members";
    EXPECT_EQ(survey.counts, passes.counts);
    EXPECT_EQ(HintsText(survey.hints), HintsText(passes.hints));

    // Parity as one scan of every member judges it.
    std::vector<std::unique_ptr<CountedImage>> limited;
    std::vector<const MemberImage*> upToMaxRead;
    for (const MemberImage* member : members) {
        limited.push_back(std::make_unique<CountedImage>(*member, maxRead, 0));
        upToMaxRead.push_back(limited.back().get());
    }
    const ParityAgreement agreement = ScanAgreement(upToMaxRead, c.missing < 0);
    EXPECT_EQ(survey.agreement.bytes, shortest / 512 * 512);
    EXPECT_EQ(survey.agreement.holdsData, agreement.holdsData);
    ASSERT_EQ(survey.agreement.start.has_value(), agreement.start.has_value());
    if (agreement.start) {
        EXPECT_EQ(survey.agreement.start->low, agreement.start->low);
        EXPECT_EQ(survey.agreement.start->high, agreement.start->high);
        EXPECT_EQ(survey.agreement.start->chosen, agreement.start->chosen);
    }
    EXPECT_EQ(survey.agreement.agree, agreement.agree);
    EXPECT_EQ(survey.agreement.zero, agreement.zero);
    EXPECT_EQ(survey.agreement.disagree, agreement.disagree);
    EXPECT_EQ(survey.agreement.firstDisagreeing, agreement.firstDisagreeing);
    if (c.missing < 0 && std::ranges::all_of(c.starts, [&](auto s) { return s == c.starts[0]; })) {
        // The striper's own bytes before the start disagree; from it on, parity holds.
        ASSERT_TRUE(survey.agreement.start.has_value());
        EXPECT_EQ(survey.agreement.start->low, c.starts[0]);
        EXPECT_GT(survey.agreement.agree, 0);
        EXPECT_EQ(survey.agreement.disagree, 0);
    }

    const std::vector<ParityPair> pairs =
        PairsOf(whole, std::min<std::uint64_t>(shortest / 512 * 512, std::uint64_t{256} << 20));
    ASSERT_EQ(survey.pairs.size(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(survey.pairs[i].a, pairs[i].a);
        EXPECT_EQ(survey.pairs[i].b, pairs[i].b);
        EXPECT_EQ(survey.pairs[i].memberSector, pairs[i].memberSector);
    }

    // Each member's bytes are read once, and again only before an anchor found late.
    EXPECT_EQ(survey.rescanned > 0, c.readAgain) << survey.rescanned << " bytes read again";
    for (std::size_t m = 0; m < members.size(); ++m) {
        const std::uint64_t length = whole[m].size();
        EXPECT_GE(asked[m], length) << "member " << m;
        EXPECT_LE(asked[m], (length + 511) / 512 * 512 + survey.rescanned) << "member " << m;
    }
    EXPECT_EQ(lastDone, total);
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
using enum ImageKind;
using enum table::Name;

// Windows of 256 KiB and 296 KiB put seams inside the FATs, the inode tables and the MFT.
INSTANTIATE_TEST_SUITE_P(
    Arrays, SurveyTest,
    testing::Values(
        Case{"ext4_4k",
             Ext4Blocks4K,
             LeftSymmetric,
             4,
             128,
             {2048, 2048, 2048, 2048},
             -1,
             0,
             256 << 10,
             false},
        Case{"ext4_1k_missing",
             Ext4Blocks1K,
             RightAsymmetric,
             3,
             16,
             {0, 0, 0},
             1,
             0,
             296 << 10,
             false},
        Case{"ext4_crc16_missing",
             Ext4Crc16,
             ParityFirst,
             4,
             16,
             {8, 8, 8, 8},
             2,
             0,
             256 << 10,
             false},
        Case{"ntfs_cut",
             Ntfs,
             LeftAsymmetric,
             4,
             64,
             {34, 34, 34, 34},
             -1,
             3 * kMiB + 1000,
             256 << 10,
             false},
        Case{"ntfs_missing", Ntfs, LeftSymmetric, 4, 64, {0, 0, 0, 0}, 3, 0, 296 << 10, false},
        Case{"ntfs4k", Ntfs4K, ParityLast, 3, 8, {0, 0, 0}, -1, 0, 0, false},
        Case{"fat32", Fat32, RightSymmetric, 5, 32, {0, 0, 0, 0, 0}, -1, 0, 256 << 10, false},
        Case{"fat32_missing", Fat32, LeftSymmetric, 3, 8, {0, 0, 0}, 0, 0, 296 << 10, false},
        Case{"gpt", Gpt, LeftSymmetric, 4, 8, {0, 0, 0, 0}, -1, 0, 256 << 10, false},
        Case{"mbr_ext4", MbrWithExt4, RightAsymmetric, 3, 128, {2048, 2048, 2048}, -1, 0, 0, false},
        // The superblock lies 2 MiB into disk 0 (and its parity's copy into disk 2); disk 1
        // holds the descriptors and inode tables that follow it from its first bytes, found
        // only with the hints the superblock gives: the windows before it are kept and
        // scanned again. 8 MiB in, they are too many to keep, and are read again.
        Case{"ext4_anchor_late",
             Ext4Blocks4K,
             LeftSymmetric,
             3,
             8,
             {4096, 0, 4096},
             -1,
             0,
             256 << 10,
             false},
        Case{"ext4_anchor_far",
             Ext4Blocks4K,
             LeftSymmetric,
             3,
             8,
             {16384, 0, 16384},
             -1,
             0,
             256 << 10,
             true},
        // The superblock places the chunk tree, whose leaves place the other trees' nodes:
        // three rounds of hints.
        Case{"btrfs", BtrfsBuilt, LeftSymmetric, 4, 128, {0, 0, 0, 0}, -1, 0, 0, false},
        Case{"btrfs_missing", BtrfsBuilt, LeftSymmetric, 4, 128, {0, 0, 0, 0}, 1, 0, 0, false}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.what); });

TEST(SurveyStop, StopsBetweenWindowsWhenAsked) {
    const table::Array array =
        table::Stripe(LeftSymmetric, 3, 16, 1, {0, 0, 0}, table::MakeVolume(2 * 400, 16, 3), 4);
    std::vector<std::unique_ptr<CountingMember>> owned;
    std::vector<const MemberImage*> members;
    for (const auto& bytes : array.members) {
        owned.push_back(std::make_unique<CountingMember>(bytes));
        members.push_back(owned.back().get());
    }
    std::atomic<bool> cancel{false};
    int windows = 0;
    const MemberSurvey survey = SurveyMembers(
        members, true, UINT64_MAX,
        [&](std::uint64_t, std::uint64_t) {
            ++windows;
            cancel = true;
        },
        &cancel, 256 << 10);
    EXPECT_TRUE(survey.cancelled);
    EXPECT_EQ(windows, 1);
    for (const auto& member : owned) {
        // The window handed over and the two read ahead at most, not the member's 3.2 MiB.
        EXPECT_LE(member->asked, std::uint64_t{768} << 10);
    }
}

} // namespace
