// Proof by parity: the XOR of every member's block of a stripe is zero whatever the layout.
// Counts the stripes that agree, the ones that are all zeros (they prove nothing) and the ones
// that disagree, with what each member holds where they first disagree; and finds where the
// agreement begins when the start is not known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "calc/ArrayLayout.h"
#include "engine/array/StripedArea.h"

/// Bytes shown of each member where a stripe first disagrees.
inline constexpr std::size_t kShownBytes = 16;

/// A stripe whose blocks do not XOR to zero.
struct Disagreement {
    std::int64_t stripe = 0;
    std::int64_t sectorInBlock = 0;          ///< the block's first sector that disagrees
    std::int64_t sectors = 0;                ///< sectors of the block that disagree
    std::vector<std::int64_t> memberSectors; ///< that sector on each disk
    std::size_t firstByte = 0;               ///< the sector's first byte that disagrees
    std::size_t bytes = 0;                   ///< bytes of that sector that disagree
    /// kShownBytes bytes from firstByte (fewer at the sector's end): each member's, and the
    /// XOR of them all (what the wrong member's bytes differ by from the right ones).
    std::vector<std::vector<std::uint8_t>> shown;
    std::vector<std::uint8_t> syndrome;
};

struct ParityTally {
    std::int64_t stripes = 0;
    std::int64_t agree = 0;
    std::int64_t zero = 0;
    std::int64_t disagree = 0;
    std::vector<Disagreement> disagreements; ///< the first ones, in order
    /// Per member: whether it holds a byte that is not zero anywhere in the area. A member
    /// that does not, where the others hold data, agrees with any array: parity proves
    /// nothing of it.
    std::vector<bool> holdsData;
    /// Per member: the lowest-numbered member holding the same bytes in every sector where
    /// any member holds data (itself when none does). A member XORed with its copy is zeros:
    /// parity proves nothing of a member given twice.
    std::vector<std::size_t> sameAs;
    /// Per member: the disagreeing sectors where, without it, the others agree and hold
    /// data, and no other member stands out so.
    std::vector<std::int64_t> aloneWrong;
    /// Disagreeing sectors that no single member explains so: parity cannot say which
    /// member holds the wrong bytes there.
    std::int64_t unexplained = 0;
};

/// Reports work done, in bytes of one member out of `total`; returns false to stop (Ctrl-C).
using CheckProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

/// The stop asked for through CheckProgress. Nothing is reported after it.
struct CheckStopped {};

/// Checks `stripes` stripes of `layout` on `members` (all present). Keeps the first `keep`
/// disagreements. Throws ImageError, CheckStopped.
ParityTally CheckParity(const ArrayLayout& layout, const MemberSet& members, std::int64_t stripes,
                        std::size_t keep, const CheckProgress& progress);

/// Where parity places the start of the striped area, one start for every member: after the
/// last sector that disagrees before the first long agreement (`low`), and at most at the
/// first sector of that agreement that is not zero (`high`). Parity cannot tell which sector
/// between them: `chosen` is the one with the most trailing zero bits (the largest such),
/// partition and metadata offsets being round numbers.
struct StartRange {
    std::int64_t low = 0;
    std::int64_t high = 0;
    std::int64_t chosen = 0;
};

/// Non-zero sectors that must agree, with none disagreeing between them, before agreement
/// counts as the striped area's: identical sectors on an even number of members (a copied
/// partition table, say) also XOR to zero, and a short run of them is no proof.
inline constexpr std::int64_t kAgreeingToProve = 64;

/// Bytes per member per window where every member is read in lockstep: two windows of every
/// member stay within 32 MiB, for up to kMostDisks members.
std::size_t LockstepWindowBytes(std::size_t members);

/// Where agreement begins, found sector after sector: the verdicts (JudgeSectors) of
/// consecutive sectors from sector 0 are taken one at a time, as many windows as there are.
class StartSearch {
public:
    /// Takes the verdict of `sector`, the one after the last taken. Returns true when it
    /// completes the proof: kAgreeingToProve sectors agree with none disagreeing after them.
    bool Take(std::int64_t sector, std::uint8_t verdict);
    /// Where agreement begins: proved, or running to the last sector taken; nothing when no
    /// sector agrees after the last that disagrees.
    std::optional<StartRange> Start() const;
    /// Sectors that agree from Start()->high on.
    std::int64_t Agreeing() const { return agreeing_; }

private:
    std::int64_t lastDisagreeing_ = -1;
    std::int64_t firstAgreeing_ = -1;
    std::int64_t agreeing_ = 0;
};

/// Scans the members from sector 0 for where agreement begins. Returns nothing when no sector
/// agrees after the last one that disagrees. Throws ImageError, CheckStopped.
std::optional<StartRange> FindStart(const MemberSet& members, bool shortAsZeros,
                                    const CheckProgress& progress);

/// Returns the sector in [low, high] divisible by the largest power of two, the largest such.
std::int64_t RoundestSector(std::int64_t low, std::int64_t high);
