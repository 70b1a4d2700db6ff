#include "engine/proof/Proof.h"

#include <algorithm>
#include <span>

#include "engine/formats/Format.h"
#include "engine/volumesystems/PartitionTable.h"

namespace {

// Recognises the filesystem that begins `start` bytes into the volume and checks it; false
// when there is none. What recognition needs is read a sector or a superblock at a time.
bool ProveAt(ProofChecker& c, std::uint64_t start, ProofReport& report) {
    c.SetBase(start);
    const auto first = c.Read(0, 512);
    if (!first) {
        return false;
    }
    for (const Format& format : Formats()) {
        if (format.prove(c, *first)) {
            report.filesystem = format.name;
            return true;
        }
    }
    return false;
}

} // namespace

ProofReport ProveFilesystem(const ByteReader& read, std::uint64_t volumeSize, std::uint64_t budget,
                            ProofEnd end, FileTails tails, std::uint64_t piece) {
    ProofReport report;
    ProofChecker c(read, volumeSize, budget, end, tails, piece, report);
    if (ProveAt(c, 0, report)) {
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
    for (const Partition& partition : ReadPartitions(disk, volumeSize)) {
        if (partition.start != 0 && ProveAt(c, partition.start, report)) {
            report.offset = partition.start;
            return report;
        }
    }
    return report;
}
