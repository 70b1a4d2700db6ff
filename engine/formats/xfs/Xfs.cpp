/*
 * Decodes XFS metadata from raw bytes into plain structs, with an empty optional for whatever does
 * not hold together. ParseXfsSuperblock comes first: its result gives the AG header, btree,
 * directory and inode parsers their sizes, version and UUID, and its members turn block and inode
 * numbers into byte offsets and back. Those members divide and shift by the geometry without
 * checking it, so they rely on fields that XfsGeometryHolds accepts. The block parsers go by the
 * magic and, on version 5, by the UUID and CRC-32C too. The readers of extents, short directories
 * and inode records then take apart bytes the caller has already located. No state is kept between
 * calls.
 */
#include "engine/formats/xfs/Xfs.h"

#include <algorithm>
#include <bit>

#include "engine/bytes/Checksums.h"
#include "engine/formats/xfs/XfsBytes.h"

namespace {

constexpr std::uint32_t kSuperblockMagic = 0x58465342; // "XFSB"
constexpr std::uint32_t kAgfMagic = 0x58414746;        // "XAGF"
constexpr std::uint32_t kAgiMagic = 0x58414749;        // "XAGI"
constexpr std::uint32_t kAgflMagic = 0x5841464C;       // "XAFL"
constexpr std::uint16_t kInodeMagic = 0x494E;          // "IN"
constexpr std::uint32_t kNoAgInode = 0xFFFFFFFF;
constexpr std::uint64_t kNoInode = ~std::uint64_t{0};
// The most levels a btree of an AG has (enough for 2^32 records of the smallest blocks).
constexpr std::uint32_t kMostLevels = 9;
constexpr std::uint32_t kLeastAgBlocks = 64;

// Gives sixteen zeros when the bytes are not all there. The subtraction comes after the test of
// `at`, so it cannot wrap.
std::array<std::uint8_t, 16> UuidAt(ByteSpan bytes, std::size_t at) {
    std::array<std::uint8_t, 16> uuid{};
    if (at <= bytes.size() && bytes.size() - at >= uuid.size()) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), uuid.size(), uuid.begin());
    }
    return uuid;
}

bool UuidIs(ByteSpan bytes, std::size_t at, const std::array<std::uint8_t, 16>& uuid) {
    return UuidAt(bytes, at) == uuid;
}

// The bits that number `count` things: the logarithm of count, rounded up.
unsigned BitsFor(std::uint64_t count) {
    // The width is taken of count - 1, the highest number in use: 1000 things need bit_width(999)
    // = 10 bits, 1024 also need 10, and 1025 need 11.
    return count <= 1 ? 0 : static_cast<unsigned>(std::bit_width(count - 1));
}

} // namespace

bool XfsSuperblock::FileTypes() const {
    // The two versions keep this flag in different words. The answer matters to
    // ReadXfsShortDirectory, whose entries are one byte longer when file types are stored.
    return V5() ? (incompat & 0x1u) != 0 : (features2 & 0x200u) != 0;
}

std::uint64_t XfsSuperblock::AgOffset(std::uint64_t ag) const {
    return ag * agBlocks * blockSize;
}

// Any `ag` from the last one upwards gets the last AG's length, so callers test `ag` against
// agCount first.
std::uint32_t XfsSuperblock::AgLength(std::uint64_t ag) const {
    if (ag + 1 < agCount) {
        return agBlocks;
    }
    // The last AG takes what the full ones leave. The geometry check keeps this between 1 and
    // agBlocks, so the cast loses nothing: 3500 data blocks in 4 AGs of 1000 leave 500.
    return static_cast<std::uint32_t>(dataBlocks - std::uint64_t{agCount - 1} * agBlocks);
}

std::optional<std::uint64_t> XfsSuperblock::BlockOffset(std::uint64_t fsBlock) const {
    // Block numbers are sparse when agBlocks is no power of two. With agBlocks 1000 and agBlockLog
    // 10, number 1029 is AG 1, block 5, which lies at linear block 1005; numbers 1000 to 1023 name
    // no block and are refused by the AgLength test.
    const std::uint64_t ag = fsBlock >> agBlockLog;
    const std::uint64_t block = fsBlock & ((std::uint64_t{1} << agBlockLog) - 1);
    if (ag >= agCount || block >= AgLength(ag)) {
        return std::nullopt;
    }
    return (ag * agBlocks + block) * blockSize;
}

