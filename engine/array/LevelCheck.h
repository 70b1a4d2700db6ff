// The check of the levels whose redundancy is not RAID 5's one XOR: RAID 6's P and Q, proved
// stripe by stripe and naming the one member whose bytes explain a disagreement; and RAID 1's
// and RAID 10's copies, compared chunk by chunk, naming the copy a majority outvotes. The
// members are read in large windows, all at once (LockstepReader), as the parity check does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "calc/ArrayLayout.h"
#include "engine/array/ParityCheck.h"
#include "engine/array/StripedArea.h"

/// A RAID 6 stripe whose P or Q does not hold.
struct Raid6Mismatch {
    std::int64_t stripe = 0;
    std::size_t firstByte = 0; ///< the block's first byte that disagrees
    std::size_t lastByte = 0;  ///< the block's last byte that disagrees
    std::size_t bytes = 0;     ///< the block's bytes that disagree
    /// Per disk: the member's sector that holds firstByte.
    std::vector<std::int64_t> memberSectors;
    /// Per disk: kShownBytes bytes from firstByte (fewer at a window's end).
    std::vector<std::vector<std::uint8_t>> shown;
    /// P and Q as the data disks' shown bytes make them.
    std::vector<std::uint8_t> pFromData;
    std::vector<std::uint8_t> qFromData;
    /// The one disk whose bytes, alone wrong, explain every disagreeing byte of the stripe;
    /// nothing when no single disk does (two or more hold wrong bytes).
    std::optional<std::size_t> wrongDisk;
};

struct Raid6Tally {
    std::int64_t stripes = 0;
    std::int64_t agree = 0;                ///< P and Q both hold, and some block is not zeros
    std::int64_t zero = 0;                 ///< every block is zeros: it proves nothing
    std::int64_t disagree = 0;             ///< P or Q does not hold somewhere in the stripe
    std::vector<Raid6Mismatch> mismatches; ///< the first ones, in order
    /// Per disk: the disagreeing stripes that this disk's bytes alone explain.
    std::vector<std::int64_t> wrongStripes;
    /// Disagreeing stripes that no single disk explains.
    std::int64_t unexplained = 0;
};

/// Checks P and Q of `stripes` stripes of a RAID 6 `layout` on `members` (all present), the
/// data in Q's order. Keeps the first `keep` mismatches. Throws ImageError, CheckStopped.
Raid6Tally CheckRaid6(const ArrayLayout& layout, const MemberSet& members, std::int64_t stripes,
                      std::size_t keep, const CheckProgress& progress);

/// Scans RAID 6 members from sector 0 for where their striped area begins, one start for
/// every member: in a stripe P is the XOR of the data, so the XOR of every member's sector is
/// Q's, whatever the layout; a sector agrees where that XOR equals one member's bytes.
/// StartSearch's rule decides, as for RAID 5. Returns nothing when no sector agrees after the
/// last one that disagrees. Throws ImageError, CheckStopped.
std::optional<StartRange> FindRaid6Start(const MemberSet& members, bool shortAsZeros,
                                         const CheckProgress& progress);

/// A chunk of RAID 1 or 10 whose copies do not all hold the same bytes.
struct CopyMismatch {
    std::int64_t chunk = 0;
    std::size_t firstByte = 0; ///< the chunk's first byte where the copies differ
    std::size_t lastByte = 0;  ///< its last
    std::size_t bytes = 0;     ///< the chunk's bytes where they differ
    /// Per copy, copy 0 first: its disk, its member's sector that holds firstByte, and
    /// kShownBytes bytes from firstByte (fewer at the chunk's end).
    std::vector<std::size_t> disks;
    std::vector<std::int64_t> memberSectors;
    std::vector<std::vector<std::uint8_t>> shown;
    /// The disks whose copies differ from those of a strict majority of the copies, the
    /// majority being two or more; empty when no majority says which copies are right.
    std::vector<std::size_t> outvoted;
};

struct CopyTally {
    std::int64_t copies = 0; ///< copies of each chunk
    std::int64_t chunks = 0; ///< chunks whose every copy lies in the area read
    std::int64_t agree = 0;  ///< every copy the same, not zeros
    std::int64_t zero = 0;   ///< every copy zeros: they prove nothing
    std::int64_t differ = 0;
    std::vector<CopyMismatch> mismatches; ///< the first ones, in order
    /// Per disk: the differing chunks where a majority outvotes this disk's copy.
    std::vector<std::int64_t> outvotedChunks;
    /// Differing chunks where no majority says which copies are right.
    std::int64_t undecided = 0;
};

/// Compares the copies of every chunk of a RAID 1 or RAID 10 `layout` whose copies lie in the
/// first `rows` block rows of the members (all present). RAID 10 far reads each section of
/// every member beside the first, so `rows` must hold every section. Keeps the first `keep`
/// mismatches. Throws ImageError, CheckStopped.
CopyTally CheckCopies(const ArrayLayout& layout, const MemberSet& members, std::int64_t rows,
                      std::size_t keep, const CheckProgress& progress);
