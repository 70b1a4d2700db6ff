// XFS's fields are big-endian: read so, and as the bytes' own reader does, as 0 where they
// are not all there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/bytes/Bytes.h"

/// Returns the big-endian value of `width` bytes at `at`, or 0 when they are not all there.
inline std::uint64_t ReadBe(ByteSpan bytes, std::size_t at, std::size_t width) {
    if (at > bytes.size() || bytes.size() - at < width) {
        return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = value << 8 | bytes[at + i];
    }
    return value;
}

inline std::uint16_t Be16(ByteSpan bytes, std::size_t at) {
    return static_cast<std::uint16_t>(ReadBe(bytes, at, 2));
}
inline std::uint32_t Be32(ByteSpan bytes, std::size_t at) {
    return static_cast<std::uint32_t>(ReadBe(bytes, at, 4));
}
inline std::uint64_t Be64(ByteSpan bytes, std::size_t at) {
    return ReadBe(bytes, at, 8);
}
