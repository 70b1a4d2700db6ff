// UTF-8 text for the wide Windows functions, and the system's words for an error code.
#pragma once

#include <string>

#include <windows.h>

/// Returns `text` (UTF-8) as UTF-16 for the wide functions.
std::wstring WideText(const std::string& text);
/// Returns the system's description of `error`, in UTF-8, without its line break.
std::string SystemMessage(DWORD error);
