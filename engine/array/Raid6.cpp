/*
 * Adds RAID 6 arithmetic in GF(2^8) over whole blocks: single bytes go through log and power
 * tables, blocks through vector loops picked at run time. A vector routine starts at offset 0,
 * handles whole steps only and returns where it stopped; the scalar routine finishes from there,
 * so the paths give the same bytes. The path is one atomic shared by the whole process, set from
 * the processor's features on first use. Checking and rebuilding both go through a stripe in steps
 * of kStep bytes, recompute P and Q into scratch memory, and work from the XOR of those with the
 * stored parities.
 */
#include "engine/array/Raid6.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define TARNOVEX_RAID6_X86 1
#include <immintrin.h>
// Windows' GCC does not align the stack beyond 16 bytes, and a 32- or 64-byte vector spilled
// there would be stored with an aligned move: the wide paths are left out of that build.
#ifndef _WIN32
#define TARNOVEX_RAID6_WIDE 1
#endif
#endif

namespace {

// The field's powers of g and their logarithms, from its definition: multiplying by g = 2 is
// a shift left, and a carry out of bit 7 is reduced by XOR with 0x1d (0x11d without x^8).
struct FieldTables {
    // The largest sum of two logs is 254 + 254 = 508, so 510 entries cover every product.
    std::array<std::uint8_t, 510> exp{}; // twice over, so that exp[log a + log b] needs no mod
    // log[0] stays 0, the same as log[1], because no power of g is 0; code that takes a log must
    // deal with 0 first.
    std::array<std::uint8_t, 256> log{};
};

// x walks through g^0 .. g^254, which are the 255 nonzero bytes, so the loop fills every log entry
// but log[0].
constexpr FieldTables MakeTables() {
    FieldTables t;
    unsigned x = 1;
    for (unsigned i = 0; i < 255; ++i) {
        t.exp[i] = static_cast<std::uint8_t>(x);
        t.exp[i + 255] = static_cast<std::uint8_t>(x);
        t.log[x] = static_cast<std::uint8_t>(i);
        x <<= 1;
        // At i = 7, x goes from 0x80 to 0x100 and is reduced to 0x1d, which becomes exp[8]. The
        // XOR also clears bit 8, so x is a valid index into log again.
        if (x & 0x100) {
            x ^= 0x11d;
        }
    }
    return t;
}

// Built at compile time, so the field functions can be used even while other static objects are
// being initialized.
constexpr FieldTables kField = MakeTables();

// --- Scalar: eight bytes at a time in a 64-bit word.

constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
// Selects the lowest bit of each byte, where TimesTwo moves the top bits.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// memcpy lets the address have any alignment. The byte order of the word does not matter, since
// the arithmetic keeps each byte to itself and Store writes them back in the same order.
inline std::uint64_t Load(const std::byte* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, 8);
    return word;
}

inline void Store(std::byte* at, std::uint64_t word) {
    std::memcpy(at, &word, 8);
}

// Each byte times g: its top bit, spread to 0x1d, XORed into the byte shifted left.
inline std::uint64_t TimesTwo(std::uint64_t word) {
    // Masking off the top bits first keeps the shift from carrying into the next byte. The second
    // term is 0 or 1 in each byte, so its product with 0x1d cannot spill over either. A byte of
    // 0xff becomes 0xfe ^ 0x1d = 0xe3.
    return ((word & kLow7) << 1) ^ (((word >> 7) & kOnes) * 0x1d);
}

inline std::uint8_t TimesTwo(std::uint8_t byte) {
    // The shift is done in int, and the cast drops bit 8, which is why 0x1d does here what 0x11d
    // does in MakeTables.
    return static_cast<std::uint8_t>((byte << 1) ^ ((byte & 0x80) != 0 ? 0x1d : 0));
}

