/*
 * Decodes NTFS structures from raw bytes; the parsers give nothing when a field fails its checks.
 * ParseMftRecord checks a record's header and update sequence, then, for record 0, passes a
 * fixed-up copy through FindNtfsAttribute, NtfsAttributeRuns and DecodeNtfsRuns to learn where the
 * MFT lies. MftRecordOffset joins those runs with the geometry from ParseNtfsBootSector to turn a
 * record number into a byte offset. The functions share no state, but their order matters: the
 * update sequence is checked on raw bytes, and attributes are read only after the fix-up.
 */
#include "engine/formats/ntfs/Ntfs.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// The update sequence steps by 512 bytes whatever bytesPerSector says: a 1,024-byte record has
// three entries, the number and two saved byte pairs.
constexpr std::size_t kFixupStride = 512;

// Returns 2^n bytes from a signed size field that counts clusters when positive and gives
// 2^-value bytes when negative; nothing for a size that cannot be.
std::optional<std::uint64_t> SizeFromClustersField(std::uint8_t field, std::uint64_t cluster) {
    const auto value = static_cast<std::int8_t>(field);
    if (value > 0) {
        return CheckedMul(static_cast<std::uint64_t>(value), cluster);
    }
    // 0xF6 reads as -10 and gives 1 << 10 = 1,024 bytes. The bound keeps the shift below 64, past
    // which it is undefined; 0 falls through to nothing.
    if (value < 0 && value >= -31) {
        return std::uint64_t{1} << -value;
    }
    return std::nullopt;
}

// Returns the runs of the record's unnamed $DATA attribute (the record fixed up); empty when
// they cannot be read or one is sparse, which the MFT's never is.
std::vector<MftExtent> DataRuns(ByteSpan record) {
    const auto data = FindNtfsAttribute(record, 0x80, true, false);
    const auto runs = data ? NtfsAttributeRuns(record, *data) : std::nullopt;
    // One sparse run empties the whole list rather than leaving a gap in it.
    if (!runs || std::any_of(runs->runs.begin(), runs->runs.end(),
                             [](const MftExtent& run) { return run.sparse; })) {
        return {};
    }
    return runs->runs;
}

} // namespace

std::optional<NtfsBootSector> ParseNtfsBootSector(ByteSpan bytes) {
    // The size is tested first, so the fixed offsets read below lie inside `bytes`.
    if (bytes.size() < 512 || !HasText(bytes, 3, "NTFS    ") || Le16(bytes, 510) != 0xAA55) {
        return std::nullopt;
    }
    NtfsBootSector boot;
    boot.bytesPerSector = Le16(bytes, 0x0B);
    if (boot.bytesPerSector < 256 || boot.bytesPerSector > 4096 ||
        !IsPowerOfTwo(boot.bytesPerSector)) {
        return std::nullopt;
    }
    // Values past 0x80 give the cluster as a negative power of two, for clusters past 64 KiB.
    const std::uint8_t clusterField = Le8(bytes, 0x0D);
    if (clusterField <= 0x80) {
        boot.sectorsPerCluster = clusterField;
    } else if (clusterField >= 0xE1) {
        // 0xF8 gives 1 << (256 - 248) = 256 sectors, a 128 KiB cluster at 512 bytes a sector. The
        // floor of 0xE1 holds the shift to 31, the most 1u can take.
        boot.sectorsPerCluster = 1u << (256 - clusterField);
    }
    if (!IsPowerOfTwo(boot.sectorsPerCluster) || boot.ClusterSize() > (1u << 21)) {
        return std::nullopt;
    }
    boot.totalSectors = Le64(bytes, 0x28);
    boot.mftCluster = Le64(bytes, 0x30);
    boot.mftMirrorCluster = Le64(bytes, 0x38);
    // Rounded down, so a partial cluster at the volume's end cannot hold the MFT or its mirror.
    const std::uint64_t clusters = boot.totalSectors / boot.sectorsPerCluster;
    // With at most 2^51 sectors of at most 4,096 bytes, CopyOffset reaches 2^63 at most and does
    // not overflow.
    if (boot.totalSectors == 0 || boot.totalSectors > (std::uint64_t{1} << 51) ||
        boot.mftCluster == 0 || boot.mftCluster >= clusters || boot.mftMirrorCluster == 0 ||
        boot.mftMirrorCluster >= clusters) {
        return std::nullopt;
    }
    const auto recordSize = SizeFromClustersField(Le8(bytes, 0x40), boot.ClusterSize());
    if (!recordSize || *recordSize < 256 || *recordSize > 65536 || !IsPowerOfTwo(*recordSize)) {
        return std::nullopt;
    }
    boot.recordSize = static_cast<std::uint32_t>(*recordSize);
    boot.serial = Le64(bytes, 0x48);
    return boot;
}