std::optional<std::uint64_t> XfsSuperblock::InodeOffset(std::uint64_t inode) const {
    // From the high bits down, an inode number holds the AG, the block within it and the slot
    // within that block. With 4096-byte blocks and 512-byte inodes, inode 129 is block 16, slot 1
    // of AG 0, at byte 66048.
    const unsigned bits = agBlockLog + inodesPerBlockLog;
    const std::uint64_t ag = inode >> bits;
    const std::uint64_t agInode = inode & ((std::uint64_t{1} << bits) - 1);
    const std::uint64_t block = agInode >> inodesPerBlockLog;
    const std::uint64_t slot = agInode & ((std::uint64_t{1} << inodesPerBlockLog) - 1);
    // An AG's first block holds its headers, never inodes.
    if (ag >= agCount || block == 0 || block >= AgLength(ag)) {
        return std::nullopt;
    }
    return (ag * agBlocks + block) * blockSize + slot * inodeSize;
}

// The inverse of InodeOffset: it goes through the linear block number, so it divides by agBlocks
// where the other shifts by agBlockLog. Byte 66048 with 4096-byte blocks and 512-byte inodes gives
// block 16, slot 1, hence 129. It only says that a slot could begin there, not that an inode was
// ever written.
std::optional<std::uint64_t> XfsSuperblock::InodeAt(std::uint64_t offset) const {
    const std::uint64_t blockNumber = offset / blockSize;
    const std::uint64_t ag = blockNumber / agBlocks;
    const std::uint64_t block = blockNumber % agBlocks;
    const std::uint64_t within = offset % blockSize;
    if (within % inodeSize != 0 || ag >= agCount || block == 0 || block >= AgLength(ag)) {
        return std::nullopt;
    }
    return ag << (agBlockLog + inodesPerBlockLog) | block << inodesPerBlockLog | within / inodeSize;
}

bool XfsGeometryHolds(const XfsSuperblock& sb) {
    // Counting trailing zeros gives the logarithm only for powers of two; the IsPowerOfTwo tests
    // stand earlier in the && chain, so they have passed by the time this is called.
    const auto log = [](std::uint64_t value) {
        return static_cast<unsigned>(std::countr_zero(value));
    };
    // An AG's inode numbers fit in 32 bits; every byte offset of the filesystem in 63.
    return (sb.version == 4 || sb.version == 5) && sb.blockSize >= 512 && sb.blockSize <= 65536 &&
           IsPowerOfTwo(sb.blockSize) && sb.sectorSize >= 512 && sb.sectorSize <= sb.blockSize &&
           IsPowerOfTwo(sb.sectorSize) && sb.inodeSize >= (sb.V5() ? 512u : 256u) &&
           sb.inodeSize <= 2048 && sb.inodeSize <= sb.blockSize && IsPowerOfTwo(sb.inodeSize) &&
           sb.inodesPerBlockLog == log(sb.blockSize) - log(sb.inodeSize) &&
           log(sb.blockSize) + sb.dirBlockLog <= 16 && sb.agBlocks >= kLeastAgBlocks &&
           sb.agBlockLog == BitsFor(sb.agBlocks) && sb.agBlockLog + sb.inodesPerBlockLog <= 32 &&
           sb.agCount != 0 && sb.dataBlocks <= (std::uint64_t{1} << 47) &&
           sb.dataBlocks > std::uint64_t{sb.agCount - 1} * sb.agBlocks &&
           sb.dataBlocks <= std::uint64_t{sb.agCount} * sb.agBlocks;
}

bool XfsChecksumHolds(ByteSpan bytes, std::size_t length, std::size_t at) {
    // The order matters: `at` is known to be within `length` before it is subtracted, and the last
    // test leaves room for the four stored bytes.
    if (length > bytes.size() || at > length || length - at < 4) {
        return false;
    }
    const std::uint8_t zeros[4] = {};
    // The CRC is fed in three stretches, with four zeros in place of the stored value, so the
    // input need not be copied or changed. It starts from all ones and is inverted at the end;
    // unlike the other fields, the stored value is little-endian.
    std::uint32_t crc = Crc32cUpdate(~0u, bytes.first(at));
    crc = Crc32cUpdate(crc, ByteSpan(zeros, sizeof(zeros)));
    crc = Crc32cUpdate(crc, bytes.subspan(at + 4, length - at - 4));
    return ~crc == Le32(bytes, at);
}

