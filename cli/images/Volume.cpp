#include "cli/images/Volume.h"

#include <algorithm>

#include "cli/images/Kernels.h"

namespace {
// What a rebuilt piece is read through, a member at a time.
constexpr std::size_t kScratchBytes = 1 << 20;
} // namespace

Volume::Volume(ArrayLayout layout, MemberSet members, std::int64_t stripes)
    : layout_(std::move(layout)), members_(std::move(members)),
      blockBytes_(static_cast<std::uint64_t>(layout_.block) * 512),
      size_(static_cast<std::uint64_t>(stripes) * static_cast<std::uint64_t>(layout_.disks - 1) *
            blockBytes_),
      scratch_(std::make_unique<std::byte[]>(kScratchBytes)) {}

template <typename Visit>
void Volume::ForEachPiece(std::uint64_t offset, std::uint64_t size, Visit visit) const {
    while (size > 0) {
        const auto volumeBlock = static_cast<std::int64_t>(offset / blockBytes_);
        const std::uint64_t within = offset % blockBytes_;
        const std::uint64_t piece = std::min(size, blockBytes_ - within);
        const BlockPlace place = layout_.PlaceOf(volumeBlock);
        visit(place.disk, static_cast<std::uint64_t>(place.sector) * 512 + within, piece);
        offset += piece;
        size -= piece;
    }
}

void Volume::Read(std::uint64_t offset, std::byte* buffer, std::size_t size) {
    ForEachPiece(offset, size, [&](std::int64_t disk, std::uint64_t at, std::uint64_t piece) {
        const auto bytes = static_cast<std::size_t>(piece);
        const MemberImage* member = members_[static_cast<std::size_t>(disk)];
        if (member != nullptr) {
            ReadOrZeros(*member, at, buffer, bytes);
        } else {
            Rebuild(disk, at, buffer, bytes);
        }
        buffer += bytes;
    });
}

void Volume::Rebuild(std::int64_t missing, std::uint64_t memberOffset, std::byte* buffer,
                     std::size_t size) {
    // The missing block is the XOR of the stripe's other blocks, parity included; the same
    // range of the stripe sits at the same distance from each member's start.
    const std::uint64_t fromStart = memberOffset - AreaOffset(layout_, missing);
    bool first = true;
    for (std::size_t d = 0; d < members_.size(); ++d) {
        if (static_cast<std::int64_t>(d) == missing) {
            continue;
        }
        const MemberImage& member = *members_[d];
        const std::uint64_t at = AreaOffset(layout_, static_cast<std::int64_t>(d)) + fromStart;
        if (first) {
            ReadOrZeros(member, at, buffer, size);
            first = false;
            continue;
        }
        for (std::size_t done = 0; done < size; done += kScratchBytes) {
            const std::size_t piece = std::min(kScratchBytes, size - done);
            ReadOrZeros(member, at + done, scratch_.get(), piece);
            XorInto(buffer + done, scratch_.get(), piece);
        }
    }
}

void Volume::WillRead(std::uint64_t offset, std::uint64_t size) const {
    if (size == 0) {
        return;
    }
    // One hint per member for the stripes the range touches: a hint per block would cost
    // as much as the reads it announces.
    const std::uint64_t stripeData = blockBytes_ * static_cast<std::uint64_t>(layout_.disks - 1);
    const std::uint64_t first = offset / stripeData;
    const std::uint64_t last = (offset + size - 1) / stripeData;
    for (std::size_t d = 0; d < members_.size(); ++d) {
        if (members_[d] != nullptr) {
            members_[d]->WillRead(AreaOffset(layout_, static_cast<std::int64_t>(d)) +
                                      first * blockBytes_,
                                  (last - first + 1) * blockBytes_);
        }
    }
}
