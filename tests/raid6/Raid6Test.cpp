// RAID 6's P and Q against a reference that follows the definitions a byte at a time: the
// field's multiply by shifts and the reduction by 0x11d, P the XOR of the data, Q the sum of
// g^i * D_i. Every case runs on each path the processor has, the scalar one included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/array/Raid6.h"
#include "tests/raid6/GfReference.h"

namespace {

// Raises the generator 2 to `power` by repeated reference multiplication. A power of 0 skips the
// loop and gives 1; a power of 8 doubles 0x80 to 0x100, which the reduction by 0x11d turns into
// 0x1d.
std::uint8_t ReferencePower(std::size_t power) {
    std::uint8_t result = 1;
    for (std::size_t i = 0; i < power; ++i) {
        result = ReferenceMultiply(result, 2);
    }
    return result;
}

using Bytes = std::vector<std::byte>;

// The bytes depend only on the size and the seed, so two calls with the same arguments return
// equal buffers. The tests rely on this to build the same stripe twice.
Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (std::byte& b : bytes) {
        b = static_cast<std::byte>(random() & 0xff);
    }
    return bytes;
}

// A stripe of n data blocks, P and Q, each block starting `offset` bytes into its buffer so
// that the loops meet addresses of every alignment.
struct Stripe {
    // Bytes in a block, not counting the `offset` bytes before it; each buffer holds length +
    // offset bytes.
    std::size_t length = 0;
    std::size_t offset = 0;
    std::vector<Bytes> buffers; // n data, P, Q

    // Buffer d is filled from seed + d, so the blocks differ from one another. P and Q start as
    // random bytes too and match the data only once WriteReferenceParity or Raid6Syndromes has
    // written them.
    Stripe(std::size_t n, std::size_t blockLength, std::size_t blockOffset, std::uint32_t seed)
        : length(blockLength), offset(blockOffset) {
        for (std::size_t d = 0; d < n + 2; ++d) {
            buffers.push_back(RandomBytes(length + offset, seed + static_cast<std::uint32_t>(d)));
        }
    }
    // The last two buffers are P and Q, so a Stripe needs at least those two for this subtraction
    // to hold.
    std::size_t DataBlocks() const { return buffers.size() - 2; }
    // The pointer leads into this Stripe's own buffer. A copied Stripe has buffers of its own, so
    // pointers have to be taken from the copy after copying, and they last only as long as its
    // buffers are not resized.
    std::byte* Block(std::size_t index) { return buffers[index].data() + offset; }
    std::byte* P() { return Block(DataBlocks()); }
    std::byte* Q() { return Block(DataBlocks() + 1); }
    std::vector<const std::byte*> Data() {
        std::vector<const std::byte*> data;
        for (std::size_t d = 0; d < DataBlocks(); ++d) {
            data.push_back(Block(d));
        }
        return data;
    }
    // Lists the blocks in the order Raid6Recover's indexes count them here: data 0 to n - 1, then
    // P at n and Q at n + 1.
    std::vector<std::byte*> All() {
        std::vector<std::byte*> all;
        for (std::size_t d = 0; d < buffers.size(); ++d) {
            all.push_back(Block(d));
        }
        return all;
    }
    // P and Q by the reference.
    void WriteReferenceParity() {
        // The powers are worked out once per data block, because ReferencePower repeats its
        // multiplications on each call.
        std::vector<std::uint8_t> powers;
        for (std::size_t d = 0; d < DataBlocks(); ++d) {
            powers.push_back(ReferencePower(d));
        }
        for (std::size_t i = 0; i < length; ++i) {
            // Takes one byte from each data block at the same position. Data bytes 1, 1, 1 give P
            // = 1 ^ 1 ^ 1 = 1 and Q = 1 ^ 2 ^ 4 = 7. Only the blocks are written, so the bytes
            // before the offset keep their random values.
            std::uint8_t p = 0;
            std::uint8_t q = 0;
            for (std::size_t d = 0; d < DataBlocks(); ++d) {
                const auto b = static_cast<std::uint8_t>(Block(d)[i]);
                p ^= b;
                q ^= ReferenceMultiply(powers[d], b);
            }
            P()[i] = static_cast<std::byte>(p);
            Q()[i] = static_cast<std::byte>(q);
        }
    }
};

