// Btrfs as evidence and as proof, over images mkfs.btrfs makes and images the kernel writes
// through a mount: the decoders of each structure at their limits, the finders' items at
// their places, the proof holding on each image and failing, by name, on small corruptions
// and on the image moved by a sector or a block.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ProofTestSupport.h"
#include "TestImages.h"
#include "engine/bytes/Checksums.h"
#include "engine/formats/btrfs/Btrfs.h"
#include "engine/proof/Proof.h"
#include "engine/search/Evidence.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The budget for a full proof, 64 MiB. PlainImageProves sets it against one of 64 KiB, which has
// to check less and still fail nothing.
constexpr std::uint64_t kBudget = 64 << 20;
constexpr std::uint64_t kMiB = 1 << 20;
// Byte 65536, where the primary superblock lies. MadeSuperblock also writes it as the superblock's
// own address, and the image tests read and damage the structure there.
constexpr std::uint64_t kPrimary = 64 << 10;

// Stores the low `width` bytes of `value`, lowest first: 16384 in 4 bytes becomes 00 40 00 00. The
// caller keeps `at + width` inside the buffer and `width` at 8 or less, since a longer shift of a
// 64-bit value is undefined.
void PutLe(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Writes the CRC-32C of the `length` bytes at `at` past their first 32 into their first four.
void Reseal(Bytes& bytes, std::size_t at, std::size_t length) {
    // The checksum field takes the first 32 bytes, so the sum starts after it and a reseal never
    // feeds on its own result. The CRC starts from all ones and is inverted at the end, as CRC-32C
    // requires. `length` has to be at least 32, or the subtraction wraps.
    const std::uint32_t crc =
        ~Crc32cUpdate(0xFFFFFFFFu, ByteSpan(bytes).subspan(at + 32, length - 32));
    // A CRC-32C fills 4 of the field's 32 bytes; the other 28 stay as they were.
    PutLe(bytes, at, crc, 4);
}

// The volume's size goes in apart from the reader, which is what lets PlainImageProves present the
// same bytes as a shorter volume.
ProofReport Prove(const Bytes& bytes) {
    return ProveFilesystem(PlainReader(bytes), bytes.size(), kBudget);
}

// ---- the decoders on hand-made bytes -----------------------------------------------------------

// A superblock of one device with one DUP system chunk, sealed.
Bytes MadeSuperblock() {
    // The buffer starts as zeros, so each field not set below reads as zero, among them the
    // checksum type, the root levels and the label.
    Bytes sb(kBtrfsSuperblockSize);
    for (std::size_t i = 0; i < 16; ++i) {
        // The bytes A0 to AF. The two copies of the fsid have to agree: one of the corruptions
        // below changes only the second and expects the proof to fail on the superblock's fields.
        sb[0x20 + i] = static_cast<std::uint8_t>(0xA0 + i); // fsid
        sb[0x11B + i] = sb[0x20 + i];                       // the device's fsid
    }
    PutLe(sb, 0x30, kPrimary, 8);
    // The literal has a ninth byte, its terminator, so the copy is limited to the 8 of the magic.
    const char magic[] = "_BHRfS_M";
    std::copy_n(magic, 8, sb.begin() + 0x40);
    PutLe(sb, 0x48, 7, 8);          // generation
    PutLe(sb, 0x50, 30 * kMiB, 8);  // root
    PutLe(sb, 0x58, 22 * kMiB, 8);  // chunk root
    PutLe(sb, 0x70, 114 * kMiB, 8); // total bytes
    PutLe(sb, 0x88, 1, 8);          // devices
    PutLe(sb, 0x90, 4096, 4);
    PutLe(sb, 0x94, 16384, 4);
    // One below the filesystem's generation of 7. The chunk root may be older than the filesystem
    // but not newer; a case below sets 8 here and expects a refusal.
    PutLe(sb, 0xA4, 6, 8); // chunk root generation
    PutLe(sb, 0xC9, 1, 8); // devid
    PutLe(sb, 0xD1, 114 * kMiB, 8);
    // sys_chunk_array: key (256, 228, 22 MiB), then a chunk of two stripes.
    const std::size_t at = 0x32B;
    PutLe(sb, at, 256, 8);
    sb[at + 8] = 228;
    PutLe(sb, at + 9, 22 * kMiB, 8);
    // The key takes 17 bytes: 8 of object id, 1 of type, 8 of offset. The offset is the chunk's
    // logical address, and the chunk item follows with no padding.
    const std::size_t c = at + 17;
    PutLe(sb, c, 8 * kMiB, 8);        // length
    PutLe(sb, c + 24, 0x2 | 0x20, 8); // system, DUP
    PutLe(sb, c + 44, 2, 2);
    // Stripes follow the chunk's 48 fixed bytes, 32 bytes each, with the device id at 0 and the
    // physical offset at 8. The second therefore starts at 48 + 32 = 80. Both name device 1, as
    // DUP keeps its two copies on one device.
    PutLe(sb, c + 48, 1, 8);
    PutLe(sb, c + 56, 22 * kMiB, 8);
    PutLe(sb, c + 80, 1, 8);
    PutLe(sb, c + 88, 30 * kMiB, 8);
    // The array's used length: 17 of key, 48 of chunk and 2 * 32 of stripes, 129 bytes in all. The
    // parser has to find whole items in exactly this many.
    PutLe(sb, 0xA0, 17 + 48 + 64, 4);
    // Sealing comes last, because the checksum covers every field written above.
    Reseal(sb, 0, sb.size());
    return sb;
}

// One change to the made superblock and whether it should still parse. `reseal` chooses what is
// tested: with it the checksum holds and a refusal has to come from the field itself; without it
// the checksum is what refuses.
struct SuperblockCase {
    const char* name;
    void (*change)(Bytes&);
    bool reseal;
    bool parses;
};

// Each case breaks one rule and leaves the rest intact. Some sit right at a limit: an array length
// of 17 + 48 + 40 ends 8 bytes into the second stripe, and 60 stripes would need 17 + 48 + 1920 =
// 1985 bytes, within the 2,048 allowed but past the 129 in use. The wrapping cases put an address
// 4096 below 2^64 - 1, so that adding the chunk's 8 MiB overflows.
const SuperblockCase kSuperblockCases[] = {
    {"as made", [](Bytes&) {}, true, true},
    {"a byte changed, not resealed", [](Bytes& b) { b[0x200] ^= 1; }, false, false},
    {"magic", [](Bytes& b) { b[0x40] = '-'; }, true, false},
    {"checksum type xxhash", [](Bytes& b) { PutLe(b, 0xC4, 1, 2); }, true, false},
    {"own address no copy's place", [](Bytes& b) { PutLe(b, 0x30, kPrimary + 4096, 8); }, true,
     false},
    {"own address the second copy's", [](Bytes& b) { PutLe(b, 0x30, 64 * kMiB, 8); }, true, true},
    {"node size not a power of two", [](Bytes& b) { PutLe(b, 0x94, 16384 + 4096, 4); }, true,
     false},
    {"node size below the sector's", [](Bytes& b) { PutLe(b, 0x94, 2048, 4); }, true, false},
    {"sector size zero", [](Bytes& b) { PutLe(b, 0x90, 0, 4); }, true, false},
    {"no devices", [](Bytes& b) { PutLe(b, 0x88, 0, 8); }, true, false},
    {"root level past the deepest", [](Bytes& b) { b[0xC6] = kBtrfsMaxLevel; }, true, false},
    {"chunk root newer than the filesystem", [](Bytes& b) { PutLe(b, 0xA4, 8, 8); }, true, false},
    {"sys_chunk_array past 2,048 bytes", [](Bytes& b) { PutLe(b, 0xA0, 2049, 4); }, true, false},
    {"sys_chunk_array empty", [](Bytes& b) { PutLe(b, 0xA0, 0, 4); }, true, true},
    {"sys_chunk_array ends inside a stripe", [](Bytes& b) { PutLe(b, 0xA0, 17 + 48 + 40, 4); },
     true, false},
    {"sys_chunk_array item of another kind", [](Bytes& b) { b[0x32B + 8] = 216; }, true, false},
    {"chunk of no stripes", [](Bytes& b) { PutLe(b, 0x32B + 17 + 44, 0, 2); }, true, false},
    {"chunk of more stripes than the array holds",
     [](Bytes& b) { PutLe(b, 0x32B + 17 + 44, 60, 2); }, true, false},
    {"chunk of length zero", [](Bytes& b) { PutLe(b, 0x32B + 17, 0, 8); }, true, false},
    {"chunk wrapping past 2^64", [](Bytes& b) { PutLe(b, 0x32B + 9, ~std::uint64_t{0} - 4096, 8); },
     true, false},
    {"stripe wrapping past 2^64",
     [](Bytes& b) { PutLe(b, 0x32B + 17 + 56, ~std::uint64_t{0} - 4096, 8); }, true, false},
};

TEST(BtrfsDecoders, SuperblockAtItsLimits) {
    for (const SuperblockCase& c : kSuperblockCases) {
        // A fresh superblock for each case, so that no change carries over into the next.
        Bytes sb = MadeSuperblock();
        c.change(sb);
        if (c.reseal) {
            // Has to follow the change, or the stale checksum would refuse the case and hide
            // whether the field check works.
            Reseal(sb, 0, sb.size());
        }
        const auto parsed = ParseBtrfsSuperblock(sb);
        EXPECT_EQ(parsed.has_value(), c.parses) << c.name;
    }
    const auto sb = ParseBtrfsSuperblock(MadeSuperblock());
    // An assertion rather than an expectation, because the lines below dereference the result.
    ASSERT_TRUE(sb);
    EXPECT_EQ(sb->generation, 7u);
    EXPECT_EQ(sb->chunkRoot, 22 * kMiB);
    EXPECT_EQ(sb->nodeSize, 16384u);
    EXPECT_EQ(sb->devid, 1u);
    EXPECT_EQ(sb->deviceBytes, 114 * kMiB);
    ASSERT_EQ(sb->sysChunks.size(), 1u);
    EXPECT_EQ(sb->sysChunks[0].logical, 22 * kMiB);
    EXPECT_EQ(sb->sysChunks[0].stripes, (std::vector<BtrfsStripe>{{1, 22 * kMiB}, {1, 30 * kMiB}}));
    // Short of a superblock: refused, never read past.
    const Bytes whole = MadeSuperblock();
    // Nothing at all, just enough to reach the end of the magic at 0x40 + 8, and one byte short of
    // the whole.
    for (const std::size_t length : {std::size_t{0}, std::size_t{0x48}, kBtrfsSuperblockSize - 1}) {
        EXPECT_FALSE(ParseBtrfsSuperblock(ByteSpan(whole).first(length))) << length;
    }
}

TEST(BtrfsDecoders, ChunkMapsLogicalToPhysical) {
    const auto sb = ParseBtrfsSuperblock(MadeSuperblock());
    ASSERT_TRUE(sb);
    const std::vector<BtrfsChunk>& map = sb->sysChunks;
    const std::uint64_t node = 16384;
    // The distance into the chunk is added to each stripe's start: 16384 past logical 22 MiB gives
    // 22 MiB + 16384 and 30 MiB + 16384, in stripe order.
    EXPECT_EQ(BtrfsPhysical(map, 1, 22 * kMiB + node, node),
              (std::vector<std::uint64_t>{22 * kMiB + node, 30 * kMiB + node}));
    EXPECT_TRUE(BtrfsPhysical(map, 2, 22 * kMiB, node).empty()) << "another device";
    // The range begins 4096 bytes before the chunk and ends inside it. Overlap is not enough; the
    // whole range has to lie in the chunk.
    EXPECT_TRUE(BtrfsPhysical(map, 1, 22 * kMiB - 4096, node).empty()) << "before the chunk";
    // The chunk covers logical 22 to 30 MiB. This range starts inside, but its last 12288 bytes
    // fall past the end.
    EXPECT_TRUE(BtrfsPhysical(map, 1, 30 * kMiB - 4096, node).empty()) << "across its end";
    // Start plus length wraps past 2^64 here, so a bounds check made by plain addition would see a
    // small end and accept it.
    EXPECT_TRUE(BtrfsPhysical(map, 1, ~std::uint64_t{0}, node).empty()) << "at 2^64 - 1";
    BtrfsChunk striped = map[0];
    striped.type = 0x2 | 0x8; // RAID0: no stripe holds the whole
    EXPECT_TRUE(BtrfsPhysical({striped}, 1, 22 * kMiB, node).empty());
    // A chunk item shorter than its stripe count says.
    Bytes item(48 + 32);
    PutLe(item, 0, 8 * kMiB, 8);
    PutLe(item, 44, 1, 2);
    EXPECT_TRUE(ParseBtrfsChunk(0, item));
    PutLe(item, 44, 2, 2);
    EXPECT_FALSE(ParseBtrfsChunk(0, item));
    // One byte short of the fixed part, so the item has to be refused before its stripe count
    // matters.
    EXPECT_FALSE(ParseBtrfsChunk(0, ByteSpan(item).first(47)));
}

// A leaf of `size` bytes holding `items` items of `dataSize` bytes each, packed from its end.
Bytes MadeLeaf(std::size_t size, std::uint32_t items, std::uint32_t dataSize) {
    Bytes leaf(size);
    // The header's fields: own address at 0x30, generation at 0x50, owning tree at 0x58, item
    // count at 0x60. The level at 0x64 stays zero, which makes the node a leaf, and the UUID at
    // 0x20 stays zero, which HintsOfAUuidOfZerosFindNoNode relies on.
    PutLe(leaf, 0x30, 30 * kMiB, 8);
    PutLe(leaf, 0x50, 7, 8);
    PutLe(leaf, 0x58, 5, 8);
    PutLe(leaf, 0x60, items, 4);
    // Data offsets are stored relative to the end of the header, not to the start of the node. The
    // item headers and all the data have to fit in this space together, or `end` runs into the
    // headers or wraps below zero.
    std::size_t end = size - kBtrfsHeaderSize;
    for (std::uint32_t i = 0; i < items; ++i) {
        // An item header takes 25 bytes: a 17-byte key, then the data's offset and size at 4 bytes
        // each.
        const std::size_t at = kBtrfsHeaderSize + i * 25;
        // Object ids go up by one from 256, so the keys rise strictly, as the parser demands.
        PutLe(leaf, at, 256 + i, 8);
        leaf[at + 8] = 1;
        // Headers grow upwards while data grows downwards, so the first item's data lies last in
        // the node.
        end -= dataSize;
        PutLe(leaf, at + 17, end, 4);
        PutLe(leaf, at + 21, dataSize, 4);
    }
    Reseal(leaf, 0, size);
    return leaf;
}

// A node's bytes and whether they should parse. Unlike SuperblockCase it holds finished bytes, so
// each case reseals itself where it needs to.
struct NodeCase {
    const char* name;
    Bytes bytes;
    bool parses;
};

TEST(BtrfsDecoders, NodeAtItsLimits) {
    const std::size_t size = 16384;
    // The division rounds down, giving the largest number of 25-byte headers that fit after the
    // node's header. That many items with no data still parse; one more does not.
    const std::uint32_t most = (size - kBtrfsHeaderSize) / 25;
    std::vector<NodeCase> cases;
    cases.push_back({"leaf of three items", MadeLeaf(size, 3, 40), true});
    cases.push_back({"empty leaf", MadeLeaf(size, 0, 0), true});
    cases.push_back({"leaf full of item headers", MadeLeaf(size, most, 0), true});
    Bytes tooMany = MadeLeaf(size, 0, 0);
    PutLe(tooMany, 0x60, most + 1, 4);
    Reseal(tooMany, 0, size);
    cases.push_back({"more items than fit", tooMany, false});
    Bytes countMax = MadeLeaf(size, 0, 0);
    // In 32-bit arithmetic 25 times this count wraps to 2^32 - 25, and adding the node's header
    // wraps it again to a small number that would seem to fit.
    PutLe(countMax, 0x60, 0xFFFFFFFFu, 4);
    Reseal(countMax, 0, size);
    cases.push_back({"item count 2^32 - 1", countMax, false});
    Bytes past = MadeLeaf(size, 3, 40);
    // The first item's size becomes 2^32 - 16. Added to its offset in 32 bits it would wrap to 16
    // below the offset, so only a wider sum sees that the data leaves the node.
    PutLe(past, kBtrfsHeaderSize + 21, 0xFFFFFFF0u, 4);
    Reseal(past, 0, size);
    cases.push_back({"item data past the node's end", past, false});
    Bytes over = MadeLeaf(size, 3, 40);
    // Three headers fill the first 75 bytes after the node's header, so data at offsets 10 to 50
    // would lie on top of them.
    PutLe(over, kBtrfsHeaderSize + 17, 10, 4);
    Reseal(over, 0, size);
    cases.push_back({"item data over the item headers", over, false});
    Bytes unsorted = MadeLeaf(size, 3, 40);
    // Sets the second item's object id to 256, which makes its key equal to the first's. Equal
    // keys are refused too, not just falling ones.
    PutLe(unsorted, kBtrfsHeaderSize + 25, 256, 8);
    Reseal(unsorted, 0, size);
    cases.push_back({"keys not rising", unsorted, false});
    Bytes deep = MadeLeaf(size, 0, 0);
    deep[0x64] = kBtrfsMaxLevel;
    Reseal(deep, 0, size);
    cases.push_back({"level past the deepest", deep, false});
    Bytes changed = MadeLeaf(size, 3, 40);
    // Left unsealed on purpose: the checksum has to reach the node's very last byte.
    changed[size - 1] ^= 1;
    cases.push_back({"last byte changed", changed, false});
    const Bytes empty = MadeLeaf(size, 0, 0);
    cases.push_back({"shorter than a sector", Bytes(empty.begin(), empty.begin() + 2048), false});
    for (const NodeCase& c : cases) {
        EXPECT_EQ(ParseBtrfsNode(c.bytes).has_value(), c.parses) << c.name;
    }
    const auto leaf = ParseBtrfsNode(MadeLeaf(size, 3, 40));
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->bytenr, 30 * kMiB);
    EXPECT_EQ(leaf->owner, 5u);
    ASSERT_EQ(leaf->items.size(), 3u);
    // The stored offset counts from the header's end, but the parser gives `dataAt` from the
    // node's start. The third item of 40 bytes therefore begins 3 * 40 = 120 bytes before the end.
    EXPECT_EQ(leaf->items[2].dataAt, size - 120); // packed from the end down
    EXPECT_EQ(leaf->items[2].size, 40u);
    EXPECT_EQ(leaf->FirstKey(), (BtrfsKey{256, 1, 0}));
    // An empty leaf parses, but it has no first key to give.
    EXPECT_FALSE(ParseBtrfsNode(MadeLeaf(size, 0, 0))->FirstKey());

    // The level is the last of these 239 bytes, at 238, so an item one byte shorter lacks it and
    // is refused below.
    Bytes rootItem(239);
    PutLe(rootItem, 160, 9, 8);
    PutLe(rootItem, 176, 30 * kMiB, 8);
    PutLe(rootItem, 216, 1, 4);
    rootItem[238] = 2;
    const auto root = ParseBtrfsRootItem(rootItem);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->generation, 9u);
    EXPECT_EQ(root->bytenr, 30 * kMiB);
    EXPECT_EQ(root->level, 2);
    EXPECT_FALSE(ParseBtrfsRootItem(ByteSpan(rootItem).first(238)));
}

