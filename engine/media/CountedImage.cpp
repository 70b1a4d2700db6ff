#include "engine/media/CountedImage.h"

#include <algorithm>
#include <cstring>

namespace {

// Pieces read in one call at most, when none of them is kept: a small read's.
constexpr std::uint64_t kMostPiecesAtOnce = CountedImage::kPassBytes / CountedImage::kPieceBytes;

} // namespace

CountedImage::CountedImage(const MemberImage& member, std::uint64_t limit, std::size_t keepBytes)
    : member_(member), size_(std::min(member.Size(), limit)), mostKept_(keepBytes / kPieceBytes),
      fits_(size_ <= std::uint64_t{mostKept_} * kPieceBytes) {}

std::uint64_t CountedImage::BytesRead() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bytesRead_;
}

const CountedImage::Piece* CountedImage::Kept(std::uint64_t index) const {
    const auto found = kept_.find(index);
    if (found == kept_.end()) {
        return nullptr;
    }
    if (!found->second.held) {
        order_.splice(order_.begin(), order_, found->second.at);
    }
    return &found->second.piece;
}

void CountedImage::Keep(std::uint64_t index, Piece piece) const {
    // Half of what is kept is the first read, held to the end: a pass over more than can be
    // kept, read again and again from its start, then finds that start kept at least. The
    // other half is the most recently used.
    const std::size_t mostHeld = mostKept_ / 2;
    if (held_ < mostHeld) {
        ++held_;
        kept_.emplace(index, Entry{std::move(piece), order_.end(), true});
        return;
    }
    const std::size_t mostRecent = mostKept_ - mostHeld;
    if (mostRecent == 0) {
        return;
    }
    while (order_.size() >= mostRecent) {
        kept_.erase(order_.back());
        order_.pop_back();
    }
    order_.push_front(index);
    kept_.emplace(index, Entry{std::move(piece), order_.begin(), false});
}

void CountedImage::ReadAt(std::uint64_t offset, std::byte* buffer, std::size_t size) const {
    if (offset > size_ || size > size_ - offset) {
        throw ImageError{"'" + member_.Name() + "': a read of " + std::to_string(size) +
                         " bytes at byte " + std::to_string(offset) + " would pass the first " +
                         std::to_string(size_) + " bytes, the part of it that may be read"};
    }
    if (size >= kPassBytes && !fits_) {
        ReadPass(offset, buffer, size);
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t end = offset + size;
    std::uint64_t at = offset;
    while (at < end) {
        const std::uint64_t index = at / kPieceBytes;
        if (const Piece* piece = Kept(index)) {
            const std::uint64_t within = at - index * kPieceBytes;
            const std::uint64_t n = std::min<std::uint64_t>(end - at, piece->size - within);
            std::memcpy(buffer + (at - offset), piece->bytes.get() + within, n);
            at += n;
            continue;
        }
        // The pieces from here that are not kept, read in one call.
        std::uint64_t last = index;
        while (last + 1 < index + kMostPiecesAtOnce && (last + 1) * kPieceBytes < end &&
               kept_.find(last + 1) == kept_.end()) {
            ++last;
        }
        // Read straight into each piece: what is asked is copied out of them.
        std::vector<Piece> run;
        std::vector<ByteRange> parts;
        for (std::uint64_t i = index; i <= last; ++i) {
            const auto length = static_cast<std::size_t>(
                std::min<std::uint64_t>(kPieceBytes, size_ - i * kPieceBytes));
            run.push_back(Piece{std::make_unique_for_overwrite<std::byte[]>(length), length});
            parts.push_back({run.back().bytes.get(), length});
        }
        const std::uint64_t from = index * kPieceBytes;
        const std::uint64_t to = std::min(size_, (last + 1) * kPieceBytes);
        member_.ReadScattered(from, parts);
        bytesRead_ += to - from;
        for (std::uint64_t i = index; i <= last; ++i) {
            Piece& piece = run[static_cast<std::size_t>(i - index)];
            const std::uint64_t pieceStart = i * kPieceBytes;
            if (at < end && at >= pieceStart && at < pieceStart + piece.size) {
                const std::uint64_t n = std::min<std::uint64_t>(end, pieceStart + piece.size) - at;
                std::memcpy(buffer + (at - offset), piece.bytes.get() + (at - pieceStart), n);
                at += n;
            }
            Keep(i, std::move(piece));
        }
    }
}

void CountedImage::ReadPass(std::uint64_t offset, std::byte* buffer, std::size_t size) const {
    member_.ReadAt(offset, buffer, size);
    const std::lock_guard<std::mutex> lock(mutex_);
    bytesRead_ += size;
    // The whole pieces it holds, while the first bytes held to the end have room.
    const std::size_t mostHeld = mostKept_ / 2;
    for (std::uint64_t index = (offset + kPieceBytes - 1) / kPieceBytes;
         held_ < mostHeld && (index + 1) * kPieceBytes <= offset + size; ++index) {
        if (kept_.find(index) == kept_.end()) {
            Piece piece{std::make_unique_for_overwrite<std::byte[]>(kPieceBytes), kPieceBytes};
            std::memcpy(piece.bytes.get(), buffer + (index * kPieceBytes - offset), kPieceBytes);
            Keep(index, std::move(piece));
        }
    }
}

void CountedImage::WillRead(std::uint64_t offset, std::uint64_t size) const {
    if (offset >= size_) {
        return;
    }
    member_.WillRead(offset, std::min(size, size_ - offset));
}
