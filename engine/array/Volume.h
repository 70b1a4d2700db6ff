// The array's volume, read on demand: any range of it, from the members that hold its data
// blocks, or rebuilt where members lack them (missing, or short: past their end): from RAID 5's
// parity, RAID 6's P and Q, or another copy in RAID 1 and 10. RAID 0 and spans keep one copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calc/ArrayLayout.h"
#include "engine/array/StripedArea.h"

/// What a volume does where its data is lost (RAID 5: two members lack a stripe's bytes; RAID 6:
/// three; RAID 1 and 10: every copy of a block; RAID 0 and spans: any member), so that nothing
/// rebuilds it: refuse to be made, or read zeros there.
enum class Unrebuildable { Fail, Zeros };

/// A member that ends before the volume's last stripe (or is missing), and what became of the
/// rest.
struct ShortMember {
    std::int64_t disk = 0;
    std::uint64_t holds = 0;   ///< bytes of its striped area that it holds
    std::uint64_t rebuilt = 0; ///< bytes of the volume past its end rebuilt from parity (RAID
                               ///< 1 and 10: read from another copy)
    std::uint64_t zeros = 0;   ///< bytes of the volume past its end read as zeros (RAID 1 and
                               ///< 10: of its copies, which other members may lack too)
};

class Volume {
public:
    /// The volume of `stripes` stripes (block rows on each member) of `layout` (which places
    /// data) on `members`. Where a member lacks a stretch of the striped area (missing, or past
    /// its end), it is rebuilt from parity or read from another copy; where that cannot be,
    /// `unrebuildable` says what happens. RAID 10 far without sizes cuts each member's
    /// `stripes` rows into its sections; a span takes its members' sizes from the layout, else
    /// each present member's whole blocks from its start (`stripes` is unused). Members are
    /// borrowed and must outlive the volume. Throws ImageError (Unrebuildable::Fail, a span's
    /// missing member without sizes), naming the members and what is lost.
    Volume(ArrayLayout layout, MemberSet members, std::int64_t stripes,
           Unrebuildable unrebuildable = Unrebuildable::Zeros);

    /// Returns the volume's size in bytes.
    std::uint64_t Size() const { return size_; }
    /// Returns the bytes of the volume that one stripe holds.
    std::uint64_t StripeBytes() const { return stripeBytes_; }
    /// Returns the members present that end before the volume's last stripe, in disk order.
    const std::vector<ShortMember>& ShortMembers() const { return short_; }
    /// Returns every member that lacks part of its striped area, the missing ones (holding 0
    /// bytes) too, in disk order.
    const std::vector<ShortMember>& LackingMembers() const { return lacking_; }
    /// Returns the bytes of the volume that read as zeros because nothing rebuilds them.
    std::uint64_t ZeroBytes() const { return zeroBytes_; }
    /// Returns the first byte of the volume that nothing rebuilds (RAID 5: the first byte of
    /// the first stripe where two or more members lack data), or nothing.
    std::optional<std::uint64_t> UnrebuildableFrom() const;

    /// Reads `size` bytes at `offset` (within Size()). A read of whole stripes reads each
    /// member's bytes once, also where a member's blocks are rebuilt. Not for two threads at
    /// once. Throws ImageError.
    void Read(std::uint64_t offset, std::byte* buffer, std::size_t size);

    /// Tells the members which of their stretches a read of this volume range will need.
    void WillRead(std::uint64_t offset, std::uint64_t size) const;

private:
    // RAID 5 (the parity code below) and the other levels are set up apart.
    void SetUpParity(std::int64_t stripes, Unrebuildable unrebuildable);
    void SetUpLevel(std::int64_t stripes, Unrebuildable unrebuildable);
    /// Bytes of block row `row` that `disk` holds: 0 to the block size.
    std::uint64_t HoldsInRow(std::int64_t disk, std::int64_t row) const;
    /// The message for data that nothing rebuilds, with the members that lack it.
    std::string LostMessage() const;
    void ReadLevel(std::uint64_t offset, std::byte* buffer, std::size_t size);
    /// Reads the pieces, sorted, a scattered read per run of adjacent ones on a member.
    void ReadPieces();
    /// RAID 6: rebuilds the pieces in rebuilds_ from the other blocks of their rows.
    void RebuildFromSyndromes();
    /// Returns `disk`'s area bytes [areaByte, +size) from this read's pieces where one holds
    /// them all, else read into `spare`.
    std::byte* BytesOf(std::int64_t disk, std::uint64_t areaByte, std::size_t size,
                       std::byte* spare) const;
    /// RAID 0, 1, 10 and spans: the hints for the members a read of the range reads.
    void WillReadCopies(std::uint64_t offset, std::uint64_t size) const;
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
    std::uint64_t areaBytes_ = 0;      ///< of each disk: stripes × block (a span: the longest)
    std::vector<std::uint64_t> area_;  ///< per disk: its striped area's bytes
    std::vector<std::uint64_t> holds_; ///< per disk: bytes of its area it holds (0: missing)
    std::uint64_t rebuildableTo_ = 0;  ///< RAID 5: area byte from which two or more disks lack
    std::vector<ShortMember> short_;
    std::vector<ShortMember> lacking_;
    std::uint64_t zeroBytes_ = 0;
    std::optional<std::uint64_t> lostFrom_; ///< the other levels: the first byte lost
    std::size_t segment_ = 0;               ///< RAID 6: bytes of a row rebuilt at once
    std::unique_ptr<std::byte[]> rows_;     ///< RAID 6: a segment per disk
    std::unique_ptr<std::byte[]> scratch_;
    std::vector<Piece> pieces_;
    std::vector<Piece> rebuilds_;
    std::vector<ByteRange> parts_;
};
