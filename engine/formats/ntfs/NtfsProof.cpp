// NTFS's proof: the boot sector's copy, the MFT's records and mirror, $UpCase, $LogFile and
// the folders' index blocks, each by what it carries of itself.
#include "engine/formats/ntfs/NtfsFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMostFolders = 1024;

// Returns the runs of the unnamed $DATA of a fixed-up record and the data's size.
std::optional<NtfsRuns> DataRuns(ByteSpan record) {
    const auto data = FindNtfsAttribute(record, 0x80, true, false);
    return data ? NtfsAttributeRuns(record, *data) : std::nullopt;
}

// Returns the value of a resident attribute that begins at `at`, or nothing when it does not
// lie within the record.
std::optional<ByteSpan> ResidentValue(ByteSpan record, std::size_t at) {
    const std::uint32_t length = Le32(record, at + 0x10);
    const std::uint16_t offset = Le16(record, at + 0x14);
    if (offset > Le32(record, at + 4) || length > Le32(record, at + 4) - offset) {
        return std::nullopt;
    }
    return record.subspan(at + offset, length);
}

// Reads `length` bytes of a file from `fileOffset` by its runs; nothing past them, in a sparse
// run, or past what 64 bits count.
std::optional<Bytes> ReadByRuns(ProofChecker& c, const std::vector<MftExtent>& runs,
                                std::uint64_t cluster, std::uint64_t fileOffset,
                                std::uint64_t length) {
    Bytes bytes;
    while (length > 0) {
        const std::uint64_t vcn = fileOffset / cluster;
        const auto run = std::find_if(runs.begin(), runs.end(), [&](const MftExtent& r) {
            return vcn >= r.firstVcn && vcn - r.firstVcn < r.clusters;
        });
        if (run == runs.end() || run->sparse) {
            return std::nullopt;
        }
        const auto runStart = CheckedMul(run->firstVcn, cluster);
        const auto runBytes = CheckedMul(run->clusters, cluster);
        const auto runAt = CheckedMul(run->lcn, cluster);
        if (!runStart || !runBytes || !runAt) {
            return std::nullopt;
        }
        const std::uint64_t inRun = fileOffset - *runStart;
        const std::uint64_t piece = std::min(length, *runBytes - inRun);
        const auto at = CheckedAdd(*runAt, inRun);
        const auto read = at ? c.Read(*at, piece) : std::nullopt;
        if (!read) {
            return std::nullopt;
        }
        bytes.insert(bytes.end(), read->begin(), read->end());
        fileOffset += piece;
        length -= piece;
    }
    return bytes;
}

// Reads the MFT record `number` of a system file and returns its data's runs and size.
std::optional<NtfsRuns> SystemFile(ProofChecker& c, const NtfsBootSector& boot,
                                   const std::vector<MftExtent>& mftRuns, std::uint32_t number) {
    const auto place = MftRecordOffset(boot, mftRuns, number);
    const auto bytes = place ? c.Read(*place, boot.recordSize) : std::nullopt;
    const auto record = bytes ? ParseMftRecord(*bytes, boot.recordSize) : std::nullopt;
    if (!record || record->number != number) {
        return std::nullopt; // the record's own check tells
    }
    auto data = DataRuns(NtfsFixedUp(*bytes));
    if (!data || data->runs.empty()) {
        return std::nullopt;
    }
    return data;
}

constexpr std::uint64_t kPage = 4096;

// $UpCase maps most characters to themselves: every 2,048 of them, over half do.
void CheckUpcase(ProofChecker& c, const NtfsBootSector& boot,
                 const std::vector<MftExtent>& mftRuns) {
    const auto file = SystemFile(c, boot, mftRuns, 10);
    if (!file || file->dataSize != 65536 * 2) {
        return;
    }
    for (std::uint64_t page = 0; page * kPage < file->dataSize; ++page) {
        const auto bytes = ReadByRuns(c, file->runs, boot.ClusterSize(), page * kPage, kPage);
        if (!bytes) {
            return;
        }
        std::size_t same = 0;
        for (std::size_t i = 0; i < kPage / 2; ++i) {
            same += Le16(*bytes, 2 * i) == page * kPage / 2 + i ? 1u : 0u;
        }
        c.Check(same * 2 > kPage / 2, [&] { return "NTFS $UpCase page " + std::to_string(page); });
    }
}

