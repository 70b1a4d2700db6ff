/*
 * Decodes ext4 superblocks, group descriptors and inodes from raw bytes, and works out an inode's
 * number from its checksum. Parsing the superblock comes first: it refuses values out of range,
 * and the geometry methods, the descriptor functions and the inode solver rely on the fields it
 * filled in, such as a block count above the first data block and a group size that is not zero.
 * The checksum seed it sets feeds both the descriptor check and the inode numbers. Failure is an
 * empty optional or false.
 */
#include "engine/formats/ext4/Ext4.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "engine/bytes/Checksums.h"

namespace {

constexpr std::size_t kSuperblockSize = 1024;
constexpr std::size_t kChecksumAt = 0x3FC;
constexpr std::uint16_t kMagic = 0xEF53;

// Divides `base` out until it no longer goes: 49 by 7 gives 7, then 1, a power; 45 by 3 gives 15,
// then 5, not one. 1 counts as a power of every base, and 0 of none.
bool IsPowerOf(std::uint64_t value, std::uint64_t base) {
    while (value > 1 && value % base == 0) {
        value /= base;
    }
    return value == 1;
}

} // namespace

// Rounds up, since the last group may be short: 20000 blocks from block 1 at 8192 a group are
// 19999 blocks, two full groups and a third of 3615. Needs blocksPerGroup above zero and
// blocksCount above firstDataBlock, or it divides by zero or wraps.
std::uint64_t Ext4Superblock::GroupCount() const {
    const std::uint64_t blocks = blocksCount - firstDataBlock;
    return blocks / blocksPerGroup + (blocks % blocksPerGroup != 0 ? 1 : 0);
}

bool Ext4Superblock::HasSuperblock(std::uint64_t group) const {
    if (group == 0) {
        return true;
    }
    if (group >= GroupCount()) {
        return false;
    }
    if (SparseSuper2()) {
        // Group 0 was answered above, so a zero in backupGroups, an unused place, adds nothing
        // here.
        return group == backupGroups[0] || group == backupGroups[1];
    }
    if (!SparseSuper()) {
        return true;
    }
    return group == 1 || IsPowerOf(group, 3) || IsPowerOf(group, 5) || IsPowerOf(group, 7);
}

// Lists in rising order, each once, the groups for which HasSuperblock is true; a change to the
// rule in one must be made in the other.
std::vector<std::uint64_t> Ext4Superblock::SuperblockGroups() const {
    std::vector<std::uint64_t> groups{0};
    const std::uint64_t count = GroupCount();
    if (SparseSuper2()) {
        for (const std::uint64_t group : {backupGroups[0], backupGroups[1]}) {
            if (group != 0 && group < count) {
                groups.push_back(group);
            }
        }
        // The two fields may come in either order or name the same group; unique() drops only
        // neighbours, so the sort must come first.
        std::sort(groups.begin(), groups.end());
        groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
        return groups;
    }
    if (!SparseSuper()) {
        for (std::uint64_t group = 1; group < count; ++group) {
            groups.push_back(group);
        }
        return groups;
    }
    // The powers of 3, 5 and 7 in rising order, without walking every group.
    std::vector<std::uint64_t> powers;
    for (const std::uint64_t base : {3u, 5u, 7u}) {
        for (std::uint64_t power = base; power < count; power *= base) {
            powers.push_back(power);
            // Stops before the product could pass `count` and, for a huge count, overflow. With
            // count 100 and base 3 it keeps 3, 9, 27 and 81, then ends as 81 > 33.
            if (power > count / base) {
                break;
            }
        }
    }
    // 1 is the zeroth power of all three bases, so it is added once here and the loops start at
    // the base itself.
    if (count > 1) {
        powers.push_back(1);
    }
    std::sort(powers.begin(), powers.end());
    groups.insert(groups.end(), powers.begin(), powers.end());
    return groups;
}

std::uint64_t Ext4Superblock::SuperblockOffset(std::uint64_t group) const {
    // The primary copy is at byte 1024 whatever the block size; with blocks above 1024 bytes the
    // formula below would give 0.
    if (group == 0) {
        return 1024;
    }
    return (firstDataBlock + group * blocksPerGroup) * std::uint64_t{blockSize};
}

// The table starts in the block after the superblock's: byte 2048 for group 0 with 1024-byte
// blocks, 4096 with 4096-byte ones. With meta groups the descriptors are spread out, so there is
// no such table to point to. Whether the group holds a copy at all is not tested here.
std::optional<std::uint64_t> Ext4Superblock::DescriptorTableOffset(std::uint64_t group) const {
    if (MetaGroups()) {
        return std::nullopt;
    }
    return (firstDataBlock + group * blocksPerGroup + 1) * std::uint64_t{blockSize};
}

