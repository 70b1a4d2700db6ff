// exFAT as a format: its finders (ExfatEvidence.cpp) and its proof (ExfatProof.cpp).
#pragma once

#include <array>
#include <memory>
#include <span>

#include "engine/formats/Format.h"

/// The kinds of structure its finders find.
inline constexpr std::array<FormatKind, 4> kExfatKinds = {{
    {EvidenceKind::ExfatBootSector, "exFAT boot sector", false},
    {EvidenceKind::ExfatBootChecksum, "exFAT boot checksum sector", false},
    {EvidenceKind::ExfatFatStart, "exFAT FAT start", true},
    {EvidenceKind::ExfatDirectorySector, "exFAT directory sector", false},
}};

/// What Format asks of a format (see there).
std::unique_ptr<FormatFinder> ExfatFinder(const FilesystemHints* hints);
void ExfatHintsFromEvidence(std::span<const EvidenceItem> items, FilesystemHints& hints);
bool ProveExfat(ProofChecker& checker, ByteSpan first);