std::optional<XfsSuperblock> ParseXfsSuperblock(ByteSpan bytes) {
    if (bytes.size() < 512 || Be32(bytes, 0) != kSuperblockMagic) {
        return std::nullopt;
    }
    XfsSuperblock sb;
    // Only the low four bits are the version; the bits above them are feature flags.
    sb.version = Be16(bytes, 0x64) & 0xF;
    if (sb.version != 4 && sb.version != 5) {
        return std::nullopt;
    }
    sb.blockSize = Be32(bytes, 0x04);
    sb.sectorSize = Be16(bytes, 0x66);
    sb.inodeSize = Be16(bytes, 0x68);
    const unsigned blockLog = bytes[0x78];
    const unsigned sectorLog = bytes[0x79];
    const unsigned inodeLog = bytes[0x7A];
    sb.inodesPerBlockLog = bytes[0x7B];
    sb.agBlockLog = bytes[0x7C];
    sb.dirBlockLog = bytes[0xC0];
    // Each logarithm is bounded before it is used as a shift count, since a byte could hold up to
    // 255 and a shift by 32 or more is undefined. Sizes are stored twice and must agree: 4096-byte
    // blocks with 512-byte inodes need logarithms 12 and 9, 8 inodes per block, and 3 as the
    // logarithm of that.
    if (blockLog < 9 || blockLog > 16 || sb.blockSize != 1u << blockLog || sectorLog < 9 ||
        sectorLog > 15 || sb.sectorSize != 1u << sectorLog || sb.sectorSize > sb.blockSize ||
        inodeLog < (sb.V5() ? 9u : 8u) || inodeLog > 11 || sb.inodeSize != 1u << inodeLog ||
        sb.inodeSize > sb.blockSize || Be16(bytes, 0x6A) != sb.blockSize / sb.inodeSize ||
        sb.inodesPerBlockLog != blockLog - inodeLog || blockLog + sb.dirBlockLog > 16) {
        return std::nullopt;
    }
    sb.agBlocks = Be32(bytes, 0x54);
    sb.agCount = Be32(bytes, 0x58);
    sb.dataBlocks = Be64(bytes, 0x08);
    // This has to come before the root inode is looked up below, because InodeOffset and AgLength
    // count on a sound geometry.
    if (!XfsGeometryHolds(sb)) {
        return std::nullopt;
    }
    sb.uuid = UuidAt(bytes, 0x20);
    // Stays the superblock's own UUID unless the flag tested below says that the metadata carries
    // another. The other parsers compare with metaUuid, never with uuid.
    sb.metaUuid = sb.uuid;
    sb.rootInode = Be64(bytes, 0x38);
    sb.features2 = Be32(bytes, 0xC8);
    // Version 4 leaves the feature words at zero, so FreeInodeBtree and SparseInodes are false
    // there.
    if (sb.V5()) {
        sb.roCompat = Be32(bytes, 0xD4);
        sb.incompat = Be32(bytes, 0xD8);
        if ((sb.incompat & 0x4u) != 0) {
            sb.metaUuid = UuidAt(bytes, 0xF8);
        }
        // The CRC covers a whole sector, so a buffer shorter than sectorSize is refused here even
        // when it holds the 512 bytes asked for at the start.
        if (!XfsChecksumHolds(bytes, sb.sectorSize, 0xE0)) {
            return std::nullopt;
        }
        sb.checksummed = true;
    }
    // A copy may have been written before the root directory was made: its root is none.
    if (sb.rootInode != kNoInode && !sb.InodeOffset(sb.rootInode)) {
        return std::nullopt;
    }
    return sb;
}

