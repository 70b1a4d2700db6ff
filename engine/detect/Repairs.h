// More candidates where those the evidence gave fail or leave members without a disk: members
// exchanged between disks, members placed by reading, and every other order of the members a
// check did not reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calc/LayoutSearch.h"
#include "engine/detect/Prove.h"

namespace detector {

// Candidates grown from failed ones, and the proofs that may be spent on them.
inline constexpr std::size_t kRepairSeeds = 8;
inline constexpr std::size_t kMostRepairs = 256;
// Partial layouts read at most.
inline constexpr std::size_t kMostPlacingReads = 32768;

/// The candidate with the members (or the missing one) of disks `a` and `b` changed round.
LayoutCandidate Exchanged(LayoutCandidate c, std::int64_t a, std::int64_t b);

/// Layouts that fail may be a change of place or two from one that holds: structures that
/// look alike can draw a member to the wrong disk (a parity block, the XOR of data blocks of
/// a FAT that counts up, reads as a FAT sector of its own). From those that failed, best first
/// by how many checks held before the first failure, every two disks change members in turn
/// (a member and the missing one too); each new layout is scored, read and checked, and the
/// search goes on from the best. `seen` holds the candidates read already. Returns the new
/// candidates, each checked.
std::vector<Checked> Repairs(std::vector<Checked> seeds, std::set<CandidateKey>& seen,
                             const std::vector<std::string>& names,
                             const std::function<void(Checked&)>& prove,
                             const std::function<void(LayoutCandidate&)>& score);

/// Reads a partial candidate: the proof so far, and in `wanted` the disk it stopped at.
using ReadPartial =
    std::function<ProofReport(const LayoutCandidate&, std::optional<std::int64_t>& wanted)>;

/// Places by reading the members that the evidence leaves without a disk. A read of the
/// partial layout stops at the first disk whose member is not known: each member left (and
/// the missing one, when it is not placed) is tried on that disk in turn, and those the checks
/// reject are dropped. Members that no check needs are left over: up to five of them are given
/// every order of the disks left, each a candidate added to `out` to read whole. `budget`
/// counts the partial reads left; `dropped` is set when a layout leaves too many over.
void PlaceByReading(const LayoutCandidate& partial, bool oneMissing, const ReadPartial& read,
                    std::size_t& budget, bool& dropped, std::vector<LayoutCandidate>& out);

/// True when every other order of the members (and the missing one) on the disks where no
/// checked structure of `c` lies fails: `fails(candidate)` reads one and says whether it
/// failed. False, without reading, when too many disks are open.
bool EveryOtherOrderFails(const Checked& c,
                          const std::function<bool(const LayoutCandidate&)>& fails);

} // namespace detector
