/*
 * Decodes MBR and GPT structures from raw bytes and turns them into partitions with byte offsets
 * and sizes. ListPartitions drives the work: it reads the first sector, hands it to ParseMbr, then
 * tries a GPT header at byte 512 and at byte 4,096. The two PartitionsOf overloads convert what
 * was parsed, and the MBR one goes back to the disk to walk the chain of logical partitions. The
 * parsers hold no state between calls and answer nullopt for a structure they refuse, so a failed
 * MBR does not stop the GPT search.
 */
#include "engine/volumesystems/PartitionTable.h"

#include <algorithm>
#include <set>
#include <utility>

#include "engine/bytes/Checksums.h"

namespace {

constexpr std::size_t kEntriesAt = 446;

bool IsUsed(const MbrEntry& entry) {
    return entry.type != 0;
}

// Keeps an entry when its 16 type bytes are not all zero. The caller must have checked that
// entrySize is at least 128, or the 128-byte view of the last entry could run past the array.
std::optional<std::vector<GptEntry>> ReadGptEntries(ByteSpan bytes, const GptHeader& header) {
    const std::uint64_t size = std::uint64_t{header.entryCount} * header.entrySize;
    // The CRC covers the whole array, unused entries included: 128 entries of 128 bytes make
    // 16,384 bytes. A mismatch also tells the caller that it guessed the wrong sector size.
    if (bytes.size() < size ||
        Crc32(bytes.first(static_cast<std::size_t>(size))) != header.entriesCrc) {
        return std::nullopt;
    }
    std::vector<GptEntry> entries;
    for (std::uint32_t i = 0; i < header.entryCount; ++i) {
        const ByteSpan raw = bytes.subspan(std::size_t{i} * header.entrySize, 128);
        GptEntry entry;
        std::copy_n(raw.begin(), 16, entry.type.begin());
        std::copy_n(raw.begin() + 16, 16, entry.id.begin());
        entry.firstLba = Le64(raw, 32);
        entry.lastLba = Le64(raw, 40);
        // The number comes from the slot and not from the position in the result, so used slots 0
        // and 2 get numbers 1 and 3.
        entry.number = i + 1;
        if (std::any_of(entry.type.begin(), entry.type.end(), [](auto b) { return b != 0; })) {
            entries.push_back(entry);
        }
    }
    return entries;
}

} // namespace

bool IsExtendedPartitionType(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

bool Mbr::LooksExtended() const {
    if (entries[0].type == 0xEE || IsUsed(entries[2]) || IsUsed(entries[3])) {
        return false;
    }
    // An empty second entry also counts, since the last record of a chain has no link.
    return !IsUsed(entries[1]) || IsExtendedPartitionType(entries[1].type);
}

std::optional<Mbr> ParseMbr(ByteSpan bytes) {
    // The size test must come first, because the later reads reach up to offset 511. "FAT1"
    // matches both FAT12 and FAT16 labels.
    if (bytes.size() < 512 || Le16(bytes, 510) != 0xAA55 || HasText(bytes, 3, "NTFS    ") ||
        HasText(bytes, 3, "EXFAT   ") || HasText(bytes, 0x52, "FAT32   ") ||
        HasText(bytes, 0x36, "FAT1")) {
        return std::nullopt;
    }
    Mbr mbr;
    bool anyUsed = false;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = kEntriesAt + 16 * i;
        MbrEntry& entry = mbr.entries[i];
        entry.status = bytes[at];
        entry.type = bytes[at + 4];
        entry.firstSector = Le32(bytes, at + 8);
        entry.sectors = Le32(bytes, at + 12);
        if (entry.status != 0 && entry.status != 0x80) {
            return std::nullopt;
        }
        if (!IsUsed(entry)) {
            // An unused entry is all zero.
            if (std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + 16),
                            [](auto b) { return b != 0; })) {
                return std::nullopt;
            }
            continue;
        }
        anyUsed = true;
        if (entry.firstSector == 0 || entry.sectors == 0) {
            return std::nullopt;
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = i + 1; j < 4; ++j) {
            const MbrEntry& a = mbr.entries[i];
            const MbrEntry& b = mbr.entries[j];
            // Treats entries as half-open ranges, so neighbours may touch: 2048 with 2048 sectors
            // ends at 4096, where the next may begin. The sums are taken in 64 bits because start
            // plus length can exceed 32.
            if (IsUsed(a) && IsUsed(b) &&
                std::uint64_t{a.firstSector} < std::uint64_t{b.firstSector} + b.sectors &&
                std::uint64_t{b.firstSector} < std::uint64_t{a.firstSector} + a.sectors) {
                return std::nullopt;
            }
        }
    }
    if (!anyUsed) {
        return std::nullopt;
    }
    return mbr;
}

