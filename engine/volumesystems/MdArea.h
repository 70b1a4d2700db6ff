// The data area that Linux md's superblocks give an array's members: each version read from
// where it lies on a member, the members' superblocks held against each other, and the area
// used only when they all describe one set of a level and layout this program maps: RAID 0
// (members of one size), 1, 10, 4, 5, 6 and linear.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calc/LayoutNames.h"
#include "engine/array/StripedArea.h"
#include "engine/volumesystems/MdSuperblock.h"

/// Where md keeps the array's data on each member, when every member's superblock agrees.
struct MdArea {
    /// Per member given, in the order given: the sector where its data begins (a missing
    /// member takes the start the others share).
    std::vector<std::int64_t> starts;
    /// Per member given: the bytes from its start that the array uses (RAID 0 and linear:
    /// the member's own room, in whole chunks; the others: the size the array gives each).
    std::vector<std::uint64_t> bytes;
    /// Per member given: its slot in md's array (a missing member takes the slot left over).
    std::vector<std::uint32_t> roles;
    std::string version;     ///< "0.90", "1.0", "1.1" or "1.2"
    MdSuperblock superblock; ///< the first present member's: level, layout, chunk, name
    /// The layout the superblocks describe, disks in md's slot order: level, disks, block (md's
    /// chunk; 0 for RAID 1, which has none; a span without a chunk takes the largest block
    /// that divides every member's size), starts (one value when shared), RAID 5's and 6's
    /// placement, RAID 10's copies and arrangement, and sizes (one per member for a span, the
    /// members' shared size for RAID 0, 5, 6 and 10; none for RAID 1).
    ArrayLayout layout;
};

/// What the members' md superblocks say.
struct MdReading {
    std::optional<MdArea> area; ///< when every present member carries one and they agree
    /// One sentence for the report: the set they describe and its data area, or why it is not
    /// used. Empty when no member carries a superblock.
    std::string sentence;
};

/// Reads each present member's md superblock from where each version lies (1.1 at byte 0,
/// 1.2 at 4 KiB, 1.0 at the member's end less 8 to 12 KiB on a 4 KiB boundary, 0.90 in the
/// last whole 64 KiB) and returns their data area when they describe one set of
/// `members.size()` disks at a level and layout this program maps: one array id, one version,
/// level, layout, chunk and used size, and a slot of their own each. A set it cannot use
/// (another level, RAID 0 over members of different sizes, a layout number its level lacks)
/// is named in the sentence with why. Throws ImageError.
MdReading ReadMdArea(const MemberSet& members);

/// Returns the whole stripes of `layout` that lie in md's data area on every disk, from the
/// start `layout` gives each (which may differ from md's). Throws ImageError when none does,
/// or naming a present member that ends before its part of them, unless `shortAsZeros` (it
/// reads as zeros past its end). Missing members are nullptr.
std::int64_t StripesInMdArea(const ArrayLayout& layout, const MdArea& area,
                             const MemberSet& members, bool shortAsZeros);