std::optional<XfsAgHeader> ParseXfsAgHeader(ByteSpan bytes, const XfsSuperblock& sb) {
    if (bytes.size() < sb.sectorSize) {
        return std::nullopt;
    }
    const std::uint32_t magic = Be32(bytes, 0);
    XfsAgHeader header;
    if (magic == kAgflMagic) {
        header.kind = XfsAgHeader::Kind::Agfl;
        header.ag = Be32(bytes, 0x04);
        // The free list sector has this header only on version 5; on version 4 there is nothing to
        // recognise it by. It stores no AG length, so `length` stays 0 in the result.
        if (!sb.V5() || header.ag >= sb.agCount || !UuidIs(bytes, 0x08, sb.metaUuid) ||
            !XfsChecksumHolds(bytes, sb.sectorSize, 0x20)) {
            return std::nullopt;
        }
        return header;
    }
    if (magic != kAgfMagic && magic != kAgiMagic) {
        return std::nullopt;
    }
    header.ag = Be32(bytes, 0x08);
    header.length = Be32(bytes, 0x0C);
    // The AG number is tested before AgLength is asked, which would answer for a number past the
    // end with the last AG's length.
    if (Be32(bytes, 0x04) != 1 || header.ag >= sb.agCount ||
        header.length != sb.AgLength(header.ag)) {
        return std::nullopt;
    }
    std::size_t uuidAt = 0;
    std::size_t crcAt = 0;
    if (magic == kAgfMagic) {
        header.kind = XfsAgHeader::Kind::Agf;
        header.roots = {Be32(bytes, 0x10), Be32(bytes, 0x14)};
        header.levels = {Be32(bytes, 0x1C), Be32(bytes, 0x20)};
        uuidAt = 0x40;
        crcAt = 0xD8;
    } else {
        header.kind = XfsAgHeader::Kind::Agi;
        header.roots = {Be32(bytes, 0x14), 0};
        header.levels = {Be32(bytes, 0x18), 0};
        header.rootDirectory = Be32(bytes, 0x24);
        // Without the free inode btree these fields are not read, and the second root and level
        // stay 0.
        if (sb.FreeInodeBtree()) {
            header.roots[1] = Be32(bytes, 0x148);
            header.levels[1] = Be32(bytes, 0x14C);
        }
        if (header.rootDirectory != kNoAgInode) {
            return std::nullopt;
        }
        uuidAt = 0x128;
        crcAt = 0x138;
    }
    // An AGI without the free inode btree has one tree to check; its second root is 0 and would
    // fail the test below.
    const std::size_t trees = header.kind == XfsAgHeader::Kind::Agi && !sb.FreeInodeBtree() ? 1 : 2;
    for (std::size_t t = 0; t < trees; ++t) {
        // A root is a block number within the AG. Block 0 holds the AG's headers, so it can never
        // be a root, and a tree that is just a leaf already counts as one level.
        if (header.roots[t] == 0 || header.roots[t] >= header.length || header.levels[t] == 0 ||
            header.levels[t] > kMostLevels) {
            return std::nullopt;
        }
    }
    if (sb.V5() &&
        (!UuidIs(bytes, uuidAt, sb.metaUuid) || !XfsChecksumHolds(bytes, sb.sectorSize, crcAt))) {
        return std::nullopt;
    }
    return header;
}

bool IsXfsBtreeMagic(std::uint32_t magic) {
    switch (magic) {
    case 0x41425442: // ABTB
    case 0x41425443: // ABTC
    case 0x49414254: // IABT
    case 0x46494254: // FIBT
    case 0x424D4150: // BMAP
    case 0x41423342: // AB3B
    case 0x41423343: // AB3C
    case 0x49414233: // IAB3
    case 0x46494233: // FIB3
    case 0x424D4133: // BMA3
    case 0x524D4233: // RMB3
    case 0x52334643: // R3FC
        return true;
    default:
        return false;
    }
}

std::optional<XfsBtreeBlock> ParseXfsBtreeBlock(ByteSpan bytes, const XfsSuperblock& sb) {
    if (bytes.size() < sb.blockSize) {
        return std::nullopt;
    }
    XfsBtreeBlock block;
    block.magic = Be32(bytes, 0);
    if (!IsXfsBtreeMagic(block.magic)) {
        return std::nullopt;
    }
    // Version 5's magics have a '3' in them ("AB3B", "BMA3", "R3FC", ...).
    const bool v5Magic =
        std::any_of(bytes.begin(), bytes.begin() + 4, [](std::uint8_t b) { return b == '3'; });
    // BMAP and BMA3, the blocks of an inode's extent map, have 8-byte sibling pointers; the others
    // have 4-byte ones. This moves all the later fields.
    const bool isLong = block.magic == 0x424D4150 || block.magic == 0x424D4133;
    if (v5Magic != sb.V5()) {
        return std::nullopt;
    }
    block.level = Be16(bytes, 4);
    block.records = Be16(bytes, 6);
    // Levels count from 0 at the leaves; 0 to 9 pass.
    if (block.level >= kMostLevels + 1) {
        return std::nullopt;
    }
    // Version 4 blocks carry no address, owner, UUID or CRC: diskAddress and owner stay 0, and the
    // magic and level are all that was checked.
    if (!sb.V5()) {
        block.headerSize = isLong ? 24 : 16;
        return block;
    }
    const std::size_t uuidAt = isLong ? 0x28 : 0x20;
    const std::size_t crcAt = isLong ? 0x40 : 0x34;
    block.headerSize = isLong ? 72 : 56;
    block.diskAddress = Be64(bytes, isLong ? 0x18 : 0x10);
    block.owner = isLong ? Be64(bytes, 0x38) : Be32(bytes, 0x30);
    if (!UuidIs(bytes, uuidAt, sb.metaUuid) || !XfsChecksumHolds(bytes, sb.blockSize, crcAt)) {
        return std::nullopt;
    }
    return block;
}