std::optional<GptHeader> ParseGptHeader(ByteSpan bytes) {
    if (bytes.size() < 512 || !HasText(bytes, 0, "EFI PART") || Le32(bytes, 8) != 0x00010000) {
        return std::nullopt;
    }
    // 92 bytes reach just past entriesCrc at offset 88, the last field read below. 512 is the size
    // of the copy buffer and the length already known to be present.
    const std::uint32_t headerSize = Le32(bytes, 12);
    if (headerSize < 92 || headerSize > 512) {
        return std::nullopt;
    }
    // The header's CRC is defined with its own field at offset 16 taken as zero, so it is computed
    // on a copy with those four bytes cleared.
    std::array<std::uint8_t, 512> copy{};
    std::copy_n(bytes.begin(), headerSize, copy.begin());
    std::fill_n(copy.begin() + 16, 4, std::uint8_t{0});
    if (Crc32(ByteSpan(copy).first(headerSize)) != Le32(bytes, 16)) {
        return std::nullopt;
    }
    GptHeader header;
    header.currentLba = Le64(bytes, 24);
    header.backupLba = Le64(bytes, 32);
    header.firstUsableLba = Le64(bytes, 40);
    header.lastUsableLba = Le64(bytes, 48);
    std::copy_n(bytes.begin() + 56, 16, header.diskId.begin());
    header.entriesLba = Le64(bytes, 72);
    header.entryCount = Le32(bytes, 80);
    header.entrySize = Le32(bytes, 84);
    header.entriesCrc = Le32(bytes, 88);
    // LBAs stay below 2^51, so that an offset in bytes fits with 4 KiB sectors.
    constexpr std::uint64_t kLargestLba = std::uint64_t{1} << 51;
    if (header.currentLba == 0 || header.backupLba == 0 || header.currentLba >= kLargestLba ||
        header.backupLba >= kLargestLba || header.firstUsableLba > header.lastUsableLba ||
        header.lastUsableLba >= kLargestLba || header.entrySize < 128 ||
        !IsPowerOfTwo(header.entrySize) || header.entryCount == 0 ||
        std::uint64_t{header.entryCount} * header.entrySize > UINT32_MAX) {
        return std::nullopt;
    }
    // A header whose entries lie elsewhere, such as a backup header with its entries in front of
    // it, is still returned, but with sectorSize 0 and no entries.
    if (header.entriesLba == header.currentLba + 1 &&
        std::uint64_t{header.entryCount} * header.entrySize <= kGptEntriesRead) {
        // The header does not state the sector size, so each candidate is tried and the one whose
        // entries match the CRC wins. If `bytes` ends before 512, it ends before 4,096 too, hence
        // the break.
        for (const std::uint32_t sectorSize : {512u, 4096u}) {
            if (bytes.size() <= sectorSize) {
                break;
            }
            if (auto entries = ReadGptEntries(bytes.subspan(sectorSize), header)) {
                header.sectorSize = sectorSize;
                header.entries = std::move(*entries);
                break;
            }
        }
    }
    return header;
}

namespace {

constexpr std::uint64_t kMbrSector = 512;
/// The most logical partitions followed along an extended partition's chain.
constexpr std::size_t kMostLogical = 128;

MbrEntry EntryAt(ByteSpan sector, std::size_t index) {
    const std::size_t at = kEntriesAt + 16 * index;
    return {sector[at], sector[at + 4], Le32(sector, at + 8), Le32(sector, at + 12)};
}

// Takes firstSector as an absolute, 64-bit disk sector, because a logical partition's sum can pass
// 32 bits. Sector 2048 becomes byte 1,048,576.
Partition FromMbr(std::uint64_t firstSector, const MbrEntry& entry, std::uint32_t number) {
    return {firstSector * kMbrSector,
            std::uint64_t{entry.sectors} * kMbrSector,
            entry.type,
            {},
            number};
}
// Linux numbers an MBR's logical partitions from 5, after the four primary slots.
constexpr std::uint32_t kFirstLogical = 5;

// The logical partitions along the chain of boot records that starts the extended partition
// at sector `extended`.
void FollowChain(std::uint64_t extended, const ByteReader& read, std::vector<Partition>& found) {
    std::set<std::uint64_t> seen;
    std::array<std::uint8_t, kMbrSector> sector{};
    std::uint32_t number = kFirstLogical;
    for (std::uint64_t record = extended; found.size() < kMostLogical + 4;) {
        // Recording the sector before reading it stops a chain that links back to itself. Whatever
        // ended the chain, the partitions found so far stay in `found`.
        if (!seen.insert(record).second || !ReadWhole(read, record * kMbrSector, sector) ||
            Le16(sector, 510) != 0xAA55) {
            return;
        }
        const MbrEntry logical = EntryAt(sector, 0);
        const MbrEntry link = EntryAt(sector, 1);
        if (IsUsed(logical) && !IsExtendedPartitionType(logical.type) && logical.firstSector != 0 &&
            logical.sectors != 0) {
            // The number advances only when a partition is added, so a record without a usable
            // logical entry leaves no gap, and its link is still followed.
            found.push_back(FromMbr(record + logical.firstSector, logical, number++));
        }
        if (!IsExtendedPartitionType(link.type) || link.firstSector == 0) {
            return;
        }
        // The two entries have different bases. With the extended partition at 10000 and this
        // record at 15000, a logical start of 63 means sector 15063, while a link of 9000 means
        // 19000.
        record = extended + link.firstSector;
    }
}

} // namespace

