// The decoders of structures that both the scanner and the proof read, each against a table of
// cases: NTFS's mapping pairs, update sequences and attributes, ext4's group descriptors, and
// the partitions of an MBR (with its extended partition's chain, as sfdisk writes it) or a GPT
// of either sector size.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/bytes/Checksums.h"
#include "engine/formats/ext4/Ext4.h"
#include "engine/formats/fat32/Fat32.h"
#include "engine/formats/ntfs/Ntfs.h"
#include "engine/volumesystems/PartitionTable.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

void PutLe(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// ---- NTFS mapping pairs --------------------------------------------------------------------

struct RunsCase {
    const char* name;
    Bytes pairs;
    std::uint64_t firstVcn;
    std::optional<std::vector<MftExtent>> runs; ///< nothing: the list is corrupt
};

std::ostream& operator<<(std::ostream& out, const RunsCase& c) {
    return out << c.name;
}

constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

const RunsCase kRunsCases[] = {
    {"one_run", {0x21, 0x18, 0x34, 0x56, 0x00}, 0, std::vector<MftExtent>{{0, 0x18, 0x5634}}},
    {"empty_list", {0x00}, 0, std::vector<MftExtent>{}},
    {"from_a_later_vcn", {0x11, 0x04, 0x10, 0x00}, 100, std::vector<MftExtent>{{100, 4, 0x10}}},
    {"second_run_backwards",
     {0x11, 0x10, 0x40, 0x11, 0x08, 0xF0, 0x00},
     0,
     std::vector<MftExtent>{{0, 0x10, 0x40}, {0x10, 8, 0x30}}},
    // A field whose top bit is set is negative only at its own width.
    {"offset_with_top_bit_clear_at_two_bytes",
     {0x21, 0x01, 0x80, 0x00, 0x00},
     0,
     std::vector<MftExtent>{{0, 1, 0x80}}},
    {"sparse_run_between",
     {0x11, 0x02, 0x20, 0x01, 0x03, 0x11, 0x01, 0x05, 0x00},
     0,
     std::vector<MftExtent>{{0, 2, 0x20}, {2, 3, 0, true}, {5, 1, 0x25}}},
    // Eight-byte fields: an offset of eight bytes, a length past 2^40 clusters.
    {"eight_byte_offset",
     {0x81, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
     0,
     std::vector<MftExtent>{{0, 1, std::uint64_t{1} << 56}}},
    {"length_past_2_to_the_40",
     {0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x07, 0x00},
     0,
     std::vector<MftExtent>{{0, std::uint64_t{2} << 40, 7}}},
    {"eight_byte_length_up_to_2_to_the_63",
     {0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00},
     0,
     std::vector<MftExtent>{{0, kTop - 1, 0}}},
    // A malformed run anywhere makes the whole list corrupt, the runs before it too.
    {"bad_run_after_a_good_one", {0x11, 0x04, 0x10, 0x09, 0x00}, 0, std::nullopt},
    {"length_field_of_nine_bytes", {0x19, 0x00}, 0, std::nullopt},
    {"offset_field_of_nine_bytes",
     {0x91, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     0,
     std::nullopt},
    {"length_field_of_none", {0x10, 0x05, 0x00}, 0, std::nullopt},
    {"length_of_zero_clusters", {0x11, 0x00, 0x05, 0x00}, 0, std::nullopt},
    {"pair_cut_short", {0x31, 0x04, 0x10}, 0, std::nullopt},
    {"no_end", {0x11, 0x04, 0x10}, 0, std::nullopt},
    {"below_cluster_0", {0x11, 0x04, 0x10, 0x11, 0x04, 0xE0, 0x00}, 0, std::nullopt},
    {"clusters_past_2_to_the_63",
     {0x11, 0x02, 0x01, 0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00},
     0,
     std::nullopt},
    {"vcns_past_2_to_the_63", {0x11, 0x02, 0x01, 0x00}, kTop - 1, std::nullopt},
};

class NtfsRunsTest : public testing::TestWithParam<RunsCase> {};

TEST_P(NtfsRunsTest, DecodedAsTheFormatSays) {
    const RunsCase& c = GetParam();
    const std::optional<std::vector<MftExtent>>& expected = c.runs;
    const auto runs = DecodeNtfsRuns(c.pairs, c.firstVcn);
    ASSERT_EQ(runs.has_value(), expected.has_value());
    if (!runs) {
        return;
    }
    ASSERT_EQ(runs->size(), expected->size());
    for (std::size_t i = 0; i < runs->size(); ++i) {
        const MftExtent& got = (*runs)[i];
        const MftExtent& want = (*expected)[i];
        EXPECT_EQ(got.firstVcn, want.firstVcn) << "run " << i;
        EXPECT_EQ(got.clusters, want.clusters) << "run " << i;
        EXPECT_EQ(got.lcn, want.lcn) << "run " << i;
        EXPECT_EQ(got.sparse, want.sparse) << "run " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, NtfsRunsTest, testing::ValuesIn(kRunsCases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- update sequences and attributes -------------------------------------------------------

// A 1,024-byte record: its update sequence at 0x30 (number 0x1234), "FILE", in use, its
// attributes from 0x38: each (type, non-resident, named, length).
struct Attribute {
    std::uint32_t type;
    bool nonResident;
    bool named;
    std::uint32_t length;
};

Bytes MakeRecord(std::initializer_list<Attribute> attributes) {
    Bytes record(1024, 0);
    std::copy_n("FILE", 4, record.begin());
    PutLe(record, 0x04, 0x30, 2);
    PutLe(record, 0x06, 3, 2);
    PutLe(record, 0x14, 0x38, 2);
    PutLe(record, 0x16, 1, 2);
    PutLe(record, 0x1C, 1024, 4);
    std::size_t at = 0x38;
    for (const Attribute& a : attributes) {
        PutLe(record, at, a.type, 4);
        PutLe(record, at + 4, a.length, 4);
        record[at + 8] = a.nonResident ? 1 : 0;
        record[at + 9] = a.named ? 4 : 0;
        at += a.length;
    }
    PutLe(record, at, 0xFFFFFFFF, 4);
    PutLe(record, 0x18, at + 8, 4);
    // The sequence: its number, then the two bytes each sector's end held.
    PutLe(record, 0x30, 0x1234, 2);
    for (std::size_t i = 1; i <= 2; ++i) {
        record[0x30 + 2 * i] = record[i * 512 - 2];
        record[0x30 + 2 * i + 1] = record[i * 512 - 1];
        PutLe(record, i * 512 - 2, 0x1234, 2);
    }
    return record;
}

TEST(NtfsUpdateSequenceTest, HeldOnlyWhenEverySectorEndsWithItsNumber) {
    const Bytes good = MakeRecord({});
    struct Case {
        const char* name;
        std::size_t at;      ///< a byte changed
        std::uint64_t value; ///< to this 16-bit value
        std::size_t length;  ///< of the block tried
        bool held;
    };
    const Case cases[] = {
        {"as_written", 0, 'F', 1024, true},
        {"second_sector_ends_otherwise", 1022, 0x1235, 1024, false},
        {"one_entry_only", 0x06, 1, 1024, false},
        {"sectors_past_the_block", 0x06, 4, 1024, false},
        {"block_cut_short", 0, 'F', 1000, false},
        {"sequence_past_the_first_sector", 0x04, 0x1FE, 1024, false},
    };
    for (const Case& c : cases) {
        Bytes block = good;
        PutLe(block, c.at, c.value, c.at == 0 ? 1 : 2);
        EXPECT_EQ(NtfsUpdateSequenceHolds(std::span(block).first(c.length)), c.held) << c.name;
    }
    // The fixed-up copy has the sectors' own last bytes back, zeros as written.
    const Bytes fixed = NtfsFixedUp(good);
    EXPECT_EQ(fixed[510], 0);
    EXPECT_EQ(fixed[1023], 0);
    EXPECT_EQ(good[510], 0x34);
}

TEST(NtfsAttributeTest, FoundByTypeResidenceAndName) {
    const Bytes record = NtfsFixedUp(MakeRecord({{0x10, false, false, 0x60},
                                                 {0x30, false, false, 0x68},
                                                 {0x80, false, true, 0x18},
                                                 {0x80, true, false, 0x48},
                                                 {0x90, false, true, 0x58}}));
    struct Case {
        std::uint32_t type;
        bool nonResident;
        bool named;
        std::optional<std::size_t> at;
    };
    const Case cases[] = {
        {0x10, false, false, 0x38},       {0x30, false, false, 0x98},
        {0x80, false, true, 0x100},       {0x80, true, false, 0x118},
        {0x90, false, true, 0x160},       {0x90, false, false, std::nullopt},
        {0xA0, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindNtfsAttribute(record, c.type, c.nonResident, c.named), c.at)
            << std::hex << c.type << " " << c.nonResident << c.named;
    }
    // The walk stops at an attribute whose length cannot be: the ones after it are not found.
    for (const std::uint32_t length : {0x0Cu, 0x64u, 0x1000u}) {
        Bytes bad = record;
        PutLe(bad, 0x98 + 4, length, 4);
        EXPECT_EQ(FindNtfsAttribute(bad, 0x80, true, false), std::nullopt) << length;
        EXPECT_EQ(FindNtfsAttribute(bad, 0x10, false, false), 0x38u) << length;
    }
}

// ---- ext4 group descriptors ----------------------------------------------------------------

TEST(Ext4GroupDescriptorTest, HighHalvesOnlyWith64BitDescriptors) {
    Bytes d(64, 0);
    PutLe(d, 0x00, 0x11, 4);
    PutLe(d, 0x04, 0x22, 4);
    PutLe(d, 0x08, 0x33, 4);
    PutLe(d, 0x12, 0x0003, 2);
    PutLe(d, 0x18, 0xAAAA, 2);
    PutLe(d, 0x1A, 0xBBBB, 2);
    PutLe(d, 0x1C, 0x0100, 2);
    PutLe(d, 0x20, 1, 4);
    PutLe(d, 0x24, 2, 4);
    PutLe(d, 0x28, 3, 4);
    PutLe(d, 0x32, 0x0004, 2);
    PutLe(d, 0x38, 0xCCCC, 2);
    PutLe(d, 0x3A, 0xDDDD, 2);
    struct Case {
        const char* name;
        bool sixtyFourBit;
        std::uint16_t size;
        bool wide;
    };
    for (const Case c :
         {Case{"64bit_64_bytes", true, 64, true}, Case{"64bit_32_bytes", true, 32, false},
          Case{"32_bytes", false, 32, false}, Case{"64_bytes_no_64bit", false, 64, false}}) {
        Ext4Superblock sb;
        sb.featureIncompat = c.sixtyFourBit ? 0x80u : 0;
        sb.descriptorSize = c.size;
        const Ext4GroupDescriptor desc = ReadExt4GroupDescriptor(sb, d);
        const std::uint64_t high = c.wide ? std::uint64_t{1} << 32 : 0;
        EXPECT_EQ(desc.blockBitmap, 0x11 + high * 1) << c.name;
        EXPECT_EQ(desc.inodeBitmap, 0x22 + high * 2) << c.name;
        EXPECT_EQ(desc.inodeTable, 0x33 + high * 3) << c.name;
        EXPECT_EQ(desc.flags, 3) << c.name;
        EXPECT_EQ(desc.itableUnused, c.wide ? 0x40100u : 0x100u) << c.name;
        EXPECT_EQ(desc.blockBitmapChecksum, c.wide ? 0xCCCCAAAAu : 0xAAAAu) << c.name;
        EXPECT_EQ(desc.inodeBitmapChecksum, c.wide ? 0xDDDDBBBBu : 0xBBBBu) << c.name;
    }
}

// ---- FAT sectors ---------------------------------------------------------------------------

// The sector a FAT's 512 bytes are, from the entries that continue a run of clusters: the
// fewest that say it, entries that point elsewhere among them, and what no FAT holds.
TEST(FatSectorNumberTest, EnoughEntriesOfARunNameTheSector) {
    struct Case {
        const char* name;
        std::uint32_t sector;   ///< whose run the entries continue
        std::uint32_t inRun;    ///< entries in the run, from the sector's first
        std::uint32_t others;   ///< entries after them: an end of chain, a far cluster, free
        std::uint32_t reserved; ///< an entry with its top four bits set, at 127 (0: none)
        std::optional<std::uint32_t> found;
    };
    const Case cases[] = {
        {"whole_run", 7, 128, 0, 0, 7},
        {"eight_of_a_run", 300, 8, 120, 0, 300},
        {"seven_of_a_run", 300, 7, 121, 0, std::nullopt},
        {"eight_and_a_reserved_top", 300, 8, 119, 0xF0000000, std::nullopt},
        {"whole_run_of_sector_0", 0, 128, 0, 0, std::nullopt},
        {"zeros", 1, 0, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        Bytes bytes(512, 0);
        for (std::uint32_t k = 0; k < 128; ++k) {
            std::uint32_t entry = 0;
            if (k < c.inRun) {
                entry = c.sector * 128 + k + 1;
            } else if (k < c.inRun + c.others) {
                entry = k % 3 == 0 ? 0x0FFFFFFF : k % 3 == 1 ? 0x00ABCDEF : 0;
            }
            if (k == 127 && c.reserved != 0) {
                entry = c.reserved;
            }
            PutLe(bytes, 4 * k, entry, 4);
        }
        EXPECT_EQ(Fat32FatSectorNumber(bytes), c.found) << c.name;
    }
}

// ---- partitions ----------------------------------------------------------------------------

ByteReader ReaderOf(const Bytes& disk) {
    return [&disk](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset > disk.size() || disk.size() - offset < into.size()) {
            return std::size_t{0};
        }
        std::copy_n(disk.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
        return into.size();
    };
}

// Runs sfdisk with `script` on a new 16 MiB disk image and returns its bytes.
Bytes Sfdisk(const std::string& script) {
    std::string path = (fs::temp_directory_path() / "tarnovex-partitions-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        throw std::runtime_error("cannot make a temporary file from " + path);
    }
    close(fd);
    fs::resize_file(path, 16 << 20);
    const std::string command = "PATH=\"$PATH:/usr/sbin:/sbin\"; printf '" + script +
                                "' | sfdisk -q '" + path + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path);
    if (status != 0) {
        throw std::runtime_error("sfdisk failed: " + command);
    }
    return bytes;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> Places(const std::vector<Partition>& found) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> places;
    for (const Partition& p : found) {
        places.emplace_back(p.start / 512, p.size / 512);
    }
    return places;
}

// The extended partition's types all hold a chain: sfdisk writes it, with the logical
// partitions' records linked from the extended partition's start and each logical partition
// counted from its own record.
TEST(PartitionsTest, MbrWithTheLogicalPartitionsOfItsExtendedOne) {
    for (const char* type : {"5", "f", "85"}) {
        const Bytes disk = Sfdisk("label: dos\\nstart=2048, size=2048, type=83\\n"
                                  "start=4096, size=24576, type=" +
                                  std::string(type) +
                                  "\\nstart=6144, size=2048, type=7\\n"
                                  "start=10240, size=4096, type=83\\n"
                                  "start=16384, size=2048, type=c\\n");
        const std::vector<Partition> found = ReadPartitions(ReaderOf(disk), disk.size());
        const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
            {2048, 2048}, {6144, 2048}, {10240, 4096}, {16384, 2048}};
        EXPECT_EQ(Places(found), expected) << "type " << type;
        std::vector<int> types;
        for (const Partition& p : found) {
            types.push_back(p.mbrType);
        }
        EXPECT_EQ(types, (std::vector<int>{0x83, 0x07, 0x83, 0x0C})) << "type " << type;
        // Without a reader, only the primary partitions.
        const auto mbr = ParseMbr(disk);
        ASSERT_TRUE(mbr.has_value());
        EXPECT_EQ(Places(PartitionsOf(*mbr, ByteReader{})),
                  (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{2048, 2048}}));
    }
}

// A chain whose link leads back to a record already read ends there.
TEST(PartitionsTest, ChainThatLoopsEnds) {
    Bytes disk = Sfdisk("label: dos\\nstart=4096, size=24576, type=f\\n"
                        "start=6144, size=2048, type=83\\nstart=10240, size=2048, type=83\\n");
    // The second record's link, to itself.
    const std::size_t first = 4096 * std::size_t{512};
    ASSERT_EQ(disk[first + 446 + 16 + 4], 0x05);
    const std::uint64_t second = 4096 + std::uint64_t{disk[first + 446 + 16 + 8]} +
                                 (std::uint64_t{disk[first + 446 + 16 + 9]} << 8);
    const std::size_t link = static_cast<std::size_t>(second * 512 + 446 + 16);
    disk[link + 4] = 0x05;
    PutLe(disk, link + 8, second - 4096, 4);
    PutLe(disk, link + 12, 2048, 4);
    EXPECT_EQ(Places(ReadPartitions(ReaderOf(disk), disk.size())),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{6144, 2048}, {10240, 2048}}));
}

// A GPT written with `sector`-byte sectors: its header at LBA 1 and its 128 entries at LBA 2,
// two of them used (three with `farLba`, a partition that begins there), behind a protective
// MBR.
Bytes MakeGpt(std::uint64_t sector, std::uint64_t farLba = 0) {
    const std::uint64_t sectors = 4096;
    Bytes disk(static_cast<std::size_t>(sector * sectors), 0);
    disk[446 + 4] = 0xEE;
    PutLe(disk, 446 + 8, 1, 4);
    PutLe(disk, 446 + 12, sectors - 1, 4);
    PutLe(disk, 510, 0xAA55, 2);
    const std::size_t entries = static_cast<std::size_t>(2 * sector);
    const std::uint64_t used[2][2] = {{34, 1000}, {1001, 3000}};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t e = entries + 128 * i;
        disk[e] = 0xAF; // a type that is not zero
        disk[e + 16] = static_cast<std::uint8_t>(i + 1);
        PutLe(disk, e + 32, used[i][0], 8);
        PutLe(disk, e + 40, used[i][1], 8);
    }
    if (farLba != 0) {
        const std::size_t e = entries + 128 * 2;
        disk[e] = 0xAF;
        PutLe(disk, e + 32, farLba, 8);
        PutLe(disk, e + 40, farLba + 7, 8);
    }
    const std::size_t h = static_cast<std::size_t>(sector);
    std::copy_n("EFI PART", 8, disk.begin() + static_cast<std::ptrdiff_t>(h));
    PutLe(disk, h + 8, 0x00010000, 4);
    PutLe(disk, h + 12, 92, 4);
    PutLe(disk, h + 24, 1, 8);
    PutLe(disk, h + 32, sectors - 1, 8);
    PutLe(disk, h + 40, 34, 8);
    PutLe(disk, h + 48, sectors - 34, 8);
    PutLe(disk, h + 72, 2, 8);
    PutLe(disk, h + 80, 128, 4);
    PutLe(disk, h + 84, 128, 4);
    PutLe(disk, h + 88, Crc32(ByteSpan(disk).subspan(entries, 128 * 128)), 4);
    PutLe(disk, h + 16, Crc32(ByteSpan(disk).subspan(h, 92)), 4);
    return disk;
}

// The header's place gives the sector size the entries count in.
TEST(PartitionsTest, GptOfEitherSectorSize) {
    for (const std::uint64_t sector : {512u, 4096u}) {
        const Bytes disk = MakeGpt(sector);
        const std::vector<Partition> found = ReadPartitions(ReaderOf(disk), disk.size());
        ASSERT_EQ(found.size(), 2u) << sector;
        EXPECT_EQ(found[0].start, 34 * sector);
        EXPECT_EQ(found[0].size, 967 * sector);
        EXPECT_EQ(found[1].start, 1001 * sector);
        EXPECT_EQ(found[1].size, 2000 * sector);
        EXPECT_EQ(found[1].gptType[0], 0xAF);
        EXPECT_EQ(found[1].mbrType, 0);
        // The same header taken as found at the other sector size's place names nothing.
        const auto header = ParseGptHeader(ByteSpan(disk).subspan(sector));
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->sectorSize, sector);
        EXPECT_TRUE(PartitionsOf(*header, sector == 512 ? 4096 : 512).empty()) << sector;
        // A disk too short for the partitions keeps those that begin on it.
        const Bytes cut(disk.begin(), disk.begin() + static_cast<std::ptrdiff_t>(1001 * sector));
        EXPECT_EQ(ReadPartitions(ReaderOf(cut), cut.size()).size(), 1u) << sector;
        // A partition whose place in bytes 64 bits cannot hold is none, not one at a place
        // that wrapped around.
        const Bytes far = MakeGpt(sector, std::uint64_t{1} << 61);
        EXPECT_EQ(ReadPartitions(ReaderOf(far), far.size()).size(), 2u) << sector;
    }
}

} // namespace
