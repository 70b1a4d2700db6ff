// A member read through a limit and a count: nothing past its first `limit` bytes is read (a
// read beyond them is refused), every byte asked of the member is counted, and what small
// reads read is kept in small pieces, so that the proofs, which come back to the same
// scattered sectors and blocks candidate after candidate, read the member once where they fit.
// A large read is a pass over the member: where the part that may be read is more than can
// be kept, it is read straight into its buffer, and kept only as the first bytes held to the
// end, so that a pass pushes none of the small pieces out (a pass over more than is kept
// would find nothing kept when made again). Where it all fits, a pass is kept like any read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/media/MemberImage.h"

class CountedImage final : public MemberImage {
public:
    /// Reads `member` (which must outlive this) no further than its first `limit` bytes,
    /// keeping up to `keepBytes` of what was read.
    CountedImage(const MemberImage& member, std::uint64_t limit, std::size_t keepBytes);

    const std::string& Name() const override { return member_.Name(); }
    /// Returns the member's size up to the limit: what may be read of it.
    std::uint64_t Size() const override { return size_; }
    /// Reads within Size() only; a read past it throws ImageError.
    void ReadAt(std::uint64_t offset, std::byte* buffer, std::size_t size) const override;
    void WillRead(std::uint64_t offset, std::uint64_t size) const override;

    /// Returns the member's whole size, the limit aside.
    std::uint64_t FullSize() const { return member_.Size(); }
    /// Returns the bytes read from the member so far (each read counted, repeats included).
    std::uint64_t BytesRead() const;

    /// Bytes read from the member at a time, at least, for a small read: the unit of what is
    /// kept.
    static constexpr std::size_t kPieceBytes = std::size_t{4} << 10;
    /// Reads of this many bytes or more are passes: read straight from the member where it is
    /// larger than what is kept.
    static constexpr std::size_t kPassBytes = std::size_t{256} << 10;

private:
    struct Piece {
        std::unique_ptr<std::byte[]> bytes;
        std::size_t size = 0;
    };
    const Piece* Kept(std::uint64_t index) const;
    void Keep(std::uint64_t index, Piece piece) const;
    void ReadPass(std::uint64_t offset, std::byte* buffer, std::size_t size) const;

    const MemberImage& member_;
    std::uint64_t size_;
    std::size_t mostKept_; // pieces
    bool fits_;            // the part that may be read can be kept whole
    mutable std::mutex mutex_;
    mutable std::uint64_t bytesRead_ = 0;
    // Pieces by index: those held to the end, and the others, the most recently used first
    // in `order_`.
    mutable std::list<std::uint64_t> order_;
    mutable std::size_t held_ = 0;
    struct Entry {
        Piece piece;
        std::list<std::uint64_t>::iterator at; ///< in order_, unless held
        bool held = false;
    };
    mutable std::unordered_map<std::uint64_t, Entry> kept_;
};