std::vector<Partition> PartitionsOf(const Mbr& mbr, const ByteReader& read) {
    std::vector<Partition> found;
    for (std::uint32_t slot = 0; slot < mbr.entries.size(); ++slot) {
        const MbrEntry& entry = mbr.entries[slot];
        if (IsUsed(entry) && entry.type != 0xEE && !IsExtendedPartitionType(entry.type)) {
            found.push_back(FromMbr(entry.firstSector, entry, slot + 1));
        }
    }
    if (!read) {
        return found;
    }
    // One extended partition holds the chain; another is no chain's start.
    for (const MbrEntry& entry : mbr.entries) {
        if (IsExtendedPartitionType(entry.type)) {
            FollowChain(entry.firstSector, read, found);
            break;
        }
    }
    return found;
}

std::vector<Partition> PartitionsOf(const GptHeader& header, std::uint64_t headerAt) {
    std::vector<Partition> found;
    // The header's place must agree with the sector size its entries proved: one found at byte
    // 4,096 whose entries matched at 512-byte spacing yields nothing.
    if (header.currentLba != 1 || header.sectorSize == 0 || headerAt != header.sectorSize) {
        return found;
    }
    const std::uint64_t sector = header.sectorSize;
    for (const GptEntry& entry : header.entries) {
        // lastLba is inclusive, hence the + 1: LBAs 2048 to 4095 with 512-byte sectors give a size
        // of 1,048,576 bytes. An entry that ends before it starts, or has a product without a
        // value, is skipped.
        const auto start = CheckedMul(entry.firstLba, sector);
        const auto size = entry.lastLba < entry.firstLba
                              ? std::nullopt
                              : CheckedMul(entry.lastLba - entry.firstLba + 1, sector);
        if (start && size) {
            found.push_back({*start, *size, 0, entry.type, entry.number});
        }
    }
    return found;
}

std::vector<Partition> ReadPartitions(const ByteReader& read, std::uint64_t diskSize) {
    std::vector<Partition> found = ListPartitions(read, diskSize);
    // Tests the start alone, so a partition that begins on the disk but runs past its end is kept
    // with its stated size.
    std::erase_if(found, [&](const Partition& p) { return p.start >= diskSize; });
    return found;
}

std::vector<Partition> ListPartitions(const ByteReader& read, std::uint64_t diskSize) {
    std::vector<Partition> found;
    std::array<std::uint8_t, kMbrSector> first{};
    // The signature is required for GPT as well, since a GPT disk carries a protective MBR in its
    // first sector.
    if (diskSize < kMbrSector || !ReadWhole(read, 0, first) || Le16(first, 510) != 0xAA55) {
        return found;
    }
    if (const auto mbr = ParseMbr(first)) {
        found = PartitionsOf(*mbr, read);
    }
    for (const std::uint64_t sector : {std::uint64_t{512}, std::uint64_t{4096}}) {
        // Asks for the header's sector plus the largest entry array, 66,048 bytes for 512-byte
        // sectors, cut to what the disk holds. The comparison keeps the unsigned subtraction from
        // wrapping on a small disk.
        const std::uint64_t length = std::min<std::uint64_t>(
            sector + kGptEntriesRead, diskSize > sector ? diskSize - sector : 0);
        if (length < kMbrSector) {
            break;
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
        if (!ReadWhole(read, sector, bytes)) {
            continue;
        }
        if (const auto gpt = ParseGptHeader(bytes)) {
            // A header that yields no partitions does not end the search, so the 4,096-byte place
            // is still tried after one at 512.
            if (auto partitions = PartitionsOf(*gpt, sector); !partitions.empty()) {
                found.insert(found.end(), partitions.begin(), partitions.end());
                break;
            }
        }
    }
    return found;
}