// P and Q of bytes [begin, length), Q by Horner's rule from the last block down.
void SyndromesScalar(const std::byte* const* data, std::size_t n, std::byte* p, std::byte* q,
                     std::size_t begin, std::size_t length) {
    std::size_t i = begin;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t pw = Load(data[n - 1] + i);
        std::uint64_t qw = pw;
        // Runs d from n - 2 down to 0, and not at all for n = 1, where P and Q both equal the one
        // block. For three blocks qw goes D_2, then 2 * D_2 ^ D_1, then 4 * D_2 ^ 2 * D_1 ^ D_0. n
        // must be at least 1, or n - 1 wraps around.
        for (std::size_t d = n - 1; d-- > 0;) {
            const std::uint64_t w = Load(data[d] + i);
            pw ^= w;
            qw = TimesTwo(qw) ^ w;
        }
        Store(p + i, pw);
        Store(q + i, qw);
    }
    // The last bytes, at most seven, by the same steps on single bytes; a word load here would
    // read past the end of the blocks.
    for (; i < length; ++i) {
        auto pb = static_cast<std::uint8_t>(data[n - 1][i]);
        std::uint8_t qb = pb;
        for (std::size_t d = n - 1; d-- > 0;) {
            const auto b = static_cast<std::uint8_t>(data[d][i]);
            pb ^= b;
            qb = static_cast<std::uint8_t>(TimesTwo(qb) ^ b);
        }
        p[i] = static_cast<std::byte>(pb);
        q[i] = static_cast<std::byte>(qb);
    }
}

// c times each byte by two 16-entry tables: c * x = c * (x & 15) ^ c * (x & 240).
struct NibbleTables {
    // The vector multiplies read both tables with aligned loads, which fault on an address that is
    // not a multiple of 16.
    alignas(16) std::uint8_t low[16];
    alignas(16) std::uint8_t high[16];
};

// For c = 2, low[3] is 0x06 and high[8] is 2 * 0x80 = 0x1d, so the byte 0x83 gives 0x06 ^ 0x1d =
// 0x1b. This works because multiplication distributes over XOR.
NibbleTables MakeNibbleTables(std::uint8_t c) {
    NibbleTables t{};
    for (unsigned x = 0; x < 16; ++x) {
        t.low[x] = GfMultiply(c, static_cast<std::uint8_t>(x));
        t.high[x] = GfMultiply(c, static_cast<std::uint8_t>(x << 4));
    }
    return t;
}

// `begin` is the offset the vector loop reached, or 0 when none ran. With `accumulate`, `out` must
// already hold meaningful bytes, as they are read back.
void MultiplyScalar(std::byte* out, const std::byte* in, const NibbleTables& t, std::size_t begin,
                    std::size_t length, bool accumulate) {
    for (std::size_t i = begin; i < length; ++i) {
        const auto x = static_cast<unsigned>(in[i]);
        const auto product = static_cast<std::uint8_t>(t.low[x & 15] ^ t.high[x >> 4]);
        out[i] = static_cast<std::byte>(
            accumulate ? static_cast<std::uint8_t>(static_cast<unsigned>(out[i]) ^ product)
                       : product);
    }
}

#ifdef TARNOVEX_RAID6_X86

// --- SSE2: four 16-byte vectors (64 bytes) a step. Times g: the bytes whose top bit is set
// compare below zero as signed, which gives the mask for 0x1d; the shift is an add.

__attribute__((target("sse2"))) std::size_t SyndromesSse2(const std::byte* const* data,
                                                          std::size_t n, std::byte* p, std::byte* q,
                                                          std::size_t length) {
    const __m128i poly = _mm_set1_epi8(0x1d);
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    // Keeping four vectors of P and Q in hand means each output is stored once per step, after all
    // the blocks have been folded in.
    for (; i + 64 <= length; i += 64) {
        __m128i pv[4];
        __m128i qv[4];
        for (int k = 0; k < 4; ++k) {
            // The cast comes before `+ k`, so k counts vectors of 16 bytes. The loads are
            // unaligned ones because block pointers carry no alignment promise.
            pv[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[n - 1] + i) + k);
            qv[k] = pv[k];
        }
        for (std::size_t d = n - 1; d-- > 0;) {
            const auto* src = reinterpret_cast<const __m128i*>(data[d] + i);
            for (int k = 0; k < 4; ++k) {
                const __m128i w = _mm_loadu_si128(src + k);
                // The mask has to come from qv before it is doubled, since the doubling drops the
                // top bit it tests.
                const __m128i carry = _mm_and_si128(_mm_cmpgt_epi8(zero, qv[k]), poly);
                qv[k] = _mm_xor_si128(_mm_xor_si128(_mm_add_epi8(qv[k], qv[k]), carry), w);
                pv[k] = _mm_xor_si128(pv[k], w);
            }
        }
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i) + k, pv[k]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i) + k, qv[k]);
        }
    }
    // A multiple of 64, possibly 0; the bytes from here to `length` are still unwritten.
    return i;
}

