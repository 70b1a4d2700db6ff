/*
 * Checks ParseFieldInteger and FormatResult, the conversions between a field's text and a 32-bit
 * integer. Two parameterised suites run tables of accepted and rejected texts, and the rejected
 * ones go through ConversionError so that the exact message is compared as well. The remaining
 * tests check formatting, the round trip through both functions and very long texts.
 */
#include "calc/FieldConversion.h"

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One accepted text and its value. `name` becomes part of the test's name, so it must be unique
// within its table and hold only characters that GoogleTest allows there.
struct Accepted {
    const char* name;
    std::u16string text;
    std::int32_t value;
};

struct Rejected {
    const char* name;
    std::u16string text;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name where it
// would otherwise dump the struct's bytes.
void PrintTo(const Accepted& row, std::ostream* os) {
    *os << row.name;
}
void PrintTo(const Rejected& row, std::ostream* os) {
    *os << row.name;
}

// The text goes into the message unchanged, blanks, NULs and lone surrogates included, so a parser
// that trims before quoting would fail these tests.
std::u16string ExpectedMessage(const std::u16string& text) {
    return u"'" + text + u"' is not a valid integer value";
}

// Returns the message of the error the text raises, or fails the test when it parses.
std::u16string ConversionError(const std::u16string& text) {
    try {
        const auto value = ParseFieldInteger(text);
        // Records the failure without leaving the function, which then returns an empty string.
        // That never equals an expected message, so the caller's comparison fails too. An
        // exception of another type is not caught here and fails the test by itself.
        ADD_FAILURE() << "parsed to " << value;
    } catch (const EConvertError& e) {
        return e.Message();
    }
    return {};
}

class ParseAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(ParseAccepts, GivesTheValue) {
    EXPECT_EQ(ParseFieldInteger(GetParam().text), GetParam().value);
}

// Hex texts are read as 32-bit patterns, so $FFFFFFFF is -1 and its negation 1, while -$80000000
// stays the smallest value. Decimal texts must fit the signed range. Leading zeros do not count
// towards a limit: $0000000010 has ten digits and is still 16.
INSTANTIATE_TEST_SUITE_P(
    FieldTexts, ParseAccepts,
    testing::Values(
        Accepted{"Zero", u"0", 0}, Accepted{"MinusZero", u"-0", 0}, Accepted{"PlusZero", u"+0", 0},
        Accepted{"LeadingZeros", u"007", 7}, Accepted{"OnlyZeros", u"000", 0},
        Accepted{"MinusLeadingZeros", u"-007", -7}, Accepted{"LeadingBlanks", u"  12", 12},
        Accepted{"Plus", u"+5", 5}, Accepted{"Minus", u"-5", -5},
        Accepted{"BlanksThenSign", u"  -5", -5}, Accepted{"Largest", u"2147483647", 2147483647},
        Accepted{"Smallest", u"-2147483648", std::numeric_limits<std::int32_t>::min()},
        Accepted{"SmallestWithZeros", u"-0002147483648", std::numeric_limits<std::int32_t>::min()},
        Accepted{"Dollar", u"$10", 16}, Accepted{"LowerX", u"x10", 16},
        Accepted{"UpperX", u"X10", 16}, Accepted{"ZeroLowerX", u"0x10", 16},
        Accepted{"ZeroUpperX", u"0X10", 16}, Accepted{"HexLower", u"$ff", 255},
        Accepted{"HexMixedCase", u"$aBcD", 0xABCD}, Accepted{"HexAllOnes", u"$FFFFFFFF", -1},
        Accepted{"HexSignBit", u"$80000000", std::numeric_limits<std::int32_t>::min()},
        Accepted{"HexLargest", u"$7FFFFFFF", 2147483647},
        Accepted{"HexLeadingZeros", u"$0000000010", 16}, Accepted{"HexMinus", u"-$10", -16},
        Accepted{"HexMinusSignBit", u"-$80000000", std::numeric_limits<std::int32_t>::min()},
        Accepted{"HexMinusAllOnes", u"-$FFFFFFFF", 1}, Accepted{"HexBlanksAndPlus", u" +0x1F", 31}),
    [](const auto& row) { return std::string(row.param.name); });

class ParseRejects : public testing::TestWithParam<Rejected> {};

TEST_P(ParseRejects, QuotingTheWholeText) {
    EXPECT_EQ(ConversionError(GetParam().text), ExpectedMessage(GetParam().text));
}

// Blanks are accepted in front of the sign or number and nowhere else. 2147483648 is refused in
// decimal although $80000000 is accepted above. The NulInside literal is split so that the escape
// does not swallow the 2 as an octal digit, and its length of 3 is given because the constructor
// would otherwise stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    FieldTexts, ParseRejects,
    testing::Values(Rejected{"Empty", u""}, Rejected{"ThreeBlanks", u"   "},
                    Rejected{"TrailingBlank", u"12 "}, Rejected{"BlanksAround", u" 12 "},
                    Rejected{"BlankAfterSign", u"- 5"}, Rejected{"SignOnly", u"-"},
                    Rejected{"BlanksThenSign", u"  +"}, Rejected{"TwoSigns", u"--5"},
                    Rejected{"PlusMinus", u"+-5"}, Rejected{"Exponent", u"1e3"},
                    Rejected{"Grouping", u"1,000"}, Rejected{"Tab", u"\t12"},
                    Rejected{"NoBreakSpace", u"\u00A012"}, Rejected{"FullWidthDigit", u"\uFF11"},
                    Rejected{"ZeroThenBlank", u"0 "}, Rejected{"Letters", u"abc"},
                    Rejected{"NulInside", std::u16string(u"1\0"
                                                         u"2",
                                                         3)},
                    Rejected{"LoneSurrogate", u"1\xD800"}, Rejected{"Overflow", u"2147483648"},
                    Rejected{"OverflowByDigitCount", u"99999999999"},
                    Rejected{"NegativeOverflow", u"-2147483649"}, Rejected{"Dollar", u"$"},
                    Rejected{"ZeroX", u"0x"}, Rejected{"MinusX", u"-x"},
                    Rejected{"BadHexDigit", u"$1g"}, Rejected{"HexBlank", u"$ 1"},
                    Rejected{"HexTwoPrefixes", u"$0x1"}, Rejected{"NineHexDigits", u"$100000000"},
                    Rejected{"HexSignInside", u"$-1"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FormatResult, WritesPlainDecimal) {
    const struct {
        std::int32_t value;
        std::u16string text;
    } rows[] = {{0, u"0"},
                {7, u"7"},
                {-1, u"-1"},
                {10, u"10"},
                {2147483647, u"2147483647"},
                {std::numeric_limits<std::int32_t>::min(), u"-2147483648"}};
    for (const auto& row : rows) {
        EXPECT_EQ(FormatResult(row.value), row.text) << row.value;
    }
}

TEST(FormatResult, RoundTripsThroughParse) {
    // The edges come first: zero, the step from one digit to two, and both ends of the range,
    // where the smallest value has no positive counterpart.
    std::vector<std::int32_t> values = {
        0, 1, -1, 9, 10, -10, 2147483647, -2147483647, std::numeric_limits<std::int32_t>::min()};
    // A fixed seed makes a failure repeatable with the same standard library. The distribution is
    // given just its lower bound; the upper one defaults to the type's largest value, so negative
    // and positive numbers are both drawn.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min());
    for (int i = 0; i < 100000; ++i) {
        values.push_back(any(random));
    }
    for (const auto value : values) {
        // ASSERT ends the test at the first mismatch, where EXPECT could report up to a hundred
        // thousand.
        ASSERT_EQ(ParseFieldInteger(FormatResult(value)), value);
    }
}

TEST(ParseFieldInteger, MillionCharacterTexts) {
    // A million leading zeros must not change the value or be taken for an overflow, in decimal or
    // after a hex prefix.
    std::u16string zeros(1000000, u'0');
    EXPECT_EQ(ParseFieldInteger(zeros + u"42"), 42);
    EXPECT_EQ(ParseFieldInteger(u"$" + zeros + u"ff"), 255);

    // The x stands at the very end, so the text is no hex prefix but a bad digit, and the message
    // must still quote the whole million characters.
    const std::u16string bad = zeros + u"x";
    EXPECT_EQ(ConversionError(bad), ExpectedMessage(bad));
}

} // namespace