std::optional<XfsDirectoryBlock> ParseXfsDirectoryBlock(ByteSpan bytes, const XfsSuperblock& sb) {
    // The CRC covers the whole directory block, which may span several filesystem blocks:
    // 4096-byte blocks with dirBlockLog 2 make 16,384 bytes.
    const std::size_t size = sb.DirBlockSize();
    if (!sb.V5() || bytes.size() < size) {
        return std::nullopt;
    }
    XfsDirectoryBlock block;
    block.magic = Be32(bytes, 0);
    std::size_t header = 0; // where the fields after the magic and CRC begin
    std::size_t crcAt = 0;
    if (block.magic == 0x58444233 || block.magic == 0x58444433 || block.magic == 0x58444633) {
        crcAt = 0x04; // XDB3, XDD3, XDF3
        header = 0x08;
    } else {
        // Leaf and node blocks begin with sibling pointers, so their 16-bit magic comes at byte 8
        // and the CRC after it. From `header` on, both layouts run alike: address, then UUID at
        // +0x10 and owner at +0x20.
        const std::uint16_t magic = Be16(bytes, 0x08);
        // Leaf of a one-leaf directory, leaf of a node directory, node.
        if (magic != 0x3DF1 && magic != 0x3DFF && magic != 0x3EBE) {
            return std::nullopt;
        }
        block.magic = magic;
        crcAt = 0x0C;
        header = 0x10;
    }
    block.diskAddress = Be64(bytes, header);
    block.owner = Be64(bytes, header + 0x20);
    if (!UuidIs(bytes, header + 0x10, sb.metaUuid) || !XfsChecksumHolds(bytes, size, crcAt)) {
        return std::nullopt;
    }
    return block;
}

std::size_t XfsInode::DataForkSize(std::size_t inodeSize) const {
    if (inodeSize <= coreSize) {
        return 0;
    }
    const std::size_t literal = inodeSize - coreSize;
    // The attribute fork, if there is one, begins forkOffset * 8 bytes after the core and ends the
    // data fork. A 512-byte inode with a 176-byte core has 336 bytes; a forkOffset of 24 leaves
    // 192 of them to the data.
    return forkOffset != 0 ? std::min<std::size_t>(literal, std::size_t{forkOffset} * 8) : literal;
}

std::optional<XfsInode> ParseXfsInode(ByteSpan bytes, const XfsSuperblock& sb) {
    if (bytes.size() < sb.inodeSize || Be16(bytes, 0) != kInodeMagic) {
        return std::nullopt;
    }
    XfsInode inode;
    inode.version = bytes[4];
    if (sb.V5() ? inode.version != 3 : (inode.version != 1 && inode.version != 2)) {
        return std::nullopt;
    }
    inode.mode = Be16(bytes, 0x02);
    inode.format = bytes[5];
    inode.size = Be64(bytes, 0x38);
    inode.extents = Be32(bytes, 0x4C);
    inode.forkOffset = bytes[0x52];
    inode.coreSize = sb.V5() ? 176 : 100;
    // An attribute fork must begin inside the inode: with 336 bytes after the core, 41 (328 bytes)
    // passes and 42 (336) does not. The subtraction cannot wrap, as the geometry asks for inodes
    // of at least 512 bytes on version 5 and 256 on version 4.
    if (std::size_t{inode.forkOffset} * 8 >= sb.inodeSize - inode.coreSize) {
        return std::nullopt;
    }
    if (sb.V5()) {
        // The number is handed on as the inode states it, without a comparison to where it was
        // found. Version 4 inodes store none, so there it stays 0.
        inode.number = Be64(bytes, 0x98);
        if (!UuidIs(bytes, 0xA0, sb.metaUuid) || !XfsChecksumHolds(bytes, sb.inodeSize, 0x64)) {
            return std::nullopt;
        }
    }
    return inode;
}