// $LogFile's pages are restart or record pages with their update sequence, or never written
// (all 0xFF); up to 1,024 of them spread over the file are read.
void CheckLogFile(ProofChecker& c, const NtfsBootSector& boot,
                  const std::vector<MftExtent>& mftRuns) {
    const auto file = SystemFile(c, boot, mftRuns, 2);
    if (!file) {
        return;
    }
    const std::uint64_t pages = file->dataSize / kPage;
    const std::uint64_t step = std::max<std::uint64_t>(1, pages / 1024);
    for (std::uint64_t page = 0; page < pages && c.BudgetLeft(); page += step) {
        const auto bytes = ReadByRuns(c, file->runs, boot.ClusterSize(), page * kPage, kPage);
        if (!bytes) {
            return;
        }
        const bool unwritten =
            std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0xFF; });
        const bool held =
            unwritten || ((HasText(*bytes, 0, "RSTR") || HasText(*bytes, 0, "RCRD")) &&
                          NtfsUpdateSequenceHolds(*bytes));
        c.Check(held, [&] { return "NTFS $LogFile page " + std::to_string(page); });
    }
}

// A folder's index ($I30): where its index blocks lie, their size, and which are in use.
struct FolderIndex {
    std::uint64_t record = 0;
    std::vector<MftExtent> runs;
    std::uint64_t size = 0;
    std::uint32_t blockSize = 0;
    std::optional<Bytes> inUse; ///< the index's bitmap, one bit a block; none: not read
};

// Returns the index of a fixed-up record's folder; nothing for a file, or a folder whose
// index fits in its record.
std::optional<FolderIndex> FolderIndexOf(ByteSpan record, std::uint64_t number) {
    constexpr std::uint32_t kIndexRoot = 0x90;
    constexpr std::uint32_t kIndexAllocation = 0xA0;
    constexpr std::uint32_t kBitmap = 0xB0;
    const auto root = FindNtfsAttribute(record, kIndexRoot, false, true);
    const auto allocation = FindNtfsAttribute(record, kIndexAllocation, true, true);
    const auto rootValue = root ? ResidentValue(record, *root) : std::nullopt;
    if (!allocation || !rootValue || rootValue->size() < 16) {
        return std::nullopt;
    }
    FolderIndex index;
    index.record = number;
    const auto runs = NtfsAttributeRuns(record, *allocation);
    if (!runs) {
        return std::nullopt;
    }
    index.runs = runs->runs;
    index.size = runs->dataSize;
    index.blockSize = Le32(*rootValue, 8);
    if (index.runs.empty() || index.blockSize < 512 || index.blockSize > 65536 ||
        (index.blockSize & (index.blockSize - 1)) != 0) {
        return std::nullopt;
    }
    if (const auto bitmap = FindNtfsAttribute(record, kBitmap, false, true)) {
        if (const auto value = ResidentValue(record, *bitmap)) {
            index.inUse = Bytes(value->begin(), value->end());
        }
    }
    return index;
}

// Each index block in use is an "INDX" record with its update sequence that names its own
// place in the index (in clusters, or in 512 bytes when a block is smaller than a cluster).
void CheckIndexes(ProofChecker& c, const NtfsBootSector& boot,
                  const std::vector<FolderIndex>& indexes) {
    const std::uint64_t cluster = boot.ClusterSize();
    for (const FolderIndex& index : indexes) {
        const std::uint64_t unit = index.blockSize >= cluster ? cluster : 512;
        for (std::uint64_t n = 0; (n + 1) * index.blockSize <= index.size && c.BudgetLeft(); ++n) {
            if (index.inUse &&
                (n / 8 >= index.inUse->size() ||
                 ((*index.inUse)[static_cast<std::size_t>(n / 8)] >> (n % 8) & 1u) == 0)) {
                continue;
            }
            const auto block =
                ReadByRuns(c, index.runs, cluster, n * index.blockSize, index.blockSize);
            if (!block) {
                break;
            }
            const bool held = HasText(*block, 0, "INDX") && NtfsUpdateSequenceHolds(*block) &&
                              Le64(*block, 0x10) == n * index.blockSize / unit;
            c.Check(held, [&] {
                return "NTFS index block " + std::to_string(n) + " of record " +
                       std::to_string(index.record);
            });
        }
    }
}

std::vector<FolderIndex> CheckMftRecords(ProofChecker& c, const NtfsBootSector& boot,
                                         ByteSpan first, const std::vector<MftExtent>& runs);

