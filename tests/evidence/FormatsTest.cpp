// The formats behind one interface: every kind of structure named once and owned by one
// format at most, and the scanner and the proof running exactly the registry's formats.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "TestImages.h"
#include "engine/formats/Format.h"
#include "engine/proof/Proof.h"
#include "engine/search/Evidence.h"

namespace {

TEST(FormatsTest, EveryKindNamedOnceAndOwnedByOneFormatAtMost) {
    std::map<EvidenceKind, std::string_view> owner;
    std::set<std::string_view> formatNames;
    for (const Format& format : Formats()) {
        EXPECT_TRUE(formatNames.insert(format.name).second) << format.name;
        EXPECT_FALSE(format.kinds.empty()) << format.name;
        for (const FormatKind& kind : format.kinds) {
            EXPECT_TRUE(owner.emplace(kind.kind, format.name).second)
                << kind.name << " owned by " << owner[kind.kind] << " and " << format.name;
            EXPECT_EQ(EvidenceKindName(kind.kind), kind.name);
            EXPECT_EQ(XorMayReadAsOne(kind.kind), kind.xorMayReadAsOne) << kind.name;
        }
    }
    std::set<std::string_view> names;
    for (int k = 0; k <= static_cast<int>(EvidenceKind::MdSuperblock); ++k) {
        const std::string_view name = EvidenceKindName(static_cast<EvidenceKind>(k));
        EXPECT_NE(name, "unknown") << k;
        EXPECT_TRUE(names.insert(name).second) << name;
    }
}

// What one scan finds of a format's kinds is what its finders find at every 512 bytes, in
// both passes; and the proof names the filesystem as the registry does.
TEST(FormatsTest, ScannerAndProofRunTheRegistrysFormats) {
    using Key = std::tuple<EvidenceKind, std::uint64_t, std::uint64_t, std::vector<std::uint64_t>>;
    const auto keys = [](const std::vector<EvidenceItem>& items, std::span<const FormatKind> of) {
        std::vector<Key> found;
        for (const EvidenceItem& item : items) {
            for (const FormatKind& kind : of) {
                if (item.kind == kind.kind) {
                    found.emplace_back(item.kind, item.memberOffset, item.number,
                                       item.volumeOffsets);
                }
            }
        }
        return found;
    };
    // The images the kernel writes through a mount too, where they can be made: their free
    // space and the tails of their blocks hold the sectors of zeros the scanner passes over.
    const std::map<ImageKind, std::string_view> images = {
        {ImageKind::Ext4Blocks1K, "ext4"}, {ImageKind::Ntfs, "ntfs"},
        {ImageKind::Fat32, "fat32"},       {ImageKind::XfsBuilt, "xfs"},
        {ImageKind::BtrfsBuilt, "btrfs"},  {ImageKind::Exfat, "exfat"},
        {ImageKind::XfsMounted, "xfs"},    {ImageKind::BtrfsMounted, "btrfs"},
        {ImageKind::ExfatMounted, "exfat"}};
    std::set<std::string_view> seen;
    for (const auto& [image, filesystem] : images) {
        if (std::string why; !ImageCanBeMade(image, why)) {
            std::cout << "not made here: " << why << "\n";
            continue;
        }
        const std::vector<std::uint8_t>& bytes = ImageBytes(image);
        const FilesystemHints hints = HintsFromEvidence(ScanForEvidence(bytes, 0, nullptr));
        for (const FilesystemHints* given :
             {static_cast<const FilesystemHints*>(nullptr), &hints}) {
            const std::vector<EvidenceItem> scanned = ScanForEvidence(bytes, 0, given);
            for (const Format& format : Formats()) {
                const auto finder = format.finder(given);
                std::vector<EvidenceItem> alone;
                for (std::size_t at = 0; at < bytes.size(); at += 512) {
                    finder->Find(std::span(bytes).subspan(at), at, alone);
                }
                const auto expected = keys(alone, format.kinds);
                EXPECT_EQ(keys(scanned, format.kinds), expected) << format.name;
                if (!expected.empty()) {
                    seen.insert(format.name);
                }
            }
        }
        const ProofReport report = ProveFilesystem(
            [&](std::uint64_t offset, std::span<std::uint8_t> into) {
                if (offset > bytes.size() || bytes.size() - offset < into.size()) {
                    return std::size_t{0};
                }
                std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), into.size(),
                            into.begin());
                return into.size();
            },
            bytes.size(), 1 << 20);
        EXPECT_EQ(report.filesystem, filesystem);
    }
    // Each format's finders found something on its own image.
    EXPECT_EQ(seen.size(), Formats().size());
}

// The scanner passes over sectors of zeros without asking the finders: no structure begins
// with one. Each structure found on the images, its first 512 bytes zeroed and the rest kept,
// is taken by no finder of any format, with the images' hints or none, nor by the partition
// tables' and md's parsers.
TEST(FormatsTest, NoStructureBeginsWithASectorOfZeros) {
    constexpr std::size_t kKept = (std::size_t{64} << 10) + kLongestEvidence;
    int tried = 0;
    for (const ImageKind image :
         {ImageKind::Ext4Blocks4K, ImageKind::Ext4Blocks1K, ImageKind::Ext4Crc16, ImageKind::Ntfs,
          ImageKind::Ntfs4K, ImageKind::Fat32, ImageKind::Gpt, ImageKind::MbrWithExt4,
          ImageKind::XfsBuilt, ImageKind::XfsMounted, ImageKind::XfsV4Built, ImageKind::BtrfsBuilt,
          ImageKind::BtrfsMounted, ImageKind::Exfat, ImageKind::ExfatMounted}) {
        if (std::string why; !ImageCanBeMade(image, why)) {
            std::cout << "not made here: " << why << "\n";
            continue;
        }
        const std::vector<std::uint8_t>& bytes = ImageBytes(image);
        std::vector<EvidenceItem> items = ScanForEvidence(bytes, 0, nullptr);
        FilesystemHints hints;
        for (int pass = 2; pass <= 3; ++pass) {
            hints = HintsFromEvidence(items);
            items = ScanForEvidence(bytes, 0, &hints);
        }
        std::vector<std::unique_ptr<FormatFinder>> finders;
        for (const Format& format : Formats()) {
            finders.push_back(format.finder(nullptr));
            finders.push_back(format.finder(&hints));
        }
        std::set<std::uint64_t> offsets;
        for (const EvidenceItem& item : items) {
            offsets.insert(item.memberOffset);
        }
        for (const std::uint64_t offset : offsets) {
            const auto at = static_cast<std::size_t>(offset);
            std::vector<std::uint8_t> zeroed(
                bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + kKept)));
            std::fill_n(zeroed.begin(), std::min<std::size_t>(zeroed.size(), 512), 0);
            std::vector<EvidenceItem> found;
            for (const auto& finder : finders) {
                finder->Find(zeroed, offset, found);
            }
            for (const EvidenceItem& item : found) {
                ADD_FAILURE() << EvidenceKindName(item.kind) << " found at " << offset
                              << " with its first sector zeroed";
            }
            EXPECT_FALSE(ParseMbr(zeroed)) << offset;
            EXPECT_FALSE(ParseGptHeader(zeroed)) << offset;
            EXPECT_FALSE(ParseMdSuperblock(zeroed)) << offset;
            ++tried;
        }
    }
    EXPECT_GT(tried, 0);
}

} // namespace
