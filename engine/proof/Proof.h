// Proof of a candidate layout by the filesystem it should give: the volume read through the
// layout is held against the filesystem's own structure (checksums, numbers that each
// structure carries of itself, copies that must be equal). A wrong layout puts the wrong bytes
// where the structure must be, and the checks fail.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/formats/ProofReport.h"

/// Recognises the filesystem at the volume's start (or where a partition table there says a
/// partition begins) and checks its structure, reading at most `budget` bytes of the volume.
/// Structures read in pieces (FATs, inode tables) are read `piece` bytes at a time (512 to
/// 4096), each checked before the next: a reader that can serve only part of the volume
/// learns early which part a check needs. `formats` names the formats to try (by their
/// registry names); empty, every one. A caller that knows which filesystems the members hold
/// spares the others' recognition, whose reads (Btrfs's superblock lies 64 KiB in) may reach
/// parts of the volume that nothing else needs.
ProofReport ProveFilesystem(const ByteReader& read, std::uint64_t volumeSize, std::uint64_t budget,
                            ProofEnd end = ProofEnd::AllChecks, FileTails tails = FileTails::Note,
                            std::uint64_t piece = 4096,
                            std::span<const std::string_view> formats = {});
