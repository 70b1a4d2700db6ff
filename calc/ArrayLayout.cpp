/*
 * Maps volume chunks to member disks and sectors, and back again, for each RAID level. PlacesOf
 * turns a chunk into rows and disks and then into sectors; ContentAt goes the other way, from a
 * row and disk to a chunk, P or Q. For RAID 5 and 6 both rest on ParityDiskOf, from which the Q
 * disk and the data order follow. The arithmetic divides by block, disks, delay and copies
 * unchecked in most places, so LayoutProblem should accept a layout before it is used.
 */
#include "calc/ArrayLayout.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Products and sums of block numbers, sectors and disk counts, or nothing where 64 bits do
// not hold them.
std::optional<std::int64_t> Times(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    // The builtin reports overflow instead of running into it, which for signed integers would be
    // undefined behaviour.
    if (__builtin_mul_overflow(a, b, &result)) {
        return std::nullopt;
    }
    return result;
}

std::optional<std::int64_t> Plus(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        return std::nullopt;
    }
    return result;
}

} // namespace

std::int64_t ArrayLayout::Start(std::int64_t disk) const {
    // A single start serves all disks, whatever number is asked for; with one start per disk, at()
    // throws for a disk out of range.
    return starts.size() == 1 ? starts.front() : starts.at(static_cast<std::size_t>(disk));
}

std::int64_t ArrayLayout::ParityDiskOf(std::int64_t stripe) const {
    // The "-6" layouts rotate P as RAID 5 does over all disks but the last, which holds Q.
    const bool qLast = level == RaidLevel::Raid6 && qOnLastDisk;
    const std::int64_t ring = qLast ? disks - 1 : disks;
    // The delay holds the row still for that many stripes, then the ring moves on. Four disks
    // turning left with delay 1 put parity on disks 3, 2, 1, 0, then 3 again; with delay 16,
    // stripes 0 to 15 all use disk 3.
    const std::int64_t row = stripe / delay % ring;
    switch (parity) {
    case ParityPlacement::Left:
        return ring - 1 - row;
    case ParityPlacement::Right:
        return row;
    case ParityPlacement::First:
        return 0;
    case ParityPlacement::Last:
        break;
    }
    // RAID 6 leaves the last disk to Q, which QDiskOf finds as P + 1.
    return level == RaidLevel::Raid6 ? disks - 2 : disks - 1;
}

std::int64_t ArrayLayout::QDiskOf(std::int64_t stripe) const {
    // Without the fixed disk Q follows P and wraps: with 5 disks and P on disk 4, Q is on disk 0.
    return qOnLastDisk ? disks - 1 : (ParityDiskOf(stripe) + 1) % disks;
}

std::int64_t ArrayLayout::QIndexOf(std::int64_t stripe, std::int64_t disk) const {
    const std::int64_t q = QDiskOf(stripe);
    const std::int64_t steps = (disk - q + disks) % disks;                  // 1 .. disks − 1
    const std::int64_t pSteps = (ParityDiskOf(stripe) - q + disks) % disks; // P on the way?
    // P takes no index, so disks beyond it on the way round from Q move down by one. With 5 disks,
    // Q on 4 and P on 1, disks 0, 2 and 3 are 1, 3 and 4 steps away and get indexes 0, 1 and 2.
    // `disk` must hold data: Q's own disk would give −1.
    return steps - 1 - (pSteps < steps ? 1 : 0);
}

std::int64_t ArrayLayout::DataPerStripe() const {
    // Meaningful for RAID 5 and 6 only. The fewest disks LayoutProblem allows, 3 and 4, leave two
    // data blocks, so dividing by this is never a division by zero.
    return level == RaidLevel::Raid6 ? disks - 2 : disks - 1;
}

bool ArrayLayout::PlacesData() const {
    return data.has_value() || parity == ParityPlacement::First || parity == ParityPlacement::Last;
}

