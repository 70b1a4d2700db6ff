// The run-time library: the text type and the error kinds, on the standard library alone.
// Below both the calculation and the component layer, which raise and show these errors.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

/// Text as the controls hold it: UTF-16 code units, not necessarily well-formed.
using UnicodeString = std::u16string;

/// Base of every error the program raises; carries the message shown to the user.
class Exception : public std::exception {
public:
    explicit Exception(UnicodeString message);

    /// Returns the message exactly as raised, in UTF-16.
    const UnicodeString& Message() const noexcept { return message_; }
    /// Returns the message in UTF-8, lone surrogates replaced by U+FFFD.
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    UnicodeString message_;
    std::string utf8_;
};

/// A text is not a valid number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

/// An integer division by zero.
class EDivByZero : public Exception {
public:
    EDivByZero();
};

/// An integer result that does not fit.
class EIntOverflow : public Exception {
public:
    EIntOverflow();
};

/// Returns the UTF-8 form of a UTF-16 text; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

/// Returns the UTF-16 form of a UTF-8 text, or nothing when the bytes are not well-formed
/// UTF-8 (a stray or missing continuation byte, an overlong form, a surrogate, a code point
/// beyond U+10FFFF).
std::optional<UnicodeString> Utf8ToUtf16(std::string_view text);

/// Returns the UTF-16 form of a UTF-8 text, each byte that starts no well-formed sequence
/// replaced by U+FFFD.
UnicodeString Utf8ToUtf16Lossy(std::string_view text);

/// Returns the last part of a path: what follows the last path delimiter ('\\', '/' or the
/// drive's ':' on Windows, '/' elsewhere).
UnicodeString ExtractFileName(const UnicodeString& path);

/// Returns the text an error is shown with, in the error box or on stderr: the message with
/// a '.' appended unless it is empty or its last character's code is at or below that of '.'.
UnicodeString ErrorMessageText(const UnicodeString& message);
