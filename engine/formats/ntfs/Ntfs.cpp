#include "engine/formats/ntfs/Ntfs.h"

#include <algorithm>

namespace {

constexpr std::size_t kFixupStride = 512;

// Returns 2^n bytes from a signed size field that counts clusters when positive and gives
// 2^-value bytes when negative; nothing for a size that cannot be.
std::optional<std::uint64_t> SizeFromClustersField(std::uint8_t field, std::uint64_t cluster) {
    const auto value = static_cast<std::int8_t>(field);
    if (value > 0) {
        return CheckedMul(static_cast<std::uint64_t>(value), cluster);
    }
    if (value < 0 && value >= -31) {
        return std::uint64_t{1} << -value;
    }
    return std::nullopt;
}

// Reads the runs of a non-resident attribute's mapping pairs between `at` and `end`.
std::optional<std::vector<MftExtent>> ReadRuns(ByteSpan record, std::size_t at, std::size_t end,
                                               std::uint64_t firstVcn) {
    std::vector<MftExtent> runs;
    std::uint64_t vcn = firstVcn;
    std::int64_t lcn = 0;
    while (at < end) {
        const std::uint8_t header = record[at];
        if (header == 0) {
            return runs;
        }
        const std::size_t lengthBytes = header & 0x0Fu;
        const std::size_t offsetBytes = header >> 4;
        // A run without an offset is sparse: the MFT has none.
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes == 0 || offsetBytes > 8 ||
            end - at - 1 < lengthBytes + offsetBytes) {
            return std::nullopt;
        }
        const std::uint64_t length = ReadLe(record, at + 1, lengthBytes);
        std::uint64_t delta = ReadLe(record, at + 1 + lengthBytes, offsetBytes);
        if (offsetBytes < 8 && (delta >> (offsetBytes * 8 - 1)) != 0) {
            delta |= ~std::uint64_t{0} << (offsetBytes * 8); // sign extension
        }
        const auto signedDelta = static_cast<std::int64_t>(delta);
        if (length == 0 || length > (std::uint64_t{1} << 48) ||
            (signedDelta > 0 && lcn > INT64_MAX - signedDelta) ||
            (signedDelta < 0 && lcn < -signedDelta)) {
            return std::nullopt;
        }
        lcn += signedDelta;
        runs.push_back({vcn, length, static_cast<std::uint64_t>(lcn)});
        if (vcn > (std::uint64_t{1} << 62)) {
            return std::nullopt;
        }
        vcn += length;
        at += 1 + lengthBytes + offsetBytes;
    }
    return std::nullopt;
}

// Returns the runs of the record's unnamed $DATA attribute (the record's fixups applied).
std::vector<MftExtent> DataRuns(ByteSpan record, std::size_t firstAttribute,
                                std::size_t bytesInUse) {
    constexpr std::uint32_t kData = 0x80;
    constexpr std::uint32_t kEnd = 0xFFFFFFFF;
    std::size_t at = firstAttribute;
    while (at + 16 <= bytesInUse) {
        const std::uint32_t type = Le32(record, at);
        const std::uint32_t length = Le32(record, at + 4);
        if (type == kEnd || length < 16 || length % 8 != 0 || length > bytesInUse - at) {
            break;
        }
        const bool nonResident = Le8(record, at + 8) != 0;
        const bool unnamed = Le8(record, at + 9) == 0;
        if (type == kData && unnamed && nonResident && length >= 0x40) {
            const std::uint64_t firstVcn = Le64(record, at + 0x10);
            const std::uint16_t runsAt = Le16(record, at + 0x20);
            if (firstVcn != 0 || runsAt < 0x40 || runsAt >= length) {
                return {};
            }
            return ReadRuns(record, at + runsAt, at + length, firstVcn)
                .value_or(std::vector<MftExtent>{});
        }
        at += length;
    }
    return {};
}

} // namespace

std::optional<NtfsBootSector> ParseNtfsBootSector(ByteSpan bytes) {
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
        boot.sectorsPerCluster = 1u << (256 - clusterField);
    }
    if (!IsPowerOfTwo(boot.sectorsPerCluster) || boot.ClusterSize() > (1u << 21)) {
        return std::nullopt;
    }
    boot.totalSectors = Le64(bytes, 0x28);
    boot.mftCluster = Le64(bytes, 0x30);
    boot.mftMirrorCluster = Le64(bytes, 0x38);
    const std::uint64_t clusters = boot.totalSectors / boot.sectorsPerCluster;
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
    const std::uint16_t sequenceNumber = Le16(record, sequenceAt);
    for (std::size_t i = 1; i < sequenceCount; ++i) {
        if (Le16(record, i * kFixupStride - 2) != sequenceNumber) {
            return std::nullopt;
        }
    }
    NtfsMftRecord parsed;
    parsed.number = Le32(record, 0x2C);
    parsed.size = allocated;
    parsed.inUse = (Le16(record, 0x16) & 1u) != 0;
    if (parsed.number == 0) {
        // The attributes are read with the sectors' last two bytes put back.
        std::vector<std::uint8_t> fixed(record.begin(), record.end());
        for (std::size_t i = 1; i < sequenceCount; ++i) {
            fixed[i * kFixupStride - 2] = record[sequenceAt + 2 * i];
            fixed[i * kFixupStride - 1] = record[sequenceAt + 2 * i + 1];
        }
        parsed.runs = DataRuns(fixed, firstAttribute, bytesInUse);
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
    const std::uint64_t vcn = *byteInMft / cluster;
    for (const MftExtent& run : runs) {
        if (vcn >= run.firstVcn && vcn - run.firstVcn < run.clusters) {
            const auto start = CheckedMul(run.lcn + (vcn - run.firstVcn), cluster);
            if (!start) {
                return std::nullopt;
            }
            return CheckedAdd(*start, *byteInMft % cluster);
        }
    }
    return std::nullopt;
}
