// For any text, ParseFieldInteger either returns a value whose decimal text parses back to
// the same value, or raises EConvertError quoting the text exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "calc/FieldConversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    try {
        const std::int32_t value = ParseFieldInteger(text);
        if (ParseFieldInteger(FormatResult(value)) != value) {
            std::abort();
        }
    } catch (const EConvertError& e) {
        if (e.Message() != InvalidIntegerMessage(text) ||
            e.Message() != u"'" + text + u"' is not a valid integer value") {
            std::abort();
        }
    }
    return 0;
}
