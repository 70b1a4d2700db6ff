// The kind of array the members' bytes show before any layout is tried: sectors at the same
// place on every member compared, row by row. Where the members hold data, parity makes the
// XOR of a row zero (RAID 5, 4); copies make members equal (RAID 1), or equal in fixed groups
// (RAID 10 near with its copies side by side); P and Q make the XOR of every member but one
// zero, that one (Q) not (RAID 6); none of these leaves RAID 0 or a span. Every row is
// counted against every kind, and a kind is named only when the rows that hold data fit it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/media/MemberImage.h"

enum class ArrayKind {
    Undecided,    ///< too few rows hold data to say
    Copies,       ///< every member the same: RAID 1
    NearCopies,   ///< members equal in the same groups on every row: RAID 10 near
    Parity,       ///< XOR zero: RAID 5 or 4
    ParityAndQ,   ///< XOR of all but one zero: RAID 6
    NoRedundancy, ///< none of those: RAID 0, a span, RAID 10 offset (copies a row apart)
};

/// The kind in words: "copies (RAID 1)", "parity and Q (RAID 6)".
const char* KindWords(ArrayKind kind);

/// What the rows showed. A row is the same 512-byte sector on every member; rows where no
/// member holds anything but zeros say nothing and are not counted.
struct KindCounts {
    std::uint64_t sectorsCompared = 0; ///< rows compared, zero ones included
    std::int64_t rows = 0;             ///< rows where some member holds data
    std::int64_t oneHolds = 0;         ///< rows where exactly one member holds data
    std::int64_t allEqual = 0;         ///< every member the same bytes
    std::int64_t inGroups = 0;         ///< members equal within `groups` (not all equal)
    std::int64_t xorZero = 0;          ///< the XOR of every member zero
    std::int64_t qRows = 0; ///< not zero, but the XOR of every member but one is (3 hold data)
    std::int64_t noRedundancy = 0; ///< rows that fit none of those
    std::vector<std::int64_t> qOn; ///< per member: rows where it alone stood as Q
    /// Per member: its group of equal members in the most common grouping into groups of two
    /// or more (with one member missing, its copy's group of one); empty when none was seen.
    std::vector<std::size_t> groups;
    ArrayKind kind = ArrayKind::Undecided;
    std::int64_t fitting = 0; ///< rows that fit the kind
    /// The member sector from which the rows were counted: where the kind holds from there on
    /// and not before (a controller's own sectors before the striped area), that sector.
    std::int64_t fromSector = 0;
    /// RAID 6: the member sector of each row whose Q one member alone holds, and that member.
    std::vector<std::pair<std::int64_t, std::size_t>> qAt;
};

/// Rows that must hold data before a kind is named.
inline constexpr std::int64_t kLeastKindRows = 16;

/// Counts the rows (each member's bytes, 512 per row; `memberSectors` gives each row's sector
/// on the members) and names the kind that at least 99 in 100 rows that hold data fit, the
/// more particular first (copies before parity: two equal members also XOR to zero); no
/// redundancy where more than half the rows show none, else undecided. Where no
/// kind with redundancy fits all, the rows from a later one of `restarts` (sectors) on may:
/// the first such is taken, within the first half of the rows. With `oneMissing` (the rows of
/// all members but one), a member whose copy is the missing one may stand in no group.
KindCounts CountKinds(const std::vector<std::span<const std::byte>>& rows,
                      const std::vector<std::int64_t>& memberSectors,
                      const std::vector<std::int64_t>& restarts = {}, bool oneMissing = false);

/// Reads windows spread over the first `maxRead` bytes that every member holds and counts
/// them (see CountKinds). Throws ImageError.
KindCounts JudgeKind(const std::vector<const MemberImage*>& members, std::uint64_t maxRead,
                     const std::atomic<bool>* cancel, bool oneMissing = false);