__attribute__((target("ssse3"))) std::size_t MultiplySsse3(std::byte* out, const std::byte* in,
                                                           const NibbleTables& t,
                                                           std::size_t length, bool accumulate) {
    // The byte shuffle looks up 16 table entries at once, taking each index from the matching byte
    // of its second operand.
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(t.low));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(t.high));
    const __m128i mask = _mm_set1_epi8(0x0f);
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // The mask is needed for more than the range of the index: the shuffle returns 0 for an
        // index byte whose top bit is set, so 0x83 would lose its low product.
        const __m128i lo = _mm_and_si128(x, mask);
        // The shift works on 16-bit units, so bits of one byte slide into its neighbour; the mask
        // removes them.
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), mask);
        __m128i product = _mm_xor_si128(_mm_shuffle_epi8(low, lo), _mm_shuffle_epi8(high, hi));
        auto* target = reinterpret_cast<__m128i*>(out + i);
        if (accumulate) {
            product = _mm_xor_si128(product, _mm_loadu_si128(target));
        }
        _mm_storeu_si128(target, product);
    }
    return i;
}

#ifdef TARNOVEX_RAID6_WIDE

// --- AVX2: four 32-byte vectors (128 bytes) a step.

__attribute__((target("avx2"))) std::size_t SyndromesAvx2(const std::byte* const* data,
                                                          std::size_t n, std::byte* p, std::byte* q,
                                                          std::size_t length) {
    const __m256i poly = _mm256_set1_epi8(0x1d);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 128 <= length; i += 128) {
        __m256i pv[4];
        __m256i qv[4];
        for (int k = 0; k < 4; ++k) {
            pv[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data[n - 1] + i) + k);
            qv[k] = pv[k];
        }
        for (std::size_t d = n - 1; d-- > 0;) {
            const auto* src = reinterpret_cast<const __m256i*>(data[d] + i);
            for (int k = 0; k < 4; ++k) {
                const __m256i w = _mm256_loadu_si256(src + k);
                // As in the SSE2 loop, the carry is taken from the value before it is doubled.
                const __m256i carry = _mm256_and_si256(_mm256_cmpgt_epi8(zero, qv[k]), poly);
                qv[k] = _mm256_xor_si256(_mm256_xor_si256(_mm256_add_epi8(qv[k], qv[k]), carry), w);
                pv[k] = _mm256_xor_si256(pv[k], w);
            }
        }
        for (int k = 0; k < 4; ++k) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i) + k, pv[k]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i) + k, qv[k]);
        }
    }
    return i;
}

__attribute__((target("avx2"))) std::size_t MultiplyAvx2(std::byte* out, const std::byte* in,
                                                         const NibbleTables& t, std::size_t length,
                                                         bool accumulate) {
    // The 256-bit shuffle looks up within each 128-bit half on its own, so both halves need a copy
    // of the table.
    const __m256i low =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.low)));
    const __m256i high =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.high)));
    const __m256i mask = _mm256_set1_epi8(0x0f);
    std::size_t i = 0;
    for (; i + 32 <= length; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i lo = _mm256_and_si256(x, mask);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), mask);
        __m256i product =
            _mm256_xor_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
        auto* target = reinterpret_cast<__m256i*>(out + i);
        if (accumulate) {
            product = _mm256_xor_si256(product, _mm256_loadu_si256(target));
        }
        _mm256_storeu_si256(target, product);
    }
    return i;
}

// --- AVX-512BW: four 64-byte vectors (256 bytes) a step; the top bits come out as a mask.

