// Conversions between the texts of entry fields and result labels and 32-bit integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "rtl/SysUtils.h"

/// Returns the integer a field's text denotes: optional leading blanks (U+0020 only), one
/// optional sign, then decimal digits or a hexadecimal form ($, x, X, 0x, 0X). Raises
/// EConvertError quoting the whole text when it is not such a number or does not fit.
std::int32_t ParseFieldInteger(std::u16string_view text);

/// As ParseFieldInteger, returning nothing instead of raising: for callers that quote the
/// text in a message of their own.
std::optional<std::int32_t> TryParseFieldInteger(std::u16string_view text);

/// Returns the plain decimal text of a value: no leading zeros, separators or plus sign.
UnicodeString FormatResult(std::int32_t value);

/// Returns the message of the conversion error for a text: "'text' is not a valid integer value".
UnicodeString InvalidIntegerMessage(std::u16string_view text);
