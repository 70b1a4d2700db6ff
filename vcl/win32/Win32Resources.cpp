// The Win32 part of what the program carries and how it reads text: the form descriptions
// embedded as resources, and the system's case rules.
#include <windows.h>

#include <optional>
#include <string>

#include "vcl/Platform.h"

std::optional<std::string> LoadFormResource(const std::string& name) {
    const std::wstring wide(name.begin(), name.end());
    HRSRC found = FindResourceW(nullptr, wide.c_str(), MAKEINTRESOURCEW(10)); // RT_RCDATA
    if (!found) {
        return std::nullopt;
    }
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(static_cast<const char*>(bytes), SizeofResource(nullptr, found));
}

UnicodeString LowerCaseText(const UnicodeString& text) {
    UnicodeString lower = text;
    if (!lower.empty()) {
        CharLowerBuffW(reinterpret_cast<wchar_t*>(lower.data()), static_cast<DWORD>(lower.size()));
    }
    return lower;
}