__attribute__((target("avx512f,avx512bw"))) std::size_t
SyndromesAvx512(const std::byte* const* data, std::size_t n, std::byte* p, std::byte* q,
                std::size_t length) {
    const __m512i poly = _mm512_set1_epi8(0x1d);
    std::size_t i = 0;
    for (; i + 256 <= length; i += 256) {
        __m512i pv[4];
        __m512i qv[4];
        for (int k = 0; k < 4; ++k) {
            pv[k] = _mm512_loadu_si512(data[n - 1] + i + 64 * k);
            qv[k] = pv[k];
        }
        for (std::size_t d = n - 1; d-- > 0;) {
            const std::byte* src = data[d] + i;
            for (int k = 0; k < 4; ++k) {
                // The pointer here is to bytes, so the vector number is scaled by 64 by hand.
                const __m512i w = _mm512_loadu_si512(src + 64 * k);
                // Puts 0x1d in the bytes whose top bit was set and 0 in the others.
                const __m512i carry = _mm512_maskz_mov_epi8(_mm512_movepi8_mask(qv[k]), poly);
                qv[k] = _mm512_xor_si512(_mm512_xor_si512(_mm512_add_epi8(qv[k], qv[k]), carry), w);
                pv[k] = _mm512_xor_si512(pv[k], w);
            }
        }
        for (int k = 0; k < 4; ++k) {
            _mm512_storeu_si512(p + i + 64 * k, pv[k]);
            _mm512_storeu_si512(q + i + 64 * k, qv[k]);
        }
    }
    return i;
}

__attribute__((target("avx512f,avx512bw"))) std::size_t
MultiplyAvx512(std::byte* out, const std::byte* in, const NibbleTables& t, std::size_t length,
               bool accumulate) {
    // Each table in all four lanes (GCC 12's _mm512_broadcast_i32x4 warns of its own undefined
    // value, so the lanes are copied here).
    std::uint8_t lows[64];
    std::uint8_t highs[64];
    for (std::size_t lane = 0; lane < 4; ++lane) {
        std::memcpy(lows + 16 * lane, t.low, 16);
        std::memcpy(highs + 16 * lane, t.high, 16);
    }
    // The local arrays have no 64-byte alignment, hence the unaligned loads.
    const __m512i low = _mm512_loadu_si512(lows);
    const __m512i high = _mm512_loadu_si512(highs);
    const __m512i mask = _mm512_set1_epi8(0x0f);
    std::size_t i = 0;
    for (; i + 64 <= length; i += 64) {
        const __m512i x = _mm512_loadu_si512(in + i);
        const __m512i lo = _mm512_and_si512(x, mask);
        const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(x, 4), mask);
        __m512i product =
            _mm512_xor_si512(_mm512_shuffle_epi8(low, lo), _mm512_shuffle_epi8(high, hi));
        if (accumulate) {
            product = _mm512_xor_si512(product, _mm512_loadu_si512(out + i));
        }
        _mm512_storeu_si512(out + i, product);
    }
    return i;
}

#endif // TARNOVEX_RAID6_WIDE

#endif // TARNOVEX_RAID6_X86

// Tells whether both this build and this processor can run a path. SetRaid6Path and
// Raid6AvailablePaths rely on it, because running a vector routine on a processor without its
// instructions ends in an illegal instruction.
bool Supported(Raid6Path path) {
#ifdef TARNOVEX_RAID6_X86
    // Fills in the feature data read by __builtin_cpu_supports, which matters if this is reached
    // before constructors have run.
    __builtin_cpu_init();
    switch (path) {
    case Raid6Path::kScalar:
        return true;
    case Raid6Path::kSse2:
        return __builtin_cpu_supports("sse2");
    case Raid6Path::kSsse3:
        return __builtin_cpu_supports("ssse3");
    case Raid6Path::kAvx2:
#ifdef TARNOVEX_RAID6_WIDE
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    case Raid6Path::kAvx512:
#ifdef TARNOVEX_RAID6_WIDE
        // Both features are tested because the 64-byte routines are compiled for both.
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
        return false;
#endif
    }
    // Reached for a value that is not one of the enumerators; it is treated as unsupported.
    return false;
#else
    return path == Raid6Path::kScalar;
#endif
}

