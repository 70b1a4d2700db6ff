// The loops that touch every byte: XOR of blocks, a stripe's parity verdict per sector, and
// the test for zeros. Written so that the compiler vectorises them (see CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kSectorBytes = 512;

/// XORs `size` bytes of `source` into `target`. The two must not overlap.
void XorInto(std::byte* target, const std::byte* source, std::size_t size);

/// What the XOR of a stripe's blocks says about one sector.
enum SectorVerdict : std::uint8_t {
    kSectorZero = 0,     ///< every member holds zeros there: it proves nothing
    kSectorAgrees = 1,   ///< the members' XOR is zero and not all of them are
    kSectorDisagrees = 2 ///< the members' XOR is not zero
};

/// Judges `sectors` sectors of `count` members' buffers, sector i of each member at
/// members[m] + i * 512, writing one SectorVerdict per sector.
void JudgeSectors(const std::byte* const* members, std::size_t count, std::size_t sectors,
                  std::uint8_t* verdicts);

/// True when all `size` bytes are zero.
bool AllZero(const std::byte* data, std::size_t size);
