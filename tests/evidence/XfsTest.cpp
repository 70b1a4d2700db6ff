// XFS as evidence and as proof, over images mkfs.xfs builds from a protofile and the kernel
// writes through a mount, placed as xfs_db says: the proof holds on each and fails, naming the
// check, on each small corruption and on the volume shifted past its start; the finders find
// the anchors and the blocks that name their place where they lie; and the decoders hold at
// their limits on bytes made by hand.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <regex>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "ProofTestSupport.h"
#include "TestImages.h"
#include "engine/bytes/Checksums.h"
#include "engine/formats/xfs/Xfs.h"
#include "engine/proof/Proof.h"
#include "engine/search/Evidence.h"
#include "tests/cli/TableStriper.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kBudget = 64 << 20;
// The images' geometry, as mkfs.xfs is told it: 4 AGs of 4,096 blocks of 4 KiB, sectors of
// 512 bytes.
constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kAgBytes = 4096 * kBlock;
constexpr std::uint64_t kSector = 512;

bool HaveTool(const std::string& tool) {
    const std::string command = "PATH=\"$PATH:/usr/sbin:/sbin\" command -v " + tool + " >/dev/null";
    return std::system(command.c_str()) == 0;
}

struct Image {
    const char* name;
    ImageKind kind;
    bool mounted; ///< written through the kernel: needs root and the kernel's XFS
};

void PrintTo(const Image& image, std::ostream* out) {
    *out << image.name;
}

const Image kImages[] = {
    {"built", ImageKind::XfsBuilt, false},
    {"mounted", ImageKind::XfsMounted, true},
};

// The image's bytes, or why it cannot be made here.
const Bytes* BytesOrSkip(const Image& image, std::string& why) {
    if (!HaveTool("mkfs.xfs") || !HaveTool("xfs_db")) {
        why = "mkfs.xfs or xfs_db is missing: XFS is not tested";
        return nullptr;
    }
    if (image.mounted && geteuid() != 0) {
        why = "mounting an image needs root: XFS written by the kernel is not tested";
        return nullptr;
    }
    try {
        return &ImageBytes(image.kind);
    } catch (const std::runtime_error& error) {
        if (!image.mounted) {
            throw;
        }
        why = std::string("the kernel mounts no XFS from a loop device here: ") + error.what();
        return nullptr;
    }
}

#define IMAGE_OR_SKIP(image)                                                                       \
    std::string why;                                                                               \
    const Bytes* found = BytesOrSkip(image, why);                                                  \
    if (found == nullptr) {                                                                        \
        GTEST_SKIP() << why;                                                                       \
    }                                                                                              \
    const Bytes& bytes = *found

// What xfs_db prints for `commands` on the image.
std::string XfsDb(ImageKind kind, const std::string& commands) {
    return ToolOutput(kind, "xfs_db -r " + commands + " {}");
}

std::uint64_t NumberIn(const std::string& text, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern))) {
        ADD_FAILURE() << "no '" << pattern << "' in:\n" << text;
        return 0;
    }
    return std::stoull(match[1].str());
}

std::uint64_t RootInode(ImageKind kind) {
    return NumberIn(XfsDb(kind, "-c 'sb 0' -c 'p rootino'"), R"(rootino = (\d+))");
}

std::uint64_t InodeByte(ImageKind kind, std::uint64_t inode) {
    return NumberIn(XfsDb(kind, "-c 'convert inode " + std::to_string(inode) + " byte'"),
                    R"(\((\d+)\))");
}

// The byte where a field of an AG header names a block of its AG.
std::uint64_t AgBlockByte(ImageKind kind, std::uint64_t ag, const std::string& header,
                          const std::string& field) {
    const std::string text =
        XfsDb(kind, "-c '" + header + " " + std::to_string(ag) + "' -c 'p " + field + "'");
    return ag * kAgBytes + NumberIn(text, field + R"( = (\d+))") * kBlock;
}

// The root directory's blocks by its extents: the byte of each block and its place in the
// directory (in blocks).
std::vector<std::pair<std::uint64_t, std::uint64_t>> RootDirectoryBlocks(ImageKind kind) {
    const std::string text =
        XfsDb(kind, "-c 'inode " + std::to_string(RootInode(kind)) + "' -c 'bmap'");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
    const std::regex extent(R"(data offset (\d+) startblock \d+ \((\d+)/(\d+)\) count (\d+))");
    for (std::sregex_iterator it(text.begin(), text.end(), extent), end; it != end; ++it) {
        const std::uint64_t offset = std::stoull((*it)[1].str());
        const std::uint64_t ag = std::stoull((*it)[2].str());
        const std::uint64_t block = std::stoull((*it)[3].str());
        for (std::uint64_t b = 0; b < std::stoull((*it)[4].str()); ++b) {
            blocks.emplace_back(ag * kAgBytes + (block + b) * kBlock, offset + b);
        }
    }
    return blocks;
}

ProofReport Prove(std::span<const std::uint8_t> bytes, FileTails tails = FileTails::Note) {
    return ProveFilesystem(PlainReader(bytes), bytes.size(), kBudget, ProofEnd::AllChecks, tails);
}

// Seals a structure of `length` bytes at `at` as XFS does: the CRC-32C of its bytes with the
// checksum's own four taken as zeros, inverted, stored little-endian at `crcAt`.
void Seal(Bytes& bytes, std::uint64_t at, std::size_t length, std::size_t crcAt) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + crcAt + i] = 0;
    }
    const std::uint32_t crc =
        ~Crc32cUpdate(~0u, std::span<const std::uint8_t>(bytes).subspan(at, length));
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + crcAt + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
}

// ---- the proof ---------------------------------------------------------------------------------

class XfsImageTest : public testing::TestWithParam<Image> {};