// Turns a verdict into text for failure messages. Ranges are half-open, the suspect appears as its
// enum number, and the index is printed whatever the suspect is, though the tests check it only
// for a data block.
std::string Show(const Raid6Verdict& verdict) {
    std::string text = "disagreeing bytes " + std::to_string(verdict.disagreeingBytes) + ":";
    for (const Raid6Disagreement& r : verdict.ranges) {
        text += " [" + std::to_string(r.begin) + ", " + std::to_string(r.end) + ") " +
                std::to_string(r.bytes) + " bytes, suspect " +
                std::to_string(static_cast<int>(r.suspect)) + " index " +
                std::to_string(r.dataIndex) + ";";
    }
    return text;
}

// Runs `body` on every path this processor has, then restores the one that was in use.
void OnEveryPath(const std::function<void()>& body) {
    // The chosen path outlives a single test, and the test of the default path expects the widest
    // one to be active, so the earlier choice has to be put back.
    const Raid6Path before = Raid6ActivePath();
    for (const Raid6Path path : Raid6AvailablePaths()) {
        SCOPED_TRACE(std::string("path ") + Raid6PathName(path));
        ASSERT_TRUE(SetRaid6Path(path));
        ASSERT_EQ(Raid6ActivePath(), path);
        // A failed ASSERT inside `body` returns from `body` alone, so the loop still goes on to
        // the remaining paths.
        body();
    }
    SetRaid6Path(before);
}

TEST(Raid6Field, MultiplyInverseAndPowersFollowTheDefinition) {
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            ASSERT_EQ(GfMultiply(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)),
                      ReferenceMultiply(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)))
                << a << " * " << b;
        }
    }
    // Starts at 1 because zero has neither an inverse nor a logarithm. The inverse is checked by
    // multiplying back with the reference, the logarithm by raising g to it again.
    for (unsigned a = 1; a < 256; ++a) {
        const auto value = static_cast<std::uint8_t>(a);
        EXPECT_EQ(ReferenceMultiply(value, GfInverse(value)), 1) << "inverse of " << a;
        EXPECT_EQ(GfPower(GfLog(value)), value) << "log of " << a;
    }
    std::uint8_t power = 1;
    // At the top of each round `power` holds g^i. The powers repeat after 255 steps, so running to
    // 600 passes the wrap twice and shows that GfPower accepts exponents beyond the field's size.
    for (unsigned i = 0; i < 600; ++i) {
        ASSERT_EQ(GfPower(i), power) << "g^" << i;
        power = ReferenceMultiply(power, 2);
    }
    // Known values: g^8 is the polynomial's low byte; g generates all 255 non-zero values.
    EXPECT_EQ(GfPower(8), 0x1d);
    EXPECT_EQ(GfPower(255), 1);
    // Doubling 0x8e gives 0x11c, and the reduction by 0x11d leaves 1.
    EXPECT_EQ(GfInverse(2), 0x8e);
}

TEST(Raid6Paths, ScalarIsAlwaysThereAndEachPathCanBeChosen) {
    const std::vector<Raid6Path> paths = Raid6AvailablePaths();
    ASSERT_FALSE(paths.empty());
    // The order of the list matters: scalar comes first and the widest path last, which is what
    // the check of the default below depends on.
    EXPECT_EQ(paths.front(), Raid6Path::kScalar);
    EXPECT_EQ(Raid6ActivePath(), paths.back()) << "the widest path is used by default";
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(_WIN32)
    __builtin_cpu_init();
    // The compiler's own feature query serves as an independent answer. Comparing for equality
    // catches both a path offered without processor support and a supported path left out.
    const bool avx2 = __builtin_cpu_supports("avx2");
    EXPECT_EQ(avx2, std::find(paths.begin(), paths.end(), Raid6Path::kAvx2) != paths.end());
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    EXPECT_EQ(avx512, std::find(paths.begin(), paths.end(), Raid6Path::kAvx512) != paths.end());
    // SSE2 belongs to the x86-64 baseline, so its path is required without asking the processor.
    EXPECT_NE(std::find(paths.begin(), paths.end(), Raid6Path::kSse2), paths.end());
#endif
    // The empty body leaves just the assertions inside OnEveryPath: each listed path can be set
    // and is then reported as active.
    OnEveryPath([] {});
}

