// Reading little-endian fields out of on-disk structures without ever reading past the bytes
// at hand, and arithmetic on offsets that says when it overflows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

using ByteSpan = std::span<const std::uint8_t>;

/// The one way the engine's parsers read what holds their structures (a member, a disk, a
/// volume through a layout): up to `into.size()` bytes at `offset` into `into`, returning how
/// many were read: all of them, fewer only where the source ends first, none where it cannot
/// give them. May throw what the source's reading throws.
using ByteReader = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

/// True when `read` gives every byte of `into` at `offset`.
inline bool ReadWhole(const ByteReader& read, std::uint64_t offset, std::span<std::uint8_t> into) {
    return read(offset, into) == into.size();
}

/// Returns the little-endian value of `width` bytes at `at`, or 0 when they are not all there.
inline std::uint64_t ReadLe(ByteSpan bytes, std::size_t at, std::size_t width) {
    if (at > bytes.size() || bytes.size() - at < width) {
        return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) {
        value = value << 8 | bytes[at + i - 1];
    }
    return value;
}

inline std::uint8_t Le8(ByteSpan bytes, std::size_t at) {
    return static_cast<std::uint8_t>(ReadLe(bytes, at, 1));
}
inline std::uint16_t Le16(ByteSpan bytes, std::size_t at) {
    return static_cast<std::uint16_t>(ReadLe(bytes, at, 2));
}
inline std::uint32_t Le32(ByteSpan bytes, std::size_t at) {
    return static_cast<std::uint32_t>(ReadLe(bytes, at, 4));
}
inline std::uint64_t Le64(ByteSpan bytes, std::size_t at) {
    return ReadLe(bytes, at, 8);
}

/// True when `text` (without its terminating zero) stands at `at`.
template <std::size_t N> bool HasText(ByteSpan bytes, std::size_t at, const char (&text)[N]) {
    if (at > bytes.size() || bytes.size() - at < N - 1) {
        return false;
    }
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (bytes[at + i] != static_cast<std::uint8_t>(text[i])) {
            return false;
        }
    }
    return true;
}

/// Returns a × b, or nothing when it does not fit in 64 bits.
inline std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) {
        return std::nullopt;
    }
    return a * b;
}

/// Returns a + b, or nothing when it does not fit in 64 bits.
inline std::optional<std::uint64_t> CheckedAdd(std::uint64_t a, std::uint64_t b) {
    if (b > UINT64_MAX - a) {
        return std::nullopt;
    }
    return a + b;
}

/// True for 1, 2, 4, 8, ...
inline bool IsPowerOfTwo(std::uint64_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}
