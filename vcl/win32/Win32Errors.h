// What the Win32 part does when the system fails: the system's own words for it, and the last
// resort when not even the error box can be shown.
#pragma once

#include <string>

#include "rtl/SysUtils.h"

/// Returns "<what>: <the system's message for the error code> (<code>)"; the code is a
/// system error or an HRESULT.
UnicodeString SystemError(const std::u16string& what, unsigned long code);
/// The same for the calling thread's last error (GetLastError).
UnicodeString SystemError(const std::u16string& what);

/// Raises an Exception with the message SystemError(what) of the last error.
[[noreturn]] void RaiseSystemError(const std::u16string& what);

/// Writes the text, as one line, to the error output and to the debugger's output; never
/// throws and makes nothing that could fail.
void ReportOnErrorOutput(const char16_t* text) noexcept;
/// The same for a text in UTF-8, as an exception's what() gives it.
void ReportOnErrorOutput(const char* text) noexcept;