Raid6Path Widest() {
    // The list runs from narrowest to widest and kScalar is supported in every build, so back() is
    // the widest and the list is not empty.
    const std::vector<Raid6Path> paths = Raid6AvailablePaths();
    return paths.back();
}

std::atomic<Raid6Path>& ActivePath() {
    // A local static is initialized once, on first use, even when several threads arrive together.
    // SetRaid6Path comes through here too, so its choice is stored after the default and is not
    // overwritten by it.
    static std::atomic<Raid6Path> path{Widest()};
    return path;
}

// The syndromes of a stripe whose data pointers are plain, on the active path.
void Syndromes(const std::byte* const* data, std::size_t n, std::byte* p, std::byte* q,
               std::size_t length) {
    std::size_t done = 0;
#ifdef TARNOVEX_RAID6_X86
    // Relaxed order is enough: the value guards no other data, and a thread that sees the old path
    // for a while still computes the same result.
    switch (ActivePath().load(std::memory_order_relaxed)) {
#ifdef TARNOVEX_RAID6_WIDE
    case Raid6Path::kAvx512:
        done = SyndromesAvx512(data, n, p, q, length);
        break;
    case Raid6Path::kAvx2:
        done = SyndromesAvx2(data, n, p, q, length);
        break;
#else
    // In a build without the wide loops, Supported refuses these two values; the labels share the
    // SSE2 loop so that the switch covers them.
    case Raid6Path::kAvx512:
    case Raid6Path::kAvx2:
#endif
    // SSSE3 adds only the byte shuffle, which P and Q do not need, so it shares the SSE2 loop.
    case Raid6Path::kSsse3:
    case Raid6Path::kSse2:
        done = SyndromesSse2(data, n, p, q, length);
        break;
    case Raid6Path::kScalar:
        break;
    }
#endif
    // Finishes the tail, or does the whole length when `done` is still 0.
    SyndromesScalar(data, n, p, q, done, length);
}

// Bytes checked a step: the syndromes of one step fit the first-level cache beside the data.
constexpr std::size_t kStep = 8192;

// Expects offsets in ascending order, as only the last range can grow. If bytes 10, 11 and 14 all
// point at data block 3 and 12 and 13 agree, the result is one range [10, 15) with bytes = 3. Had
// byte 12 pointed at Q, it would have closed that range and byte 14 would have opened a third.
void Extend(Raid6Verdict& verdict, std::size_t at, Raid6Suspect suspect, std::size_t index) {
    ++verdict.disagreeingBytes;
    if (!verdict.ranges.empty()) {
        Raid6Disagreement& last = verdict.ranges.back();
        if (last.suspect == suspect && last.dataIndex == index) {
            last.end = at + 1;
            ++last.bytes;
            return;
        }
    }
    // Tested after the attempt to grow the last range, so a full list still extends its final
    // entry. Bytes dropped here have already been added to disagreeingBytes.
    if (verdict.ranges.size() == kRaid6MaxRanges) {
        verdict.truncated = true;
        return;
    }
    verdict.ranges.push_back({at, at + 1, 1, suspect, index});
}

} // namespace

std::uint8_t GfMultiply(std::uint8_t a, std::uint8_t b) {
    // Zero has no logarithm. Without this test 0 * b would look up exp[0 + log b] and return b.
    if (a == 0 || b == 0) {
        return 0;
    }
    // 0x80 * 2 has logs 7 and 1, and exp[8] is 0x1d.
    return kField.exp[static_cast<std::size_t>(kField.log[a]) + kField.log[b]];
}

std::uint8_t GfInverse(std::uint8_t a) {
    // g^(255 - k) * g^k = g^255 = 1. For a = 1 the index is 255, which falls in the second copy of
    // the powers and gives 1.
    return a == 0 ? 0 : kField.exp[255 - static_cast<std::size_t>(kField.log[a])];
}

std::uint8_t GfPower(unsigned power) {
    return kField.exp[power % 255];
}

