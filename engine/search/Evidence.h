// The evidence a member's content gives about its place in the volume: structures of ext4,
// NTFS, FAT32, partition tables and md superblocks found by scanning the member, each with the
// place in the volume where it must lie when the structure says so. Nothing here knows RAID
// layouts; the search that finds a layout holds these places against the member offsets.
//
// Scanning takes passes, each with the hints the one before it gives. The first, without
// hints, finds the anchors that carry a filesystem's geometry (ext4 superblocks, NTFS and FAT32
// boot sectors, MFT record 0) and the items that place themselves. HintsFromEvidence() picks
// one geometry per filesystem kind from them; the second pass places the items that need the
// geometry (MFT records, FSInfo and FAT sectors) and finds those that cannot be recognised
// without it (ext4 group descriptors, whose checksums take the filesystem's seed, and ext4
// inodes, whose checksums name their numbers). ext4 takes a third pass: the descriptors of the
// second say where the inode tables lie, and with that the inodes are placed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/formats/EvidenceItem.h"
#include "engine/volumesystems/PartitionTable.h"

/// Scans `bytes`, read from the member at byte `memberOffset`, at every 512-byte boundary of
/// the member, and returns every structure that begins there and lies whole within `bytes`,
/// in the order of their offsets. `hints` may be null (the first pass).
std::vector<EvidenceItem> ScanForEvidence(std::span<const std::uint8_t> bytes,
                                          std::uint64_t memberOffset, const FilesystemHints* hints);

/// The longest structure the scanner reads (a GPT header with its entries after it, with
/// 4 KiB sectors): scanning a member in pieces, let them overlap by this much (see ScanMember).
inline constexpr std::size_t kLongestEvidence = 4096 + kGptEntriesRead;

/// Scans `length` bytes of a member from `begin`, read through `read` in pieces of `chunk`
/// bytes (plus the overlap): the same items as one ScanForEvidence over the whole range, each
/// found once.
std::vector<EvidenceItem> ScanMember(const ByteReader& read, std::uint64_t begin,
                                     std::uint64_t length, const FilesystemHints* hints,
                                     std::size_t chunk = std::size_t{16} << 20);

/// Picks from a pass's items (those of every member: an anchor found on one member places
/// items on the others) the geometry of each kind of filesystem: the one named by the most
/// anchors (by ext4's UUID, NTFS's and FAT's serial), taken from its primary when found; for
/// NTFS the MFT's runs from a record 0 that agrees with the boot sector; for ext4 the inode
/// tables that the descriptors name.
FilesystemHints HintsFromEvidence(std::span<const EvidenceItem> items);

/// True when the XOR of several structures of the kind may read as one more of its kind, so
/// that a stripe's parity may show one: FAT sectors, whose entries count up along a file
/// stored in a run of clusters (the XOR of the runs of sectors a, a + 128 and a + 256, a below
/// 128, is the run of sector a + 384), and the FAT's first sector among them.
bool XorMayReadAsOne(EvidenceKind kind);

/// Returns the kind's name as reports and tests print it ("ext4 superblock", ...).
std::string_view EvidenceKindName(EvidenceKind kind);