// With ones in block i and zeros elsewhere, every other term of the sums vanishes: P must be 1 and
// Q must be g^i. Index 3 gives Q = 8, and index 8 gives 0x1d. A wrong coefficient thus shows up at
// its own index.
TEST(Raid6Syndromes, QOfOneBlockOfOnesAtIndexIIsGToTheI) {
    OnEveryPath([] {
        for (std::size_t n : {1U, 3U, 10U, 32U, 255U}) {
            // Every index of the narrower stripes; sixteen of the widest, its last included.
            for (std::size_t i = 0; i < n; ++i) {
                // Applies only to n = 255: the multiples of 17 from 0 to 238 make fifteen indexes,
                // and 254 is added as the last.
                if (n > 32 && i % 17 != 0 && i + 1 != n) {
                    continue;
                }
                // A length of 130 is 2 * 64 + 2, so even 64-byte steps leave a tail to be handled.
                // P and Q still hold random bytes, so a byte that is not written would most likely
                // show.
                Stripe stripe(n, 130, 0, 7);
                for (std::size_t d = 0; d < n; ++d) {
                    std::fill_n(stripe.Block(d), stripe.length,
                                d == i ? std::byte{1} : std::byte{0});
                }
                const std::vector<const std::byte*> data = stripe.Data();
                Raid6Syndromes(data, stripe.P(), stripe.Q(), stripe.length);
                for (std::size_t b = 0; b < stripe.length; ++b) {
                    ASSERT_EQ(static_cast<unsigned>(stripe.P()[b]), 1U) << "n " << n << " i " << i;
                    ASSERT_EQ(static_cast<unsigned>(stripe.Q()[b]), ReferencePower(i))
                        << "n " << n << " i " << i << " byte " << b;
                }
            }
        }
    });
}

TEST(Raid6Syndromes, MatchTheReferenceForEveryWidthLengthAndOffset) {
    for (std::size_t n = 3; n <= 32; ++n) {
        // The lengths 1, 15 and 31 fall just short of common vector sizes, while 4096 + 7 has a
        // long body and an odd tail. Offsets 1 and 13 make the addresses unaligned.
        for (std::size_t length : {1U, 15U, 31U, 4096U + 7U}) {
            for (std::size_t offset : {0U, 1U, 13U}) {
                SCOPED_TRACE("n " + std::to_string(n) + " length " + std::to_string(length) +
                             " offset " + std::to_string(offset));
                // Uses the same seed as `got` below, so both start with equal data, equal bytes
                // before the offset and equal old parity. The slow reference runs once here rather
                // than once per path.
                Stripe expected(n, length, offset, static_cast<std::uint32_t>(n * 1000));
                expected.WriteReferenceParity();
                OnEveryPath([&] {
                    // P's and Q's buffers hold other bytes first; those before the offset stay.
                    Stripe got(n, length, offset, static_cast<std::uint32_t>(n * 1000));
                    const std::vector<const std::byte*> data = got.Data();
                    Raid6Syndromes(data, got.P(), got.Q(), length);
                    // Comparing whole buffers covers the bytes before the offset as well, so a
                    // write ahead of the block fails the test too.
                    ASSERT_EQ(got.buffers[n + 1], expected.buffers[n + 1]) << "Q";
                    ASSERT_EQ(got.buffers[n], expected.buffers[n]) << "P";
                });
            }
        }
    }
}

