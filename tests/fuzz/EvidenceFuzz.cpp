// For any bytes of a member, the evidence scanner returns only items that lie whole within
// the bytes, at 512-byte boundaries of the member, in order, with their places sorted and
// distinct; md superblocks claim no place in the volume; and scanning the same bytes in pieces
// through a reader gives the same items. It runs without hints, with the hints its own first
// pass gives, and with hints made straight from the input's bytes, as a caller could make them.
//
// Input: one byte of mode (its value modulo 3: no hints, hints from the first pass, hints
// from the next 130 to 134 bytes), one byte that moves the member offset off a 512-byte
// boundary, then the member's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <tuple>
#include <vector>

#include "engine/search/Evidence.h"

namespace {

// The kind's name is printed by length, since it comes as a size and a pointer and need not end in
// a zero byte; printf takes that length as an int.
[[noreturn]] void Fail(const char* what, const EvidenceItem& item) {
    std::fprintf(
        stderr, "%s: %.*s at %llu\n", what, static_cast<int>(EvidenceKindName(item.kind).size()),
        EvidenceKindName(item.kind).data(), static_cast<unsigned long long>(item.memberOffset));
    std::abort();
}

// Reads little-endian and moves the caller's span past what it read. Bytes 0x34 0x12 with width 2
// give 0x1234; if only 0x34 is left, the result is 0x34, so a short input reads as zeros instead
// of failing. The width must be at most 8, or the shift would reach 64 bits.
std::uint64_t Take(std::span<const std::uint8_t>& bytes, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width && !bytes.empty(); ++i) {
        value |= std::uint64_t{bytes.front()} << (8 * i);
        bytes = bytes.subspan(1);
    }
    return value;
}