std::int64_t ArrayLayout::DataDiskOf(std::int64_t stripe, std::int64_t index) const {
    const std::int64_t p = ParityDiskOf(stripe);
    // With parity fixed on the first or last disk both orders give the same disks: the
    // asymmetric rule serves when the order is unknown.
    const bool symmetric = data.value_or(DataOrder::Asymmetric) == DataOrder::Symmetric;
    if (level == RaidLevel::Raid6 && !qOnLastDisk) {
        const std::int64_t q = QDiskOf(stripe);
        if (symmetric) {
            // Symmetric data begins on the disk after Q and wraps: with 5 disks, P on 3 and Q on
            // 4, index 0 is on disk (3 + 2 + 0) % 5 = 0.
            return (p + 2 + index) % disks;
        }
        // Ascending disks, skipping P and Q.
        std::int64_t disk = index;
        // The lower of the two must be skipped first, because the second test needs the number
        // already shifted. With P on 1 and Q on 2, index 1 becomes 2 and then 3; in the other
        // order it would stop at 2, on Q.
        disk += disk >= std::min(p, q) ? 1 : 0;
        disk += disk >= std::max(p, q) ? 1 : 0;
        return disk;
    }
    const std::int64_t ring = level == RaidLevel::Raid6 ? disks - 1 : disks;
    if (symmetric) {
        // With 4 disks and P on 2, indexes 0, 1, 2 land on disks 3, 0, 1. In the "-6" layouts the
        // ring leaves out the last disk, so data never wraps onto Q.
        return (p + 1 + index) % ring;
    }
    return index < p ? index : index + 1;
}

namespace {

// The index of the data block `disk` holds in a RAID 5 or RAID 6 stripe; `disk` holds
// neither P nor Q.
std::int64_t DataIndexOf(const ArrayLayout& layout, std::int64_t stripe, std::int64_t disk) {
    // The inverse of DataDiskOf: both must choose the same order and the same ring, or a chunk
    // would not be found again where it was placed.
    const std::int64_t p = layout.ParityDiskOf(stripe);
    const bool symmetric = layout.data.value_or(DataOrder::Asymmetric) == DataOrder::Symmetric;
    if (layout.level == RaidLevel::Raid6 && !layout.qOnLastDisk) {
        if (symmetric) {
            // The added disks keep the dividend from going negative, since % would then give a
            // negative index. With 5 disks, P on 4 and Q on 0, disk 1 gives (1 − 4 − 2 + 10) % 5 =
            // 0.
            return (disk - p - 2 + 2 * layout.disks) % layout.disks;
        }
        const std::int64_t q = layout.QDiskOf(stripe);
        return disk - (disk > p ? 1 : 0) - (disk > q ? 1 : 0);
    }
    const std::int64_t ring = layout.level == RaidLevel::Raid6 ? layout.disks - 1 : layout.disks;
    return symmetric ? (disk - p - 1 + ring) % ring : (disk < p ? disk : disk - 1);
}

} // namespace

BlockPlace ArrayLayout::PlaceOf(std::int64_t volumeBlock) const {
    if (level != RaidLevel::Raid5 && level != RaidLevel::Raid6) {
        const std::vector<BlockPlace> places = PlacesOf(volumeBlock);
        // A chunk without a place comes back as a BlockPlace of zeros; PlacesOf shows the same
        // case as an empty list.
        return places.empty() ? BlockPlace{} : places.front();
    }
    // With 4 disks, left symmetric, block 7 is index 1 of stripe 2; P is on disk 1, so the data is
    // on disk 3, two blocks after its start. The block number must not be negative, and the sector
    // must fit 64 bits.
    const std::int64_t stripe = volumeBlock / DataPerStripe();
    const std::int64_t disk = DataDiskOf(stripe, volumeBlock % DataPerStripe());
    return {stripe, disk, Start(disk) + stripe * block};
}

std::optional<std::int64_t> ArrayLayout::VolumeBlockAt(std::int64_t stripe,
                                                       std::int64_t disk) const {
    // Chunk numbers that overflow come back from ContentAt as Unused, so they too give nothing
    // here.
    const BlockContent content = ContentAt(stripe, disk);
    if (content.role != BlockRole::Data) {
        return std::nullopt;
    }
    return content.chunk;
}

std::int64_t ArrayLayout::FarSectionRows() const {
    if (level != RaidLevel::Raid10 || arrangement != CopyArrangement::Far || sizes.empty() ||
        copies < 1 || block < 1) {
        return 0;
    }
    // Every member is cut at the same places: the smallest data area decides.
    const std::int64_t area = *std::min_element(sizes.begin(), sizes.end());
    // Rounded down twice, so rows may be left over at the end: 1000 sectors in blocks of 64 are 15
    // rows, and two copies get sections of 7.
    return area / block / copies;
}

