// For any text, ParseFieldInteger returns the value an independent 64-bit reading gives, or
// raises EConvertError with the exact message exactly where that reading finds no number; and
// FormatResult's text of every value parses back to it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "calc/FieldConversion.h"
#include "tests/calc/FieldReference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    const auto expected = reference::FieldValue(text);
    try {
        const std::int32_t value = ParseFieldInteger(text);
        if (!expected || *expected != value) {
            std::fprintf(stderr, "accepted as %d, the reference says %s\n", value,
                         expected ? std::to_string(*expected).c_str() : "not a number");
            std::abort();
        }
        if (ParseFieldInteger(FormatResult(value)) != value) {
            std::fprintf(stderr, "%d does not survive FormatResult\n", value);
            std::abort();
        }
    } catch (const EConvertError& e) {
        if (expected) {
            std::fprintf(stderr, "refused, the reference reads %d\n", *expected);
            std::abort();
        }
        if (e.Message() != reference::InvalidMessage(text)) {
            std::fprintf(stderr, "wrong message: %s\n", e.what());
            std::abort();
        }
    }
    return 0;
}