std::optional<NtfsMftRecord> ParseMftRecord(ByteSpan bytes, std::uint32_t recordSize) {
    if (!HasText(bytes, 0, "FILE")) {
        return std::nullopt;
    }
    const std::uint32_t allocated = Le32(bytes, 0x1C);
    if ((recordSize != 0 && allocated != recordSize) || allocated < 1024 || allocated > 4096 ||
        !IsPowerOfTwo(allocated) || bytes.size() < allocated) {
        return std::nullopt;
    }
    // Cut to the record's own size, so that bytes after it cannot satisfy a check below.
    const ByteSpan record = bytes.first(allocated);
    const std::uint16_t sequenceAt = Le16(record, 0x04);
    const std::uint16_t sequenceCount = Le16(record, 0x06);
    const std::uint16_t firstAttribute = Le16(record, 0x14);
    const std::uint32_t bytesInUse = Le32(record, 0x18);
    // From NTFS 3.1 on the update sequence follows the record number, at 0x30 or later.
    if (sequenceAt < 0x30 || sequenceAt % 2 != 0 || sequenceCount != allocated / kFixupStride + 1 ||
        std::size_t{sequenceAt} + 2u * sequenceCount > firstAttribute ||
        firstAttribute + 8u > bytesInUse || bytesInUse > allocated || bytesInUse % 8 != 0) {
        return std::nullopt;
    }
    // This needs the raw record: once fixed up, the sector ends hold data again and need not match
    // the number.
    if (!NtfsUpdateSequenceHolds(record)) {
        return std::nullopt;
    }
    NtfsMftRecord parsed;
    parsed.number = Le32(record, 0x2C);
    parsed.size = allocated;
    parsed.inUse = (Le16(record, 0x16) & 1u) != 0;
    // Runs that cannot be read stay empty without failing the record, so callers test `runs`
    // themselves.
    if (parsed.number == 0) {
        // The attributes are read with the sectors' last two bytes put back.
        parsed.runs = DataRuns(NtfsFixedUp(record));
    }
    return parsed;
}

