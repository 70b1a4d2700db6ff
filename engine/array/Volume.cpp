#include "engine/array/Volume.h"

#include <algorithm>
#include <cstring>

#include "engine/media/Kernels.h"

namespace {
// What a rebuilding read takes from a member that this read does not hold, a piece at a time.
constexpr std::size_t kScratchBytes = 1 << 20;
} // namespace

Volume::Volume(ArrayLayout layout, MemberSet members, std::int64_t stripes,
               Unrebuildable unrebuildable)
    : layout_(std::move(layout)), members_(std::move(members)),
      blockBytes_(static_cast<std::uint64_t>(layout_.block) * 512),
      stripeBytes_(static_cast<std::uint64_t>(layout_.disks - 1) * blockBytes_),
      size_(static_cast<std::uint64_t>(stripes) * stripeBytes_),
      areaBytes_(static_cast<std::uint64_t>(stripes) * blockBytes_),
      scratch_(std::make_unique<std::byte[]>(kScratchBytes)) {
    for (std::size_t d = 0; d < members_.size(); ++d) {
        std::uint64_t holds = 0;
        if (members_[d] != nullptr) {
            const std::uint64_t start = AreaOffset(layout_, static_cast<std::int64_t>(d));
            const std::uint64_t end = members_[d]->Size();
            holds = std::min(areaBytes_, end > start ? end - start : 0);
        }
        holds_.push_back(holds);
    }
    // Parity rebuilds a stretch of the area that one disk lacks: up to where the second
    // shortest disk ends.
    std::vector<std::uint64_t> sorted = holds_;
    std::sort(sorted.begin(), sorted.end());
    rebuildableTo_ = sorted.size() < 2 ? areaBytes_ : sorted[1];
    for (std::size_t d = 0; d < holds_.size(); ++d) {
        const auto disk = static_cast<std::int64_t>(d);
        if (holds_[d] >= areaBytes_) {
            continue;
        }
        ShortMember lack{disk, holds_[d], DataBytes(disk, holds_[d], rebuildableTo_),
                         DataBytes(disk, std::max(holds_[d], rebuildableTo_), areaBytes_)};
        zeroBytes_ += lack.zeros;
        if (members_[d] != nullptr) {
            short_.push_back(lack);
        }
    }
    if (rebuildableTo_ < areaBytes_ && unrebuildable == Unrebuildable::Fail) {
        const std::uint64_t stripe = rebuildableTo_ / blockBytes_;
        std::string message = "parity cannot rebuild the volume from stripe " +
                              std::to_string(stripe) + " of " + std::to_string(stripes) +
                              " on (byte " + std::to_string(stripe * stripeBytes_) +
                              " of the volume): " + Lacking(rebuildableTo_) +
                              ", and parity rebuilds what one member lacks, not two";
        if (const std::optional<std::string> difference = SizeDifference(layout_, members_)) {
            message += "; " + *difference;
        }
        throw ImageError{message + " (--short-as-zeros reads what they lack as zeros there)"};
    }
}

std::optional<std::uint64_t> Volume::UnrebuildableFrom() const {
    if (rebuildableTo_ >= areaBytes_) {
        return std::nullopt;
    }
    return rebuildableTo_ / blockBytes_ * stripeBytes_;
}

std::string Volume::Lacking(std::uint64_t areaByte) const {
    std::vector<std::string> names;
    for (std::size_t d = 0; d < holds_.size(); ++d) {
        if (holds_[d] > areaByte) {
            continue;
        }
        if (members_[d] == nullptr) {
            names.push_back("disk " + std::to_string(d) + " (missing)");
        } else {
            names.push_back("'" + members_[d]->Name() + "' (it ends in stripe " +
                            std::to_string(holds_[d] / blockBytes_) + ", " +
                            std::to_string(holds_[d]) + " bytes into its striped area)");
        }
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += i + 1 == names.size() ? " and " : ", ";
        }
        text += names[i];
    }
    return text + (names.size() == 2 ? " both" : " all") + " lack it";
}

std::uint64_t Volume::DataBytesBefore(std::int64_t disk, std::uint64_t areaByte) const {
    // Parity stays on one disk for a run of `delay` stripes; runs place it on the disks in a
    // cycle of `disks` runs.
    const auto stripe = static_cast<std::int64_t>(areaByte / blockBytes_);
    const std::int64_t delay = layout_.delay;
    const std::int64_t runs = stripe / delay;
    const std::int64_t cycles = runs / layout_.disks;
    std::int64_t perCycle = 0;
    for (std::int64_t k = 0; k < layout_.disks; ++k) {
        perCycle += layout_.ParityDiskOf(k * delay) == disk ? 1 : 0;
    }
    std::int64_t parity = cycles * perCycle * delay;
    for (std::int64_t k = cycles * layout_.disks; k < runs; ++k) {
        parity += layout_.ParityDiskOf(k * delay) == disk ? delay : 0;
    }
    if (stripe % delay > 0 && layout_.ParityDiskOf(runs * delay) == disk) {
        parity += stripe % delay;
    }
    const std::uint64_t within = areaByte % blockBytes_;
    return static_cast<std::uint64_t>(stripe - parity) * blockBytes_ +
           (within > 0 && layout_.ParityDiskOf(stripe) != disk ? within : 0);
}

