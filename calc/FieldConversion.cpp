#include "calc/FieldConversion.h"

#include <optional>

namespace {

constexpr char16_t kBlank = u' ';

// Largest accumulated value to which one more digit may still be added. Past these the
// next digit is refused before it is added, so the unsigned accumulator never wraps.
constexpr std::uint32_t kDecimalLimit = 214748364;
constexpr std::uint32_t kHexLimit = 0x0FFFFFFF;

std::optional<std::uint32_t> DecimalDigits(std::u16string_view digits, bool negative) {
    std::uint32_t value = 0;
    for (const char16_t c : digits) {
        if (c < u'0' || c > u'9' || value > kDecimalLimit) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - u'0');
    }
    const std::uint32_t largest = negative ? 2147483648u : 2147483647u;
    if (value > largest) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return static_cast<std::uint32_t>(c - u'0');
    }
    if (c >= u'A' && c <= u'F') {
        return static_cast<std::uint32_t>(c - u'A' + 10);
    }
    if (c >= u'a' && c <= u'f') {
        return static_cast<std::uint32_t>(c - u'a' + 10);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> HexDigits(std::u16string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char16_t c : digits) {
        const auto digit = HexDigit(c);
        if (!digit || value > kHexLimit) {
            return std::nullopt;
        }
        value = value * 16 + *digit;
    }
    return value;
}

// Returns the 32 bits of the number, or nothing when the text is not one.
std::optional<std::uint32_t> Parse(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == kBlank) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size()) {
        return std::nullopt;
    }

    std::optional<std::uint32_t> magnitude;
    const std::u16string_view rest = text.substr(i);
    if (rest[0] == u'$' || rest[0] == u'x' || rest[0] == u'X') {
        magnitude = HexDigits(rest.substr(1));
    } else if (rest[0] == u'0' && rest.size() >= 2 && (rest[1] == u'x' || rest[1] == u'X')) {
        magnitude = HexDigits(rest.substr(2));
    } else if (rest.size() == 1 && rest[0] == u'0') {
        magnitude = 0;
    } else {
        // A leading zero is one more decimal digit, so "007" is 7 and "0 " still fails.
        magnitude = DecimalDigits(rest, negative);
    }
    if (!magnitude) {
        return std::nullopt;
    }
    // Negation on the unsigned value wraps, so "-$80000000" stays -2147483648.
    return negative ? 0u - *magnitude : *magnitude;
}

} // namespace

UnicodeString InvalidIntegerMessage(std::u16string_view text) {
    UnicodeString message = u"'";
    message.append(text);
    message.append(u"' is not a valid integer value");
    return message;
}

std::int32_t ParseFieldInteger(std::u16string_view text) {
    const auto bits = Parse(text);
    if (!bits) {
        throw EConvertError(InvalidIntegerMessage(text));
    }
    return static_cast<std::int32_t>(*bits);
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