std::optional<std::uint64_t> MftRecordOffset(const NtfsBootSector& boot,
                                             const std::vector<MftExtent>& runs,
                                             std::uint64_t number) {
    const std::uint64_t cluster = boot.ClusterSize();
    const auto byteInMft = CheckedMul(number, boot.recordSize);
    if (!byteInMft || cluster == 0) {
        return std::nullopt;
    }
    // Record 10 of 1,024 bytes starts at byte 10,240: with 4,096-byte clusters that is VCN 2,
    // 2,048 bytes in. A run from VCN 0 at cluster 100 puts it at 102 * 4,096 + 2,048 = 419,840.
    const std::uint64_t vcn = *byteInMft / cluster;
    for (const MftExtent& run : runs) {
        // The first test keeps the subtraction from wrapping, and subtracting avoids a sum of
        // firstVcn and clusters that could overflow.
        if (vcn >= run.firstVcn && vcn - run.firstVcn < run.clusters) {
            if (run.sparse) {
                return std::nullopt;
            }
            const auto start = CheckedMul(run.lcn + (vcn - run.firstVcn), cluster);
            if (!start) {
                return std::nullopt;
            }
            return CheckedAdd(*start, *byteInMft % cluster);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<MftExtent>> DecodeNtfsRuns(ByteSpan pairs, std::uint64_t firstVcn) {
    constexpr auto kLargest = static_cast<std::uint64_t>(INT64_MAX);
    if (firstVcn > kLargest) {
        return std::nullopt;
    }
    std::vector<MftExtent> runs;
    std::uint64_t vcn = firstVcn;
    std::int64_t lcn = 0;
    std::size_t at = 0;
    // The bytes 21 08 00 01 11 04 F0 00 give 8 clusters at cluster 256, then 4 at 256 - 16 = 240,
    // starting at VCN 8 when firstVcn is 0.
    while (at < pairs.size()) {
        const std::uint8_t header = pairs[at];
        if (header == 0) {
            return runs;
        }
        const std::size_t lengthBytes = header & 0x0Fu;
        const std::size_t offsetBytes = header >> 4;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8 ||
            pairs.size() - at - 1 < lengthBytes + offsetBytes) {
            return std::nullopt;
        }
        const std::uint64_t length = ReadLe(pairs, at + 1, lengthBytes);
        // vcn never passes kLargest, so the subtraction cannot wrap. An empty run is refused
        // because it would map nothing.
        if (length == 0 || length > kLargest - vcn) {
            return std::nullopt;
        }
        // A sparse run leaves `lcn` alone, so the next offset counts from the last run that had
        // clusters.
        MftExtent run{vcn, length, 0, offsetBytes == 0};
        if (!run.sparse) {
            std::uint64_t raw = ReadLe(pairs, at + 1 + lengthBytes, offsetBytes);
            // A one-byte 0xF0 has its top bit set and becomes -16. Eight bytes already fill the
            // value, and shifting by 64 would be undefined.
            if (offsetBytes < 8 && (raw >> (offsetBytes * 8 - 1)) != 0) {
                raw |= ~std::uint64_t{0} << (offsetBytes * 8); // the sign, extended
            }
            const auto delta = static_cast<std::int64_t>(raw);
            // Neither below cluster 0 nor past 2^63, where adding would overflow.
            if ((delta < 0 && lcn + delta < 0) || (delta > 0 && lcn > INT64_MAX - delta)) {
                return std::nullopt;
            }
            lcn += delta;
            // The run's end is bounded too, so adding a VCN's distance into the run to its lcn
            // stays below 2^63.
            if (static_cast<std::uint64_t>(length) > kLargest - static_cast<std::uint64_t>(lcn)) {
                return std::nullopt;
            }
            run.lcn = static_cast<std::uint64_t>(lcn);
        }
        runs.push_back(run);
        vcn += length;
        at += 1 + lengthBytes + offsetBytes;
    }
    return std::nullopt; // no end
}

bool NtfsUpdateSequenceHolds(ByteSpan block) {
    const std::uint16_t at = Le16(block, 0x04);
    const std::uint16_t count = Le16(block, 0x06);
    // A count of 1 would leave no sector to compare and pass without proof; a count of 0 would
    // wrap in count - 1.
    if (count < 2 || std::size_t{count - 1u} * kFixupStride > block.size() ||
        std::size_t{at} + 2u * count > kFixupStride) {
        return false;
    }
    const std::uint16_t number = Le16(block, at);
    for (std::size_t i = 1; i < count; ++i) {
        if (Le16(block, i * kFixupStride - 2) != number) {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> NtfsFixedUp(ByteSpan block) {
    std::vector<std::uint8_t> fixed(block.begin(), block.end());
    const std::uint16_t at = Le16(block, 0x04);
    const std::uint16_t count = Le16(block, 0x06);
    for (std::size_t i = 1; i < count && i * kFixupStride <= fixed.size(); ++i) {
        // Entry 0 is the number itself, so entry i belongs to sector i: entry 2 goes back to bytes
        // 1,022 and 1,023.
        fixed[i * kFixupStride - 2] = Le8(block, at + 2 * i);
        fixed[i * kFixupStride - 1] = Le8(block, at + 2 * i + 1);
    }
    return fixed;
}

std::optional<std::size_t> FindNtfsAttribute(ByteSpan record, std::uint32_t type, bool nonResident,
                                             bool named) {
    constexpr std::uint32_t kEnd = 0xFFFFFFFF;
    std::size_t at = Le16(record, 0x14);
    // Clamped to the span, so a corrupt count of bytes in use cannot lead the walk past the
    // record.
    const std::size_t inUse = std::min<std::size_t>(Le32(record, 0x18), record.size());
    while (at + 16 <= inUse) {
        const std::uint32_t kind = Le32(record, at);
        const std::uint32_t length = Le32(record, at + 4);
        // Refusing short lengths also stops a length of 0 from looping here forever.
        if (kind == kEnd || length < 16 || length % 8 != 0 || length > inUse - at) {
            break;
        }
        // The least length covers the header of the form asked for, so callers can read its
        // fields.
        if (kind == type && (Le8(record, at + 8) != 0) == nonResident &&
            (Le8(record, at + 9) != 0) == named && length >= (nonResident ? 0x40u : 0x18u)) {
            return at;
        }
        at += length;
    }
    return std::nullopt;
}

std::optional<NtfsRuns> NtfsAttributeRuns(ByteSpan record, std::size_t at) {
    const std::uint32_t length = Le32(record, at + 4);
    const std::uint16_t pairsAt = Le16(record, at + 0x20);
    if (Le8(record, at + 8) == 0 || length < 0x40 || at > record.size() ||
        length > record.size() - at || Le64(record, at + 0x10) != 0 || pairsAt < 0x40 ||
        pairsAt >= length) {
        return std::nullopt;
    }
    // The span ends with the attribute, so a list without its zero header fails instead of running
    // on into the next attribute.
    auto runs = DecodeNtfsRuns(record.subspan(at + pairsAt, length - pairsAt));
    if (!runs) {
        return std::nullopt;
    }
    return NtfsRuns{std::move(*runs), Le64(record, at + 0x30)};
}
