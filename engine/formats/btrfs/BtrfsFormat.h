// Btrfs as a format: its finders (BtrfsEvidence.cpp) and its proof (BtrfsProof.cpp).
#pragma once

#include <array>
#include <memory>
#include <span>

#include "engine/formats/Format.h"

/// The kinds of structure its finders find.
inline constexpr std::array<FormatKind, 2> kBtrfsKinds = {{
    {EvidenceKind::BtrfsSuperblock, "btrfs superblock", false},
    {EvidenceKind::BtrfsNode, "btrfs tree node", false},
}};

/// What Format asks of a format (see there).
std::unique_ptr<FormatFinder> BtrfsFinder(const FilesystemHints* hints);
void BtrfsHintsFromEvidence(std::span<const EvidenceItem> items, FilesystemHints& hints);
bool ProveBtrfs(ProofChecker& checker, ByteSpan first);