void CheckNtfs(ProofChecker& c, ByteSpan bootBytes, const NtfsBootSector& boot) {
    c.Check(true, [] { return std::string(); });
    const std::uint64_t bps = boot.bytesPerSector;
    const std::uint64_t cluster = boot.ClusterSize();
    const std::uint32_t rs = boot.recordSize;
    if (const auto copy = c.Read(boot.CopyOffset(), bps)) {
        const bool held = std::equal(copy->begin(), copy->end(), bootBytes.begin());
        c.Check(held, [&] { return "NTFS boot sector copy" + At(boot.CopyOffset()); });
    }
    const std::uint64_t mftAt = boot.mftCluster * cluster;
    const auto first = c.Read(mftAt, rs);
    if (!first) {
        return;
    }
    const auto record0 = ParseMftRecord(*first, rs);
    const bool mftHeld = record0 && record0->number == 0 && !record0->runs.empty() &&
                         record0->runs.front().lcn == boot.mftCluster;
    c.Check(mftHeld, [&] { return "NTFS $MFT record" + At(mftAt); });
    if (!mftHeld) {
        return;
    }
    const std::vector<MftExtent>& runs = record0->runs;
    // $MFTMirr: the first four records as they stand in the MFT.
    for (std::uint64_t n = 0; n < 4; ++n) {
        const auto place = MftRecordOffset(boot, runs, n);
        const std::uint64_t mirrorAt = boot.mftMirrorCluster * cluster + n * rs;
        const auto original = place ? c.Read(*place, rs) : std::nullopt;
        const auto mirror = original ? c.Read(mirrorAt, rs) : std::nullopt;
        if (mirror) {
            c.Check(*mirror == *original,
                    [&] { return "NTFS $MFTMirr record " + std::to_string(n) + At(mirrorAt); });
        }
    }
    CheckUpcase(c, boot, runs);
    CheckLogFile(c, boot, runs);
    CheckIndexes(c, boot, CheckMftRecords(c, boot, *first, runs));
}

// Every formatted record carries its own number. Returns the folders' indexes that the
// records that hold name, for CheckIndexes.
std::vector<FolderIndex> CheckMftRecords(ProofChecker& c, const NtfsBootSector& boot,
                                         ByteSpan first, const std::vector<MftExtent>& runs) {
    std::vector<FolderIndex> indexes;
    const std::uint64_t cluster = boot.ClusterSize();
    const std::uint32_t rs = boot.recordSize;
    const Bytes fixed = NtfsFixedUp(first);
    const auto data = FindNtfsAttribute(fixed, 0x80, true, false);
    const std::uint64_t formatted =
        (data ? Le64(fixed, *data + 0x38) : std::uint64_t{rs} * 16) / rs;
    for (const MftExtent& run : runs) {
        // Runs decode to clusters below 2^63; in bytes they must fit 64 bits, and the volume.
        const auto start = CheckedMul(run.firstVcn, cluster);
        const auto past = CheckedMul(run.firstVcn + run.clusters, cluster);
        if (!start || !past || !CheckedMul(run.lcn + run.clusters, cluster)) {
            break;
        }
        const std::uint64_t runStart = *start;
        const std::uint64_t runEnd = *past;
        std::uint64_t n = (runStart + rs - 1) / rs;
        const std::uint64_t end = std::min(runEnd / rs, formatted);
        while (n < end && c.BudgetLeft()) {
            const std::uint64_t count =
                std::min<std::uint64_t>(end - n, std::max<std::uint64_t>(1, kProofChunk / rs));
            const std::uint64_t at = run.lcn * cluster + (n * rs - runStart);
            const auto records = c.Read(at, count * rs);
            if (!records) {
                return indexes;
            }
            for (std::uint64_t i = 0; i < count; ++i) {
                const ByteSpan bytes =
                    ByteSpan(*records).subspan(static_cast<std::size_t>(i * rs), rs);
                if (AllZero(bytes)) {
                    continue;
                }
                const std::uint64_t number = n + i;
                const auto record = ParseMftRecord(bytes, rs);
                // mkntfs formats the reserved records 16 to 23 as number 0, not in use.
                const bool held =
                    record && (record->number == number || (record->number == 0 && !record->inUse &&
                                                            number >= 16 && number <= 23));
                c.Check(held, [&] {
                    return "NTFS MFT record " + std::to_string(number) + At(at + i * rs);
                });
                if (held && record->inUse && indexes.size() < kMostFolders) {
                    if (auto index = FolderIndexOf(NtfsFixedUp(bytes), number)) {
                        indexes.push_back(std::move(*index));
                    }
                }
            }
            n += count;
        }
    }
    return indexes;
}

} // namespace

bool ProveNtfs(ProofChecker& c, ByteSpan first) {
    const auto boot = ParseNtfsBootSector(first);
    if (!boot) {
        return false;
    }
    const auto whole = WholeBootSector(c, first, boot->bytesPerSector);
    if (!whole) {
        return false;
    }
    CheckNtfs(c, *whole, *boot);
    return true;
}