// Checks the block multiply in both modes: without `accumulate` the product replaces the output,
// with it the product is XORed into what was there. For c = 0 that means all zeros in the first
// mode and an unchanged output in the second.
TEST(Raid6Syndromes, MultiplyByEveryConstantMatchesTheReference) {
    OnEveryPath([] {
        const std::size_t length = 4096 + 7;
        // One byte more than the length, since the blocks begin at index 1. That shifts the
        // addresses by one and leaves out[0] as a guard that must keep its value.
        const Bytes in = RandomBytes(length + 1, 3);
        const Bytes start = RandomBytes(length + 1, 4);
        for (unsigned c = 0; c < 256; ++c) {
            for (const bool accumulate : {false, true}) {
                Bytes out = start;
                GfMultiplyBlock(out.data() + 1, in.data() + 1, static_cast<std::uint8_t>(c), length,
                                accumulate);
                ASSERT_EQ(out[0], start[0]);
                for (std::size_t i = 1; i <= length; ++i) {
                    const std::uint8_t product = ReferenceMultiply(
                        static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(in[i]));
                    const auto want = static_cast<std::uint8_t>(
                        accumulate ? product ^ static_cast<std::uint8_t>(start[i]) : product);
                    ASSERT_EQ(static_cast<unsigned>(out[i]), want)
                        << "c " << c << " accumulate " << accumulate << " byte " << i;
                }
            }
        }
    });
}

TEST(Raid6Recover, EveryOneOrTwoMissingBlocksRebuiltByteForByte) {
    OnEveryPath([] {
        for (std::size_t disks = 4; disks <= 10; ++disks) {
            const std::size_t n = disks - 2;
            // Long enough to cross the rebuild's steps, with an odd tail and an odd offset.
            Stripe original(n, 3 * 8192 + 7, 1, static_cast<std::uint32_t>(disks));
            original.WriteReferenceParity();
            for (std::size_t a = 0; a < disks; ++a) {
                // Starting b at a makes the pair (a, a) stand for a single missing block. Four
                // disks give 4 single losses and 6 pairs, with P and Q among them.
                for (std::size_t b = a; b < disks; ++b) {
                    SCOPED_TRACE("disks " + std::to_string(disks) + " missing " +
                                 std::to_string(a) + " and " + std::to_string(b));
                    Stripe damaged = original;
                    std::vector<std::size_t> missing{a};
                    if (b != a) {
                        missing.push_back(b);
                    }
                    for (const std::size_t m : missing) {
                        // Overwrites the lost blocks with a fixed pattern, so that a rebuild that
                        // leaves them alone cannot pass by finding the old bytes.
                        std::fill_n(damaged.Block(m), damaged.length, std::byte{0xa5});
                    }
                    const std::vector<std::byte*> blocks = damaged.All();
                    ASSERT_TRUE(Raid6Recover(blocks, missing, damaged.length));
                    for (std::size_t d = 0; d < disks; ++d) {
                        // Compares the surviving blocks too: recovery may change only the missing
                        // ones.
                        ASSERT_EQ(damaged.buffers[d], original.buffers[d]) << "block " << d;
                    }
                }
            }
        }
    });
}

TEST(Raid6Recover, WhatCannotBeRebuiltIsRefusedWithNothingWritten) {
    Stripe original(4, 100, 0, 11);
    original.WriteReferenceParity();
    struct Case {
        const char* name;
        std::vector<std::size_t> missing;
    };
    // Four data blocks put P at index 4 and Q at 5, so 6 is the first index out of range. In the
    // last case the first index is valid, so the whole list has to be checked before anything is
    // written.
    const std::vector<Case> cases = {
        {"three blocks", {0, 1, 2}},
        {"one block twice", {3, 3}},
        {"an index beyond Q", {6}},
        {"a data block and one beyond Q", {0, 9}},
    };
    for (const Case& c : cases) {
        Stripe stripe = original;
        const std::vector<std::byte*> blocks = stripe.All();
        EXPECT_FALSE(Raid6Recover(blocks, c.missing, stripe.length)) << c.name;
        EXPECT_EQ(stripe.buffers, original.buffers) << c.name;
    }
    // One data block with P and Q makes three pointers, and dropping the last leaves two. The
    // empty missing list means that the refusal comes from the number of blocks alone.
    Stripe tooFew(1, 10, 0, 1);
    std::vector<std::byte*> two = tooFew.All();
    two.pop_back();
    const std::vector<std::size_t> none;
    EXPECT_FALSE(Raid6Recover(two, none, 10)) << "a stripe of two blocks is not RAID 6";
}

