#include "calc/ArrayLayout.h"

#include <limits>

std::int64_t ArrayLayout::Start(std::int64_t disk) const {
    return starts.size() == 1 ? starts.front() : starts.at(static_cast<std::size_t>(disk));
}

std::int64_t ArrayLayout::ParityDiskOf(std::int64_t stripe) const {
    const std::int64_t row = stripe / delay % disks;
    switch (parity) {
    case ParityPlacement::Left:
        return disks - 1 - row;
    case ParityPlacement::Right:
        return row;
    case ParityPlacement::First:
        return 0;
    case ParityPlacement::Last:
        break;
    }
    return disks - 1;
}

bool ArrayLayout::PlacesData() const {
    return data.has_value() || parity == ParityPlacement::First || parity == ParityPlacement::Last;
}

std::int64_t ArrayLayout::DataDiskOf(std::int64_t stripe, std::int64_t index) const {
    const std::int64_t p = ParityDiskOf(stripe);
    // With parity fixed on the first or last disk both orders give the same disks: the
    // asymmetric rule serves when the order is unknown.
    if (data.value_or(DataOrder::Asymmetric) == DataOrder::Symmetric) {
        return (p + 1 + index) % disks;
    }
    return index < p ? index : index + 1;
}

BlockPlace ArrayLayout::PlaceOf(std::int64_t volumeBlock) const {
    const std::int64_t stripe = volumeBlock / (disks - 1);
    const std::int64_t disk = DataDiskOf(stripe, volumeBlock % (disks - 1));
    return {stripe, disk, Start(disk) + stripe * block};
}

std::optional<std::int64_t> ArrayLayout::VolumeBlockAt(std::int64_t stripe,
                                                       std::int64_t disk) const {
    const std::int64_t p = ParityDiskOf(stripe);
    if (disk == p) {
        return std::nullopt;
    }
    const std::int64_t index = data.value_or(DataOrder::Asymmetric) == DataOrder::Symmetric
                                   ? (disk - p - 1 + disks) % disks
                                   : (disk < p ? disk : disk - 1);
    return stripe * (disks - 1) + index;
}

std::optional<std::string> LayoutProblem(const ArrayLayout& layout, bool needData) {
    if (layout.block < 1) {
        return "the block size must be at least 1 sector, found " + std::to_string(layout.block);
    }
    if (layout.disks < 3) {
        return "an array with parity needs at least 3 disks, found " + std::to_string(layout.disks);
    }
    if (layout.delay < 1) {
        return "the parity delay must be at least 1 stripe, found " + std::to_string(layout.delay);
    }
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
    if (needData && !layout.PlacesData()) {
        return "the data order (--data symmetric or asymmetric) is needed to place the data "
               "blocks";
    }
    return std::nullopt;
}

std::int64_t StripesOnMember(std::uint64_t bytes, std::int64_t start, std::int64_t block) {
    const std::uint64_t sectors = bytes / 512;
    const auto first = static_cast<std::uint64_t>(start);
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

const char* DataOrderName(DataOrder order) {
    return order == DataOrder::Symmetric ? "symmetric" : "asymmetric";
}