unsigned GfLog(std::uint8_t a) {
    // Gives 0 for both 0 and 1, so a caller has to rule out 0 itself, as Raid6Check does.
    return kField.log[a];
}

std::vector<Raid6Path> Raid6AvailablePaths() {
    std::vector<Raid6Path> paths;
    // Widest takes the last entry, so a new path must be placed here by its width.
    for (const Raid6Path path : {Raid6Path::kScalar, Raid6Path::kSse2, Raid6Path::kSsse3,
                                 Raid6Path::kAvx2, Raid6Path::kAvx512}) {
        if (Supported(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

Raid6Path Raid6ActivePath() {
    return ActivePath().load();
}

bool SetRaid6Path(Raid6Path path) {
    if (!Supported(path)) {
        return false;
    }
    // Applies to the whole process. The path is read again for each step, so a check or rebuild
    // already running in another thread switches at its next one.
    ActivePath().store(path);
    return true;
}

const char* Raid6PathName(Raid6Path path) {
    switch (path) {
    case Raid6Path::kScalar:
        return "scalar";
    case Raid6Path::kSse2:
        return "sse2";
    case Raid6Path::kSsse3:
        return "ssse3";
    case Raid6Path::kAvx2:
        return "avx2";
    case Raid6Path::kAvx512:
        return "avx512bw";
    }
    return "unknown";
}

void Raid6Syndromes(std::span<const std::byte* const> data, std::byte* p, std::byte* q,
                    std::size_t length) {
    // An empty list would make n - 1 wrap around in the loops. Above 255 blocks the multipliers
    // repeat: block 255 would get g^255 = 1, the same as block 0.
    if (data.empty() || data.size() > kRaid6MaxDataBlocks) {
        return;
    }
    Syndromes(data.data(), data.size(), p, q, length);
}

void GfMultiplyBlock(std::byte* out, const std::byte* in, std::uint8_t c, std::size_t length,
                     bool accumulate) {
    // Built again on each call, at the cost of 32 products, so this function pays off on long runs
    // rather than on a few bytes.
    const NibbleTables tables = MakeNibbleTables(c);
    std::size_t done = 0;
#ifdef TARNOVEX_RAID6_X86
    switch (ActivePath().load(std::memory_order_relaxed)) {
#ifdef TARNOVEX_RAID6_WIDE
    case Raid6Path::kAvx512:
        done = MultiplyAvx512(out, in, tables, length, accumulate);
        break;
    case Raid6Path::kAvx2:
        done = MultiplyAvx2(out, in, tables, length, accumulate);
        break;
#else
    case Raid6Path::kAvx512:
    case Raid6Path::kAvx2:
#endif
    case Raid6Path::kSsse3:
        done = MultiplySsse3(out, in, tables, length, accumulate);
        break;
    // Without a byte shuffle there is no vector lookup, so `done` stays 0 and the scalar loop does
    // it all.
    case Raid6Path::kSse2:
    case Raid6Path::kScalar:
        break;
    }
#endif
    MultiplyScalar(out, in, tables, done, length, accumulate);
}

Raid6Verdict Raid6Check(std::span<const std::byte* const> data, const std::byte* p,
                        const std::byte* q, std::size_t length) {
    Raid6Verdict verdict;
    const std::size_t n = data.size();
    if (n == 0 || n > kRaid6MaxDataBlocks) {
        return verdict;
    }
    // One buffer for both recomputed parities, P's half first, no larger than one step needs.
    std::vector<std::byte> scratch(2 * std::min(length, kStep));
    std::byte* const sp = scratch.data();
    std::byte* const sq = sp + std::min(length, kStep);
    std::vector<const std::byte*> shifted(n);
    for (std::size_t at = 0; at < length; at += kStep) {
        // A length of 20000 gives steps of 8192, 8192 and 3616 bytes.
        const std::size_t size = std::min(kStep, length - at);
        for (std::size_t d = 0; d < n; ++d) {
            shifted[d] = data[d] + at;
        }
        Syndromes(shifted.data(), n, sp, sq, size);
        // Steps that agree are passed over here, so the slow loop below runs only where there is
        // something to report.
        if (std::memcmp(sp, p + at, size) == 0 && std::memcmp(sq, q + at, size) == 0) {
            continue;
        }
        // Byte by byte where they differ. With x the error in data block z alone, P's
        // syndrome is x and Q's is g^z * x, so z = log(Q's) - log(P's).
        for (std::size_t i = 0; i < size; ++i) {
            const auto ps = static_cast<std::uint8_t>(static_cast<unsigned>(sp[i]) ^
                                                      static_cast<unsigned>(p[at + i]));
            const auto qs = static_cast<std::uint8_t>(static_cast<unsigned>(sq[i]) ^
                                                      static_cast<unsigned>(q[at + i]));
            if (ps == 0 && qs == 0) {
                continue;
            }
            // An error x in a data block changes Q's syndrome by g^z * x, which is nonzero
            // whenever x is. A zero on just one side therefore leaves that data block out and
            // points at the parity that fails.
            if (qs == 0) {
                Extend(verdict, at + i, Raid6Suspect::kP, 0);
            } else if (ps == 0) {
                Extend(verdict, at + i, Raid6Suspect::kQ, 0);
            } else {
                // Adding 255 keeps the unsigned subtraction from wrapping. An error of 0x8e in
                // block 2 gives ps = 0x8e with log 254 and qs = 0x02 with log 1, and (1 + 255 -
                // 254) % 255 = 2.
                const unsigned z = (GfLog(qs) + 255 - GfLog(ps)) % 255;
                // A z of n or more names a block the stripe does not have, so more than one block
                // must be wrong. The reverse is no proof: two wrong blocks can by chance give a z
                // below n.
                if (z < n) {
                    Extend(verdict, at + i, Raid6Suspect::kData, z);
                } else {
                    Extend(verdict, at + i, Raid6Suspect::kNoSingleBlock, 0);
                }
            }
        }
    }
    return verdict;
}

bool Raid6Recover(std::span<std::byte* const> blocks, std::span<const std::size_t> missing,
                  std::size_t length) {
    // The smallest stripe is one data block with P and Q. All the tests down to the empty case
    // come before the first write.
    if (blocks.size() < 3 || blocks.size() > kRaid6MaxDataBlocks + 2 || missing.size() > 2) {
        return false;
    }
    const std::size_t n = blocks.size() - 2;
    const std::size_t pIndex = n;
    const std::size_t qIndex = n + 1;
    for (const std::size_t m : missing) {
        if (m >= blocks.size()) {
            return false;
        }
    }
    // The formula for two lost data blocks divides by g^(y-x) ^ 1, which is 0 when both are the
    // same.
    if (missing.size() == 2 && missing[0] == missing[1]) {
        return false;
    }
    if (missing.empty()) {
        return true;
    }
    std::array<std::size_t, 2> lost{missing[0], missing.size() == 2 ? missing[1] : qIndex};
    // P and Q have the two highest indices, so after sorting the cases below can be told apart by
    // looking at lost[0] and then lost[1]. With n = 4, {5, 1} becomes {1, 5}, data and Q; {4}
    // alone becomes {4, 5}; {5} alone becomes {5, 5}.
    std::sort(lost.begin(), lost.end());
    // One missing block other than Q is rebuilt as if Q were missing too (Q is then left as is).
    const bool qAsked = missing.size() == 2 || missing[0] == qIndex;

    // A step at a time: the data's syndromes with the lost data blocks as zeros give P and Q
    // of the blocks that survive; the lost blocks are what separates those from P and Q.
    std::vector<std::byte> scratch(3 * std::min(length, kStep));
    // The vector starts out zeroed and this first third is never written, so every step can use it
    // in place of a lost block.
    std::byte* const zeros = scratch.data();
    std::byte* const px = zeros + std::min(length, kStep);
    std::byte* const qx = px + std::min(length, kStep);
    std::vector<const std::byte*> shifted(n);
    for (std::size_t at = 0; at < length; at += kStep) {
        const std::size_t size = std::min(kStep, length - at);
        for (std::size_t d = 0; d < n; ++d) {
            // A lost P or Q has an index of n or more and never matches d. The buffers of lost
            // data blocks are not read here, so their old contents do not matter.
            const bool isLost = d == lost[0] || d == lost[1];
            shifted[d] = isLost ? zeros : blocks[d] + at;
        }
        Syndromes(shifted.data(), n, px, qx, size);
        if (lost[0] == qIndex) { // Q alone
            std::memcpy(blocks[qIndex] + at, qx, size);
        } else if (lost[0] == pIndex) { // P, and Q when asked
            std::memcpy(blocks[pIndex] + at, px, size);
            if (qAsked) {
                std::memcpy(blocks[qIndex] + at, qx, size);
            }
        } else if (lost[1] == qIndex) { // data x and Q: x = P ^ Px
            std::byte* x = blocks[lost[0]] + at;
            for (std::size_t i = 0; i < size; ++i) {
                // Px lacks just D_x, so XOR with the stored P leaves it.
                x[i] = blocks[pIndex][at + i] ^ px[i];
            }
            if (qAsked) { // Q = Qx ^ g^x * D_x
                // x has to be rebuilt before this point. The copy puts Qx in place, and the
                // accumulating multiply adds the term of the block that was left out as zeros.
                std::memcpy(blocks[qIndex] + at, qx, size);
                GfMultiplyBlock(blocks[qIndex] + at, x, GfPower(static_cast<unsigned>(lost[0])),
                                size, true);
            }
        } else if (lost[1] == pIndex) { // data x and P: g^x * D_x = Q ^ Qx
            std::byte* x = blocks[lost[0]] + at;
            for (std::size_t i = 0; i < size; ++i) {
                // qx now holds g^x * D_x, and the next call divides by g^x by multiplying with its
                // inverse.
                qx[i] ^= blocks[qIndex][at + i];
            }
            GfMultiplyBlock(x, qx, GfInverse(GfPower(static_cast<unsigned>(lost[0]))), size, false);
            std::byte* pOut = blocks[pIndex] + at;
            // P can only be completed now that D_x is known.
            for (std::size_t i = 0; i < size; ++i) {
                pOut[i] = px[i] ^ x[i];
            }
        } else { // data x < y: Pxy = D_x ^ D_y, Qxy = g^x D_x ^ g^y D_y
            for (std::size_t i = 0; i < size; ++i) {
                px[i] ^= blocks[pIndex][at + i];
                qx[i] ^= blocks[qIndex][at + i];
            }
            // D_x = (g^(y-x) Pxy ^ g^-x Qxy) / (g^(y-x) ^ 1), D_y = Pxy ^ D_x.
            const auto x = static_cast<unsigned>(lost[0]);
            const auto y = static_cast<unsigned>(lost[1]);
            // Sorting and the test for duplicates make y - x lie from 1 to 254, so this power is
            // never 1 and the divisor below is the inverse of a nonzero value.
            const std::uint8_t apart = GfPower(y - x);
            // For x = 0 and y = 1, apart is 2, the inverse of 3 is 0xf4, a is 0xf5 and b is 0xf4.
            // With D_x = 1 and D_y = 0, Pxy and Qxy are both 1 and a ^ b gives back 1.
            const std::uint8_t divisor = GfInverse(static_cast<std::uint8_t>(apart ^ 1));
            const std::uint8_t a = GfMultiply(apart, divisor);
            // g^-x is written as g^(255 - x), which stays positive; for x = 0 it is g^255 = 1.
            const std::uint8_t b = GfMultiply(GfPower(255 - x), divisor);
            std::byte* dx = blocks[lost[0]] + at;
            std::byte* dy = blocks[lost[1]] + at;
            // The first call overwrites whatever the lost buffer held and the second adds to it,
            // so their order and their flags belong together.
            GfMultiplyBlock(dx, px, a, size, false);
            GfMultiplyBlock(dx, qx, b, size, true);
            for (std::size_t i = 0; i < size; ++i) {
                // Has to come last, as it uses the finished D_x.
                dy[i] = px[i] ^ dx[i];
            }
        }
    }
    return true;
}