std::vector<BlockPlace> ArrayLayout::PlacesOf(std::int64_t chunk) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> rowsAndDisks;
    if (chunk < 0) {
        return {};
    }
    switch (level) {
    case RaidLevel::Raid5:
    case RaidLevel::Raid6: {
        const std::int64_t stripe = chunk / DataPerStripe();
        rowsAndDisks.emplace_back(stripe, DataDiskOf(stripe, chunk % DataPerStripe()));
        break;
    }
    case RaidLevel::Raid0:
        rowsAndDisks.emplace_back(chunk / disks, chunk % disks);
        break;
    case RaidLevel::Raid1:
        for (std::int64_t d = 0; d < disks; ++d) {
            rowsAndDisks.emplace_back(chunk, d);
        }
        break;
    case RaidLevel::Raid10:
        for (std::int64_t r = 0; r < copies; ++r) {
            if (arrangement == CopyArrangement::Near) {
                // Copies are counted on through the disks and then the rows: with 3 disks and 2
                // copies, chunk 1 takes places 2 and 3, which are row 0 on disk 2 and row 1 on
                // disk 0.
                const auto p = Times(chunk, copies);
                const auto place = p ? Plus(*p, r) : std::nullopt;
                if (!place) {
                    return {};
                }
                rowsAndDisks.emplace_back(*place / disks, *place % disks);
            } else if (arrangement == CopyArrangement::Far) {
                const std::int64_t section = FarSectionRows();
                // An unknown section size is 0 and so refuses every chunk.
                if (chunk / disks >= section) {
                    return {};
                }
                // Each further copy lies one section down and one disk on: with 4 disks and
                // sections of 7 rows, chunk 5 is at row 1 on disk 1 and at row 8 on disk 2.
                rowsAndDisks.emplace_back(r * section + chunk / disks, (chunk + r) % disks);
            } else {
                // Each row of chunks takes `copies` rows on the members: with 4 disks and 2
                // copies, chunk 5 is at row 2 on disk 1 and at row 3 on disk 2.
                const auto first = Times(chunk / disks, copies);
                const auto row = first ? Plus(*first, r) : std::nullopt;
                if (!row) {
                    return {};
                }
                rowsAndDisks.emplace_back(*row, (chunk % disks + r) % disks);
            }
        }
        break;
    case RaidLevel::Span: {
        // What remains after the members passed is the row on the next one: with members of 10 and
        // 20 blocks, chunk 12 is row 2 of disk 1. Past the last member nothing is added and the
        // result is empty.
        std::int64_t left = chunk;
        for (std::int64_t d = 0; d < disks && rowsAndDisks.empty(); ++d) {
            const std::int64_t blocks = sizes.at(static_cast<std::size_t>(d)) / block;
            if (left < blocks) {
                rowsAndDisks.emplace_back(left, d);
            }
            left -= blocks;
        }
        break;
    }
    }
    std::vector<BlockPlace> places;
    for (const auto& [row, disk] : rowsAndDisks) {
        const auto offset = Times(row, block);
        const auto sector = offset ? Plus(Start(disk), *offset) : std::nullopt;
        if (!sector) {
            // One copy beyond 64 bits drops them all, so a caller never gets a partial list of
            // copies.
            return {};
        }
        places.push_back({row, disk, *sector});
    }
    return places;
}

BlockContent ArrayLayout::ContentAt(std::int64_t row, std::int64_t disk) const {
    BlockContent content;
    if (row < 0 || disk < 0 || disk >= disks) {
        return content;
    }
    // Sets a data block from its chunk number, when 64 bits hold it.
    const auto holds = [&content](std::optional<std::int64_t> chunk, std::int64_t copy) {
        // Without a chunk number `content` keeps its default role, Unused.
        if (chunk) {
            content = {BlockRole::Data, *chunk, copy, 0};
        }
        return content;
    };
    const auto rowStart = Times(row, disks);
    switch (level) {
    case RaidLevel::Raid5:
    case RaidLevel::Raid6: {
        // P and Q must be ruled out before DataIndexOf, which gives a sensible index only for a
        // data disk.
        if (disk == ParityDiskOf(row)) {
            return {BlockRole::P, 0, 0, 0};
        }
        if (level == RaidLevel::Raid6 && disk == QDiskOf(row)) {
            return {BlockRole::Q, 0, 0, 0};
        }
        const auto first = Times(row, DataPerStripe());
        holds(first ? Plus(*first, DataIndexOf(*this, row, disk)) : std::nullopt, 0);
        if (level == RaidLevel::Raid6 && content.role == BlockRole::Data) {
            content.qIndex = QIndexOf(row, disk);
        }
        return content;
    }
    case RaidLevel::Raid0:
        return holds(rowStart ? Plus(*rowStart, disk) : std::nullopt, 0);
    case RaidLevel::Raid1:
        // Each disk holds the whole volume, so the row is the chunk and the disk number tells the
        // copy.
        return holds(row, disk);
    case RaidLevel::Raid10: {
        if (arrangement == CopyArrangement::Near) {
            const auto place = rowStart ? Plus(*rowStart, disk) : std::nullopt;
            // Undoes the near placement: with 3 disks and 2 copies, row 1 on disk 0 is place 3,
            // which is chunk 1, copy 1.
            return place ? holds(*place / copies, *place % copies) : content;
        }
        if (arrangement == CopyArrangement::Far) {
            const std::int64_t section = FarSectionRows();
            // The first test guards the division in the second, which finds the rows left over
            // after the last section.
            if (section < 1 || row / section >= copies) {
                return content;
            }
            const std::int64_t copy = row / section;
            const auto first = Times(row % section, disks);
            // Steps back one disk per copy: with 4 disks and sections of 7, row 8 on disk 2 is
            // copy 1 of chunk 4 + 1 = 5.
            return holds(first ? Plus(*first, (disk - copy + disks) % disks) : std::nullopt, copy);
        }
        const std::int64_t copy = row % copies;
        const auto first = Times(row / copies, disks);
        return holds(first ? Plus(*first, (disk - copy % disks + disks) % disks) : std::nullopt,
                     copy);
    }
    case RaidLevel::Span: {
        std::int64_t before = 0;
        for (std::int64_t d = 0; d < disk; ++d) {
            before += sizes.at(static_cast<std::size_t>(d)) / block;
        }
        if (row >= sizes.at(static_cast<std::size_t>(disk)) / block) {
            return content;
        }
        return holds(before + row, 0);
    }
    }
    return content;
}

