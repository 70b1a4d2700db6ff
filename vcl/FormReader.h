// Reads the text form description into a tree of objects and property values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rtl/SysUtils.h"

/// A bare word: True, clRed, bsDialog, a handler's or a component's name.
struct FormIdentifier {
    std::string word;
};

/// Binary data, as the bytes the hex digits stand for.
struct FormBinary {
    std::string bytes;
};

/// One property's value as written: a number, a 'string', a word, a [set] or {binary data}.
using FormValue =
    std::variant<std::int64_t, UnicodeString, FormIdentifier, std::vector<std::string>, FormBinary>;

struct FormProperty {
    std::string name; ///< possibly dotted, as Font.Height
    FormValue value;
    std::string text; ///< the value as written, for error messages
    int line = 0;
};

/// One `object Name: TClass ... end` block.
struct FormObject {
    std::string name;
    std::string className;
    int line = 0;
    std::vector<FormProperty> properties;
    std::vector<FormObject> children;
};

/// The description's character classes. They are ASCII only: a byte above 0x7F (part of a
/// UTF-8 character) belongs to none of them, whatever the C library's locale would say.
constexpr bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool IsAsciiHexDigit(char c) {
    return IsAsciiDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

/// Parses a description (UTF-8). Raises EReadError naming the description, the line and the
/// offending word when it is malformed.
FormObject ReadFormDescription(std::string_view text, std::string_view descriptionName);