std::uint64_t Volume::DataBytes(std::int64_t disk, std::uint64_t from, std::uint64_t to) const {
    return from < to ? DataBytesBefore(disk, to) - DataBytesBefore(disk, from) : 0;
}

template <typename Visit>
void Volume::ForEachPiece(std::uint64_t offset, std::uint64_t size, Visit visit) const {
    while (size > 0) {
        const auto volumeBlock = static_cast<std::int64_t>(offset / blockBytes_);
        const std::uint64_t within = offset % blockBytes_;
        const std::uint64_t piece = std::min(size, blockBytes_ - within);
        const BlockPlace place = layout_.PlaceOf(volumeBlock);
        visit(place.disk, static_cast<std::uint64_t>(place.stripe) * blockBytes_ + within, piece);
        offset += piece;
        size -= piece;
    }
}

void Volume::Read(std::uint64_t offset, std::byte* buffer, std::size_t size) {
    pieces_.clear();
    rebuilds_.clear();
    std::byte* target = buffer;
    ForEachPiece(offset, size, [&](std::int64_t disk, std::uint64_t at, std::uint64_t piece) {
        // What the disk holds is read, what one disk lacks is rebuilt, the rest is zeros.
        const std::uint64_t holds = holds_[static_cast<std::size_t>(disk)];
        const std::uint64_t end = at + piece;
        const auto take = [&](std::uint64_t to, std::vector<Piece>* into) {
            if (at >= std::min(to, end)) {
                return;
            }
            const auto bytes = static_cast<std::size_t>(std::min(to, end) - at);
            if (into != nullptr) {
                into->push_back({disk, at, target, bytes});
            } else {
                std::memset(target, 0, bytes);
            }
            at += bytes;
            target += bytes;
        };
        take(holds, &pieces_);
        take(rebuildableTo_, &rebuilds_);
        take(end, nullptr);
    });
    // A member's blocks in consecutive stripes lie one after the other on it: each such run
    // is one scattered read instead of one read per block.
    std::sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) {
        return a.disk != b.disk ? a.disk < b.disk : a.at < b.at;
    });
    for (std::size_t first = 0; first < pieces_.size();) {
        const std::int64_t disk = pieces_[first].disk;
        std::size_t last = first;
        std::uint64_t end = pieces_[first].at + pieces_[first].size;
        while (last + 1 < pieces_.size() && pieces_[last + 1].disk == disk &&
               pieces_[last + 1].at == end) {
            ++last;
            end += pieces_[last].size;
        }
        parts_.clear();
        for (std::size_t i = first; i <= last; ++i) {
            parts_.push_back({pieces_[i].target, pieces_[i].size});
        }
        members_[static_cast<std::size_t>(disk)]->ReadScattered(
            AreaOffset(layout_, disk) + pieces_[first].at, parts_);
        first = last + 1;
    }
    // A lacking stretch is the XOR of the same stretch of every other disk, parity included;
    // what this read already holds is not read again.
    for (const Piece& lack : rebuilds_) {
        bool first = true;
        for (std::int64_t disk = 0; disk < static_cast<std::int64_t>(members_.size()); ++disk) {
            if (disk == lack.disk) {
                continue;
            }
            if (first) {
                std::memset(lack.target, 0, lack.size);
                first = false;
            }
            XorFrom(disk, lack.at, lack.target, lack.size);
        }
    }
}

void Volume::XorFrom(std::int64_t disk, std::uint64_t areaByte, std::byte* target,
                     std::size_t size) {
    auto next = std::partition_point(pieces_.begin(), pieces_.end(), [&](const Piece& p) {
        return p.disk < disk || (p.disk == disk && p.at + p.size <= areaByte);
    });
    const MemberImage& member = *members_[static_cast<std::size_t>(disk)];
    const std::uint64_t base = AreaOffset(layout_, disk);
    const std::uint64_t end = areaByte + size;
    std::uint64_t at = areaByte;
    while (at < end) {
        const bool held = next != pieces_.end() && next->disk == disk;
        if (held && next->at <= at) {
            const auto bytes = static_cast<std::size_t>(std::min(end, next->at + next->size) - at);
            XorInto(target + (at - areaByte), next->target + (at - next->at), bytes);
            at += bytes;
            ++next;
            continue;
        }
        const std::uint64_t gapEnd = held ? std::min(end, next->at) : end;
        while (at < gapEnd) {
            const auto bytes =
                static_cast<std::size_t>(std::min<std::uint64_t>(kScratchBytes, gapEnd - at));
            member.ReadAt(base + at, scratch_.get(), bytes);
            XorInto(target + (at - areaByte), scratch_.get(), bytes);
            at += bytes;
        }
    }
}

void Volume::WillRead(std::uint64_t offset, std::uint64_t size) const {
    if (offset >= size_ || size == 0) {
        return;
    }
    size = std::min(size, size_ - offset);
    // One hint per member for the stripes the range touches.
    const std::uint64_t first = offset / stripeBytes_;
    const std::uint64_t last = (offset + size - 1) / stripeBytes_;
    for (std::size_t d = 0; d < members_.size(); ++d) {
        if (members_[d] != nullptr) {
            members_[d]->WillRead(AreaOffset(layout_, static_cast<std::int64_t>(d)) +
                                      first * blockBytes_,
                                  (last - first + 1) * blockBytes_);
        }
    }
}
