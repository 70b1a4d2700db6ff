// The scanner over whole plain images that the outside tools made: every item that claims a
// place claims the one it was found at, and every structure the tools report is found, each
// once. Damaged structures are refused, and scanning in pieces finds what one scan finds.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestImages.h"
#include "engine/search/Evidence.h"

namespace {

// External tools report where structures lie in each test image, and the code turns that text into
// expected kinds, numbers and offsets, which are then looked up in what the scanner found. ScanAll
// feeds the scanner its own findings as hints, so a later pass can place what an earlier one could
// not. The table-driven tests take their rows from kPlainCases and kDamageCases, and the rows hold
// functions, so the tools run when a test asks. The other tests check the hints, piecewise
// scanning, partition table fields and the XOR of FAT sectors. The image bytes are shared and
// read-only; damage is done to a copy.
struct Expected {
    EvidenceKind kind;
    // What is counted depends on the kind: the group for a superblock, the first descriptor or
    // first inode in a 512-byte sector, the record for the MFT, the sector's index within the FAT,
    // the LBA for a GPT header. Boot sectors, FSInfo, the FAT's start and the MBR use 0.
    std::uint64_t number;
    // Counted from the start of the image, not of the filesystem, so a structure inside a
    // partition has the partition's start added in.
    std::uint64_t memberOffset;
};

std::ostream& operator<<(std::ostream& out, const Expected& e) {
    return out << EvidenceKindName(e.kind) << " #" << e.number << " at " << e.memberOffset;
}

// An item may claim several places or none; one that claims none prints as "claiming { }".
std::string Describe(const EvidenceItem& item) {
    std::ostringstream out;
    out << EvidenceKindName(item.kind) << " #" << item.number << " at " << item.memberOffset
        << " claiming {";
    for (const std::uint64_t offset : item.volumeOffsets) {
        out << " " << offset;
    }
    out << " }";
    return out.str();
}

// The passes over a whole image, as the search runs them over a member: the anchors, what
// their geometry places, and ext4's inodes by the inode tables the descriptors name.
struct Passes {
    // Kept apart from the final items so that a test can check what is found before any geometry
    // is known.
    std::vector<EvidenceItem> first;
    FilesystemHints hints; ///< those of the last pass
    std::vector<EvidenceItem> items;
};

Passes ScanAll(std::span<const std::uint8_t> bytes, std::uint64_t memberOffset = 0) {
    Passes scan;
    scan.first = ScanForEvidence(bytes, memberOffset, nullptr);
    scan.items = scan.first;
    // Two more passes are needed because the hints build on each other: the first pass finds the
    // superblock, the second uses it to place the descriptors, and the third has the inode tables
    // those descriptors name. Each pass replaces the items of the one before, so a structure seen
    // in all three is still listed once.
    for (int pass = 2; pass <= 3; ++pass) {
        scan.hints = HintsFromEvidence(scan.items);
        scan.items = ScanForEvidence(bytes, memberOffset, &scan.hints);
    }
    return scan;
}

// An image's first 4 MiB: where the test images keep every anchor and what the hints place
// (superblock, descriptors and inode tables, boot sectors, the MFT, the FATs).
std::span<const std::uint8_t> Start(ImageKind image) {
    // The image must hold at least 4 MiB, since first() does not check the length. The span owns
    // nothing and is valid as long as the image's bytes are.
    return std::span(ImageBytes(image)).first(4 << 20);
}

// The pattern needs one group that captures decimal digits. When nothing matches, the failure is
// recorded but does not stop the test, and the caller goes on with 0.
std::uint64_t Number(const std::string& text, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern))) {
        ADD_FAILURE() << "no '" << pattern << "' in:\n" << text;
        return 0;
    }
    return std::stoull(match[1].str());
}