// Hints with whatever geometry the bytes give, as a caller that fills them by hand could.
FilesystemHints RawHints(std::span<const std::uint8_t>& bytes) {
    // The order and widths of the Take calls are the input format: changing one shifts every later
    // field and gives saved inputs another meaning. The six parts take 27, 21, 12, 12, 26 and 32
    // bytes, 130 in all, and the optional exFAT checksum adds 4.
    FilesystemHints hints;
    Ext4Superblock ext4;
    // Gives a power of two from 1024 to 131072; a byte of 10 leaves 2 and so 4096.
    ext4.blockSize = static_cast<std::uint32_t>(1024u << (Take(bytes, 1) % 8));
    ext4.firstDataBlock = static_cast<std::uint32_t>(Take(bytes, 1) % 3);
    ext4.blocksPerGroup = static_cast<std::uint32_t>(Take(bytes, 2));
    ext4.blocksCount = Take(bytes, 6);
    ext4.featureCompat = static_cast<std::uint32_t>(Take(bytes, 2));
    ext4.featureIncompat = static_cast<std::uint32_t>(Take(bytes, 2));
    ext4.featureRoCompat = static_cast<std::uint32_t>(Take(bytes, 2));
    ext4.descriptorSize = static_cast<std::uint16_t>(Take(bytes, 2));
    ext4.checksumSeed = static_cast<std::uint32_t>(Take(bytes, 4));
    ext4.logGroupsPerFlex = static_cast<std::uint8_t>(Take(bytes, 1));
    // Elements of a braced list are evaluated left to right, so the two reads have a fixed order,
    // which function arguments would not guarantee.
    ext4.backupGroups = {static_cast<std::uint32_t>(Take(bytes, 2)),
                         static_cast<std::uint32_t>(Take(bytes, 2))};
    hints.ext4 = ext4;
    NtfsHints ntfs;
    ntfs.boot.bytesPerSector = static_cast<std::uint32_t>(Take(bytes, 2));
    ntfs.boot.sectorsPerCluster = static_cast<std::uint32_t>(Take(bytes, 1));
    ntfs.boot.totalSectors = Take(bytes, 6);
    ntfs.boot.mftCluster = Take(bytes, 4);
    ntfs.boot.mftMirrorCluster = Take(bytes, 4);
    ntfs.boot.recordSize = static_cast<std::uint32_t>(Take(bytes, 2));
    // The run reuses the boot sector's mftCluster instead of taking new bytes, so the two agree on
    // that cluster.
    ntfs.mftRuns.push_back({0, Take(bytes, 2), ntfs.boot.mftCluster});
    hints.ntfs = ntfs;
    Fat32BootSector fat;
    fat.bytesPerSector = static_cast<std::uint32_t>(Take(bytes, 2));
    fat.reservedSectors = static_cast<std::uint32_t>(Take(bytes, 2));
    fat.fatCount = static_cast<std::uint32_t>(Take(bytes, 1));
    fat.fatSectors = static_cast<std::uint32_t>(Take(bytes, 4));
    fat.fsInfoSector = static_cast<std::uint32_t>(Take(bytes, 1));
    fat.backupBootSector = static_cast<std::uint32_t>(Take(bytes, 1));
    fat.media = static_cast<std::uint8_t>(Take(bytes, 1));
    hints.fat32 = fat;
    BtrfsHints btrfs;
    // Shifting by 12 gives multiples of 4096, from 0 up to 255 * 4096 = 1044480; zero is a
    // possible node size here.
    btrfs.nodeSize = static_cast<std::uint32_t>(Take(bytes, 1) << 12);
    btrfs.devid = Take(bytes, 1);
    BtrfsChunk chunk;
    chunk.logical = Take(bytes, 2) << 12;
    chunk.length = Take(bytes, 2) << 12;
    chunk.type = Take(bytes, 1);
    // Both stripes name the device the hints themselves are for, and their offsets may be equal,
    // so one logical address can be reached from two places on this member or twice from the same
    // one.
    chunk.stripes = {{btrfs.devid, Take(bytes, 2) << 12}, {btrfs.devid, Take(bytes, 2) << 12}};
    btrfs.chunks.push_back(chunk);
    btrfs.metadataUuid.fill(static_cast<std::uint8_t>(Take(bytes, 1)));
    hints.btrfs = btrfs;
    XfsSuperblock xfs;
    xfs.version = static_cast<std::uint16_t>(4 + Take(bytes, 1) % 2);
    xfs.blockSize = static_cast<std::uint32_t>(Take(bytes, 4));
    xfs.sectorSize = static_cast<std::uint16_t>(Take(bytes, 2));
    xfs.inodeSize = static_cast<std::uint16_t>(Take(bytes, 2));
    xfs.agBlocks = static_cast<std::uint32_t>(Take(bytes, 4));
    xfs.agCount = static_cast<std::uint32_t>(Take(bytes, 4));
    xfs.dataBlocks = Take(bytes, 6);
    xfs.agBlockLog = static_cast<std::uint8_t>(Take(bytes, 1));
    xfs.inodesPerBlockLog = static_cast<std::uint8_t>(Take(bytes, 1));
    xfs.dirBlockLog = static_cast<std::uint8_t>(Take(bytes, 1));
    hints.xfs = xfs;
    ExfatBootRegion exfat;
    exfat.boot.volumeLength = Take(bytes, 8);
    exfat.boot.fatOffset = static_cast<std::uint32_t>(Take(bytes, 4));
    exfat.boot.fatLength = static_cast<std::uint32_t>(Take(bytes, 4));
    exfat.boot.clusterHeapOffset = static_cast<std::uint32_t>(Take(bytes, 4));
    exfat.boot.clusterCount = static_cast<std::uint32_t>(Take(bytes, 4));
    exfat.boot.rootCluster = static_cast<std::uint32_t>(Take(bytes, 4));
    exfat.boot.bytesPerSectorShift = static_cast<std::uint8_t>(Take(bytes, 1));
    exfat.boot.sectorsPerClusterShift = static_cast<std::uint8_t>(Take(bytes, 1));
    exfat.boot.fatCount = static_cast<std::uint8_t>(Take(bytes, 1));
    // An even byte leaves the checksum as the type's default and takes nothing more from the
    // input.
    if (Take(bytes, 1) % 2 != 0) {
        exfat.checksum = static_cast<std::uint32_t>(Take(bytes, 4));
    }
    hints.exfat = exfat;
    return hints;
}

// Reduces the items to tuples and vectors, which compare with != directly. These four fields
// decide whether two scans agree, and the order of the items counts as well.
auto Summary(const std::vector<EvidenceItem>& items) {
    std::vector<std::tuple<int, std::uint64_t, std::uint64_t, std::vector<std::uint64_t>>> summary;
    for (const EvidenceItem& item : items) {
        summary.emplace_back(static_cast<int>(item.kind), item.memberOffset, item.number,
                             item.volumeOffsets);
    }
    return summary;
}

