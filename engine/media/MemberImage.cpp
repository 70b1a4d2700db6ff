/*
 * Chooses how a member is read and supplies the reads that work on any source. OpenMember opens
 * the path raw, compares its first bytes with the two EWF signatures, and either keeps that image
 * or opens the path again as EWF. ReadOrZeros lets a caller read across a member's end, which
 * ReadAt does not allow.
 */
#include "engine/media/MemberImage.h"

#include <algorithm>
#include <array>
#include <cstring>

void MemberImage::WillRead(std::uint64_t /*offset*/, std::uint64_t /*size*/) const {}

void MemberImage::ReadScattered(std::uint64_t offset, const std::vector<ByteRange>& parts) const {
    for (const ByteRange& part : parts) {
        ReadAt(offset, part.data, part.size);
        offset += part.size;
    }
}

namespace {

// The first bytes of an EWF segment file: version 1 (.E01) and version 2 (.Ex01).
constexpr std::array<unsigned char, 8> kEwf1 = {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00};
constexpr std::array<unsigned char, 8> kEwf2 = {'E', 'V', 'F', '2', 0x0D, 0x0A, 0x81, 0x00};

} // namespace

std::unique_ptr<MemberImage> OpenMember(const std::string& path) {
    std::unique_ptr<MemberImage> raw = OpenRawImage(path);
    // Fewer than 8 bytes cannot hold a signature, and ReadAt must stay within Size().
    if (raw->Size() < kEwf1.size()) {
        return raw;
    }
    std::array<std::byte, 8> head{};
    raw->ReadAt(0, head.data(), head.size());
    const bool ewf = std::memcmp(head.data(), kEwf1.data(), head.size()) == 0 ||
                     std::memcmp(head.data(), kEwf2.data(), head.size()) == 0;
    if (!ewf) {
        return raw;
    }
    raw.reset();
    return OpenEwfImage(path);
}

void ReadOrZeros(const MemberImage& member, std::uint64_t offset, std::byte* buffer,
                 std::size_t size) {
    const std::uint64_t end = member.Size();
    std::size_t present = 0;
    if (offset < end) {
        // With a Size() of 1000, 512 bytes at 800 become 200 read and 312 zeroed.
        present = static_cast<std::size_t>(std::min<std::uint64_t>(size, end - offset));
        member.ReadAt(offset, buffer, present);
    }
    if (present < size) {
        std::memset(buffer + present, 0, size - present);
    }
}