std::optional<std::string> LayoutProblem(const ArrayLayout& layout, bool needData,
                                         bool sizesFromMembers) {
    // The first problem found is the one returned. Block size, disk count and delay come early
    // because later checks divide by the block and compare with the disk count.
    if (layout.block < 1) {
        return "the block size must be at least 1 sector, found " + std::to_string(layout.block);
    }
    const std::int64_t fewest = layout.level == RaidLevel::Raid5   ? 3
                                : layout.level == RaidLevel::Raid6 ? 4
                                : layout.level == RaidLevel::Span  ? 1
                                                                   : 2;
    // RAID 4 is also stored as Raid5, so the message speaks of parity rather than naming a level.
    if (layout.level == RaidLevel::Raid5 && layout.disks < fewest) {
        return "an array with parity needs at least 3 disks, found " + std::to_string(layout.disks);
    }
    if (layout.disks < fewest) {
        return std::string(LevelWord(layout.level)) + " needs at least " + std::to_string(fewest) +
               (fewest == 1 ? " disk" : " disks") + ", found " + std::to_string(layout.disks);
    }
    if (layout.delay < 1) {
        return "the parity delay must be at least 1 stripe, found " + std::to_string(layout.delay);
    }
    const bool parity = layout.level == RaidLevel::Raid5 || layout.level == RaidLevel::Raid6;
    if (!parity && layout.delay != 1) {
        return "a parity delay applies to RAID 5 and 6 only, and " +
               std::string(LevelWord(layout.level)) + " has no parity";
    }
    if (layout.qOnLastDisk && layout.level != RaidLevel::Raid6) {
        return "only RAID 6 keeps Q on the last disk";
    }
    if (layout.qOnLastDisk && layout.parity == ParityPlacement::Last) {
        return "parity-last has no \"-6\" form: its Q is already on the last disk";
    }
    // This is what lets Start index the vector; an empty one is refused too.
    if (layout.starts.size() != 1 &&
        layout.starts.size() != static_cast<std::size_t>(layout.disks)) {
        return "one start sector for all disks or one per disk is needed: " +
               std::to_string(layout.starts.size()) + " start sectors for " +
               std::to_string(layout.disks) + " disks";
    }
    for (const std::int64_t start : layout.starts) {
        if (start < 0) {
            return "a start sector cannot be negative, found " + std::to_string(start);
        }
    }
    // Sectors are counted in bytes on the way to a member: 2^63 bytes are 2^54 sectors.
    constexpr std::int64_t kSectorsLimit = std::numeric_limits<std::int64_t>::max() / 512;
    if (layout.block > kSectorsLimit / 2) {
        return "the block size " + std::to_string(layout.block) + " is beyond any disk";
    }
    if (layout.disks > kMostDisks) {
        return "at most " + std::to_string(kMostDisks) + " disks, found " +
               std::to_string(layout.disks);
    }
    for (const std::int64_t start : layout.starts) {
        if (start > kSectorsLimit) {
            return "the start sector " + std::to_string(start) + " is beyond any disk";
        }
    }
    if (layout.sizes.size() > 1 && layout.sizes.size() != static_cast<std::size_t>(layout.disks)) {
        return "one size for all members or one per member is needed: " +
               std::to_string(layout.sizes.size()) + " sizes for " + std::to_string(layout.disks) +
               " disks";
    }
    std::int64_t total = 0;
    for (const std::int64_t size : layout.sizes) {
        if (size < 0 || size > kSectorsLimit) {
            return "a member's size of " + std::to_string(size) + " sectors is beyond any disk";
        }
        total += size; // at most kMostDisks sizes below 2^54
    }
    if (total > kSectorsLimit) {
        return "the members' sizes add up to " + std::to_string(total) +
               " sectors, beyond any volume";
    }
    // Without sizes the members give them: each member's whole blocks, or the room they share.
    const bool sizesLeft = sizesFromMembers && layout.sizes.empty();
    if (layout.level == RaidLevel::Span && !sizesLeft) {
        // A single size for all members is not enough here, as the span arithmetic looks up each
        // disk's own entry.
        if (layout.sizes.size() != static_cast<std::size_t>(layout.disks)) {
            return "a span needs each member's size in sectors: " +
                   std::to_string(layout.sizes.size()) + " sizes for " +
                   std::to_string(layout.disks) + " disks";
        }
        for (std::size_t d = 0; d < layout.sizes.size(); ++d) {
            // The first test also catches a size of 0, which the remainder alone would let pass.
            if (layout.sizes[d] < layout.block || layout.sizes[d] % layout.block != 0) {
                return "a span's member holds whole blocks: disk " + std::to_string(d) + " has " +
                       std::to_string(layout.sizes[d]) + " sectors, blocks are " +
                       std::to_string(layout.block);
            }
        }
    }
    if (layout.level == RaidLevel::Raid10) {
        // More copies than disks would put two on one disk: near, with 2 disks and 3 copies, chunk
        // 0 would use disks 0, 1 and 0.
        if (layout.copies < 2 || layout.copies > layout.disks) {
            return "RAID 10 keeps 2 to " + std::to_string(layout.disks) + " copies on " +
                   std::to_string(layout.disks) + " disks, found " + std::to_string(layout.copies);
        }
        if (layout.arrangement == CopyArrangement::Far && layout.sizes.empty() && !sizesLeft) {
            return "far copies need the members' size: each member is cut into one section "
                   "per copy";
        }
        // Copies, block and sizes have been checked by now, so 0 rows can only mean members that
        // are too small.
        if (layout.arrangement == CopyArrangement::Far && !sizesLeft &&
            layout.FarSectionRows() < 1) {
            return "far copies need at least one block per section: the members are too small "
                   "for " +
                   std::to_string(layout.copies) + " sections of blocks of " +
                   std::to_string(layout.block) + " sectors";
        }
    }
    // Finding the parity disk needs no data order, so its absence matters only to callers that
    // place data.
    if (parity && needData && !layout.PlacesData()) {
        return "the data order (--data symmetric or asymmetric) is needed to place the data "
               "blocks";
    }
    return std::nullopt;
}

