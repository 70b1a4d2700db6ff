// For any bytes, loading them as a form description either builds the window or stops
// with a load error; it never crashes, hangs or raises anything else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <QApplication>

#include "tests/vcl/TestForm.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TTestForm form;
    try {
        form.LoadFromDescription(std::string_view(reinterpret_cast<const char*>(data), size),
                                 "FUZZ");
    } catch (const EReadError&) {
    }
    return 0;
}
