#include "engine/proof/Proof.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "engine/formats/Format.h"
#include "engine/volumesystems/Lvm2.h"
#include "engine/volumesystems/PartitionTable.h"

namespace {

// How far a proof goes, how it reads and which formats it tries, for a checker of a logical
// volume's own.
struct ProofSettings {
    ProofEnd end;
    FileTails tails;
    std::uint64_t piece;
    std::span<const std::string_view> formats;
};

// Recognises the filesystem that begins `start` bytes into the volume and checks it; false
// when there is none. What recognition needs is read a sector or a superblock at a time. Only
// the formats named are tried, or every one when none is named.
bool ProveAt(ProofChecker& c, std::uint64_t start, const ProofSettings& settings,
             ProofReport& report) {
    c.SetBase(start);
    const auto first = c.Read(0, 512);
    if (!first) {
        return false;
    }
    for (const Format& format : Formats()) {
        if (!settings.formats.empty() && std::find(settings.formats.begin(), settings.formats.end(),
                                                   format.name) == settings.formats.end()) {
            continue;
        }
        if (format.prove(c, *first)) {
            report.filesystem = format.name;
            return true;
        }
    }
    return false;
}

// Proves the filesystem in each linear logical volume of an LVM2 physical volume that begins
// `pvStart` bytes into the volume, read through `disk`. An LV of one segment is a stretch of
// the volume, read as a partition is; one of several is read through its map, by a checker
// of its own, and what that checker notes of the files' tails is placed in the volume again.
bool ProveLogicalVolumes(ProofChecker& c, const ByteReader& disk, std::uint64_t volumeSize,
                         std::uint64_t pvStart, const ProofSettings& settings,
                         ProofReport& report) {
    const ByteReader pv = [&disk, pvStart](std::uint64_t offset, std::span<std::uint8_t> into) {
        const auto at = CheckedAdd(pvStart, offset);
        return at ? disk(*at, into) : std::size_t{0};
    };
    // A PV's first sector holds its label or, as pvcreate leaves it, zeros: anything else
    // spares reading the next three, for each of the many layouts a search proves.
    std::array<std::uint8_t, 512> first{};
    if (!ReadWhole(pv, 0, first) || (!HasText(first, 0, "LABELONE") && !AllZero(first))) {
        return false;
    }
    const auto lvm = ReadLvm2(pv, volumeSize - pvStart);
    if (!lvm || !lvm->group) {
        return false;
    }
    for (const Lvm2LogicalVolume& lv : lvm->group->volumes) {
        if (!lv.Mapped() || lv.extents.empty()) {
            continue;
        }
        const std::uint64_t start = pvStart + lv.extents.front().pvByte;
        if (lv.extents.size() == 1) {
            if (ProveAt(c, start, settings, report)) {
                report.offset = start;
                return true;
            }
            c.SetBase(0);
            continue;
        }
        const ByteReader read = LogicalVolumeReader(pv, lv);
        ProofReport inLv;
        ProofChecker mapped(read, lv.size, c.Remaining(), settings.end, settings.tails,
                            settings.piece, inLv);
        if (ProveAt(mapped, 0, settings, inLv)) {
            for (FileTail& tail : inLv.fileTails) {
                for (const Lvm2Extent& e : lv.extents) {
                    if (tail.offset >= e.lvByte && tail.offset - e.lvByte < e.size) {
                        tail.offset = pvStart + e.pvByte + (tail.offset - e.lvByte);
                        break;
                    }
                }
            }
            inLv.offset = start;
            report = std::move(inLv);
            return true;
        }
    }
    return false;
}

} // namespace

ProofReport ProveFilesystem(const ByteReader& read, std::uint64_t volumeSize, std::uint64_t budget,
                            ProofEnd end, FileTails tails, std::uint64_t piece,
                            std::span<const std::string_view> formats) {
    ProofReport report;
    ProofChecker c(read, volumeSize, budget, end, tails, piece, report);
    const ProofSettings settings{end, tails, piece, formats};
    if (ProveAt(c, 0, settings, report)) {
        return report;
    }
    // The partitions that a partition table at the volume's start describes (an MBR, with
    // its extended partition's chain, or a GPT), each tried in turn.
    c.SetBase(0);
    const ByteReader disk = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        const auto bytes = c.Read(offset, into.size());
        if (bytes) {
            std::copy(bytes->begin(), bytes->end(), into.begin());
        }
        return bytes ? into.size() : 0;
    };
    const std::vector<Partition> partitions = ReadPartitions(disk, volumeSize);
    for (const Partition& partition : partitions) {
        if (partition.start != 0 && ProveAt(c, partition.start, settings, report)) {
            report.offset = partition.start;
            return report;
        }
    }
    // The logical volumes of an LVM2 physical volume at the volume's start or in a partition.
    c.SetBase(0);
    if (ProveLogicalVolumes(c, disk, volumeSize, 0, settings, report)) {
        return report;
    }
    for (const Partition& partition : partitions) {
        c.SetBase(0);
        if (partition.start != 0 && partition.start < volumeSize &&
            ProveLogicalVolumes(c, disk, volumeSize, partition.start, settings, report)) {
            return report;
        }
    }
    return report;
}