// ---- the images --------------------------------------------------------------------------------

struct Image {
    // Also the suffix of the test's name, so it has to keep to characters googletest accepts
    // there.
    const char* name;
    ImageKind kind;
};

const Image kImages[] = {
    {"built", ImageKind::BtrfsBuilt},
    {"mounted", ImageKind::BtrfsMounted},
};

// Runs each image test once for every entry of kImages.
class BtrfsImage : public testing::TestWithParam<Image> {
protected:
    // Where the image cannot be made, the test is skipped with the reason rather than failed, and
    // its body does not run.
    void SetUp() override {
        std::string why;
        if (!ImageCanBeMade(GetParam().kind, why)) {
            GTEST_SKIP() << why;
        }
    }
    // A reference to the image, not a copy. Tests that damage or move the image build their own
    // bytes first.
    const Bytes& ImageOf() const { return ImageBytes(GetParam().kind); }
};

// Where the image's structures lie, found by the decoders.
struct Places {
    BtrfsSuperblock sb;
    std::vector<BtrfsChunk> chunks; ///< the chunk tree's
    // A byte offset in the image for each copy of the node, in the order of the chunk's stripes.
    // The two fields below hold the same for their trees.
    std::vector<std::uint64_t> chunkRoot;
    std::vector<std::uint64_t> rootTree;
    std::vector<std::uint64_t> fsTree; ///< the fs tree's root node
};