TEST(Raid6Check, AStripeWhoseParityHoldsHasNoDisagreement) {
    OnEveryPath([] {
        // The check accepts even a single data block, where P and Q both equal the data because
        // g^0 is 1.
        for (std::size_t n : {1U, 4U, 30U}) {
            Stripe stripe(n, 2 * 8192 + 3, 3, 5);
            stripe.WriteReferenceParity();
            const std::vector<const std::byte*> data = stripe.Data();
            const Raid6Verdict verdict = Raid6Check(data, stripe.P(), stripe.Q(), stripe.length);
            EXPECT_TRUE(verdict.Holds()) << Show(verdict);
            EXPECT_TRUE(verdict.ranges.empty());
        }
    });
}

TEST(Raid6Check, OneCorruptedBlockIsNamedWhereverItIs) {
    OnEveryPath([] {
        for (std::size_t disks = 4; disks <= 10; ++disks) {
            const std::size_t n = disks - 2;
            Stripe original(n, 3 * 8192, 0, static_cast<std::uint32_t>(disks + 100));
            original.WriteReferenceParity();
            // Across the check's step at 8192, every seventh byte left as it was.
            const std::size_t begin = 8000;
            const std::size_t end = 8400;
            for (std::size_t block = 0; block < disks; ++block) {
                SCOPED_TRACE("disks " + std::to_string(disks) + " block " + std::to_string(block));
                Stripe stripe = original;
                const Bytes error = RandomBytes(end - begin, static_cast<std::uint32_t>(block));
                std::size_t changed = 0;
                for (std::size_t i = begin; i < end; ++i) {
                    // Setting the lowest bit keeps the error from being zero, so each position
                    // that is not a multiple of 7 really changes. Of the 400 positions from 8000
                    // to 8399, 57 are multiples of 7, which leaves `changed` at 343.
                    const std::byte e =
                        (i % 7 == 0) ? std::byte{0} : (error[i - begin] | std::byte{1});
                    stripe.Block(block)[i] ^= e;
                    changed += e != std::byte{0} ? 1 : 0;
                }
                const std::vector<const std::byte*> data = stripe.Data();
                const Raid6Verdict verdict =
                    Raid6Check(data, stripe.P(), stripe.Q(), stripe.length);
                // The untouched bytes must not split the damage: gaps of one byte and the step at
                // 8192 still give one range, whose `bytes` counts just the disagreeing ones.
                ASSERT_EQ(verdict.ranges.size(), 1U) << Show(verdict);
                const Raid6Disagreement& range = verdict.ranges[0];
                // A range begins and ends at a wrong byte, so an end that falls on a multiple of 7
                // moves inward. With these numbers neither 8000 nor 8399 is one, and the range is
                // [8000, 8400).
                const std::size_t first = begin % 7 == 0 ? begin + 1 : begin;
                const std::size_t last = (end - 1) % 7 == 0 ? end - 1 : end;
                EXPECT_EQ(range.begin, first);
                EXPECT_EQ(range.end, last);
                EXPECT_EQ(range.bytes, changed);
                EXPECT_EQ(verdict.disagreeingBytes, changed);
                if (block < n) {
                    EXPECT_EQ(range.suspect, Raid6Suspect::kData) << Show(verdict);
                    EXPECT_EQ(range.dataIndex, block);
                } else {
                    EXPECT_EQ(range.suspect, block == n ? Raid6Suspect::kP : Raid6Suspect::kQ)
                        << Show(verdict);
                }
            }
        }
    });
}