std::int64_t StripesOnMember(std::uint64_t bytes, std::int64_t start, std::int64_t block) {
    const std::uint64_t sectors = bytes / 512;
    const auto first = static_cast<std::uint64_t>(start);
    // Compared before subtracting, because the unsigned difference would wrap to a huge count. For
    // 1,000,000 bytes, start 63 and block 128: 1953 whole sectors, 1890 after the start, 14
    // stripes. `start` must not be negative, nor `block` 0.
    if (sectors <= first) {
        return 0;
    }
    return static_cast<std::int64_t>((sectors - first) / static_cast<std::uint64_t>(block));
}

const char* PlacementName(ParityPlacement parity) {
    switch (parity) {
    case ParityPlacement::Left:
        return "left";
    case ParityPlacement::Right:
        return "right";
    case ParityPlacement::First:
        return "parity-first";
    case ParityPlacement::Last:
        break;
    }
    return "parity-last";
}

const char* ArrangementName(CopyArrangement arrangement) {
    switch (arrangement) {
    case CopyArrangement::Near:
        return "near";
    case CopyArrangement::Far:
        return "far";
    case CopyArrangement::Offset:
        break;
    }
    return "offset";
}

const char* DataOrderName(DataOrder order) {
    return order == DataOrder::Symmetric ? "symmetric" : "asymmetric";
}

const char* LevelWord(RaidLevel level) {
    switch (level) {
    case RaidLevel::Raid0:
        return "RAID 0";
    case RaidLevel::Raid1:
        return "RAID 1";
    case RaidLevel::Raid10:
        return "RAID 10";
    case RaidLevel::Raid5:
        return "RAID 5";
    case RaidLevel::Raid6:
        return "RAID 6";
    case RaidLevel::Span:
        break;
    }
    return "a span";
}
