// ext4 as a format: its finders (Ext4Evidence.cpp) and its proof (Ext4Proof.cpp).
#pragma once

#include <array>
#include <memory>
#include <span>

#include "engine/formats/Format.h"

/// The kinds of structure its finders find.
inline constexpr std::array<FormatKind, 3> kExt4Kinds = {{
    {EvidenceKind::Ext4Superblock, "ext4 superblock", false},
    {EvidenceKind::Ext4Descriptors, "ext4 group descriptors", false},
    {EvidenceKind::Ext4Inodes, "ext4 inodes", false},
}};

/// What Format asks of a format (see there).
std::unique_ptr<FormatFinder> Ext4Finder(const FilesystemHints* hints);
void Ext4HintsFromEvidence(std::span<const EvidenceItem> items, FilesystemHints& hints);
bool ProveExt4(ProofChecker& checker, ByteSpan first);