std::optional<Ext4Superblock> ParseExt4Superblock(ByteSpan bytes) {
    if (bytes.size() < kSuperblockSize || Le16(bytes, 0x38) != kMagic) {
        return std::nullopt;
    }
    Ext4Superblock sb;
    const std::uint32_t logBlockSize = Le32(bytes, 0x18);
    if (logBlockSize > 6) {
        return std::nullopt;
    }
    sb.blockSize = 1024u << logBlockSize;
    sb.firstDataBlock = Le32(bytes, 0x14);
    // Byte 1024, where the superblock lies, is in block 1 when blocks are 1024 bytes and in block
    // 0 when they are larger.
    if (sb.firstDataBlock != (sb.blockSize == 1024 ? 1u : 0u)) {
        return std::nullopt;
    }
    sb.blocksPerGroup = Le32(bytes, 0x20);
    // A group's block bitmap is one block, so it can map 8 * blockSize blocks at most: 32768 for
    // 4096-byte blocks.
    if (sb.blocksPerGroup == 0 || sb.blocksPerGroup % 8 != 0 ||
        sb.blocksPerGroup > 8 * sb.blockSize) {
        return std::nullopt;
    }
    sb.featureCompat = Le32(bytes, 0x5C);
    sb.featureIncompat = Le32(bytes, 0x60);
    sb.featureRoCompat = Le32(bytes, 0x64);
    sb.blocksCount = Le32(bytes, 0x04);
    // The upper half counts only under the 64-bit feature, so the feature words must be read
    // before this.
    if (sb.SixtyFourBit()) {
        sb.blocksCount |= std::uint64_t{Le32(bytes, 0x150)} << 32;
    }
    // Every byte offset of the filesystem must fit in 63 bits.
    if (sb.blocksCount <= sb.firstDataBlock || sb.blocksCount > (std::uint64_t{1} << 47)) {
        // With the largest blocks, 2^16 bytes, 2^47 of them end at byte 2^63.
        return std::nullopt;
    }
    sb.inodesPerGroup = Le32(bytes, 0x28);
    if (sb.inodesPerGroup == 0 || sb.inodesPerGroup > 8 * sb.blockSize) {
        return std::nullopt;
    }
    const std::uint64_t inodes = Le32(bytes, 0x00);
    // Even a short last group has its full share of inodes, so the total must match exactly.
    // GroupCount may be called from here on, as the fields it uses have passed their checks.
    if (inodes == 0 || inodes != std::uint64_t{sb.inodesPerGroup} * sb.GroupCount()) {
        return std::nullopt;
    }
    sb.inodesCount = static_cast<std::uint32_t>(inodes);
    // Revision 0 has 128-byte inodes; later ones say, from 128 bytes to a block.
    if (Le32(bytes, 0x4C) >= 1) {
        sb.inodeSize = Le16(bytes, 0x58);
        if (sb.inodeSize < 128 || sb.inodeSize > sb.blockSize || !IsPowerOfTwo(sb.inodeSize)) {
            return std::nullopt;
        }
    }
    sb.namedGroup = Le16(bytes, 0x5A);
    if (sb.namedGroup >= sb.GroupCount()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < sb.uuid.size(); ++i) {
        sb.uuid[i] = bytes[0x68 + i];
    }
    if (sb.SixtyFourBit()) {
        sb.descriptorSize = Le16(bytes, 0xFE);
        if (sb.descriptorSize < 32 || sb.descriptorSize > 1024 ||
            !IsPowerOfTwo(sb.descriptorSize)) {
            return std::nullopt;
        }
    }
    sb.logGroupsPerFlex = Le8(bytes, 0x174);
    if (sb.FlexGroups() && sb.logGroupsPerFlex > 31) {
        return std::nullopt;
    }
    sb.backupGroups = {Le32(bytes, 0x24C), Le32(bytes, 0x250)};
    sb.raidStride = Le16(bytes, 0x164);
    sb.raidStripeWidth = Le32(bytes, 0x170);
    // The sum covers the 1020 bytes before its own field. Without this feature the superblock is
    // accepted on its field checks alone.
    if (sb.MetadataChecksums()) {
        // Checksum type 1 is CRC-32C, the only one there is.
        if (Le8(bytes, 0x175) != 1 ||
            Crc32cUpdate(~0u, bytes.first(kChecksumAt)) != Le32(bytes, kChecksumAt)) {
            return std::nullopt;
        }
        sb.checksummed = true;
        // A stored seed lets the UUID change without every metadata checksum being rewritten;
        // otherwise the seed comes from the UUID.
        sb.checksumSeed =
            (sb.featureIncompat & 0x2000u) != 0 ? Le32(bytes, 0x270) : Crc32cUpdate(~0u, sb.uuid);
    }
    return sb;
}