// What dumpe2fs reports: each group's superblock copy and its copy of the descriptor table,
// one item per 512 bytes of the table's descriptors; with metadata_csum, the sectors of the
// inode tables that hold the inodes debugfs lists (the root folder's and data/'s entries).
std::vector<Expected> Ext4Expected(ImageKind image, std::uint64_t start) {
    // The tools read the filesystem from a copy of its partition when it has one.
    const auto onFilesystem = [&](const std::string& command) {
        // A filesystem that fills the image needs no copy, so the command runs on the image
        // itself.
        if (start == 0) {
            return ToolOutput(image, command);
        }
        std::string onCopy = command;
        // Each "{}" becomes the shell variable holding the copy's path. The replacement contains
        // no "{}", so the loop ends, and the one "{}" left in the full command below stands for
        // the image.
        for (auto at = onCopy.find("{}"); at != std::string::npos; at = onCopy.find("{}")) {
            onCopy.replace(at, 2, "\"$part\"");
        }
        // tail counts bytes from 1, so skipping 1048576 bytes takes "+1048577". The status is
        // saved before rm runs; otherwise the shell would report rm's result and hide a failing
        // tool.
        return ToolOutput(image, "part=$(mktemp) && tail -c +" + std::to_string(start + 1) +
                                     " {} >\"$part\" && { " + onCopy +
                                     "; }; status=$?; rm -f \"$part\"; exit $status");
    };
    const std::string report = onFilesystem("dumpe2fs {}");
    const std::uint64_t blockSize = Number(report, R"(Block size:\s+(\d+))");
    // When dumpe2fs prints no descriptor size, the classic 32 bytes apply; the 64-byte form is
    // printed.
    const std::uint64_t descriptorSize = report.find("Group descriptor size") == std::string::npos
                                             ? 32
                                             : Number(report, R"(Group descriptor size:\s+(\d+))");
    const std::regex group(R"(Group (\d+): )");
    const std::regex copy(R"((Primary|Backup) superblock at (\d+), Group descriptors at (\d+)-)");
    const std::regex inodeTable(R"(Inode table at (\d+)-)");
    const std::uint64_t groups = static_cast<std::uint64_t>(std::distance(
        std::sregex_iterator(report.begin(), report.end(), group), std::sregex_iterator()));
    // Rounded up to whole sectors: 16 groups of 64-byte descriptors are 1024 bytes and give (1024
    // + 511) / 512 = 2, while a table of 1025 bytes would give 3.
    const std::uint64_t sectors = (groups * descriptorSize + 511) / 512;
    std::vector<Expected> expected;
    std::vector<std::uint64_t> inodeTables;
    std::istringstream lines(report);
    std::uint64_t current = 0;
    // The report is read in order, because a "Group N:" line sets the group that the superblock
    // line after it belongs to.
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, group)) {
            current = std::stoull(match[1].str());
        } else if (std::regex_search(line, match, copy)) {
            // The primary superblock is at byte 1024 whatever the block size. With 4 KiB blocks it
            // is reported in block 0, and multiplying would give 0 instead of 1024. A backup
            // begins at the start of its block, so there the product is right.
            const std::uint64_t at = current == 0 ? 1024 : std::stoull(match[2].str()) * blockSize;
            expected.push_back({EvidenceKind::Ext4Superblock, current, start + at});
            const std::uint64_t table = std::stoull(match[3].str()) * blockSize;
            for (std::uint64_t k = 0; k < sectors; ++k) {
                // The number is that of the first descriptor in the sector: with 64-byte
                // descriptors sector 1 begins at 512 / 64 = 8, with 32-byte ones at 16.
                expected.push_back({EvidenceKind::Ext4Descriptors, k * 512 / descriptorSize,
                                    start + table + k * 512});
            }
        } else if (std::regex_search(line, match, inodeTable)) {
            // Pushed in report order, so the index in this list serves as the group number further
            // down.
            inodeTables.push_back(std::stoull(match[1].str()));
        }
    }
    // Without a lower bound, a report the patterns no longer match would give an empty list, and
    // the tests that walk it would pass without checking anything.
    EXPECT_GE(expected.size(), 6u) << report;
    EXPECT_EQ(inodeTables.size(), groups);
    // Ext4 inodes carry checksums only with metadata_csum, so for other images no inode sectors
    // are expected.
    if (report.find("metadata_csum") == std::string::npos) {
        return expected;
    }
    const std::uint64_t inodeSize = Number(report, R"(Inode size:\s+(\d+))");
    const std::uint64_t perGroup = Number(report, R"(Inodes per group:\s+(\d+))");
    // Inodes of 256 bytes lie two to a sector. For inodes larger than 512 bytes the division gives
    // 0, and max() keeps the modulo below from dividing by zero.
    const std::uint64_t perSector = std::max<std::uint64_t>(1, 512 / inodeSize);
    const std::string listing =
        onFilesystem("debugfs -R 'ls -p /' {} && debugfs -R 'ls -p /data' {}");
    const std::regex entry(R"(^/(\d+)/)");
    // A set, because "." and ".." make the same folders turn up more than once across the two
    // listings.
    std::set<std::uint64_t> inodes;
    std::istringstream entries(listing);
    for (std::string line; std::getline(entries, line);) {
        std::smatch match;
        if (std::regex_search(line, match, entry)) {
            inodes.insert(std::stoull(match[1].str()));
        }
    }
    EXPECT_GE(inodes.size(), 20u) << listing;
    for (const std::uint64_t inode : inodes) {
        // Inode numbers start at 1, hence the subtraction. Root inode 2 has index 1 and, with two
        // inodes per sector, slot 1, so its item is #1 at the start of the table. Inode 12 has
        // index 11 and slot 1, giving item #11 at 10 * 256 = 2560 bytes into the table.
        const std::uint64_t index = (inode - 1) % perGroup;
        const std::uint64_t slot = index % perSector;
        expected.push_back({EvidenceKind::Ext4Inodes, inode - slot,
                            start + inodeTables.at((inode - 1) / perGroup) * blockSize +
                                (index - slot) * inodeSize});
    }
    // Two inodes in one sector make one item.
    std::sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) {
        return std::tie(a.memberOffset, a.number) < std::tie(b.memberOffset, b.number);
    });
    // std::unique drops only neighbours, so the sort by offset has to come first.
    expected.erase(std::unique(expected.begin(), expected.end(),
                               [](const Expected& a, const Expected& b) {
                                   return a.kind == b.kind && a.memberOffset == b.memberOffset;
                               }),
                   expected.end());
    return expected;
}

