#include "calc/RaidLayout.h"

#include "calc/ParityPosition.h"

std::int64_t BlocksPerUnit(ParityLayout layout) {
    return layout == ParityLayout::Hp ? HpParityRun : 1;
}

std::int64_t ParityRow(std::int64_t block, std::int64_t disks, std::int64_t sector,
                       std::int64_t start, ParityLayout layout) {
    // Both sectors lie in [0, 2^63 − 1], so their difference fits. Dividing by the block and
    // then by the run is dividing by their product, which itself might not fit; the
    // remainder of the unit count by the disk count is the window's remainder by the cycle,
    // divided by the unit, for offsets of either sign.
    const std::int64_t offset = sector - start;
    const std::int64_t units = offset / block / BlocksPerUnit(layout);
    return units % disks;
}

std::int64_t ParityDisk(std::int64_t row, std::int64_t disks, Rotation rotation) {
    return rotation == Rotation::Left ? disks - 1 - row : row;
}

std::optional<std::int64_t> DataBlockAt(std::int64_t stripe, std::int64_t disk, std::int64_t disks,
                                        Rotation rotation, DataOrder order, ParityLayout layout) {
    const std::int64_t row = stripe / BlocksPerUnit(layout) % disks;
    const std::int64_t parity = ParityDisk(row, disks, rotation);
    if (disk == parity) {
        return std::nullopt;
    }
    // The data block's place among the stripe's disks - 1 data blocks.
    const std::int64_t index = order == DataOrder::Asymmetric ? (disk < parity ? disk : disk - 1)
                                                              : (disk - parity - 1 + disks) % disks;
    return stripe * (disks - 1) + index;
}
