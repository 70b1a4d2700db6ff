// The whole description of a RAID 5 (or RAID 4) array's layout, and the arithmetic that places
// every block of the volume on a member: which disk holds the parity of a stripe, which disk
// holds a data block, and at which sector of that member it begins.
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

/// Where one block of an array sits: the stripe, the disk, and the disk's first sector of it.
struct BlockPlace {
    std::int64_t stripe = 0;
    std::int64_t disk = 0;
    std::int64_t sector = 0; ///< the member's sector where the block begins
};

/// An array's layout. Sectors are 512 bytes; the block size counts sectors on one member.
struct ArrayLayout {
    std::int64_t block = 0; ///< sectors per block
    std::int64_t disks = 0; ///< members, the missing ones included
    ParityPlacement parity = ParityPlacement::Left;
    /// How data sits around parity; irrelevant (and may stay unknown) for parity-first and
    /// parity-last, where both orders place the data alike.
    std::optional<DataOrder> data;
    std::int64_t delay = 1; ///< stripes in a row whose parity stays on one disk (16: HP-RAID)
    /// The sector where the striped area begins on each disk, in disk order; one value for
    /// all disks when the vector holds a single element.
    std::vector<std::int64_t> starts = {0};

    /// Returns the striped area's first sector on `disk`.
    std::int64_t Start(std::int64_t disk) const;
    /// Returns the disk that holds the parity of `stripe`.
    std::int64_t ParityDiskOf(std::int64_t stripe) const;
    /// Returns the disk that holds data block `index` (0 .. disks − 2) of `stripe`. Needs the
    /// data order, unless parity is fixed on the first or last disk.
    std::int64_t DataDiskOf(std::int64_t stripe, std::int64_t index) const;
    /// Returns where volume block `volumeBlock` sits.
    BlockPlace PlaceOf(std::int64_t volumeBlock) const;
    /// Returns the volume block that `disk` holds in `stripe`, or nothing for parity.
    std::optional<std::int64_t> VolumeBlockAt(std::int64_t stripe, std::int64_t disk) const;
    /// True when data blocks can be placed: the data order is known or does not matter.
    bool PlacesData() const;
};

/// The most disks an array may have here.
inline constexpr std::int64_t kMostDisks = 1024;

/// Returns what makes `layout` unusable (block, disks, delay below 1, 3 to kMostDisks disks,
/// starts that are negative or not one per disk, a stripe count that could overflow), or
/// nothing when it is sound. `needData`: the data order must be known.
std::optional<std::string> LayoutProblem(const ArrayLayout& layout, bool needData);

/// Returns the whole stripes that fit on a member of `bytes` bytes whose striped area starts
/// at `start`: 0 when the member ends before its start.
std::int64_t StripesOnMember(std::uint64_t bytes, std::int64_t start, std::int64_t block);

/// The parity placement's name as written in layout descriptions: left, right, parity-first,
/// parity-last.
const char* PlacementName(ParityPlacement parity);
const char* DataOrderName(DataOrder order);