// ntfsinfo gives the MFT's and its mirror's clusters, ntfsls the records of the copied files;
// the boot sector's copy is the image's last sector.
std::vector<Expected> NtfsExpected(ImageKind image) {
    const std::string info = ToolOutput(image, "ntfsinfo -m {}");
    // The sector size places the boot sector's copy: with 4096-byte sectors it starts 4096 bytes
    // before the image's end, not 512.
    const std::uint64_t sector = Number(info, R"(Sector Size:\s+(\d+))");
    const std::uint64_t cluster = Number(info, R"(Cluster Size:\s+(\d+))");
    const std::uint64_t record = Number(info, R"(MFT Record Size:\s+(\d+))");
    const std::uint64_t mft = Number(info, R"(LCN of Data Attribute for FILE_MFT:\s+(\d+))");
    const std::uint64_t mirror = Number(info, R"(LCN of Data Attribute for File_MFTMirr:\s+(\d+))");
    std::vector<Expected> expected{
        {EvidenceKind::NtfsBootSector, 0, 0},
        {EvidenceKind::NtfsBootSector, 0, ImageBytes(image).size() - sector}};
    // The first 16 records are reserved for NTFS's own files. Their places are worked out as if
    // the MFT were one run from its first cluster, and so are those of the listed files below.
    for (std::uint64_t n = 0; n < 16; ++n) {
        expected.push_back({EvidenceKind::NtfsMftRecord, n, mft * cluster + n * record});
    }
    // The mirror repeats records 0 to 3, so these numbers occur twice in the list at different
    // offsets. The MFT's own come first, which ExpectedOffset relies on when it takes the first
    // match.
    for (std::uint64_t n = 0; n < 4; ++n) {
        expected.push_back({EvidenceKind::NtfsMftRecord, n, mirror * cluster + n * record});
    }
    std::istringstream files(ToolOutput(image, "ntfsls -i {}"));
    int copied = 0;
    // Each line is read as a number and one word, so a file name with a space would end the loop
    // early; the count checked afterwards would show that if it fell below 20.
    for (std::uint64_t n; files >> n;) {
        std::string name;
        files >> name;
        expected.push_back({EvidenceKind::NtfsMftRecord, n, mft * cluster + n * record});
        ++copied;
    }
    EXPECT_GE(copied, 20) << "ntfsls listed too few of the copied files";
    return expected;
}

// fsck.fat gives the FATs' places and the clusters in use; mkfs.fat puts FSInfo in sector 1
// and the backup boot sector in sector 6, FSInfo's copy after it. mcopy writes each file in a
// run of clusters, so every 512 bytes of the FAT that the used clusters fill whole are known
// by their chains.
std::vector<Expected> Fat32Expected() {
    const std::string info = ToolOutput(ImageKind::Fat32, "fsck.fat -v -n {}");
    const std::uint64_t first = Number(info, R"(First FAT starts at byte (\d+))");
    const std::uint64_t size = Number(info, R"((\d+) bytes per FAT)");
    const std::uint64_t used = Number(info, R"((\d+)/\d+ clusters)");
    EXPECT_EQ(Number(info, R"((\d+) FATs)"), 2u);
    std::vector<Expected> expected{
        {EvidenceKind::Fat32BootSector, 0, 0},   {EvidenceKind::Fat32BootSector, 0, 6 * 512},
        {EvidenceKind::Fat32FsInfo, 0, 512},     {EvidenceKind::Fat32FsInfo, 0, 7 * 512},
        {EvidenceKind::Fat32FatStart, 0, first}, {EvidenceKind::Fat32FatStart, 0, first + size}};
    // With 512 clusters in use the loop below covers FAT sectors 1 to 3, so there is something to
    // compare.
    EXPECT_GE(used, 128u * 4) << info;
    // A 512-byte sector holds 128 four-byte entries, and clusters are numbered from 2, so the used
    // ones reach up to entry used + 1. With 512 used, (512 + 2) / 128 = 4, so sectors 0 to 3 are
    // full. Sector 0 is already listed as the FAT's start, and the partly filled last one is left
    // out.
    for (std::uint64_t n = 1; n < (used + 2) / 128; ++n) {
        expected.push_back({EvidenceKind::Fat32FatSector, n, first + n * 512});
        expected.push_back({EvidenceKind::Fat32FatSector, n, first + size + n * 512});
    }
    return expected;
}

