// The whole description of an array's layout (RAID 0, 1, 10, 4, 5, 6 or a span), and the
// arithmetic that places every block of the volume on a member: which disk holds the parity
// of a stripe, which disks hold a data block and its copies, and at which sector of that
// member each begins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calc/RaidLayout.h"

/// Where the parity of each stripe goes: rotating left (from the last disk towards the first),
/// rotating right (from the first disk towards the last), or always on the first or the last
/// disk (RAID 4, Linux md's parity-first and parity-last).
enum class ParityPlacement { Left, Right, First, Last };

/// The array's level. RAID 4 is RAID 5 with parity fixed on the first or the last disk.
enum class RaidLevel { Raid0, Raid1, Raid10, Raid5, Raid6, Span };

/// The level in words for a sentence: "RAID 6", "a span".
const char* LevelWord(RaidLevel level);

/// How RAID 10 lays its copies: next to each other (near), in later sections of every member
/// (far), or in the rows just after (offset).
enum class CopyArrangement { Near, Far, Offset };

/// What one block of a member holds.
enum class BlockRole {
    Data,  ///< a chunk of the volume (one of its copies in RAID 1 and 10)
    P,     ///< the XOR parity of a RAID 5 or 6 stripe
    Q,     ///< RAID 6's second syndrome
    Unused ///< beyond the volume: past a span member's end, past RAID 10's last far section
};

struct BlockContent {
    BlockRole role = BlockRole::Unused;
    std::int64_t chunk = 0;  ///< the volume chunk, for data
    std::int64_t copy = 0;   ///< which copy of it (0 .. copies − 1), for RAID 1 and 10
    std::int64_t qIndex = 0; ///< RAID 6: the chunk's coefficient index in Q
};

/// Where one block of an array sits: the stripe, the disk, and the disk's first sector of it.
struct BlockPlace {
    std::int64_t stripe = 0;
    std::int64_t disk = 0;
    std::int64_t sector = 0; ///< the member's sector where the block begins
};

/// An array's layout. Sectors are 512 bytes; the block size counts sectors on one member.
struct ArrayLayout {
    RaidLevel level = RaidLevel::Raid5;
    std::int64_t block = 0; ///< sectors per block
    std::int64_t disks = 0; ///< members, the missing ones included
    ParityPlacement parity = ParityPlacement::Left;
    /// How data sits around parity; irrelevant (and may stay unknown) for parity-first and
    /// parity-last, where both orders place the data alike.
    std::optional<DataOrder> data;
    /// Stripes in a row whose parity stays on one disk (16: HP-RAID); RAID 5 and 6 only.
    std::int64_t delay = 1;
    /// The sector where the striped area begins on each disk, in disk order; one value for
    /// all disks when the vector holds a single element.
    std::vector<std::int64_t> starts = {0};
    std::int64_t copies = 2; ///< RAID 10: copies of each chunk (RAID 1 has one per disk)
    CopyArrangement arrangement = CopyArrangement::Near; ///< RAID 10
    /// RAID 6's "-6" layouts: the RAID 5 layout over the first disks, Q always on the last.
    bool qOnLastDisk = false;
    /// Each member's data area in sectors from its start, in disk order (one value: every
    /// member's). A span needs one per disk, each a whole number of blocks; RAID 10 far
    /// needs them to cut the members into sections; the other levels ignore them.
    std::vector<std::int64_t> sizes;

    /// Returns the striped area's first sector on `disk`.
    std::int64_t Start(std::int64_t disk) const;
    /// Returns the disk that holds the parity (RAID 6: P) of `stripe`.
    std::int64_t ParityDiskOf(std::int64_t stripe) const;
    /// Returns the disk that holds data block `index` (0 .. DataPerStripe() − 1) of `stripe`
    /// in RAID 5 or 6. Needs the data order, unless parity is fixed on the first or last
    /// disk.
    std::int64_t DataDiskOf(std::int64_t stripe, std::int64_t index) const;
    /// Returns where volume block `volumeBlock` sits (its first copy where there are several).
    BlockPlace PlaceOf(std::int64_t volumeBlock) const;
    /// Returns the volume block that `disk` holds in `stripe`, or nothing for P, Q or a block
    /// beyond the volume.
    std::optional<std::int64_t> VolumeBlockAt(std::int64_t stripe, std::int64_t disk) const;
    /// True when data blocks can be placed: the data order is known or does not matter.
    bool PlacesData() const;

    /// Returns the data blocks in one stripe of RAID 5 (disks − 1) or RAID 6 (disks − 2).
    std::int64_t DataPerStripe() const;
    /// RAID 6: returns the disk that holds Q in `stripe`.
    std::int64_t QDiskOf(std::int64_t stripe) const;
    /// RAID 6: returns the index in Q of the data block that `disk` holds in `stripe`: data
    /// disks counted in disk order from just after the Q disk, wrapping round.
    std::int64_t QIndexOf(std::int64_t stripe, std::int64_t disk) const;
    /// Returns every place of volume chunk `chunk` (one per copy, copy 0 first; BlockPlace's
    /// stripe is the member's block row), or none when the chunk lies beyond the volume or
    /// beyond 64-bit sectors. Needs a layout LayoutProblem accepts with data placed.
    std::vector<BlockPlace> PlacesOf(std::int64_t chunk) const;
    /// Returns what `disk` holds in its block row `row` (row 0 begins at Start(disk)).
    BlockContent ContentAt(std::int64_t row, std::int64_t disk) const;
    /// RAID 10 far: the block rows in one section of each member; 0 when unknown.
    std::int64_t FarSectionRows() const;
};

/// The most disks an array may have here.
inline constexpr std::int64_t kMostDisks = 1024;

/// Returns what makes `layout` unusable (block, disks, delay below 1, too few disks for its
/// level or more than kMostDisks, starts or sizes that are negative or not one per disk,
/// copies its level cannot have, a stripe count that could overflow), or nothing when it is
/// sound. `needData`: the data order must be known where the level has one.
/// `sizesFromMembers`: a span and far copies may have no sizes, which the members will give.
std::optional<std::string> LayoutProblem(const ArrayLayout& layout, bool needData,
                                         bool sizesFromMembers = false);

/// Returns the whole stripes that fit on a member of `bytes` bytes whose striped area starts
/// at `start`: 0 when the member ends before its start.
std::int64_t StripesOnMember(std::uint64_t bytes, std::int64_t start, std::int64_t block);

/// The parity placement's name as written in layout descriptions: left, right, parity-first,
/// parity-last.
const char* PlacementName(ParityPlacement parity);
const char* DataOrderName(DataOrder order);
/// The arrangement's name: near, far, offset.
const char* ArrangementName(CopyArrangement arrangement);