// As made, each image proves: every AG's headers, the btrees' roots, the inodes in use and
// the root directory; and the files' tails, checked, hold zeros.
TEST_P(XfsImageTest, Proves) {
    IMAGE_OR_SKIP(GetParam());
    const ProofReport report = Prove(bytes);
    std::cout << "[ proof   ] " << GetParam().name << ": " << Describe(report) << "\n";
    EXPECT_EQ(report.filesystem, "xfs");
    EXPECT_EQ(report.failed, 0) << Describe(report);
    // 1 + the root (inode and directory) + 4 × (copy, 3 headers, 4 roots) - AG 0's copy.
    EXPECT_GE(report.checked, 1 + 2 + 4 * 8 - 1) << Describe(report);
    EXPECT_FALSE(report.fileTails.empty());
    const ProofReport tails = Prove(bytes, FileTails::Check);
    EXPECT_EQ(tails.failed, 0) << Describe(tails);
    EXPECT_GT(tails.checked, report.checked);
}

struct Corruption {
    const char* name;
    /// The structure's first byte in the image.
    std::function<std::uint64_t(ImageKind)> at;
    std::size_t byte;       ///< the byte changed, from the structure's start
    std::uint8_t mask;      ///< what it is XORed with
    std::size_t length = 0; ///< when not 0: the structure sealed again over this many bytes
    std::size_t crcAt = 0;
    const char* failure = ""; ///< what the proof's first failure names
};

void PrintTo(const Corruption& c, std::ostream* out) {
    *out << c.name;
}

std::uint64_t AgStart(std::uint64_t ag) {
    return ag * kAgBytes;
}

const Corruption kCorruptions[] = {
    {"superblock copy of AG 2: a counter", [](ImageKind) { return AgStart(2) + 0; }, 0x80, 0x01, 0,
     0, "XFS superblock copy of AG 2 at byte 33554432"},
    {"superblock copy of AG 1: its UUID, sealed again", [](ImageKind) { return AgStart(1); }, 0x20,
     0x01, kSector, 0xE0, "XFS superblock copy of AG 1"},
    {"superblock copy of AG 3: its AG count, sealed again", [](ImageKind) { return AgStart(3); },
     0x5B, 0x01, kSector, 0xE0, "XFS superblock copy of AG 3"},
    {"AGF of AG 1: its AG number, sealed again", [](ImageKind) { return AgStart(1) + kSector; },
     0x0B, 0x02, kSector, 0xD8, "XFS AGF of AG 1 at byte 16777728"},
    {"AGI of AG 3: its unlinked list", [](ImageKind) { return AgStart(3) + 2 * kSector; }, 0x40,
     0x01, 0, 0, "XFS AGI of AG 3"},
    {"AGFL of AG 0: its UUID, sealed again", [](ImageKind) { return AgStart(0) + 3 * kSector; },
     0x08, 0x80, kSector, 0x20, "XFS AGFL of AG 0"},
    {"inode btree root of AG 0: its own address, sealed again",
     [](ImageKind kind) { return AgBlockByte(kind, 0, "agi", "root"); }, 0x17, 0x08, kBlock, 0x34,
     "XFS inode btree root of AG 0"},
    {"free space btree root of AG 2: its AG, sealed again",
     [](ImageKind kind) { return AgBlockByte(kind, 2, "agf", "bnoroot"); }, 0x33, 0x01, kBlock,
     0x34, "XFS free space btree (by block) root of AG 2"},
    {"free inode btree root of AG 1: a record",
     [](ImageKind kind) { return AgBlockByte(kind, 1, "agi", "free_root"); }, 0x38, 0x01, 0, 0,
     "XFS free inode btree root of AG 1"},
    {"root inode: its own number, sealed again",
     [](ImageKind kind) { return InodeByte(kind, RootInode(kind)); }, 0x9F, 0x01, 512, 0x64,
     "XFS root inode"},
    {"root directory's first block: a byte of an entry",
     [](ImageKind kind) { return RootDirectoryBlocks(kind).front().first; }, 0x70, 0x01, 0, 0,
     "XFS block 0 of the root directory"},
    {"root directory's last block: its owner, sealed again",
     [](ImageKind kind) { return RootDirectoryBlocks(kind).back().first; }, 0x37, 0x01, kBlock,
     0x0C, "of the root directory"},
    {"inode 131: its UUID, sealed again", [](ImageKind kind) { return InodeByte(kind, 131); }, 0xA0,
     0x01, 512, 0x64, "XFS inode 131"},
    {"inode 130: its own number, sealed again", [](ImageKind kind) { return InodeByte(kind, 130); },
     0x9F, 0x04, 512, 0x64, "XFS inode 130 at byte 66560 holds inode 134"},
};

class XfsCorruptionTest : public testing::TestWithParam<std::tuple<Image, Corruption>> {};

// Each small corruption fails the proof, named by its first failure, while the rest holds.
TEST_P(XfsCorruptionTest, FailsNamingTheCheck) {
    const auto& [image, corruption] = GetParam();
    IMAGE_OR_SKIP(image);
    Bytes damaged = bytes;
    const std::uint64_t at = corruption.at(image.kind);
    ASSERT_LT(at + corruption.byte, damaged.size());
    damaged[at + corruption.byte] ^= corruption.mask;
    if (corruption.length != 0) {
        Seal(damaged, at, corruption.length, corruption.crcAt);
    }
    const ProofReport report = Prove(damaged);
    EXPECT_EQ(report.filesystem, "xfs");
    EXPECT_GE(report.failed, 1) << Describe(report);
    EXPECT_NE(report.firstFailure.find(corruption.failure), std::string::npos) << Describe(report);
    // Asked to end at the first failure, the proof stops there with the same one.
    const ProofReport first =
        ProveFilesystem(PlainReader(damaged), damaged.size(), kBudget, ProofEnd::AtFirstFailure);
    EXPECT_EQ(first.failed, 1) << Describe(first);
    EXPECT_EQ(first.firstFailure, report.firstFailure);
}