// A protective MBR, the primary header at LBA 1 and the backup at the last LBA.
std::vector<Expected> GptExpected() {
    const std::uint64_t last = ImageBytes(ImageKind::Gpt).size() / 512 - 1;
    return {{EvidenceKind::MbrPartitionTable, 0, 0},
            {EvidenceKind::GptHeader, 1, 512},
            {EvidenceKind::GptHeader, last, last * 512}};
}

std::vector<Expected> MbrWithExt4Expected() {
    std::vector<Expected> expected = Ext4Expected(ImageKind::MbrWithExt4, kPartitionStart);
    // The table describes the whole disk and lies before the partition, so its offset is not
    // shifted.
    expected.push_back({EvidenceKind::MbrPartitionTable, 0, 0});
    return expected;
}

// Partition tables claim offsets on the whole disk, while the other kinds claim offsets within
// their filesystem. For an image with a partition the two differ by the partition's start.
bool CountsFromVolumeStart(EvidenceKind kind) {
    return kind == EvidenceKind::MbrPartitionTable || kind == EvidenceKind::GptHeader;
}

struct PlainCase {
    const char* name;
    ImageKind image;
    std::uint64_t filesystemStart; ///< where the filesystem begins in the image
    // A plain function pointer, so lambdas in the table must capture nothing.
    std::vector<Expected> (*expected)();
    std::vector<EvidenceKind> kinds; ///< the only kinds the image may yield
};

// Must stay above kPlainCases, which copies it: globals in one source file are initialised in the
// order they are written.
const std::vector<EvidenceKind> kExt4Kinds{EvidenceKind::Ext4Superblock,
                                           EvidenceKind::Ext4Descriptors, EvidenceKind::Ext4Inodes};

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
const PlainCase kPlainCases[] = {
    {"ext4_4k_metadata_csum", ImageKind::Ext4Blocks4K, 0,
     [] { return Ext4Expected(ImageKind::Ext4Blocks4K, 0); }, kExt4Kinds},
    {"ext4_1k_metadata_csum", ImageKind::Ext4Blocks1K, 0,
     [] { return Ext4Expected(ImageKind::Ext4Blocks1K, 0); }, kExt4Kinds},
    {"ext4_1k_crc16_descriptors", ImageKind::Ext4Crc16, 0,
     [] { return Ext4Expected(ImageKind::Ext4Crc16, 0); }, kExt4Kinds},
    {"ntfs",
     ImageKind::Ntfs,
     0,
     [] { return NtfsExpected(ImageKind::Ntfs); },
     {EvidenceKind::NtfsBootSector, EvidenceKind::NtfsMftRecord}},
    {"ntfs_4k_sectors",
     ImageKind::Ntfs4K,
     0,
     [] { return NtfsExpected(ImageKind::Ntfs4K); },
     {EvidenceKind::NtfsBootSector, EvidenceKind::NtfsMftRecord}},
    {"fat32",
     ImageKind::Fat32,
     0,
     Fat32Expected,
     {EvidenceKind::Fat32BootSector, EvidenceKind::Fat32FsInfo, EvidenceKind::Fat32FatStart,
      EvidenceKind::Fat32FatSector}},
    {"gpt",
     ImageKind::Gpt,
     0,
     GptExpected,
     {EvidenceKind::MbrPartitionTable, EvidenceKind::GptHeader}},
    {"mbr_with_ext4_at_1mib",
     ImageKind::MbrWithExt4,
     kPartitionStart,
     MbrWithExt4Expected,
     {EvidenceKind::MbrPartitionTable, EvidenceKind::Ext4Superblock, EvidenceKind::Ext4Descriptors,
      EvidenceKind::Ext4Inodes}},
};

class PlainImageTest : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainImageTest, EveryPlaceClaimedIsWhereItWasFound) {
    const PlainCase& test = GetParam();
    const Passes scan = ScanAll(ImageBytes(test.image));
    int placed = 0;
    for (const EvidenceItem& item : scan.items) {
        // Ordinary data may hold a pattern now and then, but it places nothing.
        const bool foreign =
            std::find(test.kinds.begin(), test.kinds.end(), item.kind) == test.kinds.end();
        // A stray kind fails if it is stronger than a pattern or if it claims a place; a bare
        // pattern with no place is tolerated.
        EXPECT_FALSE(foreign &&
                     (item.strength != EvidenceStrength::Pattern || !item.volumeOffsets.empty()))
            << "a stray " << Describe(item);
        if (item.volumeOffsets.empty()) {
            continue;
        }
        ++placed;
        const std::uint64_t start = CountsFromVolumeStart(item.kind) ? 0 : test.filesystemStart;
        // One of the claimed places has to match. For a superblock at 1024 bytes into a partition,
        // subtracting the partition's start gives 1024 back. An item found before that start would
        // wrap to a huge number and fail, as it should.
        EXPECT_NE(std::find(item.volumeOffsets.begin(), item.volumeOffsets.end(),
                            item.memberOffset - start),
                  item.volumeOffsets.end())
            << Describe(item) << " (the filesystem starts at " << start << ")";
    }
    // Guards against a scan that places nothing, for which the loop would have checked nothing.
    EXPECT_GT(placed, 0);
}

