// The array's volume, read on demand: any range of it, from the members that hold its data
// blocks, or rebuilt from parity where the member is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "calc/ArrayLayout.h"
#include "cli/images/StripedArea.h"

class Volume {
public:
    /// The volume of `stripes` stripes of `layout` (which places data) on `members`, at most
    /// one of them missing. Members are borrowed and must outlive the volume.
    Volume(ArrayLayout layout, MemberSet members, std::int64_t stripes);

    /// Returns the volume's size in bytes.
    std::uint64_t Size() const { return size_; }

    /// Reads `size` bytes at `offset` (within Size()). Not for two threads at once.
    /// Throws ImageError.
    void Read(std::uint64_t offset, std::byte* buffer, std::size_t size);

    /// Tells the members which of their stretches a read of this volume range will need.
    void WillRead(std::uint64_t offset, std::uint64_t size) const;

private:
    /// Calls `visit(disk, memberOffset, volumeOffset, size)` for each piece of a data block
    /// in the volume range.
    template <typename Visit>
    void ForEachPiece(std::uint64_t offset, std::uint64_t size, Visit visit) const;
    void Rebuild(std::int64_t missing, std::uint64_t memberOffset, std::byte* buffer,
                 std::size_t size);

    /// A piece of a read: a stretch of one data block.
    struct Piece {
        std::int64_t disk;
        std::uint64_t at; ///< the member's byte
        std::byte* target;
        std::size_t size;
    };

    ArrayLayout layout_;
    MemberSet members_;
    std::uint64_t blockBytes_;
    std::uint64_t size_;
    std::unique_ptr<std::byte[]> scratch_;
    std::vector<Piece> pieces_;
    std::vector<ByteRange> parts_;
};
