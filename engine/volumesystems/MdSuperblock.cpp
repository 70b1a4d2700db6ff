#include "engine/volumesystems/MdSuperblock.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kMagic = 0xA92B4EFC;

// md's checksum: the 32-bit little-endian words (and a last 16-bit one) summed in 64 bits with
// the checksum's own word as zero, then the carry folded back once.
std::uint32_t MdChecksum(ByteSpan bytes, std::size_t checksumAt) {
    std::uint64_t sum = 0;
    std::size_t at = 0;
    for (; at + 4 <= bytes.size(); at += 4) {
        if (at != checksumAt) {
            sum += Le32(bytes, at);
        }
    }
    if (at + 2 <= bytes.size()) {
        sum += Le16(bytes, at);
    }
    return static_cast<std::uint32_t>((sum & 0xFFFFFFFFu) + (sum >> 32));
}

std::optional<MdSuperblock> ParseVersion090(ByteSpan bytes) {
    constexpr std::size_t kChecksumAt = 38 * 4;
    constexpr std::size_t kThisDisk = 992 * 4;
    if (bytes.size() < kMd090Size || Le32(bytes, 8) != 90) {
        return std::nullopt;
    }
    const ByteSpan sb = bytes.first(kMd090Size);
    if (MdChecksum(sb, kChecksumAt) != Le32(sb, kChecksumAt)) {
        return std::nullopt;
    }
    MdSuperblock md;
    md.major = 0;
    md.minor = 90;
    md.level = static_cast<std::int32_t>(Le32(sb, 7 * 4));
    md.dataSize = std::uint64_t{Le32(sb, 8 * 4)} * 1024;
    md.raidDisks = Le32(sb, 10 * 4);
    md.layout = Le32(sb, 64 * 4);
    md.chunkBytes = Le32(sb, 65 * 4);
    std::copy_n(sb.begin() + 5 * 4, 4, md.arrayId.begin());
    std::copy_n(sb.begin() + 13 * 4, 12, md.arrayId.begin() + 4);
    md.events = std::uint64_t{Le32(sb, 40 * 4)} << 32 | Le32(sb, 39 * 4);
    // The descriptor of this member: number, major, minor, raid_disk, state. A member in
    // sync that has not failed holds its slot.
    const std::uint32_t slot = Le32(sb, kThisDisk + 3 * 4);
    const std::uint32_t state = Le32(sb, kThisDisk + 4 * 4);
    constexpr std::uint32_t kFaulty = 1u << 0;
    constexpr std::uint32_t kInSync = 1u << 2;
    if ((state & kFaulty) == 0 && (state & kInSync) != 0 && slot < md.raidDisks) {
        md.role = slot;
    }
    return md;
}

std::optional<MdSuperblock> ParseVersion1(ByteSpan bytes) {
    constexpr std::size_t kChecksumAt = 216;
    constexpr std::size_t kRolesAt = 256;
    if (bytes.size() < kRolesAt) {
        return std::nullopt;
    }
    const std::uint32_t maxDevices = Le32(bytes, 220);
    const std::size_t size = kRolesAt + 2 * std::size_t{maxDevices};
    if (maxDevices > 1920 || bytes.size() < size) {
        return std::nullopt;
    }
    const ByteSpan sb = bytes.first(size);
    if (MdChecksum(sb, kChecksumAt) != Le32(sb, kChecksumAt)) {
        return std::nullopt;
    }
    MdSuperblock md;
    md.major = 1;
    std::copy_n(sb.begin() + 16, 16, md.arrayId.begin());
    const auto nameBytes = sb.subspan(32, 32);
    md.name.assign(nameBytes.begin(), std::find(nameBytes.begin(), nameBytes.end(), 0));
    md.level = static_cast<std::int32_t>(Le32(sb, 72));
    md.layout = Le32(sb, 76);
    md.chunkBytes = std::uint64_t{Le32(sb, 88)} * 512;
    md.raidDisks = Le32(sb, 92);
    // Sector counts of at most 2^54 keep every offset in bytes inside 63 bits.
    constexpr std::uint64_t kLargest = std::uint64_t{1} << 54;
    const std::uint64_t dataOffset = Le64(sb, 128);
    // The size every member gives the array, not data_size at 136: that is the room this
    // member has, larger than what the array uses where the member is larger than the rest.
    const std::uint64_t dataSize = Le64(sb, 80);
    const std::uint64_t superOffset = Le64(sb, 144);
    if (dataOffset >= kLargest || dataSize >= kLargest || superOffset >= kLargest) {
        return std::nullopt;
    }
    md.dataOffset = dataOffset * 512;
    md.dataSize = dataSize * 512;
    md.superblockOffset = superOffset * 512;
    md.minor = superOffset == 0 ? 1 : superOffset == 8 ? 2 : 0;
    md.events = Le64(sb, 200);
    const std::uint32_t device = Le32(sb, 160);
    if (device < maxDevices) {
        const std::uint16_t role = Le16(sb, kRolesAt + 2 * std::size_t{device});
        // 0xFFFF spare, 0xFFFE faulty, 0xFFFD journal.
        if (role < 0xFFFD && role < md.raidDisks) {
            md.role = role;
        }
    }
    return md;
}

} // namespace

std::optional<MdSuperblock> ParseMdSuperblock(ByteSpan bytes) {
    if (Le32(bytes, 0) != kMagic) {
        return std::nullopt;
    }
    switch (Le32(bytes, 4)) {
    case 0:
        return ParseVersion090(bytes);
    case 1:
        return ParseVersion1(bytes);
    default:
        return std::nullopt;
    }
}
