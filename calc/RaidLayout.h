// The layout of a RAID 5 array in exact 64-bit sector numbers: where the parity of each
// stripe sits for either rotation, where the data blocks go, and which row of the parity
// rotation holds a sector. No wrap-around: these serve disks of any size.
#pragma once

#include <cstdint>
#include <optional>

/// How parity moves from stripe to stripe: left from the last disk towards the first, or
/// right from the first towards the last.
enum class Rotation { Left, Right };
/// How the data blocks of a stripe are placed: asymmetric from the first disk on, skipping
/// the parity disk; symmetric from the disk after the parity disk, wrapping round.
enum class DataOrder { Asymmetric, Symmetric };
/// The ordinary layout rotates parity every block; HP-RAID every run of 16 blocks.
enum class ParityLayout { Ordinary, Hp };

/// Blocks in one unit of rotation of a layout: 1, or 16 for HP-RAID.
std::int64_t BlocksPerUnit(ParityLayout layout);

/// The window's formula with exact 64-bit sector numbers: the zero-based row, within one
/// cycle of the rotation counted from `start`, of the unit that holds `sector`. Block size and
/// disk count must be positive. Like the window, a sector before `start` gives a row at or
/// below zero (the remainder takes the sign of the offset).
std::int64_t ParityRow(std::int64_t block, std::int64_t disks, std::int64_t sector,
                       std::int64_t start, ParityLayout layout);

/// Returns the disk that holds the parity of rotation row `row` (0 ≤ row < disks).
std::int64_t ParityDisk(std::int64_t row, std::int64_t disks, Rotation rotation);

/// Returns what disk `disk` holds in stripe `stripe`: nothing for parity, else the number of
/// the data block, counted over the whole array from 0.
std::optional<std::int64_t> DataBlockAt(std::int64_t stripe, std::int64_t disk, std::int64_t disks,
                                        Rotation rotation, DataOrder order, ParityLayout layout);