Ext4GroupDescriptor ReadExt4GroupDescriptor(const Ext4Superblock& sb, ByteSpan d) {
    // The upper halves lie past byte 32, so a 32-byte descriptor has none even with the 64-bit
    // feature on.
    const bool wide = sb.SixtyFourBit() && sb.descriptorSize >= 64;
    const auto field = [&](std::size_t lo, std::size_t hi) {
        return std::uint64_t{Le32(d, lo)} | (wide ? std::uint64_t{Le32(d, hi)} << 32 : 0);
    };
    // Low 0x1234 and high 0xABCD join to 0xABCD1234. A narrow descriptor yields 0x1234, so a
    // bitmap checksum from it can be compared in its low 16 bits only.
    const auto half = [&](std::size_t lo, std::size_t hi) {
        return std::uint32_t{Le16(d, lo)} | (wide ? std::uint32_t{Le16(d, hi)} << 16 : 0);
    };
    Ext4GroupDescriptor desc;
    desc.blockBitmap = field(0x00, 0x20);
    desc.inodeBitmap = field(0x04, 0x24);
    desc.inodeTable = field(0x08, 0x28);
    desc.flags = Le16(d, 0x12);
    desc.itableUnused = half(0x1C, 0x32);
    desc.blockBitmapChecksum = half(0x18, 0x38);
    desc.inodeBitmapChecksum = half(0x1A, 0x3A);
    return desc;
}

// The group's number is part of the sum, so an intact descriptor fails when tried for the wrong
// group. False also comes back when the filesystem has neither checksum feature, so it does not
// prove damage.
bool Ext4DescriptorMatches(const Ext4Superblock& sb, ByteSpan descriptor, std::uint64_t group) {
    constexpr std::size_t kChecksumOffset = 0x1E;
    if (descriptor.size() < sb.descriptorSize || sb.descriptorSize < 32) {
        return false;
    }
    // Cuts off whatever follows in the table, which would otherwise be summed as part of `after`.
    descriptor = descriptor.first(sb.descriptorSize);
    const std::uint32_t group32 = static_cast<std::uint32_t>(group);
    const std::array<std::uint8_t, 4> groupBytes{
        static_cast<std::uint8_t>(group32), static_cast<std::uint8_t>(group32 >> 8),
        static_cast<std::uint8_t>(group32 >> 16), static_cast<std::uint8_t>(group32 >> 24)};
    const std::array<std::uint8_t, 2> zero{};
    const ByteSpan before = descriptor.first(kChecksumOffset);
    const ByteSpan after = descriptor.subspan(kChecksumOffset + 2);
    const std::uint16_t stored = Le16(descriptor, kChecksumOffset);
    // This feature wins when both are set. The checksum field is summed as two zero bytes, and
    // just the low half of the CRC-32C is stored.
    if (sb.MetadataChecksums()) {
        std::uint32_t crc = Crc32cUpdate(sb.checksumSeed, groupBytes);
        crc = Crc32cUpdate(crc, before);
        crc = Crc32cUpdate(crc, zero);
        crc = Crc32cUpdate(crc, after);
        return static_cast<std::uint16_t>(crc & 0xFFFFu) == stored;
    }
    if (sb.GroupDescriptorChecksums()) {
        // The older CRC-16 skips the checksum field instead of summing zeros for it.
        std::uint16_t crc = Crc16Update(0xFFFF, sb.uuid);
        crc = Crc16Update(crc, groupBytes);
        crc = Crc16Update(crc, before);
        if (sb.SixtyFourBit()) {
            crc = Crc16Update(crc, after);
        }
        return crc == stored;
    }
    return false;
}