// Gives nothing when the node would not lie wholly inside the image. Testing `at` first keeps the
// subtraction from wrapping, and no sum of `at` and `size` is formed that could overflow.
std::optional<BtrfsNode> NodeAt(const Bytes& image, std::uint64_t at, std::uint32_t size) {
    if (at > image.size() || image.size() - at < size) {
        return std::nullopt;
    }
    return ParseBtrfsNode(ByteSpan(image).subspan(at, size));
}

// Follows the filesystem's own chain, where each step needs the one before: the superblock's
// system chunks place the chunk tree, the chunk tree's chunks place the root tree, and a root item
// there places the fs tree. It expects an intact image whose chunk and root trees are each a
// single leaf, as it reads items from their root nodes alone.
Places Locate(const Bytes& image) {
    Places p;
    p.sb = *ParseBtrfsSuperblock(ByteSpan(image).subspan(kPrimary));
    const std::uint32_t size = p.sb.nodeSize;
    // Only the superblock's own array can map this address, because the chunk tree that holds the
    // full map has not been read yet.
    p.chunkRoot = BtrfsPhysical(p.sb.sysChunks, p.sb.devid, p.sb.chunkRoot, size);
    const auto chunkLeaf = NodeAt(image, p.chunkRoot.at(0), size);
    p.chunks = BtrfsLeafChunks(*chunkLeaf, ByteSpan(image).subspan(p.chunkRoot.at(0), size));
    p.rootTree = BtrfsPhysical(p.chunks, p.sb.devid, p.sb.root, size);
    const auto root = NodeAt(image, p.rootTree.at(0), size);
    for (const BtrfsItem& item : root->items) {
        if (item.key.objectid == kBtrfsFsTree && item.key.type == kBtrfsRootItemKey) {
            // `dataAt` counts from the start of the node, so it is added to the node's place in
            // the image.
            const auto fs = ParseBtrfsRootItem(
                ByteSpan(image).subspan(p.rootTree.at(0) + item.dataAt, item.size));
            p.fsTree = BtrfsPhysical(p.chunks, p.sb.devid, fs->bytenr, size);
        }
    }
    return p;
}

