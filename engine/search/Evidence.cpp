#include "engine/search/Evidence.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/formats/Format.h"
#include "engine/media/Kernels.h"

namespace {

constexpr std::size_t kSector = 512;

// What the volume systems say of a sector: a partition table, an md superblock.
void FindPartitionTables(ByteSpan bytes, std::uint64_t offset, std::vector<EvidenceItem>& items) {
    if (auto mbr = ParseMbr(bytes)) {
        // An extended partition's boot record looks like an MBR with one partition; only an
        // MBR carries a disk signature.
        std::vector<std::uint64_t> places;
        if (!mbr->LooksExtended() || Le32(bytes, 440) != 0) {
            places.push_back(0);
        }
        AddEvidence(items, EvidenceKind::MbrPartitionTable, EvidenceStrength::Pattern, offset,
                    kSector, 0, std::move(places), *mbr);
    }
    if (auto gpt = ParseGptHeader(bytes)) {
        std::vector<std::uint64_t> places;
        if (gpt->sectorSize != 0) {
            places.push_back(gpt->currentLba * gpt->sectorSize);
        } else {
            places = {gpt->currentLba * 512, gpt->currentLba * 4096};
        }
        const std::uint64_t lba = gpt->currentLba;
        AddEvidence(items, EvidenceKind::GptHeader, EvidenceStrength::Checksum, offset, kSector,
                    lba, std::move(places), std::move(*gpt));
    }
}

void FindMd(ByteSpan bytes, std::uint64_t offset, std::vector<EvidenceItem>& items) {
    if (auto md = ParseMdSuperblock(bytes)) {
        const std::size_t length =
            md->major == 0 ? kMd090Size : 256 + 2 * std::size_t{Le32(bytes, 220)};
        AddEvidence(items, EvidenceKind::MdSuperblock, EvidenceStrength::Checksum, offset, length,
                    0, {}, std::move(*md));
    }
}

// The finders of every format for one pass.
using Finders = std::vector<std::unique_ptr<FormatFinder>>;

Finders MakeFinders(const FilesystemHints* hints) {
    Finders finders;
    for (const Format& format : Formats()) {
        finders.push_back(format.finder(hints));
    }
    return finders;
}

// How far ahead of the sector at hand the scan asks for the bytes it will read next: the
// finders read a few fields here and there in each sector, which the processor does not
// fetch ahead by itself as it does for a plain run through the bytes.
constexpr std::size_t kFetchAhead = 2048;

void FetchAhead(ByteSpan bytes, std::size_t at) {
#if defined(__GNUC__) || defined(__clang__)
    if (at + kFetchAhead + kSector <= bytes.size()) {
        const std::uint8_t* ahead = bytes.data() + at + kFetchAhead;
        for (std::size_t line = 0; line < kSector; line += 64) {
            __builtin_prefetch(ahead + line);
        }
    }
#else
    static_cast<void>(bytes);
    static_cast<void>(at);
#endif
}

// True when the sector at the start of `bytes` is all zeros. No structure the scanner knows
// begins with one: each finder asks first for a magic number (md, GPT, ext4, NTFS, XFS,
// Btrfs's superblock, exFAT), the 0x55AA mark (MBR, boot sectors), a nonzero UUID (Btrfs's
// nodes), a nonzero block number (ext4's descriptors), a file type (ext4's inodes), a
// FAT's marks or its entries counting from 2, or a nonzero value repeated (exFAT's checksum
// sector). Members hold many such sectors (free space, the tails of blocks): they are passed
// over without asking every finder.
bool ZeroSector(ByteSpan bytes) {
    return bytes.size() >= kSector &&
           AllZero(reinterpret_cast<const std::byte*>(bytes.data()), kSector);
}

// Scans the 512-byte boundaries of `bytes` before `stepsEnd`; a structure that begins there
// may reach past it.
std::vector<EvidenceItem> ScanSteps(ByteSpan bytes, std::uint64_t memberOffset,
                                    const Finders& finders, std::size_t stepsEnd) {
    std::vector<EvidenceItem> items;
    stepsEnd = std::min(stepsEnd, bytes.size());
    for (std::size_t at = (kSector - memberOffset % kSector) % kSector; at < stepsEnd;
         at += kSector) {
        FetchAhead(bytes, at);
        const ByteSpan here = bytes.subspan(at);
        if (ZeroSector(here)) {
            continue;
        }
        const std::uint64_t offset = memberOffset + at;
        FindMd(here, offset, items);
        FindPartitionTables(here, offset, items);
        for (const auto& finder : finders) {
            finder->Find(here, offset, items);
        }
    }
    return items;
}

} // namespace

std::vector<EvidenceItem> ScanForEvidence(std::span<const std::uint8_t> bytes,
                                          std::uint64_t memberOffset,
                                          const FilesystemHints* hints) {
    return ScanSteps(bytes, memberOffset, MakeFinders(hints), bytes.size());
}

std::vector<EvidenceItem> ScanMember(const ByteReader& read, std::uint64_t begin,
                                     std::uint64_t length, const FilesystemHints* hints,
                                     std::size_t chunk) {
    chunk = std::clamp(chunk, kSector, std::size_t{1} << 30);
    const Finders finders = MakeFinders(hints);
    std::vector<std::uint8_t> buffer(chunk + kLongestEvidence);
    std::vector<EvidenceItem> found;
    for (std::uint64_t done = 0; done < length; done += chunk) {
        const std::uint64_t at = begin + done;
        const std::size_t got = std::min(read(at, buffer), buffer.size());
        const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, length - done));
        for (EvidenceItem& item : ScanSteps(std::span(buffer).first(got), at, finders, keep)) {
            found.push_back(std::move(item));
        }
        if (got <= chunk) {
            break; // the member ends here
        }
    }
    return found;
}

FilesystemHints HintsFromEvidence(std::span<const EvidenceItem> items) {
    FilesystemHints hints;
    for (const Format& format : Formats()) {
        format.hints(items, hints);
    }
    return hints;
}

bool XorMayReadAsOne(EvidenceKind kind) {
    for (const Format& format : Formats()) {
        for (const FormatKind& known : format.kinds) {
            if (known.kind == kind) {
                return known.xorMayReadAsOne;
            }
        }
    }
    return false;
}

std::string_view EvidenceKindName(EvidenceKind kind) {
    for (const Format& format : Formats()) {
        for (const FormatKind& known : format.kinds) {
            if (known.kind == kind) {
                return known.name;
            }
        }
    }
    switch (kind) {
    case EvidenceKind::MbrPartitionTable:
        return "MBR partition table";
    case EvidenceKind::GptHeader:
        return "GPT header";
    case EvidenceKind::MdSuperblock:
        return "md superblock";
    default:
        return "unknown";
    }
}