TEST_P(PlainImageTest, EveryStructureTheToolsReportIsFoundOnce) {
    const PlainCase& test = GetParam();
    const Passes scan = ScanAll(ImageBytes(test.image));
    for (const Expected& expected : test.expected()) {
        // Place and number must both agree, and an item without a claimed place does not count.
        // Comparing with exactly 1 catches a missing structure as well as one reported twice.
        const auto count = std::count_if(scan.items.begin(), scan.items.end(), [&](auto& item) {
            return item.kind == expected.kind && item.number == expected.number &&
                   item.memberOffset == expected.memberOffset && !item.volumeOffsets.empty();
        });
        EXPECT_EQ(count, 1) << expected;
    }
    // The totals per kind are printed for the reader of the test log and are not checked.
    std::map<std::string_view, int> kinds;
    for (const EvidenceItem& item : scan.items) {
        ++kinds[EvidenceKindName(item.kind)];
    }
    std::cout << test.name << ":";
    for (const auto& [kind, count] : kinds) {
        std::cout << " " << count << " " << kind << ";";
    }
    std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(Images, PlainImageTest, ::testing::ValuesIn(kPlainCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(HintsTest, TakenFromThePrimaryAnchors) {
    const Passes ext4 = ScanAll(Start(ImageKind::Ext4Blocks4K));
    // ASSERT rather than EXPECT, because the lines after it dereference the optional.
    ASSERT_TRUE(ext4.hints.ext4);
    EXPECT_EQ(ext4.hints.ext4->namedGroup, 0);
    EXPECT_EQ(ext4.hints.ext4->blockSize, 4096u);
    EXPECT_EQ(ext4.hints.ext4->GroupCount(), 16u);
    EXPECT_FALSE(ext4.hints.ntfs || ext4.hints.fat32);

    const Passes ntfs = ScanAll(Start(ImageKind::Ntfs));
    ASSERT_TRUE(ntfs.hints.ntfs);
    ASSERT_FALSE(ntfs.hints.ntfs->mftRuns.empty());
    EXPECT_EQ(ntfs.hints.ntfs->mftRuns.front().firstVcn, 0u);
    // The run list starts at virtual cluster 0, and its first run has to begin at the cluster the
    // boot sector gives for the MFT.
    EXPECT_EQ(ntfs.hints.ntfs->mftRuns.front().lcn, ntfs.hints.ntfs->boot.mftCluster);

    const Passes fat = ScanAll(Start(ImageKind::Fat32));
    ASSERT_TRUE(fat.hints.fat32);
    EXPECT_EQ(fat.hints.fat32->fatCount, 2u);
}

// Without hints, what needs a geometry has no place yet, and ext4's descriptors are not
// recognised at all; the second pass, with the hints, places them.
TEST(HintsTest, TheFirstPassPlacesOnlyWhatPlacesItself) {
    const std::pair<ImageKind, EvidenceKind> cases[] = {
        {ImageKind::Ext4Blocks4K, EvidenceKind::Ext4Descriptors},
        {ImageKind::Ntfs, EvidenceKind::NtfsMftRecord},
        {ImageKind::Fat32, EvidenceKind::Fat32FsInfo},
        {ImageKind::Fat32, EvidenceKind::Fat32FatStart},
        {ImageKind::Fat32, EvidenceKind::Fat32FatSector},
    };
    for (const auto& [image, wanted] : cases) {
        // Copied to an ordinary variable for the lambda below, as not every compiler lets a lambda
        // capture a structured binding.
        const EvidenceKind kind = wanted;
        const Passes scan = ScanAll(Start(image));
        for (const EvidenceItem& item : scan.first) {
            EXPECT_NE(item.kind, EvidenceKind::Ext4Descriptors) << Describe(item);
            if (item.kind == kind) {
                EXPECT_TRUE(item.volumeOffsets.empty()) << Describe(item);
            }
        }
        EXPECT_TRUE(std::any_of(scan.items.begin(), scan.items.end(), [&](auto& item) {
            return item.kind == kind && !item.volumeOffsets.empty();
        })) << EvidenceKindName(kind);
    }
}

// Leaves out strength and details but keeps the order, so comparing two summaries also demands
// that the items come in the same order.
std::vector<std::tuple<EvidenceKind, std::uint64_t, std::uint64_t, std::vector<std::uint64_t>>>
Summary(const std::vector<EvidenceItem>& items) {
    std::vector<std::tuple<EvidenceKind, std::uint64_t, std::uint64_t, std::vector<std::uint64_t>>>
        summary;
    for (const EvidenceItem& item : items) {
        summary.emplace_back(item.kind, item.memberOffset, item.number, item.volumeOffsets);
    }
    return summary;
}

TEST(ScanMemberTest, PiecesFindWhatOneScanFinds) {
    struct Case {
        ImageKind image;
        std::uint64_t begin;
        std::uint64_t length;
        std::size_t chunk;
    };
    // The sizes make pieces end in awkward places. Pieces of 7 sectors end 3584 bytes in, halfway
    // through a record of two sectors; 8 MiB in pieces of 3 MiB leaves a short last piece; the
    // last row runs up to the backup GPT header at the image's end.
    const Case cases[] = {
        {ImageKind::Ntfs, 0, 1 << 20, 7 * 512},
        {ImageKind::Ntfs, 4096, 3 << 20, 65536},
        {ImageKind::Ext4Blocks4K, 0, 8 << 20, 3 << 20},
        {ImageKind::Ext4Blocks4K, 1024, 6 << 20, 1 << 20},
        {ImageKind::Gpt, 0, 1 << 20, 4096},
        {ImageKind::Gpt, (8 << 20) - (64 << 10), 64 << 10, 3 * 512},
    };
    for (const Case& test : cases) {
        const std::vector<std::uint8_t>& image = ImageBytes(test.image);
        const FilesystemHints hints = ScanAll(Start(test.image)).hints;
        int reads = 0;
        const ByteReader read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
            ++reads;
            if (offset >= image.size()) {
                return std::size_t{0};
            }
            // A read across the image's end returns the bytes that exist, and the check above
            // returns 0 for one that starts past it.
            const std::size_t n = std::min<std::size_t>(into.size(), image.size() - offset);
            std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
            return n;
        };
        // One scan over the range and what a structure that begins in it may reach.
        const auto upTo = static_cast<std::size_t>(
            std::min<std::uint64_t>(test.length + kLongestEvidence, image.size() - test.begin));
        std::vector<EvidenceItem> whole =
            ScanForEvidence(std::span(image).subspan(test.begin, upTo), test.begin, &hints);
        // The extra bytes were there to complete structures that begin inside the range. Those
        // that begin beyond it are outside what ScanMember was asked for.
        std::erase_if(whole,
                      [&](auto& item) { return item.memberOffset >= test.begin + test.length; });
        const auto pieces = ScanMember(read, test.begin, test.length, &hints, test.chunk);
        EXPECT_EQ(Summary(pieces), Summary(whole))
            << "from " << test.begin << ", " << test.length << " bytes in pieces of " << test.chunk;
        // Shows that the range really was read in pieces: 1 MiB in pieces of 3584 bytes needs at
        // least 292 reads.
        EXPECT_GE(reads, static_cast<int>(test.length / test.chunk));
    }
}

// One byte changed in a structure that is checked (or whose fields cannot then be) makes it
// vanish from the scan, while the unchanged image has it.
struct DamageCase {
    const char* name;
    ImageKind image;
    EvidenceKind kind;
    std::uint64_t (*structure)(); ///< the structure's offset in the image
    std::uint64_t byte;           ///< the byte changed, from the structure's start
    // Must not be 0, or the XOR would change nothing.
    std::uint8_t mask;            ///< what it is XORed with
};

// `nth` chooses among entries of the same kind and number, in list order: descriptors #0 with nth
// 1 are those of the second copy of the table. It counts down on matching entries alone, because
// the tests before it in the condition short-circuit.
std::uint64_t ExpectedOffset(ImageKind image, EvidenceKind kind, std::uint64_t number,
                             std::size_t nth = 0) {
    std::vector<Expected> all;
    // Any image other than this one is handed to the ext4 tools as a filesystem starting at 0.
    if (image == ImageKind::Ntfs) {
        all = NtfsExpected(image);
    } else {
        all = Ext4Expected(image, 0);
    }
    for (const Expected& e : all) {
        if (e.kind == kind && e.number == number && nth-- == 0) {
            return e.memberOffset;
        }
    }
    ADD_FAILURE() << "no " << EvidenceKindName(kind) << " #" << number;
    return 0;
}

// Byte offsets run from the start of the item, which may hold several entries: 64 + 0x0C is in the
// second 64-byte descriptor, 2 * 32 + 0x0E in the third 32-byte one, 256 + 0x20 in the second
// inode of a sector. Bytes 510 and 1023 are in the last two bytes of a sector, where NTFS keeps
// its fixups. In the boot sectors the XOR makes an impossible size: 0x0200 becomes 0x0300, or 768
// bytes per sector.
const DamageCase kDamageCases[] = {
    {"ext4_primary_superblock_volume_name", ImageKind::Ext4Blocks4K, EvidenceKind::Ext4Superblock,
     [] { return std::uint64_t{1024}; }, 0x78, 0x01},
    {"ext4_backup_superblock_of_group_3_free_inodes", ImageKind::Ext4Blocks4K,
     EvidenceKind::Ext4Superblock,
     [] { return ExpectedOffset(ImageKind::Ext4Blocks4K, EvidenceKind::Ext4Superblock, 3); }, 0x10,
     0x40},
    {"ext4_superblock_checksum_itself", ImageKind::Ext4Blocks1K, EvidenceKind::Ext4Superblock,
     [] { return std::uint64_t{1024}; }, 0x3FC, 0x80},
    {"ext4_crc32c_descriptor_of_group_1", ImageKind::Ext4Blocks4K, EvidenceKind::Ext4Descriptors,
     [] { return ExpectedOffset(ImageKind::Ext4Blocks4K, EvidenceKind::Ext4Descriptors, 0); },
     64 + 0x0C, 0x01},
    {"ext4_crc16_descriptor_of_group_2", ImageKind::Ext4Crc16, EvidenceKind::Ext4Descriptors,
     [] { return ExpectedOffset(ImageKind::Ext4Crc16, EvidenceKind::Ext4Descriptors, 0, 1); },
     2 * 32 + 0x0E, 0x04},
    {"ext4_root_inode_alone_in_its_sector", ImageKind::Ext4Blocks4K, EvidenceKind::Ext4Inodes,
     [] { return ExpectedOffset(ImageKind::Ext4Blocks4K, EvidenceKind::Ext4Inodes, 1); },
     256 + 0x20, 0x01},
    {"ntfs_record_5_second_sector_fixup", ImageKind::Ntfs, EvidenceKind::NtfsMftRecord,
     [] { return ExpectedOffset(ImageKind::Ntfs, EvidenceKind::NtfsMftRecord, 5); }, 1023, 0x01},
    {"ntfs_record_0_first_sector_fixup", ImageKind::Ntfs, EvidenceKind::NtfsMftRecord,
     [] { return ExpectedOffset(ImageKind::Ntfs, EvidenceKind::NtfsMftRecord, 0); }, 510, 0x10},
    {"ntfs_boot_sector_768_bytes_per_sector", ImageKind::Ntfs, EvidenceKind::NtfsBootSector,
     [] { return std::uint64_t{0}; }, 0x0C, 0x01},
    {"fat32_boot_sector_3_sectors_per_cluster", ImageKind::Fat32, EvidenceKind::Fat32BootSector,
     [] { return std::uint64_t{0}; }, 0x0D, 0x02},
    {"fat32_fsinfo_signature", ImageKind::Fat32, EvidenceKind::Fat32FsInfo,
     [] { return std::uint64_t{512}; }, 484, 0x20},
    {"gpt_primary_header_disk_guid", ImageKind::Gpt, EvidenceKind::GptHeader,
     [] { return std::uint64_t{512}; }, 56, 0x01},
    {"gpt_backup_header_entries_crc", ImageKind::Gpt, EvidenceKind::GptHeader,
     [] { return std::uint64_t{ImageBytes(ImageKind::Gpt).size() - 512}; }, 88, 0x01},
};

class DamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageTest, DamagedStructureIsRefused) {
    const DamageCase& test = GetParam();
    const std::vector<std::uint8_t>& clean = ImageBytes(test.image);
    // Taken from the undamaged image, so a structure that vanishes does so because of its own
    // bytes and not because the geometry was lost with it.
    const FilesystemHints hints = ScanAll(Start(test.image)).hints;
    const std::uint64_t at = test.structure();
    // Keeps the write to the damaged copy inside the image.
    ASSERT_LT(at + test.byte, clean.size());
    // The 64 KiB around the structure, read from where they lie.
    const std::uint64_t from = at & ~std::uint64_t{65535};
    // The window starts at the 64 KiB boundary at or below the structure and runs up to 128 KiB,
    // so a structure that begins near the end of the first 64 KiB is still whole; at the image's
    // end it is cut short. Passing `from` keeps the reported offsets relative to the image.
    const auto foundAt = [&](const std::vector<std::uint8_t>& bytes) {
        const auto window =
            std::span(bytes).subspan(from, std::min<std::size_t>(bytes.size() - from, 2 * 65536));
        const auto items = ScanForEvidence(window, from, &hints);
        return std::any_of(items.begin(), items.end(), [&](const EvidenceItem& item) {
            return item.kind == test.kind && item.memberOffset == at;
        });
    };
    // Without this the test would also pass for a structure the scanner never finds.
    ASSERT_TRUE(foundAt(clean)) << "the undamaged structure is not found at " << at;
    std::vector<std::uint8_t> damaged = clean;
    damaged[at + test.byte] ^= test.mask;
    EXPECT_FALSE(foundAt(damaged));
}

INSTANTIATE_TEST_SUITE_P(Structures, DamageTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The partition tables say what sfdisk was told.
TEST(PartitionTableTest, GptEntriesAndMbrPartitionAsWritten) {
    const auto items = ScanForEvidence(ImageBytes(ImageKind::Gpt), 0, nullptr);
    const auto primary = std::find_if(items.begin(), items.end(), [](auto& item) {
        // The offset singles out the primary header, since the backup is of the same kind.
        return item.kind == EvidenceKind::GptHeader && item.memberOffset == 512;
    });
    ASSERT_NE(primary, items.end());
    const auto& header = std::get<GptHeader>(primary->details);
    EXPECT_EQ(header.sectorSize, 512u);
    ASSERT_EQ(header.entries.size(), 2u);
    EXPECT_EQ(header.entries[0].firstLba, 2048u);
    // The last LBA belongs to the partition: 4096 sectors from 2048 end at 6143, and the next
    // partition begins at 6144.
    EXPECT_EQ(header.entries[0].lastLba, 2048u + 4096 - 1);
    EXPECT_EQ(header.entries[1].firstLba, 6144u);
    const auto mbr = std::find_if(items.begin(), items.end(), [](auto& item) {
        return item.kind == EvidenceKind::MbrPartitionTable;
    });
    ASSERT_NE(mbr, items.end());
    // 0xEE is the type of the protective entry that marks a disk as GPT.
    EXPECT_EQ(std::get<Mbr>(mbr->details).entries[0].type, 0xEE);

    const auto dos =
        ScanForEvidence(std::span(ImageBytes(ImageKind::MbrWithExt4)).first(512), 0, nullptr);
    // Just the first sector is scanned, so the partition table is the one item expected.
    ASSERT_EQ(dos.size(), 1u);
    const auto& entry = std::get<Mbr>(dos[0].details).entries[0];
    EXPECT_EQ(entry.type, 0x83);
    // Widened to 64 bits before multiplying, so a start beyond 4 GiB would not overflow.
    EXPECT_EQ(std::uint64_t{entry.firstSector} * 512, kPartitionStart);
}

// Why a stripe's parity may show a FAT sector: where files lie in runs of clusters, FAT sector
// n holds the entries n * 128 + k + 1, and the XOR of three such runs (sectors a, a + 128 and
// a + 256, as a stripe lays FAT sectors side by side in blocks of 128 sectors) is the run of
// sector a + 384; the XOR of two is no run.
TEST(FatSectorTest, TheXorOfThreeRunsReadsAsOneMore) {
    const auto run = [](std::uint32_t sector) {
        std::vector<std::uint8_t> bytes(512);
        for (std::uint32_t k = 0; k < 128; ++k) {
            // Each entry points to the cluster after its own, as in the chain of an unfragmented
            // file: sector 2 starts with entry 256, which holds 257, stored little-endian as 01 01
            // 00 00.
            const std::uint32_t entry = sector * 128 + k + 1;
            for (std::uint32_t b = 0; b < 4; ++b) {
                bytes[4 * k + b] = static_cast<std::uint8_t>(entry >> (8 * b));
            }
        }
        return bytes;
    };
    const auto xorOf = [&](std::initializer_list<std::uint32_t> sectors) {
        std::vector<std::uint8_t> bytes(512, 0);
        for (const std::uint32_t sector : sectors) {
            const std::vector<std::uint8_t> one = run(sector);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ one[i]);
            }
        }
        return bytes;
    };
    // All values are below 127, so the entries stay below 16384 and adding 128 sectors changes
    // only higher bits. For a = 2 the first entries are 257, 16641 and 33025, whose XOR is 49409 =
    // 386 * 128 + 1, the first entry of sector 386. With a = 127 the last entry would carry into
    // those bits and break the pattern.
    for (const std::uint32_t a : {2u, 40u, 125u}) {
        EXPECT_EQ(Fat32FatSectorNumber(run(a)), a);
        EXPECT_EQ(Fat32FatSectorNumber(xorOf({a, a + 128, a + 256})), a + 384) << a;
        // With two runs the low bits cancel and each of the 128 entries becomes 16384, which does
        // not count upwards.
        EXPECT_EQ(Fat32FatSectorNumber(xorOf({a, a + 128})), std::nullopt) << a;
    }
    EXPECT_TRUE(XorMayReadAsOne(EvidenceKind::Fat32FatSector));
    for (const EvidenceKind checked :
         {EvidenceKind::Ext4Inodes, EvidenceKind::NtfsMftRecord, EvidenceKind::Ext4Descriptors}) {
        EXPECT_FALSE(XorMayReadAsOne(checked)) << EvidenceKindName(checked);
    }
}

} // namespace
