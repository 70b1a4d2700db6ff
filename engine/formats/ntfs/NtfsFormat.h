// NTFS as a format: its finders (NtfsEvidence.cpp) and its proof (NtfsProof.cpp).
#pragma once

#include <array>
#include <memory>
#include <span>

#include "engine/formats/Format.h"

/// The kinds of structure its finders find.
inline constexpr std::array<FormatKind, 2> kNtfsKinds = {{
    {EvidenceKind::NtfsBootSector, "NTFS boot sector", false},
    {EvidenceKind::NtfsMftRecord, "NTFS MFT record", false},
}};

/// What Format asks of a format (see there).
std::unique_ptr<FormatFinder> NtfsFinder(const FilesystemHints* hints);
void NtfsHintsFromEvidence(std::span<const EvidenceItem> items, FilesystemHints& hints);
bool ProveNtfs(ProofChecker& checker, ByteSpan first);