// memberOffset is where bytes[0] lies in the member, so positions are judged in the member and
// only lengths against the span.
void Check(const std::vector<EvidenceItem>& items, std::span<const std::uint8_t> bytes,
           std::uint64_t memberOffset) {
    std::uint64_t previous = 0;
    for (const EvidenceItem& item : items) {
        // Two items may share an offset, since only a step backwards fails. Refusing offsets below
        // memberOffset here also keeps the subtraction in the length check from wrapping.
        if (item.memberOffset % 512 != 0 || item.memberOffset < memberOffset ||
            item.memberOffset < previous) {
            Fail("an item off the 512-byte steps or out of order", item);
        }
        previous = item.memberOffset;
        // With memberOffset 2^40 + 8, an item at 2^40 + 512 starts 504 bytes into the span, so a
        // length of 512 needs at least 1016 bytes.
        if (item.length == 0 || item.memberOffset - memberOffset + item.length > bytes.size()) {
            Fail("an item reaching past the bytes", item);
        }
        // adjacent_find sees only equal neighbours, so it proves the places distinct only because
        // the sort order was checked first.
        if (!std::is_sorted(item.volumeOffsets.begin(), item.volumeOffsets.end()) ||
            std::adjacent_find(item.volumeOffsets.begin(), item.volumeOffsets.end()) !=
                item.volumeOffsets.end()) {
            Fail("places not sorted and distinct", item);
        }
        if (item.kind == EvidenceKind::MdSuperblock && !item.volumeOffsets.empty()) {
            Fail("member metadata with a place in the volume", item);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    // An empty input gives mode 0 and offset byte 0, since Take returns zero when nothing is left.
    const auto mode = Take(input, 1) % 3;
    // 2^40 is itself a 512-byte boundary, and the byte adds 0 to 2040 in steps of 8; a value of 1
    // puts the first boundary 504 bytes into the input. Offsets this large also expose any cut to
    // 32 bits, as the item would then lie below memberOffset.
    const std::uint64_t memberOffset = (std::uint64_t{1} << 40) + Take(input, 1) * 8;
    FilesystemHints raw;
    // Must run before the first scan: it takes its bytes off the front of input, and whatever
    // remains is the member that every scan and the reader below use.
    if (mode == 2) {
        raw = RawHints(input);
    }
    // This scan runs in each mode, because its items are the source of the hints for mode 1 and
    // the whole result for mode 0.
    const std::vector<EvidenceItem> first = ScanForEvidence(input, memberOffset, nullptr);
    Check(first, input, memberOffset);
    const FilesystemHints fromFirst = HintsFromEvidence(first);
    // Points at locals that live to the end of the function, so the hints stay valid for both the
    // scan in one go and the scan in pieces.
    const FilesystemHints* hints = mode == 0 ? nullptr : mode == 1 ? &fromFirst : &raw;
    const std::vector<EvidenceItem> items =
        mode == 0 ? first : ScanForEvidence(input, memberOffset, hints);
    Check(items, input, memberOffset);

    // The same bytes as a member read in pieces of 3 KiB.
    const ByteReader read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        // The lower bound is tested first so that the subtraction cannot wrap. Outside the member
        // the reader returns 0 bytes, written as std::size_t{0} because all returns of the lambda
        // must have one type.
        if (offset < memberOffset || offset - memberOffset >= input.size()) {
            return std::size_t{0};
        }
        const auto from = static_cast<std::size_t>(offset - memberOffset);
        // A read that crosses the end is cut and returns the shorter count: with 100 bytes left, a
        // request for 3072 gives 100.
        const std::size_t n = std::min(into.size(), input.size() - from);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(from), n, into.begin());
        return n;
    };
    // A piece is six 512-byte sectors, so an item that is longer, or that starts near a piece's
    // end, is found only if the scanner carries it across pieces. The hints are the same as for
    // the scan in one go, which leaves the cutting as the only difference.
    if (Summary(ScanMember(read, memberOffset, input.size(), hints, 3072)) != Summary(items)) {
        // Printed here and not through Fail, which needs an item to name: the lists may differ
        // because one of them is empty.
        std::fprintf(stderr, "scanning in pieces found other items\n");
        std::abort();
    }
    return 0;
}
