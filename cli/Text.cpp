/*
 * Turns option text into checked numbers, and results into text for output streams and error
 * messages. On the way in, an option's string is looked up, held to plain decimal digits and then
 * to the caller's minimum, and a refusal is thrown as InputError or UsageError. On the way out,
 * the helpers build a whole document, line or quoted string in memory before passing it on.
 * Nothing is kept between calls.
 */
#include "cli/Text.h"

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "cli/Arguments.h"
#include "cli/Errors.h"
#include "rtl/SysUtils.h"

// The spaces are added in a second pass over the dumped text, which has to track whether it is
// inside a string: {"a:b":1} becomes {"a:b": 1}, with the first colon left alone. Invalid UTF-8
// makes the strict handler throw before anything reaches the stream.
void WriteJson(std::ostream& out, const Json& json) {
    // Compact with a space after ':' and ',', as the documented examples show.
    std::string text = json.dump(-1, ' ', false, Json::error_handler_t::strict);
    std::string spaced;
    spaced.reserve(text.size() + text.size() / 4);
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        spaced += c;
        if (inString) {
            if (c == '\\') {
                // Copying the escaped character unexamined keeps \" from ending the string. A
                // backslash is never the last character of valid JSON, so the index stays in
                // range.
                spaced += text[++i];
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == ':' || c == ',') {
            spaced += ' ';
        }
    }
    out << spaced << '\n';
}

std::string Quote(std::string_view text) {
    constexpr std::size_t kShown = 80;
    static const char* const hex = "0123456789ABCDEF";
    std::string out = "'";
    std::size_t shown = 0;
    std::size_t i = 0;
    while (i < text.size() && shown < kShown) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        std::size_t length = 0;
        if (byte >= 0x20 && byte < 0x7F) {
            length = 1;
        } else if (byte >= 0xC2 && byte <= 0xF4) {
            const std::size_t want = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
            // The conversion serves purely as a validity test. A sequence cut off by the end of
            // the text fails the length check, and its bytes are then escaped singly: E2 82 at the
            // end becomes \xE2\x82.
            if (i + want <= text.size() && Utf8ToUtf16(text.substr(i, want))) {
                length = want;
            }
        }
        if (length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else if (byte == '\n') {
            out += "\\n";
            ++i;
        } else if (byte == '\t') {
            out += "\\t";
            ++i;
        } else if (byte == '\r') {
            out += "\\r";
            ++i;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
            ++i;
        }
        // An escape counts as one character, just as a whole UTF-8 sequence does, so the cut falls
        // inside neither.
        ++shown;
    }
    out += '\'';
    if (i < text.size()) {
        out += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

std::int64_t ReadWide(std::string_view text, std::int64_t least, const std::string& what) {
    // The limit of 19 digits keeps the sum below from wrapping: 9999999999999999999 still fits in
    // 64 unsigned bits, so the comparison with INT64_MAX can be relied on. Signs, spaces and empty
    // text are refused here too.
    const bool digits =
        !text.empty() && text.size() <= 19 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::uint64_t value = 0;
    if (digits) {
        for (const char c : text) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
    }
    if (!digits || value > static_cast<std::uint64_t>(INT64_MAX)) {
        throw InputError{Quote(text) + " is not a valid integer value"};
    }
    const auto number = static_cast<std::int64_t>(value);
    if (number < least) {
        throw InputError{what + " must be at least " + std::to_string(least) + ", found " +
                         std::string(text)};
    }
    return number;
}

std::optional<std::int64_t> ReadWideOption(const Arguments& arguments, const std::string& name,
                                           std::int64_t least, const std::string& what) {
    const std::string* value = arguments.Value(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return ReadWide(*value, least, what);
}

std::string RequiredValue(const Arguments& arguments, const std::string& name) {
    const std::string* value = arguments.Value(name);
    if (value == nullptr) {
        throw UsageError{name + " is required"};
    }
    return *value;
}

void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                const std::string& indent) {
    const auto width = [](const std::string& cell) {
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so a two-byte letter is one column
        // wide.
        return static_cast<std::size_t>(std::count_if(cell.begin(), cell.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    };
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], width(row[i]));
        }
    }
    for (const auto& row : rows) {
        std::string line = indent;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                // Each column but the row's last is padded to its width plus two, so padding never
                // trails a line. The subtraction cannot wrap, since widths[i] is the maximum over
                // all rows: a cell of 3 in a column of 5 gets 4 spaces.
                line += std::string(widths[i] - width(row[i]) + 2, ' ');
            }
        }
        out << line << '\n';
    }
}

std::string NumberList(const std::vector<std::int64_t>& numbers) {
    std::string list;
    for (const std::int64_t number : numbers) {
        if (!list.empty()) {
            list += ", ";
        }
        list += std::to_string(number);
    }
    return list.empty() ? "-" : list;
}
