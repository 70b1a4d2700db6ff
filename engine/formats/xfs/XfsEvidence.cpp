// XFS's finders: superblocks, placed by the AGF that follows them when it is there, and with
// a geometry the AG headers, which name their AG, and the version 5 btree blocks, directory
// blocks and inodes, which name their own place.
#include "engine/formats/xfs/XfsFormat.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/formats/xfs/XfsBytes.h"

namespace {

constexpr std::uint32_t kSuperblockMagic = 0x58465342; // "XFSB"
// A superblock not placed by its AGF may be any AG's copy: its places are listed up to this
// many AGs.
constexpr std::uint32_t kMostListedAgs = 64;

void FindXfsSuperblock(ByteSpan bytes, std::uint64_t offset, std::vector<EvidenceItem>& items) {
    if (Be32(bytes, 0) != kSuperblockMagic) {
        return;
    }
    const auto sb = ParseXfsSuperblock(bytes);
    if (!sb) {
        return;
    }
    const auto strength =
        sb->checksummed ? EvidenceStrength::Checksum : EvidenceStrength::Signature;
    // Every AG's copy is alike; the AGF in the next sector names the AG.
    const ByteSpan next = bytes.subspan(std::min<std::size_t>(bytes.size(), sb->sectorSize));
    if (const auto agf = ParseXfsAgHeader(next, *sb); agf && agf->kind == XfsAgHeader::Kind::Agf) {
        AddEvidence(items, EvidenceKind::XfsSuperblock, strength, offset, 2u * sb->sectorSize,
                    agf->ag, {sb->AgOffset(agf->ag)}, *sb);
        return;
    }
    std::vector<std::uint64_t> places;
    if (sb->agCount <= kMostListedAgs) {
        for (std::uint32_t ag = 0; ag < sb->agCount; ++ag) {
            places.push_back(sb->AgOffset(ag));
        }
    }
    AddEvidence(items, EvidenceKind::XfsSuperblock, strength, offset, sb->sectorSize, 0,
                std::move(places), *sb);
}

void FindXfsAgHeader(ByteSpan bytes, std::uint64_t offset, const XfsSuperblock& sb,
                     std::vector<EvidenceItem>& items) {
    const std::uint32_t magic = Be32(bytes, 0);
    if (magic != 0x58414746 && magic != 0x58414749 && magic != 0x5841464C) {
        return;
    }
    const auto header = ParseXfsAgHeader(bytes, sb);
    if (!header) {
        return;
    }
    const std::uint64_t sector = header->kind == XfsAgHeader::Kind::Agf   ? 1
                                 : header->kind == XfsAgHeader::Kind::Agi ? 2
                                                                          : 3;
    AddEvidence(items, EvidenceKind::XfsAgHeader,
                sb.V5() ? EvidenceStrength::Checksum : EvidenceStrength::Signature, offset,
                sb.sectorSize, header->ag, {sb.AgOffset(header->ag) + sector * sb.sectorSize});
}

// The place a version 5 block names as its own, when it is a whole block of the filesystem.
std::vector<std::uint64_t> NamedPlace(const XfsSuperblock& sb, std::uint64_t diskAddress,
                                      std::uint64_t length) {
    const std::uint64_t end = sb.dataBlocks * sb.blockSize;
    if (diskAddress > end / 512 || diskAddress * 512 % sb.blockSize != 0 ||
        end - diskAddress * 512 < length) {
        return {};
    }
    return {diskAddress * 512};
}

void FindXfsBtreeBlock(ByteSpan bytes, std::uint64_t offset, const XfsSuperblock& sb,
                       std::vector<EvidenceItem>& items) {
    if (!IsXfsBtreeMagic(Be32(bytes, 0))) {
        return;
    }
    const auto block = ParseXfsBtreeBlock(bytes, sb);
    if (!block) {
        return;
    }
    AddEvidence(items, EvidenceKind::XfsBtreeBlock, EvidenceStrength::Checksum, offset,
                sb.blockSize, block->diskAddress, NamedPlace(sb, block->diskAddress, sb.blockSize));
}

void FindXfsDirectoryBlock(ByteSpan bytes, std::uint64_t offset, const XfsSuperblock& sb,
                           std::vector<EvidenceItem>& items) {
    const std::uint32_t magic = Be32(bytes, 0);
    const std::uint16_t leaf = Be16(bytes, 8);
    if (magic != 0x58444233 && magic != 0x58444433 && magic != 0x58444633 && leaf != 0x3DF1 &&
        leaf != 0x3DFF && leaf != 0x3EBE) {
        return;
    }
    const auto block = ParseXfsDirectoryBlock(bytes, sb);
    if (!block) {
        return;
    }
    AddEvidence(items, EvidenceKind::XfsDirectoryBlock, EvidenceStrength::Checksum, offset,
                sb.DirBlockSize(), block->diskAddress,
                NamedPlace(sb, block->diskAddress, sb.DirBlockSize()));
}

void FindXfsInode(ByteSpan bytes, std::uint64_t offset, const XfsSuperblock& sb,
                  std::vector<EvidenceItem>& items) {
    if (Be16(bytes, 0) != 0x494E || bytes.size() < 5 || bytes[4] != 3) {
        return;
    }
    const auto inode = ParseXfsInode(bytes, sb);
    if (!inode) {
        return;
    }
    std::vector<std::uint64_t> places;
    if (const auto at = sb.InodeOffset(inode->number)) {
        places.push_back(*at);
    }
    AddEvidence(items, EvidenceKind::XfsInode, EvidenceStrength::Checksum, offset, sb.inodeSize,
                inode->number, std::move(places));
}

class XfsFinders : public FormatFinder {
public:
    explicit XfsFinders(std::optional<XfsSuperblock> hint) : hint_(std::move(hint)) {}