INSTANTIATE_TEST_SUITE_P(
    Structures, XfsCorruptionTest,
    testing::Combine(testing::ValuesIn(kImages), testing::ValuesIn(kCorruptions)),
    [](const auto& row) {
        std::string name =
            std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
        std::replace_if(
            name.begin(), name.end(),
            [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        return name;
    });

// A primary superblock whose CRC fails is no XFS: nothing is proved, nothing checked.
TEST_P(XfsImageTest, PrimarySuperblockDamagedIsNoXfs) {
    IMAGE_OR_SKIP(GetParam());
    Bytes damaged = bytes;
    damaged[0x90] ^= 0x01; // a free block count, under the CRC
    const ProofReport report = Prove(damaged);
    EXPECT_EQ(report.filesystem, "") << Describe(report);
    EXPECT_EQ(report.checked, 0);
}

// Shifted by a sector or a block (the volume starting early or late), the image is no XFS at
// its start; shifted past its first 64 KiB only, it is recognised and fails at the first
// structure past the shift, and the AGs' headers fail.
TEST_P(XfsImageTest, ShiftedFails) {
    IMAGE_OR_SKIP(GetParam());
    for (const std::uint64_t shift : {kSector, kBlock}) {
        SCOPED_TRACE("shifted by " + std::to_string(shift));
        Bytes late(shift, 0);
        late.insert(late.end(), bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(shift));
        EXPECT_EQ(Prove(late).filesystem, "");
        const Bytes early(bytes.begin() + static_cast<std::ptrdiff_t>(shift), bytes.end());
        EXPECT_EQ(Prove(early).filesystem, "");

        constexpr std::size_t kKept = 64 << 10;
        Bytes past(bytes.begin(), bytes.begin() + kKept);
        past.resize(kKept + shift, 0);
        past.insert(past.end(), bytes.begin() + kKept,
                    bytes.end() - static_cast<std::ptrdiff_t>(shift));
        const ProofReport report = Prove(past);
        EXPECT_EQ(report.filesystem, "xfs");
        EXPECT_GE(report.failed, 4) << Describe(report);
        EXPECT_NE(report.firstFailure.find("XFS root inode"), std::string::npos)
            << Describe(report);
    }
}

// ---- striped: the true layout proves, wrong ones fail ------------------------------------------

// How a volume is read from members: the table's layout, its blocks and start, and which
// member holds each disk.
struct Reading {
    std::string name;
    table::Name layout;
    std::int64_t block; ///< sectors
    std::int64_t start; ///< sectors
    std::vector<std::size_t> memberOf;
};

ByteReader TableReader(const table::Array& array, const Reading& r, std::uint64_t size) {
    return [&array, r, size](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset > size || size - offset < into.size()) {
            return std::size_t{0};
        }
        const auto n = static_cast<std::int64_t>(r.memberOf.size());
        const std::uint64_t blockBytes = static_cast<std::uint64_t>(r.block) * 512;
        for (std::size_t i = 0; i < into.size(); ++i) {
            const std::uint64_t at = offset + i;
            const auto v = static_cast<std::int64_t>(at / blockBytes);
            const std::int64_t stripe = v / (n - 1);
            const std::int64_t parity = table::ParityDisk(r.layout, n, 1, stripe);
            const std::int64_t disk = table::DataDisk(r.layout, n, parity, v % (n - 1));
            const auto& member = array.members[r.memberOf[static_cast<std::size_t>(disk)]];
            const std::uint64_t place =
                static_cast<std::uint64_t>(r.start + stripe * r.block) * 512 + at % blockBytes;
            into[i] = place < member.size() ? static_cast<std::uint8_t>(member[place]) : 0;
        }
        return into.size();
    };
}

// Striped left-symmetric over 4 members in blocks of 64 KiB by the test's own striper, the
// image proves read back by that layout as it did plain, and fails through every other:
// another rotation, other blocks, a late start, or two members exchanged.
TEST_P(XfsImageTest, StripedProvesOnlyByItsLayout) {
    IMAGE_OR_SKIP(GetParam());
    std::vector<std::byte> volume(bytes.size());
    std::transform(bytes.begin(), bytes.end(), volume.begin(),
                   [](std::uint8_t b) { return static_cast<std::byte>(b); });
    const table::Array array =
        table::Stripe(table::Name::LeftSymmetric, 4, 128, 1, {0, 0, 0, 0}, volume, 7);
    const std::vector<std::size_t> order = {0, 1, 2, 3};
    const Reading truth = {"the true layout", table::Name::LeftSymmetric, 128, 0, order};
    const ProofReport plain = Prove(bytes);
    const ProofReport striped =
        ProveFilesystem(TableReader(array, truth, bytes.size()), bytes.size(), kBudget);
    EXPECT_EQ(striped.failed, 0) << Describe(striped);
    EXPECT_EQ(striped.checked, plain.checked) << Describe(striped);

    std::vector<Reading> wrong = {
        {"left-asymmetric", table::Name::LeftAsymmetric, 128, 0, order},
        {"right-symmetric", table::Name::RightSymmetric, 128, 0, order},
        {"right-asymmetric", table::Name::RightAsymmetric, 128, 0, order},
        {"parity-last", table::Name::ParityLast, 128, 0, order},
        {"blocks halved", table::Name::LeftSymmetric, 64, 0, order},
        {"blocks doubled", table::Name::LeftSymmetric, 256, 0, order},
        {"a block late", table::Name::LeftSymmetric, 128, 128, order},
    };
    for (std::size_t a = 0; a < 4; ++a) {
        for (std::size_t b = a + 1; b < 4; ++b) {
            Reading swapped = truth;
            swapped.name =
                "members " + std::to_string(a) + " and " + std::to_string(b) + " exchanged";
            std::swap(swapped.memberOf[a], swapped.memberOf[b]);
            wrong.push_back(swapped);
        }
    }
    for (const Reading& reading : wrong) {
        const ProofReport report =
            ProveFilesystem(TableReader(array, reading, bytes.size()), bytes.size(), kBudget);
        std::cout << "[ wrong   ] " << GetParam().name << " as " << reading.name << ": "
                  << Describe(report) << "\n";
        EXPECT_TRUE(report.filesystem.empty() || report.failed > 0)
            << reading.name << ": " << Describe(report);
    }
}

// The checks never read past the budget, and a smaller budget checks fewer structures
// without any failing.
TEST_P(XfsImageTest, StaysWithinTheBudget) {
    IMAGE_OR_SKIP(GetParam());
    std::int64_t checkedBefore = 0;
    for (const std::uint64_t budget : {kBudget, std::uint64_t{1} << 20, std::uint64_t{64} << 10}) {
        std::uint64_t read = 0;
        const ByteReader plain = PlainReader(bytes);
        const ProofReport report = ProveFilesystem(
            [&](std::uint64_t offset, std::span<std::uint8_t> into) {
                read += into.size();
                return plain(offset, into);
            },
            bytes.size(), budget);
        EXPECT_LE(read, budget);
        EXPECT_EQ(report.failed, 0) << budget << ": " << Describe(report);
        EXPECT_GT(report.checked, 0) << budget << ": " << Describe(report);
        if (checkedBefore != 0) {
            EXPECT_LE(report.checked, checkedBefore) << budget;
        }
        checkedBefore = report.checked;
    }
}

// ---- the finders -------------------------------------------------------------------------------

struct Passes {
    FilesystemHints hints;
    std::vector<EvidenceItem> items;
};

// The first pass, the hints it gives and the second pass, over the whole image.
Passes ScanAll(std::span<const std::uint8_t> bytes) {
    Passes scan;
    scan.items = ScanForEvidence(bytes, 0, nullptr);
    scan.hints = HintsFromEvidence(scan.items);
    scan.items = ScanForEvidence(bytes, 0, &scan.hints);
    return scan;
}

std::vector<const EvidenceItem*> OfKind(const Passes& scan, EvidenceKind kind) {
    std::vector<const EvidenceItem*> found;
    for (const EvidenceItem& item : scan.items) {
        if (item.kind == kind) {
            found.push_back(&item);
        }
    }
    return found;
}

const EvidenceItem* FoundAt(const Passes& scan, EvidenceKind kind, std::uint64_t at) {
    for (const EvidenceItem& item : scan.items) {
        if (item.kind == kind && item.memberOffset == at) {
            return &item;
        }
    }
    return nullptr;
}

// Every superblock and AG header where its AG begins, named by its AG, placed there alone and
// by its checksum; every block and inode that names its place names the place it was found.
TEST_P(XfsImageTest, FindersPlaceWhatTheyFind) {
    IMAGE_OR_SKIP(GetParam());
    const Passes scan = ScanAll(bytes);
    ASSERT_TRUE(scan.hints.xfs.has_value());
    EXPECT_EQ(scan.hints.xfs->blockSize, kBlock);
    EXPECT_EQ(scan.hints.xfs->agBlocks, 4096u);
    EXPECT_EQ(scan.hints.xfs->agCount, 4u);
    EXPECT_EQ(scan.hints.xfs->rootInode, RootInode(GetParam().kind));

    EXPECT_EQ(OfKind(scan, EvidenceKind::XfsSuperblock).size(), 4u);
    EXPECT_EQ(OfKind(scan, EvidenceKind::XfsAgHeader).size(), 12u);
    for (std::uint64_t ag = 0; ag < 4; ++ag) {
        const EvidenceItem* sb = FoundAt(scan, EvidenceKind::XfsSuperblock, AgStart(ag));
        ASSERT_NE(sb, nullptr) << "AG " << ag;
        EXPECT_EQ(sb->number, ag);
        EXPECT_EQ(sb->strength, EvidenceStrength::Checksum);
        EXPECT_EQ(sb->volumeOffsets, std::vector<std::uint64_t>{AgStart(ag)});
        for (std::uint64_t sector = 1; sector <= 3; ++sector) {
            const std::uint64_t at = AgStart(ag) + sector * kSector;
            const EvidenceItem* header = FoundAt(scan, EvidenceKind::XfsAgHeader, at);
            ASSERT_NE(header, nullptr) << "AG " << ag << ", sector " << sector;
            EXPECT_EQ(header->number, ag);
            EXPECT_EQ(header->strength, EvidenceStrength::Checksum);
            EXPECT_EQ(header->volumeOffsets, std::vector<std::uint64_t>{at});
        }
        const std::array<std::pair<const char*, const char*>, 4> roots = {
            {{"agi", "root"}, {"agi", "free_root"}, {"agf", "bnoroot"}, {"agf", "cntroot"}}};
        for (const auto& [header, field] : roots) {
            const std::uint64_t at = AgBlockByte(GetParam().kind, ag, header, field);
            EXPECT_NE(FoundAt(scan, EvidenceKind::XfsBtreeBlock, at), nullptr)
                << "AG " << ag << "'s " << field << " at " << at;
        }
    }
    const std::uint64_t rootAt = InodeByte(GetParam().kind, RootInode(GetParam().kind));
    const EvidenceItem* root = FoundAt(scan, EvidenceKind::XfsInode, rootAt);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->number, RootInode(GetParam().kind));
    for (const auto& [at, within] : RootDirectoryBlocks(GetParam().kind)) {
        EXPECT_NE(FoundAt(scan, EvidenceKind::XfsDirectoryBlock, at), nullptr)
            << "block " << within << " of the root directory at " << at;
    }
    for (const EvidenceItem& item : scan.items) {
        if (item.kind == EvidenceKind::XfsBtreeBlock ||
            item.kind == EvidenceKind::XfsDirectoryBlock || item.kind == EvidenceKind::XfsInode) {
            EXPECT_EQ(item.strength, EvidenceStrength::Checksum);
            EXPECT_EQ(item.volumeOffsets, std::vector<std::uint64_t>{item.memberOffset})
                << EvidenceKindName(item.kind) << " #" << item.number << " at "
                << item.memberOffset;
        }
    }
}