std::vector<XfsExtent> ReadXfsExtents(ByteSpan fork, std::uint32_t count) {
    std::vector<XfsExtent> extents;
    // `count` comes from the inode and may be anything; capping it by the fork's size bounds both
    // the reservation and the reads.
    const std::size_t fit = std::min<std::size_t>(count, fork.size() / 16);
    extents.reserve(fit);
    for (std::size_t i = 0; i < fit; ++i) {
        const std::uint64_t high = Be64(fork, i * 16);
        const std::uint64_t low = Be64(fork, i * 16 + 8);
        XfsExtent extent;
        // An extent is 128 packed bits: 1 for the unwritten flag, 54 for the file block, 52 for
        // the start block and 21 for the count. The start block straddles the words, 9 bits in the
        // high one and 43 in the low. High 0x200 with low 0xA00003 is file block 1, start block 5,
        // count 3.
        extent.unwritten = (high >> 63) != 0;
        extent.fileBlock = (high >> 9) & ((std::uint64_t{1} << 54) - 1);
        extent.block = (high & 0x1FF) << 43 | low >> 21;
        extent.count = static_cast<std::uint32_t>(low & 0x1FFFFF);
        extents.push_back(extent);
    }
    return extents;
}

std::optional<XfsShortDirectory> ReadXfsShortDirectory(ByteSpan fork, bool fileTypes) {
    if (fork.size() < 6) {
        return std::nullopt;
    }
    const std::size_t count = fork[0];
    const std::size_t wide = fork[1];
    // One width serves the parent and every entry alike: a single inode number that needs 8 bytes
    // widens them all.
    const std::size_t width = wide != 0 ? 8 : 4;
    if (wide > count) {
        return std::nullopt;
    }
    XfsShortDirectory directory;
    directory.parent = ReadBe(fork, 2, width);
    std::size_t at = 2 + width;
    std::uint32_t lastOffset = 0;
    for (std::size_t e = 0; e < count; ++e) {
        if (at + 3 > fork.size()) {
            return std::nullopt;
        }
        const std::size_t nameLength = fork[at];
        const std::uint16_t offset = Be16(fork, at + 1);
        // An entry is the name's length (1 byte), its offset (2), the name, a type byte if the
        // filesystem keeps them, and the inode number. A 3-byte name with a type and 4-byte
        // numbers takes 3 + 3 + 1 + 4 = 11 bytes. The number is last, so it is read back from
        // `end`.
        const std::size_t end = at + 3 + nameLength + (fileTypes ? 1 : 0) + width;
        if (nameLength == 0 || end > fork.size() || (e > 0 && offset <= lastOffset)) {
            return std::nullopt;
        }
        lastOffset = offset;
        directory.inodes.push_back(ReadBe(fork, end - width, width));
        at = end;
    }
    return directory;
}

std::vector<XfsInodeRecord> ReadXfsInodeRecords(ByteSpan block, const XfsBtreeBlock& header,
                                                const XfsSuperblock& sb) {
    std::vector<XfsInodeRecord> records;
    // Above level 0 a block holds keys and pointers instead of records, so it yields an empty
    // list. The magic is not looked at; the caller must pass an inode btree's block.
    if (header.level != 0 || block.size() < sb.blockSize || header.headerSize >= sb.blockSize) {
        return records;
    }
    const std::size_t fit =
        std::min<std::size_t>(header.records, (sb.blockSize - header.headerSize) / 16);
    for (std::size_t r = 0; r < fit; ++r) {
        const std::size_t at = header.headerSize + r * 16;
        XfsInodeRecord record;
        record.firstInode = Be32(block, at);
        // Only with sparse inodes are these two bytes a hole mask; otherwise they are part of a
        // 32-bit free count, which would mark inodes as missing if read as a mask.
        record.holes = sb.SparseInodes() ? Be16(block, at + 4) : 0;
        record.free = Be64(block, at + 8);
        records.push_back(record);
    }
    return records;
}
