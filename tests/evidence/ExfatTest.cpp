// exFAT as evidence and as proof, over images mkfs.exfat makes and one written through
// exfat-fuse: the proof holds on each as it is and fails, naming what, on small damage and on
// the image shifted; the finders find the anchors where they lie, with their strength and
// places; and the decoders of each structure on bytes made by hand at their limits.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "ProofTestSupport.h"
#include "TestImages.h"
#include "engine/formats/exfat/Exfat.h"
#include "engine/proof/Proof.h"
#include "engine/search/Evidence.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kBudget = 64 << 20;

std::uint64_t Get(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) {
        value = value << 8 | bytes[at + i - 1];
    }
    return value;
}

void Put(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

bool HasTool(const std::string& tool) {
    const std::string command =
        "PATH=\"$PATH:/usr/sbin:/sbin\" command -v " + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Skips the test unless the image can be made here.
#define SKIP_UNLESS_MADE(kind)                                                                     \
    do {                                                                                           \
        if (!HasTool("mkfs.exfat") || !HasTool("tune.exfat")) {                                    \
            GTEST_SKIP() << "exfatprogs is not installed: no exFAT image is made";                 \
        }                                                                                          \
        if ((kind) == ImageKind::ExfatMounted &&                                                   \
            (geteuid() != 0 || !HasTool("mount.exfat-fuse") || !HasTool("losetup"))) {             \
            GTEST_SKIP() << "writing through exfat-fuse needs root, exfat-fuse and losetup";       \
        }                                                                                          \
        if ((kind) == ImageKind::Exfat4K && (geteuid() != 0 || !HasTool("losetup"))) {             \
            GTEST_SKIP() << "a loop device of 4 KiB sectors needs root and losetup";               \
        }                                                                                          \
    } while (false)

// The geometry of an image, read from its boot sector's fields by their offsets, and the
// places of the root folder's entries.
struct Geometry {
    std::uint64_t sector = 0;
    std::uint64_t cluster = 0;
    std::uint64_t fat = 0;  ///< byte offset
    std::uint64_t heap = 0; ///< byte offset
    std::uint64_t rootCluster = 0;

    std::uint64_t ClusterAt(std::uint64_t n) const { return heap + (n - 2) * cluster; }
    std::uint64_t Root() const { return ClusterAt(rootCluster); }
};

Geometry GeometryOf(const Bytes& image) {
    Geometry g;
    g.sector = std::uint64_t{1} << image[108];
    g.cluster = g.sector << image[109];
    g.fat = Get(image, 80, 4) * g.sector;
    g.heap = Get(image, 88, 4) * g.sector;
    g.rootCluster = Get(image, 96, 4);
    return g;
}

// The first entry of `type` in the root folder's first cluster.
std::optional<std::uint64_t> RootEntry(const Bytes& image, std::uint8_t type) {
    const Geometry g = GeometryOf(image);
    for (std::uint64_t at = g.Root(); at < g.Root() + g.cluster; at += 32) {
        if (image[at] == type) {
            return at;
        }
    }
    return std::nullopt;
}

const ImageKind kKinds[] = {ImageKind::Exfat, ImageKind::ExfatMounted, ImageKind::Exfat4K};

const char* NameOf(ImageKind kind) {
    switch (kind) {
    case ImageKind::ExfatMounted:
        return "written through exfat-fuse";
    case ImageKind::Exfat4K:
        return "mkfs.exfat, 4 KiB sectors";
    default:
        return "mkfs.exfat";
    }
}

// ---- the proof ---------------------------------------------------------------------------------

class ExfatImage : public testing::TestWithParam<ImageKind> {};

// Each image proves as it is: its boot region, FAT, root folder and every entry set, each
// file's clusters in the bitmap; the one written through a mount has its files and the
// folder of long names checked too.
TEST_P(ExfatImage, ProvesAsItIs) {
    SKIP_UNLESS_MADE(GetParam());
    const Bytes& image = ImageBytes(GetParam());
    const ProofReport report = ProveFilesystem(PlainReader(image), image.size(), kBudget);
    std::cout << "[ proof   ] " << NameOf(GetParam()) << ": " << Describe(report) << "\n";
    EXPECT_EQ(report.filesystem, "exfat");
    EXPECT_EQ(report.offset, 0u);
    EXPECT_EQ(report.failed, 0) << Describe(report);
    // Boot region: 8 signatures, the checksum, 12 backup sectors; the FAT; the root's chain,
    // its bitmap and up-case entries, the table's checksum; and more for the files.
    const bool mounted = GetParam() == ImageKind::ExfatMounted;
    EXPECT_GE(report.checked, mounted ? 250 : 25) << Describe(report);
    // A tail is noted for each file copied in, none of whose sizes is a multiple of 512: the
    // 23 of the content and the 120 copies of its text. Checked, they hold zeros.
    if (mounted) {
        EXPECT_EQ(report.fileTails.size(), 23u + 120u) << Describe(report);
        const ProofReport checked = ProveFilesystem(PlainReader(image), image.size(), kBudget,
                                                    ProofEnd::AllChecks, FileTails::Check);
        EXPECT_EQ(checked.failed, 0)
            << "exfat-fuse leaves zeros past a file's end: " << Describe(checked);
    }
}

struct Damage {
    const char* name;
    std::uint64_t (*place)(const Bytes& image); ///< the byte changed
    std::uint8_t mask;                          ///< XORed into it
    const char* failure;                        ///< the first failure begins so; "" holds
    bool needsFiles = false;
};

const Damage kDamage[] = {
    {"boot sector's serial", [](const Bytes&) -> std::uint64_t { return 100; }, 0x01,
     "exFAT boot checksum"},
    {"boot sector's root cluster", [](const Bytes&) -> std::uint64_t { return 96; }, 0x01,
     "exFAT boot checksum"},
    {"checksum sector", [](const Bytes& i) { return 11 * GeometryOf(i).sector + 7; }, 0x10,
     "exFAT boot checksum"},
    {"extended boot sector's signature",
     [](const Bytes& i) { return 2 * GeometryOf(i).sector - 1; }, 0x01,
     "exFAT extended boot sector 1's signature"},
    {"backup boot sector's serial", [](const Bytes& i) { return 12 * GeometryOf(i).sector + 100; },
     0x01, "exFAT backup boot sector 0"},
    {"backup checksum sector", [](const Bytes& i) { return 23 * GeometryOf(i).sector; }, 0x01,
     "exFAT backup boot sector 11"},
    // What changes as the volume is used stays out of the checksum and the backup's copy.
    {"volume's dirty flag", [](const Bytes&) -> std::uint64_t { return 106; }, 0x02, ""},
    {"backup's share in use", [](const Bytes& i) { return 12 * GeometryOf(i).sector + 112; }, 0x20,
     ""},
    {"FAT's media entry", [](const Bytes& i) { return GeometryOf(i).fat; }, 0x01,
     "exFAT FAT start"},
    {"root folder's FAT entry",
     [](const Bytes& i) { return GeometryOf(i).fat + 4 * GeometryOf(i).rootCluster + 3; }, 0x80,
     "exFAT FAT entries"},
    {"bitmap entry's length", [](const Bytes& i) { return *RootEntry(i, 0x81) + 24; }, 0x01,
     "exFAT allocation bitmap entry"},
    {"bitmap's bit for the root folder",
     [](const Bytes& i) {
         const Geometry g = GeometryOf(i);
         return g.ClusterAt(Get(i, *RootEntry(i, 0x81) + 20, 4)) + (g.rootCluster - 2) / 8;
     },
     0x08, "exFAT allocation bitmap: cluster"},
    {"up-case table's byte",
     [](const Bytes& i) {
         return GeometryOf(i).ClusterAt(Get(i, *RootEntry(i, 0x82) + 20, 4)) + 100;
     },
     0x01, "exFAT up-case table's checksum"},
    {"up-case entry's checksum", [](const Bytes& i) { return *RootEntry(i, 0x82) + 4; }, 0x01,
     "exFAT up-case table's checksum"},
    {"file entry set's name", [](const Bytes& i) { return *RootEntry(i, 0x85) + 2 * 32 + 4; }, 0x01,
     "exFAT file entry set", true},
    {"stream's first cluster", [](const Bytes& i) { return *RootEntry(i, 0x85) + 32 + 20; }, 0x01,
     "exFAT file entry set", true},
    {"file entry set's checksum", [](const Bytes& i) { return *RootEntry(i, 0x85) + 2; }, 0x01,
     "exFAT file entry set", true},
};

// Each small damage fails, the first failure naming it; the fields that change in use hold.
TEST_P(ExfatImage, SmallDamageFailsNamingIt) {
    SKIP_UNLESS_MADE(GetParam());
    const Bytes& image = ImageBytes(GetParam());
    const bool hasFiles = RootEntry(image, 0x85).has_value();
    ASSERT_EQ(hasFiles, GetParam() == ImageKind::ExfatMounted);
    for (const Damage& d : kDamage) {
        if (d.needsFiles && !hasFiles) {
            continue;
        }
        Bytes damaged = image;
        damaged[d.place(image)] ^= d.mask;
        const ProofReport report = ProveFilesystem(PlainReader(damaged), damaged.size(), kBudget);
        EXPECT_EQ(report.filesystem, "exfat") << d.name;
        if (std::string(d.failure).empty()) {
            EXPECT_EQ(report.failed, 0) << d.name << ": " << Describe(report);
        } else {
            EXPECT_GT(report.failed, 0) << d.name << ": " << Describe(report);
            EXPECT_EQ(report.firstFailure.rfind(d.failure, 0), 0u)
                << d.name << ": " << Describe(report);
        }
    }
}

// A root folder whose chain in the FAT comes back to itself fails by its chain, though every
// entry of the FAT names a cluster.
TEST_P(ExfatImage, ALoopInTheRootFoldersChainFails) {
    SKIP_UNLESS_MADE(GetParam());
    const Bytes& image = ImageBytes(GetParam());
    const Geometry g = GeometryOf(image);
    Bytes looped = image;
    Put(looped, g.fat + 4 * g.rootCluster, g.rootCluster, 4);
    const ProofReport report = ProveFilesystem(PlainReader(looped), looped.size(), kBudget);
    EXPECT_EQ(report.failed, 1) << Describe(report);
    EXPECT_EQ(report.firstFailure.rfind("exFAT root folder's chain", 0), 0u) << Describe(report);
}

// The volume's last sector must lie inside what is read as the volume.
TEST_P(ExfatImage, VolumeCutShortFails) {
    SKIP_UNLESS_MADE(GetParam());
    const Bytes& image = ImageBytes(GetParam());
    const ProofReport report = ProveFilesystem(PlainReader(image), image.size() - 4096, kBudget);
    EXPECT_EQ(report.filesystem, "exfat");
    EXPECT_EQ(report.firstFailure.rfind("exFAT volume's last sector", 0), 0u) << Describe(report);
}

// The boot regions in place and everything after them a sector or a cluster late: the FAT and
// the folders are not where the boot sector says, and the proof fails.
TEST_P(ExfatImage, ShiftedPastTheBootRegionsFails) {
    SKIP_UNLESS_MADE(GetParam());
    const Bytes& image = ImageBytes(GetParam());
    for (const std::size_t shift : {std::size_t{512}, std::size_t{4096}}) {
        Bytes shifted(image.size());
        const auto kept = static_cast<std::ptrdiff_t>(24 * GeometryOf(image).sector);
        std::copy_n(image.begin(), kept, shifted.begin());
        std::copy(image.begin() + kept, image.end() - static_cast<std::ptrdiff_t>(shift),
                  shifted.begin() + kept + static_cast<std::ptrdiff_t>(shift));
        const ProofReport report = ProveFilesystem(PlainReader(shifted), shifted.size(), kBudget);
        EXPECT_EQ(report.filesystem, "exfat") << shift;
        EXPECT_GT(report.failed, 0) << shift << ": " << Describe(report);
        EXPECT_EQ(report.firstFailure.rfind("exFAT ", 0), 0u) << shift << ": " << Describe(report);
    }
}

// ---- the finders -------------------------------------------------------------------------------

struct Found {
    EvidenceKind kind;
    std::uint64_t memberOffset;
    EvidenceStrength strength;
    std::vector<std::uint64_t> volumeOffsets;

    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
    out << EvidenceKindName(f.kind) << " at " << f.memberOffset << " strength "
        << static_cast<int>(f.strength) << " claiming {";
    for (const std::uint64_t o : f.volumeOffsets) {
        out << " " << o;
    }
    return out << " }";
}

std::vector<Found> ExfatItems(const std::vector<EvidenceItem>& items, EvidenceKind kind) {
    std::vector<Found> found;
    for (const EvidenceItem& item : items) {
        if (item.kind == kind) {
            found.push_back({item.kind, item.memberOffset, item.strength, item.volumeOffsets});
        }
    }
    return found;
}

// The boot sectors, the checksum sectors and the FAT's start are found where they lie, each
// once; with the boot sector's hints the checksum sectors and the FAT are placed, and the
// root folder's first sector too. Folders' sectors with entry sets are found unplaced.
TEST_P(ExfatImage, FindersFindTheAnchorsAtTheirPlaces) {
    SKIP_UNLESS_MADE(GetParam());
    const Bytes& image = ImageBytes(GetParam());
    const Geometry g = GeometryOf(image);
    const std::uint64_t backup = 12 * g.sector;
    const std::span<const std::uint8_t> bytes(image);

    const std::vector<EvidenceItem> first = ScanForEvidence(bytes, 0, nullptr);
    const FilesystemHints hints = HintsFromEvidence(first);
    ASSERT_TRUE(hints.exfat.has_value());
    EXPECT_EQ(hints.exfat->boot.serial, 0x7a4e5c31u);
    EXPECT_EQ(hints.exfat->checksum, Get(image, 11 * g.sector, 4));
    const std::vector<EvidenceItem> second = ScanForEvidence(bytes, 0, &hints);

    using K = EvidenceKind;
    using S = EvidenceStrength;
    const std::vector<Found> boots = {{K::ExfatBootSector, 0, S::Checksum, {0, backup}},
                                      {K::ExfatBootSector, backup, S::Checksum, {0, backup}}};
    EXPECT_EQ(ExfatItems(first, K::ExfatBootSector), boots);
    EXPECT_EQ(ExfatItems(second, K::ExfatBootSector), boots);

    // The checksum sectors; of larger sectors, each 512 bytes repeat the value too, but only
    // the sector's own start is placed.
    const std::uint64_t sums[] = {11 * g.sector, backup + 11 * g.sector};
    const auto sectorStarts = [&](const std::vector<EvidenceItem>& items) {
        std::vector<Found> starts;
        for (const Found& f : ExfatItems(items, K::ExfatBootChecksum)) {
            if (f.memberOffset % g.sector == 0) {
                starts.push_back(f);
            } else {
                const bool inside =
                    (f.memberOffset > sums[0] && f.memberOffset < sums[0] + g.sector) ||
                    (f.memberOffset > sums[1] && f.memberOffset < sums[1] + g.sector);
                EXPECT_TRUE(inside && f.strength == S::Pattern && f.volumeOffsets.empty()) << f;
            }
        }
        return starts;
    };
    EXPECT_EQ(sectorStarts(first),
              (std::vector<Found>{{K::ExfatBootChecksum, sums[0], S::Pattern, {}},
                                  {K::ExfatBootChecksum, sums[1], S::Pattern, {}}}));
    EXPECT_EQ(
        sectorStarts(second),
        (std::vector<Found>{{K::ExfatBootChecksum, sums[0], S::Checksum, {sums[0], sums[1]}},
                            {K::ExfatBootChecksum, sums[1], S::Checksum, {sums[0], sums[1]}}}));

    EXPECT_EQ(ExfatItems(first, K::ExfatFatStart),
              (std::vector<Found>{{K::ExfatFatStart, g.fat, S::Pattern, {}}}));
    EXPECT_EQ(ExfatItems(second, K::ExfatFatStart),
              (std::vector<Found>{{K::ExfatFatStart, g.fat, S::Pattern, {g.fat}}}));

    // The root's first sector, placed; with files in it its sets hold.
    const bool mounted = GetParam() == ImageKind::ExfatMounted;
    const std::vector<Found> folders = ExfatItems(second, K::ExfatDirectorySector);
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(
        folders.front(),
        (Found{
            K::ExfatDirectorySector, g.Root(), mounted ? S::Checksum : S::Signature, {g.Root()}}));
    for (std::size_t i = 1; i < folders.size(); ++i) {
        EXPECT_EQ(folders[i].strength, S::Checksum) << folders[i];
        EXPECT_TRUE(folders[i].volumeOffsets.empty()) << folders[i];
        EXPECT_GE(folders[i].memberOffset, g.heap) << folders[i];
    }
    // The folder of 120 long names: 3 entries each, 96 bytes, so 720 entries over 23 sectors
    // (and two folders' worth of sets besides in the root and data/).
    EXPECT_GE(folders.size(), mounted ? 24u : 1u);
    if (!mounted) {
        EXPECT_EQ(folders.size(), 1u);
    }
    // Without hints nothing of a folder is placed.
    for (const Found& f : ExfatItems(first, K::ExfatDirectorySector)) {
        EXPECT_TRUE(f.volumeOffsets.empty()) << f;
    }
}

// Hints that no boot sector could give are not used: nothing is placed by them.
TEST(ExfatFinders, HintsThatCannotBeAreNotUsed) {
    SKIP_UNLESS_MADE(ImageKind::Exfat);
    const Bytes& image = ImageBytes(ImageKind::Exfat);
    FilesystemHints hints = HintsFromEvidence(ScanForEvidence(image, 0, nullptr));
    ASSERT_TRUE(hints.exfat.has_value());
    hints.exfat->boot.bytesPerSectorShift = 40;
    for (const EvidenceItem& item : ScanForEvidence(std::span(image).first(4 << 20), 0, &hints)) {
        if (item.kind == EvidenceKind::ExfatFatStart ||
            item.kind == EvidenceKind::ExfatBootChecksum ||
            item.kind == EvidenceKind::ExfatDirectorySector) {
            EXPECT_TRUE(item.volumeOffsets.empty()) << EvidenceKindName(item.kind);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ExfatImage, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<ImageKind>& param) {
                             switch (param.param) {
                             case ImageKind::ExfatMounted:
                                 return std::string("Mounted");
                             case ImageKind::Exfat4K:
                                 return std::string("Mkfs4KSectors");
                             default:
                                 return std::string("Mkfs");
                             }
                         });

// ---- the decoders ------------------------------------------------------------------------------

// A boot sector of 32 MiB with 4 KiB clusters, as the format's fields define it.
Bytes HandMadeBoot() {
    Bytes boot(512);
    const std::uint8_t head[] = {0xEB, 0x76, 0x90, 'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
    std::copy(std::begin(head), std::end(head), boot.begin());
    Put(boot, 72, 65536, 8); // volume length
    Put(boot, 80, 2048, 4);  // FAT offset
    Put(boot, 84, 64, 4);    // FAT length: 8192 entries of 4 bytes
    Put(boot, 88, 4096, 4);  // cluster heap offset
    Put(boot, 92, 7680, 4);  // clusters: 61,440 sectors to the volume's end
    Put(boot, 96, 5, 4);     // root cluster
    Put(boot, 104, 0x0100, 2);
    boot[108] = 9;
    boot[109] = 3;
    boot[110] = 1;
    Put(boot, 510, 0xAA55, 2);
    return boot;
}

TEST(ExfatDecoders, BootSectorAtItsLimits) {
    struct Case {
        const char* name;
        std::size_t at;
        std::size_t width;
        std::uint64_t value;
        bool parses;
    };
    const Case cases[] = {
        {"as made", 0, 1, 0xEB, true},
        {"no jump", 0, 1, 0xE9, false},
        {"name", 7, 1, 'X', false},
        {"a byte where FAT's parameters would be", 11, 1, 2, false},
        {"revision 2", 105, 1, 2, false},
        {"no signature", 510, 2, 0, false},
        {"sectors of 256 bytes", 108, 1, 8, false},
        {"sectors of 8 KiB", 108, 1, 13, false},
        {"sectors of 4 KiB, clusters of 32 MiB", 108, 2, 12 | 13 << 8, false},
        {"clusters past 32 MiB", 109, 1, 17, false},
        {"no FAT", 110, 1, 0, false},
        {"three FATs", 110, 1, 3, false},
        {"two FATs", 110, 1, 2, true},
        {"FAT within the boot regions", 80, 4, 23, false},
        {"FAT at the backup's end", 80, 4, 24, true},
        {"FAT too short for the clusters", 84, 4, 60, false},
        {"no clusters", 92, 4, 0, false},
        {"heap past the volume's end", 92, 4, 7681, false},
        {"heap before the FAT's end", 88, 4, 2111, false},
        {"volume whose bytes overflow", 72, 8, std::uint64_t{1} << 62, false},
        {"volume under 1 MiB", 72, 8, 2047, false},
        {"root cluster 1", 96, 4, 1, false},
        {"root cluster the last", 96, 4, 7681, true},
        {"root cluster past the last", 96, 4, 7682, false},
    };
    for (const Case& c : cases) {
        Bytes boot = HandMadeBoot();
        Put(boot, c.at, c.value, c.width);
        EXPECT_EQ(ParseExfatBootSector(boot).has_value(), c.parses) << c.name;
    }
    const Bytes made = HandMadeBoot();
    EXPECT_FALSE(ParseExfatBootSector(std::span(made).first(511)).has_value());
    const auto boot = ParseExfatBootSector(HandMadeBoot());
    ASSERT_TRUE(boot.has_value());
    EXPECT_EQ(boot->ClusterBytes(), 4096u);
    EXPECT_EQ(boot->ClusterOffset(5), 4096u * 512 + 3 * 4096);
    EXPECT_EQ(boot->FatByteOffset(0), 2048u * 512);
}

TEST(ExfatDecoders, ChecksumSectorsAndTheFatStart) {
    Bytes sector(512);
    for (std::size_t at = 0; at < 512; at += 4) {
        Put(sector, at, 0x9222'57C6, 4);
    }
    EXPECT_EQ(ExfatChecksumSectorValue(sector, 512), 0x9222'57C6u);
    EXPECT_FALSE(ExfatChecksumSectorValue(std::span(sector).first(508), 512));
    EXPECT_FALSE(ExfatChecksumSectorValue(sector, 1024)) << "a sector of 1 KiB is not there";
    Bytes odd = sector;
    odd[509] ^= 1;
    EXPECT_FALSE(ExfatChecksumSectorValue(odd, 512));
    for (const int fill : {0x00, 0xFF, 0xE5}) {
        EXPECT_FALSE(ExfatChecksumSectorValue(Bytes(512, static_cast<std::uint8_t>(fill)), 512))
            << fill;
    }
    EXPECT_FALSE(ExfatBootChecksum(Bytes(11 * 512 - 1), 512));
    EXPECT_FALSE(ExfatBootChecksum(Bytes(11 * 512), 256));
    // Bytes 106, 107 and 112 are left out.
    Bytes region(11 * 512);
    const auto zero = ExfatBootChecksum(region, 512);
    region[106] = region[107] = region[112] = 0xFF;
    EXPECT_EQ(ExfatBootChecksum(region, 512), zero);
    region[113] = 1;
    EXPECT_NE(ExfatBootChecksum(region, 512), zero);

    Bytes fat(512);
    const std::uint8_t head[] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(std::begin(head), std::end(head), fat.begin());
    for (const auto& [entry2, starts] :
         std::initializer_list<std::pair<std::uint32_t, bool>>{{0, true},
                                                               {3, true},
                                                               {0xFFFFFFFF, true},
                                                               {0xFFFFFFF7, true},
                                                               {1, false},
                                                               {0xFFFFFFF8, false}}) {
        Put(fat, 8, entry2, 4);
        EXPECT_EQ(IsExfatFatStart(fat), starts) << entry2;
    }
    Put(fat, 8, 0, 4);
    EXPECT_FALSE(IsExfatFatStart(std::span(fat).first(511)));
    fat[3] = 0x0F; // FAT32's entry 0
    EXPECT_FALSE(IsExfatFatStart(fat));
}

// A file entry set by the format's fields, its checksum computed here from its definition.
Bytes HandMadeSet(std::size_t names, std::uint8_t nameLength) {
    Bytes set(32 * (2 + names));
    set[0] = 0x85;
    set[1] = static_cast<std::uint8_t>(1 + names);
    Put(set, 4, 0x20, 2);
    set[32] = 0xC0;
    set[33] = 0x03;
    set[35] = nameLength;
    Put(set, 32 + 8, 100, 8);
    Put(set, 32 + 20, 10, 4);
    Put(set, 32 + 24, 100, 8);
    for (std::size_t n = 0; n < names; ++n) {
        set[64 + 32 * n] = 0xC1;
        set[64 + 32 * n + 2] = 'a';
    }
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (i != 2 && i != 3) {
            sum = static_cast<std::uint16_t>((sum >> 1 | (sum & 1) << 15) + set[i]);
        }
    }
    Put(set, 2, sum, 2);
    return set;
}

TEST(ExfatDecoders, FileEntrySetsAtTheirLimits) {
    struct Case {
        const char* name;
        Bytes bytes;
        ExfatSetState state;
    };
    const auto changed = [](Bytes bytes, std::size_t at, std::uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    const Bytes one = HandMadeSet(1, 5);
    const Bytes most = HandMadeSet(17, 255);
    const Case cases[] = {
        {"one name entry", one, ExfatSetState::Holds},
        {"17 name entries, 255 characters", most, ExfatSetState::Holds},
        {"a byte of the name", changed(one, 64 + 4, 'b'), ExfatSetState::Broken},
        {"the checksum", changed(one, 2, one[2] ^ 1), ExfatSetState::Broken},
        {"no secondaries", changed(one, 1, 0), ExfatSetState::Broken},
        {"one secondary", changed(one, 1, 1), ExfatSetState::Broken},
        {"19 secondaries", changed(most, 1, 19), ExfatSetState::Broken},
        {"secondaries past the bytes", changed(one, 1, 3), ExfatSetState::Incomplete},
        {"short", Bytes(one.begin(), one.begin() + 95), ExfatSetState::Incomplete},
        {"shorter than an entry", Bytes(one.begin(), one.begin() + 31), ExfatSetState::Broken},
        {"not a file entry", changed(one, 0, 0x05), ExfatSetState::Broken},
        {"no stream", changed(one, 32, 0xC1), ExfatSetState::Broken},
        {"a name of 16 characters in one entry", changed(one, 35, 16), ExfatSetState::Broken},
        {"a name of no characters", changed(one, 35, 0), ExfatSetState::Broken},
        {"valid data past the data", changed(one, 32 + 8, 101), ExfatSetState::Broken},
    };
    for (const Case& c : cases) {
        ExfatFileSet set;
        EXPECT_EQ(ReadExfatFileSet(c.bytes, set), c.state) << c.name;
    }
    ExfatFileSet set;
    ASSERT_EQ(ReadExfatFileSet(one, set), ExfatSetState::Holds);
    EXPECT_EQ(set.entries, 3u);
    EXPECT_EQ(set.firstCluster, 10u);
    EXPECT_EQ(set.dataLength, 100u);
    EXPECT_TRUE(set.NoFatChain());
    EXPECT_FALSE(set.IsFolder());
    EXPECT_FALSE(ExfatSetChecksum(one, 0));
    EXPECT_FALSE(ExfatSetChecksum(Bytes(32 * 20), 20));
    EXPECT_FALSE(ExfatSetChecksum(one, 4));
}

// The up-case table mkfs.exfat writes is the format's recommended one, whose checksum the
// format's documentation gives: E619D30Dh.
TEST(ExfatDecoders, UpcaseTableChecksumOfTheRecommendedTable) {
    SKIP_UNLESS_MADE(ImageKind::Exfat);
    const Bytes& image = ImageBytes(ImageKind::Exfat);
    const std::uint64_t entry = *RootEntry(image, 0x82);
    const std::uint64_t at = GeometryOf(image).ClusterAt(Get(image, entry + 20, 4));
    const std::size_t length = Get(image, entry + 24, 8);
    EXPECT_EQ(ExfatTableChecksum(0, std::span(image).subspan(at, length)), 0xE619D30Du);
    // And the boot region's checksum is the one mkfs.exfat wrote.
    EXPECT_EQ(ExfatBootChecksum(image, 512), Get(image, 11 * 512, 4));
}

} // namespace
