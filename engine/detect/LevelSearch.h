// The layouts of the levels other than RAID 5 that put the evidence in its place, for the kind
// of array the members' bytes show: RAID 0 and spans where they show no redundancy, RAID 6
// where they show P and Q, RAID 1 where every member is the same, RAID 10 near where they are
// equal in groups. As for RAID 5, each structure found on a member pins that member to the
// disk that holds its volume sector under a block size and start, and in RAID 6 each row
// whose Q one member holds pins that member to the row's Q disk; every order of the members
// is weighed by the evidence it places, the best kept (members nothing pins take every disk
// left in turn), and the proofs decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "calc/LayoutSearch.h"
#include "engine/detect/ArrayKind.h"

namespace detector {

struct LevelSearchInput {
    ArrayKind kind = ArrayKind::Undecided;
    std::int64_t disks = 0; ///< disks of the array
    /// One disk's member is not given: the last member of each order found stands for it,
    /// and spans (whose data areas are each member's size) are not searched.
    bool oneMissing = false;
    std::vector<Placement> placements;
    std::vector<std::int64_t> memberSectors; ///< each member's size in sectors (spans)
    std::vector<std::size_t> groups;         ///< RAID 10 near: each member's group of copies
    std::vector<std::int64_t> blocks;        ///< block sizes to try
    /// RAID 6: rows whose Q one member holds (member sector, member), as counted.
    std::vector<std::pair<std::int64_t, std::size_t>> qAt;
};

struct LevelSearchResult {
    std::vector<LayoutCandidate> found; ///< best placed first
    /// Layouts that put evidence in its place but leave too many members unpinned to try
    /// every order of them.
    std::size_t underPinned = 0;
};

/// Members whose every order is weighed against the evidence at most; an array of more is
/// left out as under-pinned.
inline constexpr std::int64_t kMostLevelMembers = 8;

/// The layouts of the input's kind that place its evidence, best first; RAID 1's one layout
/// (every order of its members is the same volume). With one member missing, each layout's
/// missing disk is the one no member given stands on.
LevelSearchResult SearchLevels(const LevelSearchInput& input);

/// Scores a candidate as the search does: the weight of the placements it puts in place and of
/// those it does not.
void ScoreLevelCandidate(const std::vector<Placement>& placements, LayoutCandidate& candidate);

} // namespace detector
