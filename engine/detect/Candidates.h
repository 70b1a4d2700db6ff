// From the evidence to the candidates worth reading: the structures placed in the volume, the
// layout md superblocks describe and its siblings, and which of the search's layouts to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calc/LayoutSearch.h"
#include "engine/detect/Prove.h"
#include "engine/media/MemberImage.h"
#include "engine/search/Evidence.h"

namespace detector {

// Candidates read and checked at most; the rest are named as not checked. A wrong layout
// is read only until its first check fails, which is seldom more than a few blocks.
inline constexpr std::size_t kMostProved = 1024;

/// The placements of the evidence found on `members` (`items` holds each one's). A structure
/// seen on two members also makes a parity pair, added to `pairs`.
std::vector<Placement> Placements(const std::vector<std::vector<EvidenceItem>>& items,
                                  const std::vector<const MemberImage*>& members,
                                  std::vector<ParityPair>& pairs);

/// The layout that the members' md superblocks describe, when the first `given` members' agree
/// on one RAID 5 set of `disks` with one data offset and a slot each: a candidate like any
/// other, read and checked before it is believed.
std::optional<LayoutCandidate> LayoutFromMd(const std::vector<std::vector<EvidenceItem>>& items,
                                            std::size_t given, std::int64_t disks);

/// The candidate itself, then every other rotation, data order and delay (1 and 16) with its
/// members on the same disks.
std::vector<LayoutCandidate> Siblings(const LayoutCandidate& candidate);

/// The candidates to read, in order.
struct ToRead {
    std::vector<Checked> read;
    /// The best of those the parity pairs rule out: read too, so that should one of them hold
    /// as well, the pairs alone would be deciding, and the answer stays open.
    std::vector<Checked> ruledOut;
    std::size_t notChecked = 0;     ///< more worth reading than are read
    std::optional<CandidateKey> md; ///< the layout md's superblocks describe, when they do
};

/// The search's candidates worth reading: at least half as well placed as the best, and not
/// contradicting many more parity pairs than the one that contradicts fewest (a pair can be
/// chance: two equal data sectors and a zero parity look the same); then what md's
/// superblocks describe and its siblings.
ToRead ChooseToRead(const std::vector<LayoutCandidate>& found, std::size_t pairs,
                    const std::optional<LayoutCandidate>& md,
                    const std::vector<std::string>& names);

} // namespace detector
