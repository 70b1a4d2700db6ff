// XFS as a format: its finders (XfsEvidence.cpp) and its proof (XfsProof.cpp).
#pragma once

#include <array>
#include <memory>
#include <span>

#include "engine/formats/Format.h"

/// The kinds of structure its finders find.
inline constexpr std::array<FormatKind, 5> kXfsKinds = {{
    {EvidenceKind::XfsSuperblock, "XFS superblock", false},
    {EvidenceKind::XfsAgHeader, "XFS AG header", false},
    {EvidenceKind::XfsBtreeBlock, "XFS btree block", false},
    {EvidenceKind::XfsDirectoryBlock, "XFS directory block", false},
    {EvidenceKind::XfsInode, "XFS inode", false},
}};

/// What Format asks of a format (see there).
std::unique_ptr<FormatFinder> XfsFinder(const FilesystemHints* hints);
void XfsHintsFromEvidence(std::span<const EvidenceItem> items, FilesystemHints& hints);
bool ProveXfs(ProofChecker& checker, ByteSpan first);