// The superblock's fields as btrfs-progs reads them.
TEST_P(BtrfsImage, SuperblockReadsAsBtrfsProgsReadsIt) {
    const Places p = Locate(ImageOf());
    const std::string dump = ToolOutput(GetParam().kind, "btrfs inspect-internal dump-super -f {}");
    // Finds a line by its whole name. The newline before and the tab after keep "root" from
    // matching inside "chunk_root" or at the start of "root_level". A missing field gives an empty
    // string, so the comparison fails instead of throwing.
    const auto field = [&](const std::string& name) {
        const auto at = dump.find("\n" + name + "\t");
        return at == std::string::npos ? std::string()
                                       : dump.substr(at + 1, dump.find('\n', at + 1) - at - 1);
    };
    const auto value = [&](const std::string& name) {
        const std::string line = field(name);
        // Takes what follows the last tab, however many tabs pad the column. With no tab, npos + 1
        // is 0 and the whole line is returned, so an empty line stays empty.
        return line.substr(line.find_last_of('\t') + 1);
    };
    EXPECT_EQ(value("generation"), std::to_string(p.sb.generation));
    EXPECT_EQ(value("root"), std::to_string(p.sb.root));
    EXPECT_EQ(value("chunk_root"), std::to_string(p.sb.chunkRoot));
    EXPECT_EQ(value("chunk_root_generation"), std::to_string(p.sb.chunkRootGeneration));
    EXPECT_EQ(value("nodesize"), std::to_string(p.sb.nodeSize));
    EXPECT_EQ(value("sectorsize"), std::to_string(p.sb.sectorSize));
    EXPECT_EQ(value("total_bytes"), std::to_string(p.sb.totalBytes));
    EXPECT_EQ(value("fsid"), BtrfsUuid());
    // metadata and system DUP on one device: two copies of each node.
    EXPECT_EQ(p.chunkRoot.size(), 2u);
    EXPECT_EQ(p.rootTree.size(), 2u);
    EXPECT_EQ(p.fsTree.size(), 2u);
}

