// The array's volume, read on demand: any range of it, from the members that hold its data
// blocks, or rebuilt from parity where one member lacks them (missing, or short: past its end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calc/ArrayLayout.h"
#include "engine/array/StripedArea.h"

/// What a volume does where two or more members lack a stripe's bytes, so that parity cannot
/// rebuild them: refuse to be made, or read zeros there.
enum class Unrebuildable { Fail, Zeros };

/// A member that ends before the volume's last stripe, and what became of the rest.
struct ShortMember {
    std::int64_t disk = 0;
    std::uint64_t holds = 0;   ///< bytes of its striped area that it holds
    std::uint64_t rebuilt = 0; ///< bytes of the volume past its end rebuilt from parity
    std::uint64_t zeros = 0;   ///< bytes of the volume past its end read as zeros
};

class Volume {
public:
    /// The volume of `stripes` stripes of `layout` (which places data) on `members`. Where one
    /// member lacks a stretch of the striped area (missing, or past its end), it is rebuilt from
    /// parity; where two or more do, `unrebuildable` says what happens. Members are borrowed
    /// and must outlive the volume. Throws ImageError (Unrebuildable::Fail), naming the members.
    Volume(ArrayLayout layout, MemberSet members, std::int64_t stripes,
           Unrebuildable unrebuildable = Unrebuildable::Zeros);

    /// Returns the volume's size in bytes.
    std::uint64_t Size() const { return size_; }
    /// Returns the bytes of the volume that one stripe holds.
    std::uint64_t StripeBytes() const { return stripeBytes_; }
    /// Returns the members present that end before the volume's last stripe, in disk order.
    const std::vector<ShortMember>& ShortMembers() const { return short_; }
    /// Returns the bytes of the volume that read as zeros because two or more members lack them.
    std::uint64_t ZeroBytes() const { return zeroBytes_; }
    /// Returns the byte of the volume from which two or more members lack data, or nothing.
    std::optional<std::uint64_t> UnrebuildableFrom() const;

    /// Reads `size` bytes at `offset` (within Size()). A read of whole stripes reads each
    /// member's bytes once, also where a member's blocks are rebuilt. Not for two threads at
    /// once. Throws ImageError.
    void Read(std::uint64_t offset, std::byte* buffer, std::size_t size);

    /// Tells the members which of their stretches a read of this volume range will need.
    void WillRead(std::uint64_t offset, std::uint64_t size) const;

private:
    /// Calls `visit(disk, areaByte, size)` for each piece of a data block in the volume range;
    /// `areaByte` counts from the disk's striped area.
    template <typename Visit>
    void ForEachPiece(std::uint64_t offset, std::uint64_t size, Visit visit) const;
    /// Returns the bytes of data (not parity) on `disk` from its area byte `from` to `to`.
    std::uint64_t DataBytes(std::int64_t disk, std::uint64_t from, std::uint64_t to) const;
    std::uint64_t DataBytesBefore(std::int64_t disk, std::uint64_t areaByte) const;
    std::string Lacking(std::uint64_t areaByte) const;
    /// XORs `disk`'s area bytes [areaByte, +size) into `target`, from this read's pieces where
    /// they hold them, else from the member.
    void XorFrom(std::int64_t disk, std::uint64_t areaByte, std::byte* target, std::size_t size);

    /// A piece of a read: a stretch of one data block, read from a member or rebuilt.
    struct Piece {
        std::int64_t disk;
        std::uint64_t at; ///< the byte of the disk's striped area
        std::byte* target;
        std::size_t size;
    };

    ArrayLayout layout_;
    MemberSet members_;
    std::uint64_t blockBytes_;
    std::uint64_t stripeBytes_;
    std::uint64_t size_;
    std::uint64_t areaBytes_;          ///< of each disk: stripes × block
    std::vector<std::uint64_t> holds_; ///< per disk: bytes of its area it holds (0: missing)
    std::uint64_t rebuildableTo_ = 0;  ///< area byte from which two or more disks lack data
    std::vector<ShortMember> short_;
    std::uint64_t zeroBytes_ = 0;
    std::unique_ptr<std::byte[]> scratch_;
    std::vector<Piece> pieces_;
    std::vector<Piece> rebuilds_;
    std::vector<ByteRange> parts_;
};
