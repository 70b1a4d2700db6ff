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
    pieces_.clear();
    ForEachPiece(offset, size, [&](std::int64_t disk, std::uint64_t at, std::uint64_t piece) {
        const auto bytes = static_cast<std::size_t>(piece);
        if (members_[static_cast<std::size_t>(disk)] == nullptr) {
            Rebuild(disk, at, buffer, bytes);
        } else {
            pieces_.push_back({disk, at, buffer, bytes});
        }
        buffer += bytes;
    });
    // A member's blocks in consecutive stripes lie one after the other on it: each such run
    // is one scattered read instead of one read per block.
    std::sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) {
        return a.disk != b.disk ? a.disk < b.disk : a.at < b.at;
    });
    for (std::size_t first = 0; first < pieces_.size();) {
        const MemberImage& member = *members_[static_cast<std::size_t>(pieces_[first].disk)];
        std::size_t last = first;
        std::uint64_t end = pieces_[first].at + pieces_[first].size;
        while (last + 1 < pieces_.size() && pieces_[last + 1].disk == pieces_[first].disk &&
               pieces_[last + 1].at == end) {
            ++last;
            end += pieces_[last].size;
        }
        if (end > member.Size()) {
            // Past a short member's end: zeros, piece by piece.
            for (std::size_t i = first; i <= last; ++i) {
                ReadOrZeros(member, pieces_[i].at, pieces_[i].target, pieces_[i].size);
            }
        } else {
            parts_.clear();
            for (std::size_t i = first; i <= last; ++i) {
                parts_.push_back({pieces_[i].target, pieces_[i].size});
            }
            member.ReadScattered(pieces_[first].at, parts_);
        }
        first = last + 1;
    }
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
    if (offset >= size_ || size == 0) {
        return;
    }
    size = std::min(size, size_ - offset);
    // One hint per member for the stripes the range touches.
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