// Read as it is, the image proves, with its trees' nodes checked.
TEST_P(BtrfsImage, PlainImageProves) {
    const Bytes& image = ImageOf();
    const ProofReport report = Prove(image);
    std::cout << "[ proof   ] btrfs " << GetParam().name << ": " << Describe(report) << "\n";
    EXPECT_EQ(report.filesystem, "btrfs");
    EXPECT_EQ(report.offset, 0u);
    EXPECT_EQ(report.failed, 0) << Describe(report);
    // Having no failures would also be true of a proof that checked nothing, so a minimum number
    // of checks is asked for as well.
    EXPECT_GE(report.checked, 20) << Describe(report);
    // A budget too small for the trees checks less, failing nothing.
    const ProofReport small = ProveFilesystem(PlainReader(image), image.size(), 64 << 10);
    EXPECT_EQ(small.failed, 0) << Describe(small);
    EXPECT_GT(small.checked, 0) << Describe(small);
    EXPECT_LT(small.checked, report.checked) << Describe(small);
    // A volume read only in part (as detect reads the first bytes of each member) holds what
    // lies in it, and what lies past its end fails nothing.
    for (const std::uint64_t part : {std::uint64_t{1} << 20, 24 * kMiB, 40 * kMiB, 100 * kMiB}) {
        const ProofReport cut = ProveFilesystem(PlainReader(image), part, kBudget);
        EXPECT_EQ(cut.filesystem, "btrfs") << part;
        EXPECT_EQ(cut.failed, 0) << part << ": " << Describe(cut);
        EXPECT_LE(cut.checked, report.checked) << part << ": " << Describe(cut);
    }
}

