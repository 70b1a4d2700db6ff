// Linux md's superblocks, versions 0.90 and 1.x, as RAID boxes write them on their members:
// what they say of the array and of this member.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/bytes/Bytes.h"

/// What an md superblock says. Sizes and offsets are in bytes.
struct MdSuperblock {
    std::uint32_t major = 0; ///< 0 or 1
    /// 90 for 0.90; for 1.x where the superblock lies: 0 at the end, 1 at the start, 2 at
    /// 4 KiB (from the offset it names).
    std::uint32_t minor = 0;
    std::int32_t level = 0; ///< 5 for RAID 5; -1 linear
    /// md's layout number; for RAID 5: 0 left-asymmetric, 1 right-asymmetric,
    /// 2 left-symmetric, 3 right-symmetric, 4 parity-first, 5 parity-last.
    std::uint32_t layout = 0;
    std::uint64_t chunkBytes = 0;
    std::uint32_t raidDisks = 0;
    /// This member's slot in the array; none for a spare, a faulty member or a journal.
    std::optional<std::uint32_t> role;
    std::uint64_t dataOffset = 0; ///< where the array's data begins on this member
    std::uint64_t dataSize = 0;   ///< the bytes of this member that the array uses
    /// Where the superblock says it lies on the member (1.x); nothing for 0.90, which lies at
    /// the member's size rounded down to 64 KiB, less 64 KiB.
    std::optional<std::uint64_t> superblockOffset;
    std::array<std::uint8_t, 16> arrayId{};
    std::string name; ///< 1.x: the array's name, "host:name"
    std::uint64_t events = 0;
};

/// The bytes a 0.90 superblock takes; a 1.x superblock takes 256 bytes and 2 per device slot.
inline constexpr std::size_t kMd090Size = 4096;

/// Reads an md superblock from the start of `bytes`: the magic 0xA92B4EFC, a known version,
/// and a matching checksum (md's sum of 32-bit words, folded).
std::optional<MdSuperblock> ParseMdSuperblock(ByteSpan bytes);