namespace {

constexpr std::size_t kOldInodeSize = 128;
constexpr std::size_t kChecksumLo = 0x7C;
constexpr std::size_t kExtraSize = 0x80;
constexpr std::size_t kChecksumHi = 0x82;

// The inode's CRC-32C as ext4 computes it for inode `number`, its two checksum fields as zero.
std::uint32_t InodeChecksum(std::uint32_t seed, std::uint32_t number, ByteSpan inode) {
    const auto le32 = [](std::uint32_t v) {
        return std::array<std::uint8_t, 4>{
            static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    };
    const std::array<std::uint8_t, 2> zero{};
    std::uint32_t crc = Crc32cUpdate(seed, le32(number));
    crc = Crc32cUpdate(crc, le32(Le32(inode, 0x64))); // the generation
    crc = Crc32cUpdate(crc, inode.first(kChecksumLo));
    crc = Crc32cUpdate(crc, zero);
    // The four bytes between the two checksum halves, 0x7E to 0x81. The inode must reach past
    // 0x84, which holds for the sizes above 128 that the callers let through.
    crc = Crc32cUpdate(crc, inode.subspan(kChecksumLo + 2, kChecksumHi - kChecksumLo - 2));
    crc = Crc32cUpdate(crc, zero);
    return Crc32cUpdate(crc, inode.subspan(kChecksumHi + 2));
}

bool LooksLikeInode(ByteSpan inode, std::size_t size) {
    const std::uint16_t type = Le16(inode, 0x00) & 0xF000;
    const std::uint16_t extra = Le16(inode, kExtraSize);
    const bool knownType = type == 0x1000 || type == 0x2000 || type == 0x4000 || type == 0x6000 ||
                           type == 0x8000 || type == 0xA000 || type == 0xC000;
    // The extra area must be at least 4 bytes long to hold the checksum's upper half, and must end
    // inside the inode: for 256-byte inodes, 4 to 128.
    return knownType && extra >= 4 && extra % 4 == 0 && kOldInodeSize + extra <= size;
}

} // namespace

// A CRC is linear over XOR, so each bit of the number flips the same checksum bits whatever the
// inode holds. That makes a 32 by 32 bit matrix, inverted once here for NumberOf. An early return
// leaves usable_ unset.
Ext4InodeNumbers::Ext4InodeNumbers(const Ext4Superblock& superblock) : superblock_(superblock) {
    if (!superblock.MetadataChecksums() || superblock.inodeSize <= kOldInodeSize) {
        return;
    }
    // Column i: how bit i of the number changes the checksum (the rest taken as zero).
    const std::vector<std::uint8_t> zeros(superblock.inodeSize);
    const std::uint32_t base = InodeChecksum(0, 0, zeros);
    std::array<std::uint32_t, 32> rows{};
    for (std::uint32_t i = 0; i < 32; ++i) {
        const std::uint32_t column = InodeChecksum(0, 1u << i, zeros) ^ base;
        for (std::uint32_t r = 0; r < 32; ++r) {
            // Stores the matrix by rows: if bit 5 of the number flips checksum bits 0 and 3, bit 5
            // is set in rows[0] and rows[3].
            rows[r] |= ((column >> r) & 1u) << i;
        }
    }
    // Gauss-Jordan elimination over GF(2), the identity beside it.
    std::array<std::uint32_t, 32> inverse{};
    for (std::uint32_t r = 0; r < 32; ++r) {
        inverse[r] = 1u << r;
    }
    // After step i, column i is set in row i alone. Each swap and XOR is done to both matrices, so
    // once `rows` is the identity, `inverse` holds the inverse.
    for (std::uint32_t i = 0; i < 32; ++i) {
        std::uint32_t pivot = i;
        while (pivot < 32 && ((rows[pivot] >> i) & 1u) == 0) {
            ++pivot;
        }
        if (pivot == 32) {
            return;
        }
        std::swap(rows[i], rows[pivot]);
        std::swap(inverse[i], inverse[pivot]);
        for (std::uint32_t r = 0; r < 32; ++r) {
            if (r != i && ((rows[r] >> i) & 1u) != 0) {
                rows[r] ^= rows[i];
                inverse[r] ^= inverse[i];
            }
        }
    }
    inverseRows_ = inverse;
    usable_ = true;
}

std::optional<std::uint32_t> Ext4InodeNumbers::NumberOf(ByteSpan inode) const {
    const std::size_t size = superblock_.inodeSize;
    if (!usable_ || inode.size() < size || !LooksLikeInode(inode, size)) {
        return std::nullopt;
    }
    inode = inode.first(size);
    const std::uint32_t stored =
        std::uint32_t{Le16(inode, kChecksumLo)} | std::uint32_t{Le16(inode, kChecksumHi)} << 16;
    // Summed as inode 0, the result differs from the stored value by just what the real number's
    // bits contribute.
    const std::uint32_t difference = stored ^ InodeChecksum(superblock_.checksumSeed, 0, inode);
    std::uint32_t number = 0;
    for (std::uint32_t r = 0; r < 32; ++r) {
        // The parity of the AND is a row times the difference over GF(2): three common bits give
        // 1, two give 0.
        number |= static_cast<std::uint32_t>(std::popcount(inverseRows_[r] & difference) & 1) << r;
    }
    // Every difference solves to some number, even for damaged bytes, so this range is the filter:
    // with 2^20 inodes, about one random value in 4096 passes.
    if (number == 0 || number > superblock_.inodesCount) {
        return std::nullopt;
    }
    return number;
}
