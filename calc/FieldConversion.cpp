#include "calc/FieldConversion.h"

namespace {

constexpr char16_t kBlank = u' ';

// Largest accumulated value to which one more digit may still be added. Past these the
// next digit is refused before it is added, so the unsigned accumulator never wraps.
constexpr std::uint32_t kDecimalLimit = 214748364;
constexpr std::uint32_t kHexLimit = 0x0FFFFFFF;

// Returns the value of a hexadecimal digit, or 16 for any other character.
constexpr std::uint32_t HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return static_cast<std::uint32_t>(c - u'0');
    }
    if (c >= u'A' && c <= u'F') {
        return static_cast<std::uint32_t>(c - u'A' + 10);
    }
    if (c >= u'a' && c <= u'f') {
        return static_cast<std::uint32_t>(c - u'a' + 10);
    }
    return 16;
}

// Stores the 32 bits of the number the text denotes; returns false when it is not one.
bool Parse(std::u16string_view text, std::uint32_t& bits) {
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    while (p != end && *p == kBlank) {
        ++p;
    }
    const bool negative = p != end && *p == u'-';
    if (p != end && (*p == u'-' || *p == u'+')) {
        ++p;
    }
    if (p == end) {
        return false;
    }

    std::uint32_t value = 0;
    const bool zeroX = end - p >= 2 && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X');
    if (*p == u'$' || *p == u'x' || *p == u'X' || zeroX) {
        p += zeroX ? 2 : 1;
        if (p == end) {
            return false;
        }
        for (; p != end; ++p) {
            const std::uint32_t digit = HexDigit(*p);
            if (digit > 15 || value > kHexLimit) {
                return false;
            }
            value = value * 16 + digit;
        }
    } else {
        // A leading zero is one more decimal digit: "0" and "-0" are 0, "007" is 7, and
        // "0 " still fails on its blank.
        for (; p != end; ++p) {
            const auto digit = static_cast<std::uint32_t>(*p - u'0');
            if (digit > 9 || value > kDecimalLimit) {
                return false;
            }
            value = value * 10 + digit;
        }
        if (value > (negative ? 2147483648u : 2147483647u)) {
            return false;
        }
    }
    // Negation on the unsigned value wraps, so "-$80000000" stays -2147483648.
    bits = negative ? 0u - value : value;
    return true;
}

} // namespace

UnicodeString InvalidIntegerMessage(std::u16string_view text) {
    UnicodeString message = u"'";
    message.append(text);
    message.append(u"' is not a valid integer value");
    return message;
}

std::optional<std::int32_t> TryParseFieldInteger(std::u16string_view text) {
    // Most fields hold one to nine plain digits: such a text is its decimal value, which
    // cannot exceed 999999999, and needs none of the checks below. Anything else, a sign, a
    // blank or a prefix included, takes the general path.
    if (text.size() - 1 < 9) {
        std::uint32_t value = 0;
        bool plain = true;
        for (const char16_t c : text) {
            const auto digit = static_cast<std::uint32_t>(c - u'0');
            plain = plain && digit <= 9;
            value = value * 10 + digit;
        }
        if (plain) {
            return static_cast<std::int32_t>(value);
        }
    }
    std::uint32_t bits = 0;
    if (!Parse(text, bits)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(bits);
}

std::int32_t ParseFieldInteger(std::u16string_view text) {
    const std::optional<std::int32_t> value = TryParseFieldInteger(text);
    if (!value) {
        throw EConvertError(InvalidIntegerMessage(text));
    }
    return *value;
}

UnicodeString FormatResult(std::int32_t value) {
    // The magnitude is taken on the unsigned value, so -2147483648 needs no special case.
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        magnitude = 0u - magnitude;
    }
    char16_t digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);

    UnicodeString text;
    text.reserve(count + 1);
    if (value < 0) {
        text.push_back(u'-');
    }
    while (count > 0) {
        text.push_back(digits[--count]);
    }
    return text;
}