// A superblock alone, without its AGF after it, may be any AG's copy; damaged, it is none.
TEST_P(XfsImageTest, SuperblockAloneMayBeAnyAgs) {
    IMAGE_OR_SKIP(GetParam());
    Bytes alone(2 * kSector, 0);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(AgStart(2)), kSector, alone.begin());
    const std::vector<EvidenceItem> items = ScanForEvidence(alone, 7 * kSector, nullptr);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, EvidenceKind::XfsSuperblock);
    EXPECT_EQ(items[0].memberOffset, 7 * kSector);
    EXPECT_EQ(items[0].volumeOffsets,
              (std::vector<std::uint64_t>{AgStart(0), AgStart(1), AgStart(2), AgStart(3)}));
    alone[0x40] ^= 0x01;
    EXPECT_TRUE(ScanForEvidence(alone, 0, nullptr).empty());
}

// A byte changed in a structure that the finders place takes it out of what they find.
TEST_P(XfsImageTest, DamagedStructuresAreRefused) {
    IMAGE_OR_SKIP(GetParam());
    const ImageKind kind = GetParam().kind;
    const FilesystemHints hints = ScanAll(bytes).hints;
    const struct {
        EvidenceKind kind;
        std::uint64_t at;
        std::size_t byte;
    } cases[] = {
        {EvidenceKind::XfsAgHeader, AgStart(1) + kSector, 0x34},
        {EvidenceKind::XfsAgHeader, AgStart(2) + 2 * kSector, 0x130},
        {EvidenceKind::XfsAgHeader, AgStart(3) + 3 * kSector, 0x30},
        {EvidenceKind::XfsBtreeBlock, AgBlockByte(kind, 1, "agi", "root"), 0x100},
        {EvidenceKind::XfsInode, InodeByte(kind, RootInode(kind)), 0x60},
        {EvidenceKind::XfsDirectoryBlock, RootDirectoryBlocks(kind).front().first, 0x200},
    };
    for (const auto& c : cases) {
        const auto window = [&](const Bytes& from) {
            return ScanForEvidence(std::span(from).subspan(c.at, 2 * kBlock), c.at, &hints);
        };
        const auto has = [&](const std::vector<EvidenceItem>& items) {
            return std::any_of(items.begin(), items.end(), [&](const EvidenceItem& item) {
                return item.kind == c.kind && item.memberOffset == c.at;
            });
        };
        ASSERT_TRUE(has(window(bytes))) << EvidenceKindName(c.kind) << " at " << c.at;
        Bytes damaged(bytes.begin() + static_cast<std::ptrdiff_t>(c.at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(c.at + 2 * kBlock));
        damaged[c.byte] ^= 0x01;
        EXPECT_FALSE(has(ScanForEvidence(damaged, c.at, &hints)))
            << EvidenceKindName(c.kind) << " at " << c.at;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, XfsImageTest, testing::ValuesIn(kImages),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- version 4 ---------------------------------------------------------------------------------

// Version 4 carries no CRC, UUID or place in its blocks: its superblocks and AG headers are
// found by their fields alone (a signature), and the proof holds it to what it carries (the
// copies, the AG numbers, the btrees' magics and levels, the inodes' and directory blocks'
// magics), failing by name where one is written over.
TEST(XfsVersion4Test, FoundAndProvedByWhatItCarries) {
    const Image image = {"version 4", ImageKind::XfsV4Built, false};
    IMAGE_OR_SKIP(image);
    const ImageKind kind = image.kind;
    const ProofReport report = Prove(bytes);
    std::cout << "[ proof   ] version 4: " << Describe(report) << "\n";
    EXPECT_EQ(report.filesystem, "xfs");
    EXPECT_EQ(report.failed, 0) << Describe(report);
    // 1 + the root (inode and directory) + 4 × (copy, AGF, AGI, 3 roots) - AG 0's copy.
    EXPECT_GE(report.checked, 1 + 2 + 4 * 6 - 1) << Describe(report);

    const Passes scan = ScanAll(bytes);
    EXPECT_EQ(OfKind(scan, EvidenceKind::XfsSuperblock).size(), 4u);
    EXPECT_EQ(OfKind(scan, EvidenceKind::XfsAgHeader).size(), 8u);
    for (std::uint64_t ag = 0; ag < 4; ++ag) {
        const EvidenceItem* sb = FoundAt(scan, EvidenceKind::XfsSuperblock, AgStart(ag));
        ASSERT_NE(sb, nullptr) << "AG " << ag;
        EXPECT_EQ(sb->number, ag);
        EXPECT_EQ(sb->strength, EvidenceStrength::Signature);
        EXPECT_EQ(sb->volumeOffsets, std::vector<std::uint64_t>{AgStart(ag)});
        const EvidenceItem* agi = FoundAt(scan, EvidenceKind::XfsAgHeader, AgStart(ag) + 1024);
        ASSERT_NE(agi, nullptr) << "AG " << ag;
        EXPECT_EQ(agi->number, ag);
        EXPECT_EQ(agi->strength, EvidenceStrength::Signature);
    }

    const struct {
        const char* name;
        std::uint64_t at;
        std::uint8_t mask;
        const char* failure;
    } corruptions[] = {
        {"the AG number of AG 1's AGF", AgStart(1) + kSector + 0x0B, 0x02,
         "XFS AGF of AG 1 at byte 16777728"},
        {"the AG count of AG 3's superblock copy", AgStart(3) + 0x5B, 0x01,
         "XFS superblock copy of AG 3"},
        {"the magic of AG 0's inode btree root", AgBlockByte(kind, 0, "agi", "root"), 0x01,
         "XFS inode btree root of AG 0"},
        {"the level of AG 2's free space btree root", AgBlockByte(kind, 2, "agf", "cntroot") + 5,
         0x01, "XFS free space btree (by count) root of AG 2"},
        {"the root inode's magic", InodeByte(kind, RootInode(kind)), 0x01, "XFS root inode"},
        {"the root directory's first block's magic", RootDirectoryBlocks(kind).front().first + 3,
         0x01, "XFS block 0 of the root directory"},
    };
    for (const auto& c : corruptions) {
        Bytes damaged = bytes;
        damaged[c.at] ^= c.mask;
        const ProofReport failed = Prove(damaged);
        EXPECT_EQ(failed.filesystem, "xfs") << c.name;
        EXPECT_NE(failed.firstFailure.find(c.failure), std::string::npos)
            << c.name << ": " << Describe(failed);
    }
}

// ---- an inode btree of two levels --------------------------------------------------------------

// An image whose AG 1 holds more inodes than one leaf of its inode btree: mkfs.xfs -p with
// 17,000 empty files in a folder; and where xfs_db says the root's second leaf lies.
struct ManyInodes {
    Bytes bytes;
    std::uint64_t secondLeaf = 0;
};

const ManyInodes& ManyInodesImage() {
    static const ManyInodes made = [] {
        namespace fs = std::filesystem;
        std::string folder = (fs::temp_directory_path() / "tarnovex-xfs-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder from " + folder);
        }
        const fs::path image = fs::path(folder) / "many.img";
        const fs::path proto = fs::path(folder) / "many.proto";
        {
            std::ofstream out(proto);
            out << "/dev/null\n0 0\nd--755 0 0\nmany d--755 0 0\n";
            for (int i = 0; i < 17000; ++i) {
                out << "e" << i << " ---644 0 0 /dev/null\n";
            }
            out << "$\n$\n";
        }
        std::ofstream(image, std::ios::binary).close();
        fs::resize_file(image, 64 << 20);
        const std::string log = (fs::path(folder) / "log").string();
        const std::string command =
            "PATH=\"$PATH:/usr/sbin:/sbin\"; TEST_DIR=/tmp TEST_DEV=xfs QA_CHECK_FS=1 mkfs.xfs -q "
            "-f -d agcount=4 -m uuid=" +
            XfsUuid() + " -p '" + proto.string() + "' '" + image.string() +
            "' && xfs_db -r -c 'agi 1' -c 'addr root' -c 'p ptrs' '" + image.string() + "' >'" +
            log + "' 2>&1";
        const int status = std::system(command.c_str());
        ManyInodes many;
        std::ifstream in(image, std::ios::binary);
        many.bytes.assign(std::istreambuf_iterator<char>(in), {});
        std::ifstream text(log);
        const std::string ptrs{std::istreambuf_iterator<char>(text), {}};
        fs::remove_all(folder);
        std::smatch match;
        if (status != 0 || !std::regex_search(ptrs, match, std::regex(R"( 2:(\d+))"))) {
            throw std::runtime_error("cannot make the image of many inodes: " + ptrs);
        }
        many.secondLeaf = kAgBytes + std::stoull(match[1].str()) * kBlock;
        return many;
    }();
    return made;
}

// The leaves under the root are read, and every inode they say is in use is checked; a leaf
// whose CRC or own place does not hold fails by name, and the inodes it names go unread.
TEST(XfsInodeBtreeTest, LeavesUnderTheRootAreRead) {
    if (!HaveTool("mkfs.xfs") || !HaveTool("xfs_db")) {
        GTEST_SKIP() << "mkfs.xfs or xfs_db is missing: XFS is not tested";
    }
    const ManyInodes& many = ManyInodesImage();
    const ProofReport report = Prove(many.bytes);
    EXPECT_EQ(report.failed, 0) << Describe(report);
    EXPECT_GE(report.checked, 17000) << Describe(report);
    for (const bool sealed : {false, true}) {
        Bytes damaged = many.bytes;
        damaged[many.secondLeaf + 0x17] ^= 0x08; // its own address
        if (sealed) {
            Seal(damaged, many.secondLeaf, kBlock, 0x34);
        }
        const ProofReport failed = Prove(damaged);
        EXPECT_EQ(failed.failed, 1) << Describe(failed);
        EXPECT_NE(failed.firstFailure.find("XFS inode btree leaf 1 of AG 1 at byte " +
                                           std::to_string(many.secondLeaf)),
                  std::string::npos)
            << Describe(failed);
        EXPECT_LT(failed.checked, report.checked - 1000) << Describe(failed);
    }
}

// ---- the decoders on bytes made by hand --------------------------------------------------------

void PutBe(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

// A version 5 superblock of 4 AGs of 4,096 blocks of 4 KiB, 512-byte sectors and inodes.
Bytes HandMadeSuperblock() {
    Bytes sb(512, 0);
    PutBe(sb, 0x00, 0x58465342, 4);
    PutBe(sb, 0x04, 4096, 4);
    PutBe(sb, 0x08, 16384, 8);
    sb[0x20] = 0xAB;
    PutBe(sb, 0x38, 128, 8);
    PutBe(sb, 0x54, 4096, 4);
    PutBe(sb, 0x58, 4, 4);
    PutBe(sb, 0x64, 0xB4A5, 2); // version 5 with feature bits
    PutBe(sb, 0x66, 512, 2);
    PutBe(sb, 0x68, 512, 2);
    PutBe(sb, 0x6A, 8, 2);
    sb[0x78] = 12;
    sb[0x79] = 9;
    sb[0x7A] = 9;
    sb[0x7B] = 3;
    sb[0x7C] = 12;
    return sb;
}

struct SuperblockCase {
    const char* name;
    std::function<void(Bytes&)> change;
    bool sealed; ///< the CRC made again after the change
    bool parses;
};

void PrintTo(const SuperblockCase& c, std::ostream* out) {
    *out << c.name;
}

const SuperblockCase kSuperblockCases[] = {
    {"as made", [](Bytes&) {}, true, true},
    {"short by a byte", [](Bytes& b) { b.pop_back(); }, false, false},
    {"its CRC wrong", [](Bytes& b) { b[0x100] ^= 1; }, false, false},
    {"no AGs", [](Bytes& b) { PutBe(b, 0x58, 0, 4); }, true, false},
    {"AGs of 63 blocks", [](Bytes& b) { PutBe(b, 0x54, 63, 4); }, true, false},
    {"AG block bits that disagree", [](Bytes& b) { b[0x7C] = 13; }, true, false},
    {"a block size not a power of two", [](Bytes& b) { PutBe(b, 0x04, 4097, 4); }, true, false},
    {"a block size of 128 KiB",
     [](Bytes& b) {
         PutBe(b, 0x04, 131072, 4);
         b[0x78] = 17;
     },
     true, false},
    {"more blocks than the AGs hold", [](Bytes& b) { PutBe(b, 0x08, 16385, 8); }, true, false},
    {"blocks that leave the last AG empty", [](Bytes& b) { PutBe(b, 0x08, 12288, 8); }, true,
     false},
    {"2^60 blocks",
     [](Bytes& b) {
         PutBe(b, 0x08, std::uint64_t{1} << 60, 8);
         PutBe(b, 0x58, 0xFFFFFFFF, 4);
     },
     true, false},
    {"inodes of 256 bytes on version 5",
     [](Bytes& b) {
         PutBe(b, 0x68, 256, 2);
         PutBe(b, 0x6A, 16, 2);
         b[0x7A] = 8;
         b[0x7B] = 4;
     },
     true, false},
    {"sectors larger than blocks",
     [](Bytes& b) {
         PutBe(b, 0x66, 8192, 2);
         b[0x79] = 13;
     },
     true, false},
    {"a root inode past the last AG", [](Bytes& b) { PutBe(b, 0x38, std::uint64_t{4} << 15, 8); },
     true, false},
    {"no root inode (a copy made before it)", [](Bytes& b) { PutBe(b, 0x38, ~0ull, 8); }, true,
     true},
    {"version 6", [](Bytes& b) { PutBe(b, 0x64, 0xB4A6, 2); }, true, false},
};

class XfsSuperblockTest : public testing::TestWithParam<SuperblockCase> {};

TEST_P(XfsSuperblockTest, ParsedOnlyWhenItsGeometryCanBe) {
    Bytes sb = HandMadeSuperblock();
    GetParam().change(sb);
    if (GetParam().sealed) {
        Seal(sb, 0, sb.size(), 0xE0);
    }
    const auto parsed = ParseXfsSuperblock(sb);
    EXPECT_EQ(parsed.has_value(), GetParam().parses);
    if (parsed && GetParam().parses) {
        EXPECT_TRUE(parsed->checksummed);
        EXPECT_EQ(parsed->AgOffset(3), 3 * kAgBytes);
        EXPECT_EQ(parsed->AgLength(3), 4096u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XfsSuperblockTest, testing::ValuesIn(kSuperblockCases), [](const auto& row) {
        std::string name = row.param.name;
        std::replace_if(
            name.begin(), name.end(),
            [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        return name;
    });

// Inode numbers and places: the AG in the high bits, then the block, then the slot; an AG's
// first block and anything past the last AG name no place.
TEST(XfsGeometryTest, InodeNumbersAndPlaces) {
    Bytes bytes = HandMadeSuperblock();
    Seal(bytes, 0, bytes.size(), 0xE0);
    const auto sb = ParseXfsSuperblock(bytes);
    ASSERT_TRUE(sb.has_value());
    const std::uint64_t agBits = 12 + 3;
    EXPECT_EQ(sb->InodeOffset(128), 16 * kBlock);
    EXPECT_EQ(sb->InodeOffset(std::uint64_t{2} << agBits | 17 << 3 | 5),
              2 * kAgBytes + 17 * kBlock + 5 * 512);
    EXPECT_EQ(sb->InodeOffset(7), std::nullopt);                                // block 0
    EXPECT_EQ(sb->InodeOffset(std::uint64_t{4} << agBits | 128), std::nullopt); // AG 4
    EXPECT_EQ(sb->InodeOffset(~0ull), std::nullopt);
    for (const std::uint64_t inode : {std::uint64_t{128}, std::uint64_t{3} << agBits | 4095 << 3}) {
        const auto at = sb->InodeOffset(inode);
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(sb->InodeAt(*at), inode);
    }
    EXPECT_EQ(sb->InodeAt(16 * kBlock + 100), std::nullopt);
    EXPECT_EQ(sb->InodeAt(4 * kAgBytes), std::nullopt);
    EXPECT_EQ(sb->BlockOffset(std::uint64_t{1} << 12 | 5), kAgBytes + 5 * kBlock);
    EXPECT_EQ(sb->BlockOffset(std::uint64_t{4} << 12), std::nullopt);
    // A block number whose low bits pass the AG's length is outside, though below 2^12.
    Bytes shorter = HandMadeSuperblock();
    PutBe(shorter, 0x08, 16000, 8);
    Seal(shorter, 0, shorter.size(), 0xE0);
    const auto last = ParseXfsSuperblock(shorter);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->AgLength(3), 16000u - 3 * 4096);
    EXPECT_EQ(last->BlockOffset(std::uint64_t{3} << 12 | 3800), std::nullopt);
    EXPECT_EQ(last->BlockOffset(std::uint64_t{3} << 12 | 3711), 3 * kAgBytes + 3711 * kBlock);
}

// Extents are 128 bits: the unwritten flag, 54 bits of file block, 52 of block, 21 of count.
TEST(XfsDecodersTest, ExtentsAsPackedAndNoMoreThanFit) {
    Bytes fork(40, 0);
    const std::uint64_t fileBlock = (std::uint64_t{1} << 53) + 3;
    const std::uint64_t block = (std::uint64_t{1} << 51) + 0x12345;
    const std::uint64_t count = 0x1FFFFF;
    PutBe(fork, 0, std::uint64_t{1} << 63 | fileBlock << 9 | block >> 43, 8);
    PutBe(fork, 8, block << 21 | count, 8);
    PutBe(fork, 16, 7 << 9, 8);
    PutBe(fork, 24, 100 << 21 | 2, 8);
    const std::vector<XfsExtent> extents = ReadXfsExtents(fork, 5);
    ASSERT_EQ(extents.size(), 2u); // a third would need 48 bytes
    EXPECT_TRUE(extents[0].unwritten);
    EXPECT_EQ(extents[0].fileBlock, fileBlock);
    EXPECT_EQ(extents[0].block, block);
    EXPECT_EQ(extents[0].count, count);
    EXPECT_FALSE(extents[1].unwritten);
    EXPECT_EQ(extents[1].fileBlock, 7u);
    EXPECT_EQ(extents[1].block, 100u);
    EXPECT_EQ(extents[1].count, 2u);
    EXPECT_TRUE(ReadXfsExtents(fork, 0).empty());
    EXPECT_TRUE(ReadXfsExtents(std::span(fork).first(15), 1).empty());
}

// A directory in its inode: a header of the entry count, the count of 8-byte inode numbers
// and the parent; then entries of a name's length, its offset, the name, the file type (when
// the filesystem keeps them) and the inode.
Bytes ShortDirectory(std::size_t width, bool types, int entries) {
    Bytes fork = {static_cast<std::uint8_t>(entries), static_cast<std::uint8_t>(width == 8)};
    fork.resize(2 + width);
    PutBe(fork, 2, 128, width);
    for (int e = 0; e < entries; ++e) {
        const std::size_t at = fork.size();
        fork.resize(at + 3 + 2 + (types ? 1 : 0) + width);
        fork[at] = 2;
        PutBe(fork, at + 1, 0x60 + 0x10 * static_cast<std::uint64_t>(e), 2);
        fork[at + 3] = 'f';
        fork[at + 4] = static_cast<std::uint8_t>('a' + e);
        if (types) {
            fork[at + 5] = 1;
        }
        PutBe(fork, fork.size() - width, 131 + static_cast<std::uint64_t>(e), width);
    }
    return fork;
}

TEST(XfsDecodersTest, ShortDirectoryAtItsLimits) {
    for (const std::size_t width : {4u, 8u}) {
        for (const bool types : {false, true}) {
            SCOPED_TRACE(std::to_string(width) + "-byte inodes" + (types ? ", file types" : ""));
            const Bytes fork = ShortDirectory(width, types, 3);
            const auto directory = ReadXfsShortDirectory(fork, types);
            ASSERT_TRUE(directory.has_value());
            EXPECT_EQ(directory->parent, 128u);
            EXPECT_EQ(directory->inodes, (std::vector<std::uint64_t>{131, 132, 133}));
            // The last entry past the fork's end.
            EXPECT_FALSE(ReadXfsShortDirectory(std::span(fork).first(fork.size() - 1), types));
            // Read with the other rule for file types, the entries no longer fit or rise.
            const auto other = ReadXfsShortDirectory(fork, !types);
            EXPECT_TRUE(!other || other->inodes != directory->inodes);
        }
    }
    const Bytes empty = ShortDirectory(4, true, 0);
    const auto none = ReadXfsShortDirectory(empty, true);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->inodes.empty());
    EXPECT_FALSE(ReadXfsShortDirectory(std::span(empty).first(5), true)); // short
    Bytes unnamed = ShortDirectory(4, true, 2);
    unnamed[6] = 0; // the first entry's name empty
    EXPECT_FALSE(ReadXfsShortDirectory(unnamed, true));
    Bytes falling = ShortDirectory(4, true, 2);
    PutBe(falling, 6 + 10 + 1, 0x50, 2); // the second entry's offset before the first's
    EXPECT_FALSE(ReadXfsShortDirectory(falling, true));
    Bytes overcounted = ShortDirectory(4, true, 2);
    overcounted[0] = 255;
    EXPECT_FALSE(ReadXfsShortDirectory(overcounted, true));
    Bytes wider = ShortDirectory(4, true, 2);
    wider[1] = 3; // more 8-byte inode numbers than entries
    EXPECT_FALSE(ReadXfsShortDirectory(wider, true));
}

// Structures shorter than their sizes, or with counts past what their blocks hold, are read
// no further than their bytes.
TEST(XfsDecodersTest, ShortBlocksAndOverflowingCounts) {
    Bytes raw = HandMadeSuperblock();
    Seal(raw, 0, raw.size(), 0xE0);
    const auto sb = ParseXfsSuperblock(raw);
    ASSERT_TRUE(sb.has_value());
    Bytes agf(511, 0);
    PutBe(agf, 0, 0x58414746, 4);
    EXPECT_FALSE(ParseXfsAgHeader(agf, *sb));
    Bytes btree(kBlock - 1, 0);
    PutBe(btree, 0, 0x49414233, 4);
    EXPECT_FALSE(ParseXfsBtreeBlock(btree, *sb));
    Bytes inode(511, 0);
    PutBe(inode, 0, 0x494E, 2);
    inode[4] = 3;
    EXPECT_FALSE(ParseXfsInode(inode, *sb));
    EXPECT_FALSE(ParseXfsDirectoryBlock(Bytes(kBlock - 1, 0x58), *sb));
    EXPECT_FALSE(XfsChecksumHolds(inode, 512, 0x64));
    EXPECT_FALSE(XfsChecksumHolds(inode, 100, 98));

    // An inode btree leaf claiming 65,535 records: only the 252 its block holds are read.
    Bytes leaf(kBlock, 0xFF);
    XfsBtreeBlock header;
    header.magic = 0x49414233;
    header.records = 0xFFFF;
    header.headerSize = 56;
    EXPECT_EQ(ReadXfsInodeRecords(leaf, header, *sb).size(), (kBlock - 56) / 16);
    header.records = 0;
    EXPECT_TRUE(ReadXfsInodeRecords(leaf, header, *sb).empty());
    header.records = 3;
    header.level = 1;
    EXPECT_TRUE(ReadXfsInodeRecords(leaf, header, *sb).empty());
    header.level = 0;
    header.headerSize = kBlock;
    EXPECT_TRUE(ReadXfsInodeRecords(leaf, header, *sb).empty());
}

} // namespace
