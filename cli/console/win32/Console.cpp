/*
 * Connects the program to the Windows console and command line, converting between the system's
 * UTF-16 and the UTF-8 used elsewhere. Each output stream is tested once: a console gets a stream
 * buffer that converts text as it is written, while a file or pipe is switched to binary so that
 * newlines are not expanded. The switch has to happen before the first output, or earlier text
 * would take the unconverted path.
 */
#include "cli/console/Console.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>
#include <windows.h>

#include <shellapi.h>

#include "rtl/SysUtils.h"

namespace {

/// Writes UTF-8 text to a console as UTF-16, whatever the console's code page: a sequence
/// split between two writes waits for its end.
class ConsoleBuffer final : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    // No put area is ever set, so single characters arrive here one at a time. They collect in
    // pending_ until a newline or a flush, which spares a console call per character.
    int overflow(int c) override {
        if (c != traits_type::eof()) {
            pending_.push_back(static_cast<char>(c));
            if (c == '\n' && sync() != 0) {
                return traits_type::eof();
            }
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<std::size_t>(n));
        return sync() == 0 ? n : 0;
    }
    int sync() override {
        // Everything up to the last complete sequence goes out now.
        std::size_t complete = pending_.size();
        // Steps back over at most four continuation bytes to find the last lead byte, then
        // compares the length it announces with the bytes present. For a tail of E2 82, back is 1
        // and want is 3, so both bytes stay in pending_ until the next write brings the third.
        std::size_t back = 0;
        while (back < 4 && back < complete &&
               (static_cast<unsigned char>(pending_[complete - 1 - back]) & 0xC0) == 0x80) {
            ++back;
        }
        if (back < complete) {
            const auto lead = static_cast<unsigned char>(pending_[complete - 1 - back]);
            const std::size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (want > back + 1) {
                complete -= back + 1;
            }
        }
        const std::u16string text =
            Utf8ToUtf16Lossy(std::string_view(pending_).substr(0, complete));
        // Removed before the console call, so text whose write fails is not sent again by a later
        // sync.
        pending_.erase(0, complete);
        const wchar_t* p = reinterpret_cast<const wchar_t*>(text.data());
        std::size_t left = text.size();
        while (left > 0) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(left < 16384 ? left : 16384);
            if (!WriteConsoleW(console_, p, chunk, &written, nullptr) || written == 0) {
                return -1;
            }
            p += written;
            left -= written;
        }
        return 0;
    }

private:
    HANDLE console_;
    std::string pending_;
};

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    // GetConsoleMode succeeds for console handles and fails for files and pipes, which makes it
    // the actual test.
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

} // namespace

std::vector<std::string> ProcessArguments(int, char*[]) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (words == nullptr) {
        return arguments;
    }
    // Word 0 is the program's name.
    for (int i = 1; i < count; ++i) {
        const std::wstring_view word(words[i]);
        arguments.push_back(Utf16ToUtf8(
            std::u16string_view(reinterpret_cast<const char16_t*>(word.data()), word.size())));
    }
    // The system returns the pointers and the strings in one block, so a single LocalFree releases
    // them all.
    LocalFree(words);
    return arguments;
}

void PrepareStandardStreams() {
    static ConsoleBuffer* outBuffer = nullptr;
    static ConsoleBuffer* errBuffer = nullptr;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (IsConsole(out)) {
        // Never deleted: std::cout keeps pointing at the buffer and is flushed again at program
        // exit.
        outBuffer = new ConsoleBuffer(out);
        std::cout.rdbuf(outBuffer);
    } else {
        _setmode(_fileno(stdout), _O_BINARY);
    }
    if (IsConsole(err)) {
        errBuffer = new ConsoleBuffer(err);
        std::cerr.rdbuf(errBuffer);
    } else {
        _setmode(_fileno(stderr), _O_BINARY);
    }
}

Terminals StandardTerminals() {
    return {IsConsole(GetStdHandle(STD_INPUT_HANDLE)), IsConsole(GetStdHandle(STD_ERROR_HANDLE))};
}
