// A candidate read as a volume through the assembly path and held against the filesystem it
// gives: which disks the checks reached, and what the files' tails held on each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calc/LayoutSearch.h"
#include "engine/media/MemberImage.h"
#include "engine/proof/Proof.h"

namespace detector {

/// Which disks a proof's reads reached, and what the files' tails held on each.
struct Witness {
    std::vector<bool> structure;    ///< disks on which a checked structure lies
    std::vector<bool> tailsZero;    ///< disks on which a file's tail holds zeros
    std::vector<bool> tailsNotZero; ///< disks on which one holds other bytes
    std::int64_t zero = 0;          ///< file tails that hold zeros
    std::int64_t notZero = 0;       ///< and those that do not
};

/// A candidate with its members in disk order and the verdict of its proof.
struct Checked {
    LayoutCandidate candidate;
    std::vector<std::optional<std::string>> disks; ///< the name on each disk; none: missing
    std::optional<ProofReport> proof;              ///< none: not checked
    Witness witness;
    /// Other names of the same volume: candidates that put every volume sector on the same
    /// member's same sector.
    std::vector<Checked> alsoNamed;
    bool Proved() const { return proof && proof->checked > 0 && proof->failed == 0; }
    /// The disks whose member could change places with another unnoticed: those that hold
    /// data no check read, and a disk that holds parity only (it is never read).
    std::int64_t Unpinned() const;
    /// Proved, and no two members could change places unnoticed: checks that hold read every
    /// disk but one at most, and the one left over can hold nothing but the member left over.
    bool Witnessed() const { return Proved() && Unpinned() <= 1; }
    bool Failed() const { return proof && proof->failed > 0; }
    /// Every file tail read holds zeros.
    bool TailsHold() const { return witness.zero > 0 && witness.notZero == 0; }
};

/// The name of each disk's member under `c`; none for the missing disk.
std::vector<std::optional<std::string>> DisksOf(const LayoutCandidate& c,
                                                const std::vector<std::string>& names);

/// The members as one array, for the proofs.
struct ProofMembers {
    const std::vector<const MemberImage*>& images;
    const std::vector<std::string>& names;
    /// The XOR of every member given, standing in for the missing one; none when complete.
    const MemberImage* standIn = nullptr;
    /// The filesystems whose structures the members hold, the only ones the proofs try (every
    /// one when empty).
    std::span<const std::string_view> formats = {};
};

/// Reads a candidate through the assembly path and checks the filesystem it gives, recording
/// in `witness` (when given) which disks the checks reached and what the files' tails hold.
ProofReport Prove(const LayoutCandidate& c, const ProofMembers& members, FileTails tails,
                  Witness* witness);

/// Reads a candidate that may leave members without a disk (-1) and the missing disk unset:
/// the checks stop at the first read that needs a disk whose member is not known, which
/// `wanted` then names; what was checked before it counts. There the stand-in takes the
/// missing disk once it is placed: the XOR of the others is the same whichever disks they
/// are on, so the missing disk is read before they are placed.
ProofReport ProvePartial(const LayoutCandidate& c, const ProofMembers& members, FileTails tails,
                         std::optional<std::int64_t>& wanted);

} // namespace detector