// A small change to one structure fails the proof, naming what failed.
struct Corruption {
    const char* name;
    const char* named; ///< in the first failure
    // Gets a copy of the image, and places found in the intact one. The functions capture nothing,
    // which lets them convert to a plain function pointer.
    void (*apply)(Bytes& image, const Places& p);
};

// Moves the node's own address on by one node and reseals it. The checksum then holds, and only a
// comparison with the address the node was reached by can tell that it is wrong.
void Renumber(Bytes& image, std::uint64_t at, std::uint32_t size) {
    PutLe(image, at + 0x30, ReadLe(image, at + 0x30, 8) + size, 8);
    Reseal(image, at, size);
}

// Changes left unsealed test the checksums. Resealed ones leave a structure valid by itself and
// wrong only against another: the superblock copy against the primary, a node's UUID or generation
// against what the filesystem expects. Where a node has two copies, some cases damage only the
// second, so a proof content with one good copy would miss them. Trees 1, 3 and 5 are the root,
// chunk and fs trees.
const Corruption kCorruptions[] = {
    {"a byte of the primary superblock", "btrfs superblock at byte 65536",
     [](Bytes& image, const Places&) { image[kPrimary + 0x300] ^= 1; }},
    {"the primary superblock's device fsid", "btrfs superblock's fields",
     [](Bytes& image, const Places&) {
         image[kPrimary + 0x11B] ^= 1;
         Reseal(image, kPrimary, kBtrfsSuperblockSize);
     }},
    {"a byte of the copy at 64 MiB", "btrfs superblock copy at byte 67108864",
     [](Bytes& image, const Places&) { image[64 * kMiB + 0x300] ^= 1; }},
    {"the copy's label, resealed", "btrfs superblock copy at byte 67108864",
     [](Bytes& image, const Places&) {
         image[64 * kMiB + 0x12B] ^= 1;
         Reseal(image, 64 * kMiB, kBtrfsSuperblockSize);
     }},
    {"a byte of the chunk root", "btrfs tree 3 node",
     [](Bytes& image, const Places& p) { image[p.chunkRoot[0] + 0x100] ^= 1; }},
    {"the chunk root's second copy", "btrfs tree 3 node",
     [](Bytes& image, const Places& p) { image[p.chunkRoot[1] + 0x100] ^= 1; }},
    {"a chunk's stripe past the device, resealed", "btrfs chunk at logical",
     [](Bytes& image, const Places& p) {
         const std::uint64_t at = p.chunkRoot[0];
         const auto leaf = ParseBtrfsNode(ByteSpan(image).subspan(at, p.sb.nodeSize));
         for (const BtrfsItem& item : leaf->items) {
             if (item.key.type == kBtrfsChunkItemKey) {
                 // Overwrites the physical offset of the chunk's first stripe: 48 bytes of fixed
                 // part, then 8 of device id. The device's size is the first offset past its end,
                 // so no byte of the stripe would lie on the device.
                 PutLe(image, at + item.dataAt + 48 + 8, p.sb.deviceBytes, 8);
                 break;
             }
         }
         Reseal(image, at, p.sb.nodeSize);
     }},
    {"the root tree's own address, resealed", "btrfs tree 1 node",
     [](Bytes& image, const Places& p) { Renumber(image, p.rootTree[0], p.sb.nodeSize); }},
    {"the root tree's UUID, resealed", "btrfs tree 1 node",
     [](Bytes& image, const Places& p) {
         image[p.rootTree[0] + 0x20] ^= 1;
         Reseal(image, p.rootTree[0], p.sb.nodeSize);
     }},
    {"the root tree's second copy", "btrfs tree 1 node",
     [](Bytes& image, const Places& p) { image[p.rootTree[1] + 0x2000] ^= 1; }},
    {"a byte of the fs tree's root", "btrfs tree 5 node",
     [](Bytes& image, const Places& p) { image[p.fsTree[0] + 0x200] ^= 1; }},
    {"the fs tree's generation, resealed", "btrfs tree 5 node",
     [](Bytes& image, const Places& p) {
         image[p.fsTree[0] + 0x50] ^= 1;
         Reseal(image, p.fsTree[0], p.sb.nodeSize);
     }},
};

