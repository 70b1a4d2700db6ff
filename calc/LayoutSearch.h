// From evidence of where the volume's pieces sit on the members, the layouts that explain it:
// block size, start, parity placement, data order, delay and which member is which disk. Each
// piece of evidence pins one member sector to one volume sector, so a layout either puts it in
// its place or not; the search tries every block size, placement, order and delay, and for
// each the members' disks follow from the evidence instead of being enumerated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "calc/ArrayLayout.h"

/// A structure found on a member whose place in the volume is known: member `member` holds,
/// from its sector `memberSector`, the volume's sectors from one of `volumeSectors` (a
/// structure with look-alike copies, such as a boot sector and its backup, may be any of
/// them), `sectors` long.
struct Placement {
    std::size_t member = 0;
    std::int64_t memberSector = 0;
    std::vector<std::int64_t> volumeSectors;
    std::int64_t sectors = 1;
    std::int64_t weight = 1; ///< a checksummed structure weighs more than a magic number
    /// Another member with the same bytes at the same sector: where a stripe's other data
    /// blocks are zero its parity block equals the data block, so the structure is on one of
    /// the two and the other holds parity.
    std::optional<std::size_t> orMember;
    /// Its bytes may be its stripe's parity: the XOR of the stripe's data reads as a structure
    /// of its kind there (the members hold nothing else at its sector). A layout that puts it on
    /// its stripe's parity block neither places it nor is contradicted by it.
    bool mayBeParity = false;
};

/// Two members whose blocks at `memberSector` are equal and not zero while every other
/// member's is zero: one of the two holds the stripe's parity.
struct ParityPair {
    std::size_t a = 0;
    std::size_t b = 0;
    std::int64_t memberSector = 0;
};

struct LayoutSearchInput {
    std::int64_t disks = 0;  ///< disks of the array
    std::size_t members = 0; ///< members given: disks, or one fewer when one is missing
    std::vector<Placement> placements;
    std::vector<ParityPair> pairs;
    std::optional<std::int64_t> start; ///< when it is known
    /// Where the start may be: parity finds a range, not one sector.
    std::int64_t startLow = 0;
    std::int64_t startHigh = std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> blocks; ///< block sizes to try, in sectors
    std::vector<std::int64_t> delays; ///< parity delays to try
};

/// One layout that places the evidence, with what it rests on.
struct LayoutCandidate {
    ArrayLayout layout;               ///< one start for all disks
    std::vector<std::int64_t> diskOf; ///< the disk of each member given
    std::optional<std::int64_t> missingDisk;
    std::int64_t placed = 0;         ///< weight of the placements it puts in their place
    std::int64_t misplaced = 0;      ///< weight of the placements it does not
    std::int64_t pairsExplained = 0; ///< parity pairs with parity on one of their members
    std::int64_t pairsContradicted = 0;
    bool inferred = false; ///< some member's disk is the one left, not evidenced
};

/// Returns the layouts that put at least one placement in its place and no two members on one
/// disk, best first (most weight placed, then least misplaced). A member no placement pins
/// takes each disk left in turn (at most a few hundred such candidates in all).
/// What the search left out because the evidence pinned too few members: trying every order
/// of the rest would give more candidates than can be read.
struct UnderPinned {
    std::size_t layouts = 0;    ///< layouts left out so
    std::size_t mostPinned = 0; ///< the most members any of them puts on a disk
    /// The best placed of them (at most kMostUnderPinnedKept), the members the evidence does
    /// not pin at -1: reading may place the rest.
    std::vector<LayoutCandidate> best;
};

inline constexpr std::size_t kMostUnderPinnedKept = 1024;

std::vector<LayoutCandidate> SearchLayouts(const LayoutSearchInput& input,
                                           UnderPinned* underPinned = nullptr);

/// What makes two candidates one: the layout (block, start, placement, data order, delay),
/// each member's disk and the missing disk.
using CandidateKey = std::tuple<std::int64_t, std::int64_t, int, int, std::int64_t,
                                std::vector<std::int64_t>, std::int64_t>;
CandidateKey KeyOf(const LayoutCandidate& candidate);

/// Sets a candidate's scores (placed, misplaced, parity pairs) for its members' disks as they
/// stand, as the search scores the candidates it finds.
void ScoreCandidate(const LayoutSearchInput& input, LayoutCandidate& candidate);

/// Returns the parity-first layout that gives the same volume as a parity-last candidate: the
/// parity disk moved from last to first, every other disk one place on. The search returns
/// only the parity-last one of such twins.
LayoutCandidate ParityFirstTwin(const LayoutCandidate& candidate);

/// The block sizes tried when nothing narrows them: 1 to 8192 sectors (512 bytes to 4 MiB).
std::vector<std::int64_t> DefaultBlockSizes();
