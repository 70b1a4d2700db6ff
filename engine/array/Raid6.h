// RAID 6's two parities over a stripe's data blocks D_0 .. D_{n-1}: P, their XOR, and Q, the
// sum of g^i * D_i in GF(2^8) (polynomial x^8 + x^4 + x^3 + x^2 + 1, 0x11d, generator g = 2).
// Generates both, checks a stripe against them (naming the one block that explains each
// disagreement, where one does), and rebuilds up to two missing blocks. The loops over every
// byte run on the widest vectors the processor has, chosen when first used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

/// GF(2^8) with the polynomial 0x11d: a * b.
std::uint8_t GfMultiply(std::uint8_t a, std::uint8_t b);
/// The b with a * b = 1; a must not be 0 (returns 0 for it).
std::uint8_t GfInverse(std::uint8_t a);
/// g^power, for any power (g^255 = 1).
std::uint8_t GfPower(unsigned power);
/// The power of g that gives a; a must not be 0 (returns 0 for it).
unsigned GfLog(std::uint8_t a);

/// The most data blocks a stripe may have: g^i differs for every i below 255.
inline constexpr std::size_t kRaid6MaxDataBlocks = 255;

/// The loops that touch every byte, widest last.
enum class Raid6Path : std::uint8_t {
    kScalar, ///< 64-bit words, on every processor
    kSse2,   ///< Q's generation on 16-byte vectors; the multiply by a constant stays scalar
    kSsse3,  ///< 16-byte vectors, the multiply by a constant by byte shuffles
    kAvx2,   ///< 32-byte vectors
    kAvx512  ///< 64-byte vectors (AVX-512BW)
};

/// The paths this processor can run, kScalar first.
std::vector<Raid6Path> Raid6AvailablePaths();
/// The path in use: the widest available unless SetRaid6Path chose another.
Raid6Path Raid6ActivePath();
/// Uses `path` from now on; false (and no change) when the processor cannot run it.
bool SetRaid6Path(Raid6Path path);
/// "scalar", "sse2", "ssse3", "avx2" or "avx512bw".
const char* Raid6PathName(Raid6Path path);

/// Writes P and Q of `length` bytes of each data block, given in Q's order (block i is
/// multiplied by g^i). P and Q must not overlap the data or each other. 1 to 255 blocks;
/// with none or more, nothing is written.
void Raid6Syndromes(std::span<const std::byte* const> data, std::byte* p, std::byte* q,
                    std::size_t length);

/// Out = c * in (or out ^= c * in when `accumulate`), byte by byte in GF(2^8).
void GfMultiplyBlock(std::byte* out, const std::byte* in, std::uint8_t c, std::size_t length,
                     bool accumulate);

/// The one block of a stripe that, alone wrong, explains a disagreement.
enum class Raid6Suspect : std::uint8_t {
    kData,         ///< the data block `dataIndex`: Q's syndrome is g^dataIndex times P's
    kP,            ///< P: Q holds, P does not
    kQ,            ///< Q: P holds, Q does not
    kNoSingleBlock ///< no one block explains the two syndromes: two or more are wrong
};

/// Bytes [begin, end) of the blocks where every byte that disagrees points at one suspect;
/// the bytes between them that agree are counted out of `bytes`.
struct Raid6Disagreement {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t bytes = 0; ///< the bytes in the range that disagree
    Raid6Suspect suspect = Raid6Suspect::kNoSingleBlock;
    std::size_t dataIndex = 0; ///< for kData
};

/// The most ranges a verdict lists; beyond them the bytes are counted only.
inline constexpr std::size_t kRaid6MaxRanges = 4096;

/// What P and Q say of a stripe.
struct Raid6Verdict {
    std::vector<Raid6Disagreement> ranges; ///< in order; empty when P and Q both hold
    std::size_t disagreeingBytes = 0;      ///< every byte where P or Q does not hold
    bool truncated = false;                ///< more ranges than kRaid6MaxRanges
    bool Holds() const { return disagreeingBytes == 0; }
};

/// Checks `length` bytes of a stripe: its data blocks in Q's order, P and Q.
Raid6Verdict Raid6Check(std::span<const std::byte* const> data, const std::byte* p,
                        const std::byte* q, std::size_t length);

/// Rebuilds up to two missing blocks of a stripe in place. `blocks` holds the data blocks in
/// Q's order, then P, then Q (n + 2 pointers, n from 1 to 255); `missing` names the indices
/// in it to rebuild (at most two, each once), whose buffers are written; the others are only
/// read. False, with nothing written, when `missing` asks for what cannot be rebuilt.
bool Raid6Recover(std::span<std::byte* const> blocks, std::span<const std::size_t> missing,
                  std::size_t length);
