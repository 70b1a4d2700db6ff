// Proof of a candidate layout by the filesystem it should give: the volume read through the
// layout is held against the filesystem's own structure (checksums, numbers that each
// structure carries of itself, copies that must be equal). A wrong layout puts the wrong bytes
// where the structure must be, and the checks fail.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

/// Reads `into.size()` bytes of the volume at `offset`; returns false when the range does not
/// lie within the volume. May throw what the members' reading throws.
using VolumeReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> into)>;

/// What the checks found.
struct ProofReport {
    std::string filesystem;   ///< "ext4", "ntfs", "fat32"; empty when none was recognised
    std::uint64_t offset = 0; ///< the filesystem's first byte in the volume
    std::int64_t checked = 0; ///< structures that held
    std::int64_t failed = 0;  ///< structures that did not
    std::string firstFailure; ///< what failed first, for the report
    /// Set by callers that read the volume through a layout: disks that hold data but on
    /// which no checked structure lies.
    std::int64_t unwitnessed = 0;
};

/// How far the checks go: all of them within the budget, or only until one fails (enough to
/// reject a layout, and far cheaper for a wrong one).
enum class ProofEnd { AllChecks, AtFirstFailure };

/// Recognises the filesystem at the volume's start (or where a partition table there says a
/// partition begins) and checks its structure, reading at most `budget` bytes of the volume.
ProofReport ProveFilesystem(const VolumeReader& read, std::uint64_t volumeSize,
                            std::uint64_t budget, ProofEnd end = ProofEnd::AllChecks);