TEST_P(BtrfsImage, SmallCorruptionsFailByName) {
    const Bytes& image = ImageOf();
    // Located once, before any damage. The corruptions change bytes in place and move nothing, so
    // these offsets hold for every copy.
    const Places p = Locate(image);
    for (const Corruption& c : kCorruptions) {
        // Each corruption starts from the intact image, so the first failure named can only come
        // from its own change.
        Bytes damaged = image;
        c.apply(damaged, p);
        const ProofReport report = Prove(damaged);
        // The filesystem has to be recognised even when its primary superblock is the damaged
        // part; otherwise the proof would have nothing to report as failed.
        EXPECT_EQ(report.filesystem, "btrfs") << c.name;
        EXPECT_GT(report.failed, 0) << c.name << ": " << Describe(report);
        EXPECT_NE(report.firstFailure.find(c.named), std::string::npos)
            << c.name << ": " << Describe(report);
    }
}

// Moved by a sector or a block, with or without its primary superblock kept in place (as a
// layout that reads the volume's first chunk right and the rest wrong would), the image proves
// nothing.
TEST_P(BtrfsImage, ShiftedImageFails) {
    const Bytes& image = ImageOf();
    for (const std::size_t shift : {std::size_t{512}, std::size_t{4096}, std::size_t{65536}}) {
        for (const bool keepSuperblock : {false, true}) {
            Bytes moved(image.size());
            // The first `shift` bytes of the moved image stay zero and the last `shift` of the
            // original drop off, so the size does not change.
            std::copy(image.begin(), image.end() - static_cast<std::ptrdiff_t>(shift),
                      moved.begin() + static_cast<std::ptrdiff_t>(shift));
            if (keepSuperblock) {
                // Restores the superblock after the move has overwritten its place. It then reads
                // correctly, but the addresses in it lead `shift` bytes away from where the nodes
                // now lie.
                std::copy_n(image.begin() + kPrimary, kBtrfsSuperblockSize,
                            moved.begin() + kPrimary);
            }
            const ProofReport report = Prove(moved);
            const std::string what =
                std::to_string(shift) + (keepSuperblock ? ", superblock kept" : "");
            // A moved image with no superblock in its place may go unrecognised and check nothing,
            // so either outcome is accepted: some failure, or no checks at all.
            EXPECT_FALSE(report.failed == 0 && report.checked > 0)
                << what << ": " << Describe(report);
            // With the superblock kept, finding nothing is no longer enough: the filesystem has to
            // be recognised and then fail.
            if (keepSuperblock) {
                EXPECT_EQ(report.filesystem, "btrfs") << what;
                EXPECT_GT(report.failed, 0) << what << ": " << Describe(report);
            }
        }
    }
}

// The finders find the superblock and its copy at their places, and with the hints the chunk
// tree's nodes, then the other trees' at every place their logical address maps to.
TEST_P(BtrfsImage, FindersPlaceSuperblocksAndNodes) {
    const Bytes& image = ImageOf();
    const Places p = Locate(image);
    // With no hints the scan can find superblocks but no nodes, since a node is recognised by a
    // UUID that only the hints supply.
    const std::vector<EvidenceItem> first = ScanForEvidence(image, 0, nullptr);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> superblocks;
    for (const EvidenceItem& item : first) {
        if (item.kind == EvidenceKind::BtrfsSuperblock) {
            EXPECT_EQ(item.strength, EvidenceStrength::Checksum);
            // The image is the whole volume, so an offset in the member and one in the volume are
            // the same.
            EXPECT_EQ(item.volumeOffsets, std::vector<std::uint64_t>{item.memberOffset});
            superblocks.emplace_back(item.memberOffset, item.number);
        }
        EXPECT_NE(item.kind, EvidenceKind::BtrfsNode) << "a node found without hints";
    }
    // Compares the whole list, so an extra superblock or a different order fails as well. The
    // second number is the copy's index: 0 for the primary, 1 for the one at 64 MiB.
    EXPECT_EQ(superblocks, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{kPrimary, 0},
                                                                                 {64 * kMiB, 1}}));

    // The superblock's hints place the chunk tree, whose leaves' hints place the rest.
    const FilesystemHints second = HintsFromEvidence(first);
    ASSERT_TRUE(second.btrfs);
    EXPECT_EQ(second.btrfs->chunks, p.sb.sysChunks);
    // These hints know only the system chunks, enough to place the chunk tree's nodes. The chunks
    // in its leaves become the hints for the last scan.
    const std::vector<EvidenceItem> found = ScanForEvidence(image, 0, &second);
    const FilesystemHints third = HintsFromEvidence(found);
    ASSERT_TRUE(third.btrfs);
    // Checks that nothing is lacking rather than that the lists are equal, so further chunks in
    // the hints do no harm.
    for (const BtrfsChunk& chunk : p.chunks) {
        EXPECT_NE(std::find(third.btrfs->chunks.begin(), third.btrfs->chunks.end(), chunk),
                  third.btrfs->chunks.end())
            << "the chunk at logical " << chunk.logical;
    }
    const std::vector<EvidenceItem> all = ScanForEvidence(image, 0, &third);
    std::size_t nodes = 0;
    std::size_t dup = 0;
    bool rootTree = false;
    bool fsTree = false;
    for (const EvidenceItem& item : all) {
        if (item.kind != EvidenceKind::BtrfsNode) {
            continue;
        }
        ++nodes;
        EXPECT_EQ(item.strength, EvidenceStrength::Checksum);
        EXPECT_EQ(item.length, p.sb.nodeSize);
        // Unstriped, the member is the volume: the node lies at one of the places it names.
        EXPECT_NE(
            std::find(item.volumeOffsets.begin(), item.volumeOffsets.end(), item.memberOffset),
            item.volumeOffsets.end())
            << "node " << item.number << " at byte " << item.memberOffset;
        // Counts nodes whose address maps to two places. Both copies are found separately, so one
        // DUP node adds two.
        dup += item.volumeOffsets.size() == 2 ? 1u : 0u;
        // Looks for the first copy of the root tree's node and, below, the second copy of the fs
        // tree's, so between them both positions of a DUP pair are covered.
        rootTree = rootTree || item.memberOffset == p.rootTree[0];
        fsTree = fsTree || item.memberOffset == p.fsTree[1];
    }
    std::cout << "[ finders ] btrfs " << GetParam().name << ": " << nodes << " nodes, " << dup
              << " of them DUP\n";
    EXPECT_TRUE(rootTree);
    EXPECT_TRUE(fsTree);
    EXPECT_GE(dup, 8u);
}

