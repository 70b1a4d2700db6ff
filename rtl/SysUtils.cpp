/*
 * Builds the error types and converts text between UTF-16 and UTF-8. Encoding pairs up surrogates
 * and passes code points to AppendUtf8; decoding goes through DecodeUtf8At and AppendUtf16. The
 * strict and the lossy decoder share that path and differ only in what they do when a sequence is
 * refused. Exception uses the encoder once, at construction, so that what() can hand out a stored
 * buffer.
 */
#include "rtl/SysUtils.h"

#include <cstdint>
#include <optional>
#include <utility>

// utf8_ is built from message_, not from the moved-out parameter. This relies on message_ being
// declared before utf8_ in the class, as members are initialised in declaration order.
Exception::Exception(UnicodeString message)
    : message_(std::move(message)), utf8_(Utf16ToUtf8(message_)) {}

EDivByZero::EDivByZero() : Exception(u"Division by zero") {}

EIntOverflow::EIntOverflow() : Exception(u"Integer overflow") {}

namespace {

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Does not check `cp`; the caller must pass a code point up to 0x10FFFF that is no surrogate.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    auto byte = [&out](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
    if (cp < 0x80) {
        byte(cp);
    } else if (cp < 0x800) {
        byte(0xC0 | (cp >> 6));
        byte(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        byte(0xE0 | (cp >> 12));
        byte(0x80 | ((cp >> 6) & 0x3F));
        byte(0x80 | (cp & 0x3F));
    } else {
        byte(0xF0 | (cp >> 18));
        byte(0x80 | ((cp >> 12) & 0x3F));
        byte(0x80 | ((cp >> 6) & 0x3F));
        byte(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // Each half carries 10 bits: D83D DE00 gives 0x3D and 0x200, so 0x10000 + 0xF400 +
            // 0x200 = U+1F600. The extra ++i then steps over the low half.
            const auto high = static_cast<std::uint32_t>(c - 0xD800);
            const auto low = static_cast<std::uint32_t>(text[i + 1] - 0xDC00);
            AppendUtf8(out, 0x10000 + (high << 10) + low);
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

namespace {

// Decodes one UTF-8 sequence at text[i]: the code point and its length, or nothing when the
// bytes there do not start a well-formed sequence.
std::optional<std::pair<std::uint32_t, std::size_t>> DecodeUtf8At(std::string_view text,
                                                                  std::size_t i) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        return std::pair{std::uint32_t{lead}, std::size_t{1}};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (i + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<std::uint8_t>(text[i + k]);
        if ((next & 0xC0u) != 0x80u) {
            return std::nullopt;
        }
        cp = (cp << 6) | (next & 0x3Fu);
    }
    // Refuses what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800, ED A0 80 to the
    // surrogate D800, and F4 90 80 80 to 0x110000.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::pair{cp, length};
}

void AppendUtf16(UnicodeString& out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FFu)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

} // namespace

std::optional<UnicodeString> Utf8ToUtf16(std::string_view text) {
    UnicodeString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = DecodeUtf8At(text, i);
        if (!decoded) {
            return std::nullopt;
        }
        AppendUtf16(out, decoded->first);
        i += decoded->second;
    }
    return out;
}

UnicodeString Utf8ToUtf16Lossy(std::string_view text) {
    UnicodeString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = DecodeUtf8At(text, i);
        AppendUtf16(out, decoded ? decoded->first : 0xFFFD);
        // Moves on by one byte after a refusal, so the next byte gets its own chance to start a
        // sequence. A text cut to E2 82 yields two U+FFFD.
        i += decoded ? decoded->second : 1;
    }
    return out;
}

UnicodeString ExtractFileName(const UnicodeString& path) {
#ifdef _WIN32
    const std::size_t cut = path.find_last_of(u"\\/:");
#else
    const std::size_t cut = path.find_last_of(u'/');
#endif
    // A path that ends in a delimiter gives an empty name; one without a delimiter is returned
    // whole.
    return cut == UnicodeString::npos ? path : path.substr(cut + 1);
}

UnicodeString ErrorMessageText(const UnicodeString& message) {
    UnicodeString text = message;
    // Compares character codes: a letter or digit lies above '.' and gets the full stop, while '!'
    // or ')' lies below and stays last.
    if (!text.empty() && text.back() > u'.') {
        text += u'.';
    }
    return text;
}