    void Find(ByteSpan bytes, std::uint64_t offset,
              std::vector<EvidenceItem>& items) const override {
        FindXfsSuperblock(bytes, offset, items);
        if (!hint_) {
            return;
        }
        FindXfsAgHeader(bytes, offset, *hint_, items);
        if (hint_->V5()) {
            FindXfsBtreeBlock(bytes, offset, *hint_, items);
            FindXfsDirectoryBlock(bytes, offset, *hint_, items);
            FindXfsInode(bytes, offset, *hint_, items);
        }
    }

private:
    std::optional<XfsSuperblock> hint_;
};

} // namespace

std::unique_ptr<FormatFinder> XfsFinder(const FilesystemHints* hints) {
    std::optional<XfsSuperblock> kept;
    // Hints made by hand may hold anything: kept when the geometry can be.
    if (hints != nullptr && hints->xfs && XfsGeometryHolds(*hints->xfs)) {
        kept = hints->xfs;
    }
    return std::make_unique<XfsFinders>(std::move(kept));
}

void XfsHintsFromEvidence(std::span<const EvidenceItem> items, FilesystemHints& hints) {
    std::map<std::array<std::uint8_t, 16>, int> counts;
    for (const EvidenceItem& item : items) {
        if (const auto* sb = DetailsOf<XfsSuperblock>(item)) {
            ++counts[sb->uuid];
        }
    }
    const auto uuid = MostNamed(counts);
    if (!uuid) {
        return;
    }
    // The primary's when it was found placed, else the first copy's: every copy has the same
    // geometry.
    for (const EvidenceItem& item : items) {
        const auto* sb = DetailsOf<XfsSuperblock>(item);
        if (sb == nullptr || sb->uuid != *uuid) {
            continue;
        }
        const bool primary = item.volumeOffsets.size() == 1 && item.volumeOffsets.front() == 0;
        if (!hints.xfs || primary) {
            hints.xfs = *sb;
        }
        if (primary) {
            return;
        }
    }
}