INSTANTIATE_TEST_SUITE_P(Images, BtrfsImage, testing::ValuesIn(kImages),
                         [](const testing::TestParamInfo<Image>& param) {
                             // Names each run after its image, in place of googletest's default
                             // index.
                             return std::string(param.param.name);
                         });

// Hints made by hand (a node size no filesystem has, no chunks) find no node and never read
// past the bytes given.
TEST(BtrfsFinders, HandMadeHintsFindNoNode) {
    Bytes bytes(64 << 10);
    const Bytes sb = MadeSuperblock();
    std::copy(sb.begin(), sb.end(), bytes.begin());
    // Puts the UUID where a node at 16384 would hold it. The hints below carry the same one, so
    // the place looks like a node's by UUID and it is left to the hints' other values to rule it
    // out.
    for (std::size_t i = 0; i < 16; ++i) {
        bytes[16384 + 0x20 + i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    // Each case gives a UUID to be filled in below, a node size, a device id and the chunks. The
    // wrapping chunk starts at logical 2^64 - 2, so adding its 1 MiB length overflows.
    const std::vector<std::pair<const char*, BtrfsHints>> cases = {
        {"node size zero", {{}, 0, 1, {{0, 1 << 20, 4, {{1, 0}}}}}},
        {"node size past 64 KiB", {{}, 1u << 20, 1, {{0, 1 << 20, 4, {{1, 0}}}}}},
        {"no chunks", {{}, 16384, 1, {}}},
        {"a chunk wrapping", {{}, 16384, 1, {{~std::uint64_t{0} - 1, 1 << 20, 4, {{1, 0}}}}}},
    };
    for (const auto& [name, btrfs] : cases) {
        FilesystemHints hints;
        hints.btrfs = btrfs;
        for (std::size_t i = 0; i < 16; ++i) {
            // Sets the UUID in every case, so that hints are not refused merely for having one of
            // zeros.
            hints.btrfs->metadataUuid[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        for (const EvidenceItem& item : ScanForEvidence(bytes, 0, &hints)) {
            EXPECT_NE(item.kind, EvidenceKind::BtrfsNode) << name;
        }
    }
}

// A node is known by its filesystem's UUID first: hints whose UUID is all zeros, which mkfs
// never draws, are refused, so that a node the scanner passes over for its sector of zeros
// is no node the finder would have taken. A sealed leaf of a UUID of zeros is then no node.
TEST(BtrfsFinders, HintsOfAUuidOfZerosFindNoNode) {
    Bytes bytes(64 << 10);
    const Bytes leaf = MadeLeaf(16384, 3, 40); // its UUID all zeros, sealed, at 30 MiB
    std::copy(leaf.begin(), leaf.end(), bytes.begin() + 16384);
    // The round with a UUID of its own comes first and shows that the leaf can be found at all.
    // Without it, finding no node in the second round would prove little.
    for (const bool zeros : {false, true}) {
        FilesystemHints hints;
        // The chunk covers logical 0 to 64 MiB, so the leaf's own address of 30 MiB falls inside
        // it. In the round of zeros the UUID is then the only reason left to refuse.
        hints.btrfs = BtrfsHints{{}, 16384, 1, {{0, 64 * kMiB, 4, {{1, 0}}}}};
        if (!zeros) {
            // The same leaf with a UUID of its own, resealed: the chunk places it.
            for (std::size_t i = 0; i < 16; ++i) {
                bytes[16384 + 0x20 + i] = static_cast<std::uint8_t>(0xA0 + i);
                hints.btrfs->metadataUuid[i] = static_cast<std::uint8_t>(0xA0 + i);
            }
            // The UUID lies at byte 32, the first one the checksum covers, so changing it breaks
            // the seal.
            Reseal(bytes, 16384, 16384);
        } else {
            // Puts back the leaf with zeros and its matching checksum, since the earlier round
            // wrote a UUID over it.
            std::copy(leaf.begin(), leaf.end(), bytes.begin() + 16384);
        }
        const std::vector<EvidenceItem> items = ScanForEvidence(bytes, 0, &hints);
        const auto nodes = std::count_if(items.begin(), items.end(), [](const EvidenceItem& item) {
            return item.kind == EvidenceKind::BtrfsNode;
        });
        EXPECT_EQ(nodes, zeros ? 0 : 1) << (zeros ? "UUID of zeros" : "UUID of its own");
    }
}

} // namespace
