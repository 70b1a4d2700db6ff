// FAT32 as a format: its finders (Fat32Evidence.cpp) and its proof (Fat32Proof.cpp).
#pragma once

#include <array>
#include <memory>
#include <span>

#include "engine/formats/Format.h"

/// The kinds of structure its finders find.
inline constexpr std::array<FormatKind, 4> kFat32Kinds = {{
    {EvidenceKind::Fat32BootSector, "FAT32 boot sector", false},
    {EvidenceKind::Fat32FsInfo, "FAT32 FSInfo", false},
    {EvidenceKind::Fat32FatStart, "FAT32 FAT start", true},
    {EvidenceKind::Fat32FatSector, "FAT32 FAT sector", true},
}};

/// What Format asks of a format (see there).
std::unique_ptr<FormatFinder> Fat32Finder(const FilesystemHints* hints);
void Fat32HintsFromEvidence(std::span<const EvidenceItem> items, FilesystemHints& hints);
bool ProveFat32(ProofChecker& checker, ByteSpan first);
