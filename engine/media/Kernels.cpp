#include "engine/media/Kernels.h"

#include <cstring>

// Plain loops over 64-bit words, with restrict pointers and fixed trip counts: GCC and Clang
// turn each into vector instructions (the build compiles this file with -O3). The words are
// loaded with memcpy, which is what the compilers fold into one unaligned vector load.

// On x86-64 Linux, GCC also builds each loop for AVX2 and AVX-512 and picks the widest the
// processor has when the program starts.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define TARNOVEX_WIDEST_VECTORS __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define TARNOVEX_WIDEST_VECTORS
#endif

namespace {

constexpr std::size_t kWords = kSectorBytes / 8;

inline std::uint64_t Word(const std::byte* data, std::size_t index) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + index * 8, 8);
    return word;
}

} // namespace

TARNOVEX_WIDEST_VECTORS void XorInto(std::byte* __restrict target,
                                     const std::byte* __restrict source, std::size_t size) {
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        std::uint64_t a[8];
        std::uint64_t b[8];
        std::memcpy(a, target + i, 64);
        std::memcpy(b, source + i, 64);
        for (std::size_t k = 0; k < 8; ++k) {
            a[k] ^= b[k];
        }
        std::memcpy(target + i, a, 64);
    }
    for (; i < size; ++i) {
        target[i] ^= source[i];
    }
}

// One sector of a fixed number of members in one pass: each word of every member is read
// once, its XOR and OR folded into two registers, with nothing stored between passes.
template <std::size_t kCount>
[[gnu::always_inline]] inline std::uint8_t JudgeSector(const std::byte* const* members,
                                                       std::size_t at) {
    std::uint64_t sumBits = 0;
    std::uint64_t anyBits = 0;
    for (std::size_t k = 0; k < kWords; ++k) {
        std::uint64_t sum = 0;
        std::uint64_t any = 0;
        for (std::size_t m = 0; m < kCount; ++m) {
            const std::uint64_t word = Word(members[m] + at, k);
            sum ^= word;
            any |= word;
        }
        sumBits |= sum;
        anyBits |= any;
    }
    return sumBits != 0 ? kSectorDisagrees : anyBits != 0 ? kSectorAgrees : kSectorZero;
}

template <std::size_t kCount>
[[gnu::always_inline]] inline void JudgeAll(const std::byte* const* members, std::size_t sectors,
                                            std::uint8_t* __restrict verdicts) {
    for (std::size_t s = 0; s < sectors; ++s) {
        verdicts[s] = JudgeSector<kCount>(members, s * kSectorBytes);
    }
}

TARNOVEX_WIDEST_VECTORS void JudgeSectors(const std::byte* const* members, std::size_t count,
                                          std::size_t sectors, std::uint8_t* __restrict verdicts) {
    switch (count) {
    case 2:
        return JudgeAll<2>(members, sectors, verdicts);
    case 3:
        return JudgeAll<3>(members, sectors, verdicts);
    case 4:
        return JudgeAll<4>(members, sectors, verdicts);
    case 5:
        return JudgeAll<5>(members, sectors, verdicts);
    case 6:
        return JudgeAll<6>(members, sectors, verdicts);
    default:
        break;
    }
    for (std::size_t s = 0; s < sectors; ++s) {
        const std::size_t at = s * kSectorBytes;
        alignas(64) std::uint64_t sum[kWords];
        alignas(64) std::uint64_t any[kWords];
        std::memcpy(sum, members[0] + at, kSectorBytes);
        std::memcpy(any, members[0] + at, kSectorBytes);
        for (std::size_t m = 1; m < count; ++m) {
            const std::byte* __restrict sector = members[m] + at;
            for (std::size_t k = 0; k < kWords; ++k) {
                const std::uint64_t word = Word(sector, k);
                sum[k] ^= word;
                any[k] |= word;
            }
        }
        std::uint64_t sumBits = 0;
        std::uint64_t anyBits = 0;
        for (std::size_t k = 0; k < kWords; ++k) {
            sumBits |= sum[k];
            anyBits |= any[k];
        }
        verdicts[s] = sumBits != 0 ? kSectorDisagrees : anyBits != 0 ? kSectorAgrees : kSectorZero;
    }
}

TARNOVEX_WIDEST_VECTORS bool AllZero(const std::byte* __restrict data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        std::uint64_t words[8];
        std::memcpy(words, data + i, 64);
        std::uint64_t bits = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            bits |= words[k];
        }
        if (bits != 0) {
            return false;
        }
    }
    for (; i < size; ++i) {
        if (data[i] != std::byte{0}) {
            return false;
        }
    }
    return true;
}
