// An independent reading of a field's text, for checking the field conversion against: it
// looks at the whole text at once and computes in 64 bits, where the conversion reads one
// code unit at a time within 32 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reference {

/// Returns the value the field text stands for, or nothing when the text is not a number.
inline std::optional<std::int32_t> FieldValue(std::u16string_view text) {
    std::size_t i = text.find_first_not_of(u' ');
    if (i == std::u16string_view::npos) {
        return std::nullopt; // empty, or blanks only
    }
    bool negative = false;
    if (text[i] == u'-' || text[i] == u'+') {
        negative = text[i] == u'-';
        ++i;
    }
    std::u16string_view rest = text.substr(i);
    int base = 10;
    if (rest.starts_with(u"$") || rest.starts_with(u"x") || rest.starts_with(u"X")) {
        base = 16;
        rest.remove_prefix(1);
    } else if (rest.starts_with(u"0x") || rest.starts_with(u"0X")) {
        base = 16;
        rest.remove_prefix(2);
    }
    if (rest.empty()) {
        return std::nullopt; // nothing after the sign or the prefix
    }
    // Leading zeros do not count; more significant digits than fit cannot be a value.
    const std::size_t significant = rest.find_first_not_of(u'0');
    const std::u16string_view digits =
        significant == std::u16string_view::npos ? std::u16string_view() : rest.substr(significant);
    std::int64_t magnitude = 0;
    for (const char16_t c : digits) {
        int digit = -1;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        if (magnitude < (std::int64_t{1} << 40)) {
            magnitude = magnitude * base + digit;
        }
    }
    if (base == 16) {
        if (digits.size() > 8) {
            return std::nullopt;
        }
        // Eight hex digits are the 32 bits of a two's-complement value; a minus sign negates
        // it modulo 2^32.
        std::int64_t bits = negative ? (std::int64_t{1} << 32) - magnitude : magnitude;
        bits %= std::int64_t{1} << 32;
        return static_cast<std::int32_t>(
            bits >= (std::int64_t{1} << 31) ? bits - (std::int64_t{1} << 32) : bits);
    }
    const std::int64_t limit = negative ? std::int64_t{2147483648} : std::int64_t{2147483647};
    if (digits.size() > 10 || magnitude > limit) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

/// Returns the message that refusing the text gives.
inline std::u16string InvalidMessage(std::u16string_view text) {
    return u"'" + std::u16string(text) + u"' is not a valid integer value";
}

} // namespace reference