TEST(Raid6Check, TwoCorruptedDataBlocksAreNotNamedAsOne) {
    OnEveryPath([] {
        for (std::size_t disks = 4; disks <= 10; ++disks) {
            const std::size_t n = disks - 2;
            Stripe original(n, 4096, 0, static_cast<std::uint32_t>(disks + 200));
            original.WriteReferenceParity();
            for (std::size_t x = 0; x < n; ++x) {
                for (std::size_t y = x + 1; y < n; ++y) {
                    SCOPED_TRACE("disks " + std::to_string(disks) + " blocks " + std::to_string(x) +
                                 " and " + std::to_string(y));
                    Stripe stripe = original;
                    // The two seeds can't be equal for x < y, so the blocks get different error
                    // sequences. Equal errors would cancel in P and leave only Q wrong.
                    const Bytes ex = RandomBytes(1000, static_cast<std::uint32_t>(x * 31 + y));
                    const Bytes ey = RandomBytes(1000, static_cast<std::uint32_t>(y * 37 + x));
                    for (std::size_t i = 0; i < 1000; ++i) {
                        stripe.Block(x)[1000 + i] ^= ex[i] | std::byte{1};
                        stripe.Block(y)[1000 + i] ^= ey[i] | std::byte{1};
                    }
                    const std::vector<const std::byte*> data = stripe.Data();
                    const Raid6Verdict verdict =
                        Raid6Check(data, stripe.P(), stripe.Q(), stripe.length);
                    // Both errors are non-zero at each byte, so P or Q fails at every one.
                    EXPECT_EQ(verdict.disagreeingBytes, 1000U);
                    std::size_t none = 0;
                    for (const Raid6Disagreement& r : verdict.ranges) {
                        EXPECT_GE(r.begin, 1000U);
                        EXPECT_LE(r.end, 2000U);
                        // A byte may happen to look like one block's error; a run of them
                        // long enough to pass for a corrupted block does not.
                        if (r.suspect == Raid6Suspect::kNoSingleBlock) {
                            // Adds up bytes rather than ranges, since chance matches cut the
                            // damage into pieces. For example, errors 0x9d in block 0 and 0x5d in
                            // block 1 put P off by 0xc0 and Q off by 0x27, which is 4 * 0xc0, just
                            // as an error of 0xc0 in block 2 would.
                            none += r.bytes;
                        } else {
                            EXPECT_LT(r.bytes, 8U) << Show(verdict);
                        }
                    }
                    // Leaves room for up to 99 of the 1000 bytes to resemble a single block's
                    // error by chance.
                    EXPECT_GT(none, 900U) << Show(verdict);
                }
            }
        }
    });
}

TEST(Raid6Check, RangesBeyondTheLimitAreCountedNotListed) {
    // Every other byte wrong, alternately in P and in Q: one range per byte.
    Stripe stripe(3, 4 * kRaid6MaxRanges, 0, 9);
    stripe.WriteReferenceParity();
    // Wrong bytes of one suspect would be joined across a gap of one byte, so alternating between
    // P and Q is what forces a new range each time. That makes 2 * kRaid6MaxRanges ranges, twice
    // the limit.
    for (std::size_t i = 0; i < stripe.length; i += 2) {
        (i % 4 == 0 ? stripe.P() : stripe.Q())[i] ^= std::byte{0x40};
    }
    const std::vector<const std::byte*> data = stripe.Data();
    const Raid6Verdict verdict = Raid6Check(data, stripe.P(), stripe.Q(), stripe.length);
    // Counting goes on after the list is full, so the total covers the unlisted ranges too.
    EXPECT_EQ(verdict.disagreeingBytes, 2 * kRaid6MaxRanges);
    EXPECT_EQ(verdict.ranges.size(), kRaid6MaxRanges);
    EXPECT_TRUE(verdict.truncated);
    // Byte 0 is wrong in P and byte 2 in Q, so the second range begins at 2 and blames Q, which
    // shows that ranges are listed in ascending order.
    EXPECT_EQ(verdict.ranges[1].suspect, Raid6Suspect::kQ);
    EXPECT_EQ(verdict.ranges[1].begin, 2U);
}

} // namespace
