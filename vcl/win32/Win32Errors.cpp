/*
 * Turns Win32 error codes into readable text, raises that text as an exception, and writes
 * last-resort lines to the debugger and the standard error handle. RaiseSystemError goes through
 * the one-argument SystemError, which reads the thread's last error and passes it to the
 * two-argument one, so no other system call should come between the failure and either of them.
 * The ReportOnErrorOutput overloads stand apart and build no strings.
 */
#include "vcl/win32/Win32Errors.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

UnicodeString SystemError(const std::u16string& what) {
    return SystemError(what, GetLastError());
}

UnicodeString SystemError(const std::u16string& what, unsigned long code) {
    wchar_t* message = nullptr;
    // Inserts are ignored because a system message may hold placeholders such as %1 and no
    // arguments are passed. The system allocates the text and stores its address in message, hence
    // the cast; LocalFree must release it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::u16string text = what + u": ";
    if (length > 0 && message) {
        std::u16string said(reinterpret_cast<const char16_t*>(message), length);
        // The message's own ending would split the line before the code: "Access is denied.\r\n"
        // with code 5 becomes "Access is denied (5)".
        while (!said.empty() && (said.back() == u'\n' || said.back() == u'\r' ||
                                 said.back() == u' ' || said.back() == u'.')) {
            said.pop_back();
        }
        text += said;
    } else {
        text += u"system error";
    }
    if (message) {
        LocalFree(message);
    }
    const std::string number = std::to_string(code);
    text += u" (" + std::u16string(number.begin(), number.end()) + u")";
    return text;
}

void RaiseSystemError(const std::u16string& what) {
    throw Exception(SystemError(what));
}

void ReportOnErrorOutput(const char16_t* text) noexcept {
    const auto* wide = reinterpret_cast<const wchar_t*>(text);
    OutputDebugStringW(wide);
    OutputDebugStringW(L"\n");
    // The error output may be a console, a file, a pipe or nothing at all (a GUI program):
    // written as UTF-8 where there is one.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD mode = 0;
    DWORD written = 0;
    const int length = static_cast<int>(std::wcslen(wide));
    // Succeeds only for a console, which takes UTF-16 directly; files and pipes get UTF-8 below.
    if (GetConsoleMode(error, &mode)) {
        WriteConsoleW(error, wide, static_cast<DWORD>(length), &written, nullptr);
        WriteConsoleW(error, L"\n", 1, &written, nullptr);
        return;
    }
    char buffer[1024];
    for (int at = 0; at < length;) {
        // In pieces that fit the buffer, never cutting a surrogate pair.
        int piece = std::min(length - at, 256);
        // Only a piece of 256 can be shortened, so it never reaches 0. With length 300 and a high
        // surrogate at index 255, the pieces are 255 and 45.
        if (piece < length - at && wide[at + piece - 1] >= 0xD800 &&
            wide[at + piece - 1] <= 0xDBFF) {
            --piece;
        }
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide + at, piece, buffer,
                                              static_cast<int>(sizeof buffer), nullptr, nullptr);
        if (bytes > 0) {
            WriteFile(error, buffer, static_cast<DWORD>(bytes), &written, nullptr);
        }
        at += piece;
    }
    WriteFile(error, "\n", 1, &written, nullptr);
}

void ReportOnErrorOutput(const char* text) noexcept {
    OutputDebugStringA(text);
    OutputDebugStringA("\n");
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(error, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    WriteFile(error, "\n", 1, &written, nullptr);
}
