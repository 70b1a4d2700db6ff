// From a few parity sightings on the members of a RAID 5 array, the block size, the rotation
// row of each member and with it the disk order for either rotation direction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calc/RaidLayout.h"

/// A parity block seen on a member: the member's label (a serial, say) and the sector.
struct Sighting {
    std::string member;
    std::int64_t sector = 0;
};

/// A parity unit seen whole on a member, from its first to its last sector: one block, or
/// with HP-RAID a run of 16 blocks. Its length gives the block size.
struct Extent {
    std::string member;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t Length() const { return last - first + 1; }
};

/// What the user knows: the sightings, every member by name (those without a sighting
/// included), the disk count, the start of the striped area and perhaps the block size.
struct SolveInput {
    std::vector<std::string> members; ///< in the order first named
    std::vector<Sighting> sightings;  ///< an extent's first and last sectors among them
    std::int64_t disks = 0;
    std::int64_t start = 0;
    std::optional<std::int64_t> block;
    std::vector<Extent> extents;
};

/// One member's place under a block size and layout.
struct MemberPlace {
    std::string member;
    std::vector<std::int64_t> sectors; ///< its sightings
    std::optional<std::int64_t> row;   ///< none when it has no sighting and no place is left
    bool inferred = false;             ///< placed in the one free row, without a sighting
    /// The disk it is, counted from 0, with parity rotating left and right.
    std::optional<std::int64_t> LeftDisk(std::int64_t disks) const;
    std::optional<std::int64_t> RightDisk(std::int64_t disks) const;
};

/// Sightings that cannot all be true under one block size: one member's sightings in
/// different rows, or different members' sightings in one row.
struct Contradiction {
    enum class Kind { MemberInTwoRows, MembersShareARow } kind;
    std::vector<Sighting> sightings;
    std::vector<std::int64_t> rows; ///< each sighting's row
};

/// How one block size explains the sightings under one layout.
struct Explanation {
    std::int64_t block = 0;
    std::vector<MemberPlace> members;
    std::vector<Contradiction> contradictions; ///< empty when it explains them all
    bool Consistent() const { return contradictions.empty(); }
};

/// The answer for one layout: the block sizes that explain every sighting, best first (the
/// largest: a smaller power of two fits the same sightings whenever they lie at the starts of
/// their blocks), each with its member places; or, when none does, the one that comes nearest
/// with what contradicts it.
struct LayoutAnswer {
    ParityLayout layout = ParityLayout::Ordinary;
    std::vector<Explanation> fits;
    std::optional<Explanation> nearest; ///< set only when nothing fits
};

/// The block sizes tried when none is given: the powers of two from 1 to 65,536 sectors.
inline constexpr std::int64_t kLargestBlockTried = 65536;

/// Returns the block sizes tried for a layout: the one given, the one the extents give (none
/// when their length is no whole number of the layout's units), or every power of two.
std::vector<std::int64_t> BlockSizesToTry(const SolveInput& input, ParityLayout layout);

/// Solves for both layouts, ordinary first. The input must be valid: see CheckSolveInput.
std::vector<LayoutAnswer> Solve(const SolveInput& input);

/// Returns what is wrong with the input, or nothing: fewer than two disks, more members than
/// disks, a sighting of an unnamed member, a sector before the start, a block size that is
/// not positive, an extent that ends before it begins, extents of different lengths.
std::optional<std::string> CheckSolveInput(const SolveInput& input);

/// How one block size explains the sightings under a layout; exposed for tests.
Explanation Explain(const SolveInput& input, std::int64_t block, ParityLayout layout);
