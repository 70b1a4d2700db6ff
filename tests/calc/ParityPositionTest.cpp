/*
 * Checks the two parity position formulas and the parser of their four fields. Compute runs a
 * formula and catches its exception, so that a number and an error message become one kind of
 * result, which Describe turns into text for comparison. These results are held against a table of
 * worked cases and against Reference, which does the sums in 64 bits and wraps each step to 32, on
 * corner and random values. The other tests cover sectors before the start and the order in which
 * bad fields are reported.
 */
#include "calc/ParityPosition.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "rtl/SysUtils.h"
#include "tests/calc/ParityPositionCases.h"

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

template <typename Formula> Outcome Compute(Formula formula, const RaidParams& params) {
    try {
        return formula(params);
    } catch (const Exception& e) {
        return e.Message();
    }
}

std::string Describe(const Outcome& outcome) {
    if (const auto* value = std::get_if<std::int32_t>(&outcome)) {
        return std::to_string(*value);
    }
    return Utf16ToUtf8(std::get<std::u16string>(outcome));
}

// Reference computation in 64-bit arithmetic, written independently of the code under test.
std::int64_t Wrap32(std::int64_t x) {
    const std::int64_t m = std::int64_t{1} << 32;
    // The second remainder is for negative x, where the first one is negative too. For x =
    // 4294967295 this gives 4294967295, which the next line turns into -1.
    x = ((x % m) + m) % m;
    return x >= (m >> 1) ? x - m : x;
}

Outcome Reference(const RaidParams& p, std::int64_t unitBlocks) {
    const std::int64_t unit = Wrap32(std::int64_t{p.kuai} * unitBlocks);
    // Both factors are 32-bit values by now, so the product stays within 2^62 and is exact before
    // it is wrapped. A nonzero cycle also implies a nonzero unit, which the last division relies
    // on.
    const std::int64_t cycle = Wrap32(std::int64_t{p.pan} * unit);
    const std::int64_t offset = Wrap32(std::int64_t{p.jiaoyan} - std::int64_t{p.kishi});
    if (cycle == 0) {
        return u"Division by zero";
    }
    // In 64 bits this remainder would simply be 0, so the 32-bit overflow has to be spelled out.
    // Block size 3 with 1431655765 disks gives 4294967295, which wraps to a cycle of -1.
    if (offset == kMin && cycle == -1) {
        return u"Integer overflow";
    }
    const std::int64_t inCycle = offset % cycle;
    return static_cast<std::int32_t>(inCycle / unit);
}

class WorkedValues : public testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedValues, BothLayouts) {
    const WorkedCase& row = GetParam();
    EXPECT_EQ(Describe(Compute(PutongRaidPosition, row.params)), Describe(row.putong));
    EXPECT_EQ(Describe(Compute(HpRaidPosition, row.params)), Describe(row.hp));
}

INSTANTIATE_TEST_SUITE_P(Table, WorkedValues, testing::ValuesIn(kWorkedCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ParityPosition, AgreesWithSixtyFourBitReferenceOnCorners) {
    const std::vector<std::int32_t> corners = {0,    1,    -1,       2,          -2,
                                               16,   128,  65536,    268435456,  1431655765,
                                               kMax, kMin, kMin + 1, -268435456, 1000};
    for (const auto kuai : corners) {
        for (const auto pan : corners) {
            for (const auto jiaoyan : corners) {
                for (const auto kishi : corners) {
                    const RaidParams p{kuai, pan, jiaoyan, kishi};
                    ASSERT_EQ(Describe(Compute(PutongRaidPosition, p)), Describe(Reference(p, 1)))
                        << kuai << ' ' << pan << ' ' << jiaoyan << ' ' << kishi;
                    ASSERT_EQ(Describe(Compute(HpRaidPosition, p)),
                              Describe(Reference(p, HpParityRun)))
                        << kuai << ' ' << pan << ' ' << jiaoyan << ' ' << kishi;
                }
            }
        }
    }
}

TEST(ParityPosition, AgreesWithSixtyFourBitReferenceOnRandomParams) {
    std::mt19937 random(4242);
    std::uniform_int_distribution<std::int32_t> any(kMin);
    std::uniform_int_distribution<std::int32_t> small(-70000, 70000);
    for (int i = 0; i < 200000; ++i) {
        // Half the draws use realistic magnitudes, where results are not mostly zero.
        auto draw = [&] { return i % 2 ? small(random) : any(random); };
        // Braces evaluate the four draws from left to right, so with the fixed seed a failing set
        // comes up again on the next run.
        const RaidParams p{draw(), draw(), draw(), draw()};
        ASSERT_EQ(Describe(Compute(PutongRaidPosition, p)), Describe(Reference(p, 1)));
        ASSERT_EQ(Describe(Compute(HpRaidPosition, p)), Describe(Reference(p, HpParityRun)));
    }
}

TEST(ParityPosition, OffsetBeforeStartIsNeverWrappedIntoTheCycle) {
    // For -2000 the remainder by 512 is -464, and -464 / 128 is cut toward zero to -3.
    for (std::int32_t jiaoyan = -2000; jiaoyan < 0; jiaoyan += 7) {
        const RaidParams p{128, 4, jiaoyan, 0};
        EXPECT_LE(PutongRaidPosition(p), 0) << jiaoyan;
        EXPECT_LE(HpRaidPosition(p), 0) << jiaoyan;
    }
}

TEST(ParseRaidParams, ConvertsInFieldOrder) {
    const RaidParams p = ParseRaidParams(u"128", u"4", u"$3E8", u" 0");
    EXPECT_EQ(p.kuai, 128);
    EXPECT_EQ(p.pan, 4);
    EXPECT_EQ(p.jiaoyan, 1000);
    EXPECT_EQ(p.kishi, 0);
}

TEST(ParseRaidParams, FirstFailingFieldWins) {
    for (const auto& row : kFieldOrderCases) {
        try {
            ParseRaidParams(row.kuai, row.pan, row.jiaoyan, row.kishi);
            // Without this line a parser that accepted the bad field would pass the test.
            ADD_FAILURE() << row.name << ": no error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), u"'" + row.quoted + u"' is not a valid integer value")
                << row.name;
        }
    }
}

} // namespace
