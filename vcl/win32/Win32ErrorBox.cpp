// The Win32 error box: the system's message box, its neutral view for the hook, and the last
// resort when the box cannot be shown.
#include "vcl/win32/Win32ErrorBox.h"

#include <windows.h>

#include <string>

#include "vcl/win32/Native.h"
#include "vcl/win32/Win32Controls.h"
#include "vcl/win32/Win32Errors.h"

namespace {

// The message box's static control that holds the message, on Windows and in Wine.
constexpr int kMessageId = 0xFFFF;

HWND AsWindow(void* handle) {
    return static_cast<HWND>(handle);
}

const wchar_t* Wide(const UnicodeString& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

UnicodeString WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int read = GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
    text.resize(static_cast<std::size_t>(read > 0 ? read : 0));
    return text;
}

bool IsStatic(HWND window) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    return CompareStringOrdinal(name, -1, L"STATIC", -1, TRUE) == CSTR_EQUAL;
}

// The timer's way to the hook: the box runs its own message loop.
TWin32ErrorBoxes* showing = nullptr;

} // namespace

// ---- The view

TWin32ErrorBox::TWin32ErrorBox(void* window) : window_(window) {}

UnicodeString TWin32ErrorBox::Caption() const {
    return WindowText(AsWindow(window_));
}

UnicodeString TWin32ErrorBox::Text() const {
    if (const HWND message = GetDlgItem(AsWindow(window_), kMessageId)) {
        return WindowText(message);
    }
    // Otherwise the first static with a text.
    for (HWND child = GetWindow(AsWindow(window_), GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsStatic(child)) {
            if (UnicodeString text = WindowText(child); !text.empty()) {
                return text;
            }
        }
    }
    return {};
}

TErrorBoxIcon TWin32ErrorBox::Icon() const {
    const HICON stop = LoadIconW(nullptr, IDI_HAND);
    TErrorBoxIcon icon = TErrorBoxIcon::None;
    for (HWND child = GetWindow(AsWindow(window_), GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT)) {
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE));
        if (!IsStatic(child) || (style & SS_TYPEMASK) != SS_ICON || !IsWindowVisible(child)) {
            continue;
        }
        const auto shown = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
        if (shown && shown == stop) {
            return TErrorBoxIcon::Stop;
        }
        if (shown) {
            icon = TErrorBoxIcon::Other;
        }
    }
    return icon;
}

void TWin32ErrorBox::PressOk() {
    const HWND ok = GetDlgItem(AsWindow(window_), IDOK);
    PostMessageW(AsWindow(window_), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(ok));
}

void* Handle(TErrorBox& box) {
    auto* shown = dynamic_cast<TWin32ErrorBox*>(&box);
    return shown ? shown->Window() : nullptr;
}

// ---- Showing the box

TWin32ErrorBoxes::~TWin32ErrorBoxes() {
    if (showing == this) {
        showing = nullptr;
    }
}

void TWin32ErrorBoxes::Show(TFormPart* mainForm, const UnicodeString& caption,
                            const UnicodeString& text) {
    HWND owner = GetActiveWindow();
    if (!owner && mainForm) {
        if (TWin32Window* window = dynamic_cast<TWin32Window*>(mainForm)) {
            owner = AsWindow(window->Handle());
        }
    }
    UINT_PTR timer = 0;
    if (hook_) {
        // A thread timer fires inside the box's own message loop, once it is up.
        showing = this;
        timer = SetTimer(nullptr, 0, 0, HandToHook);
    }
    if (MessageBoxW(owner, Wide(text), Wide(caption), MB_OK | MB_ICONSTOP) == 0) {
        // The box could not be shown: the message is not lost.
        const UnicodeString failure = SystemError(u"the error box could not be shown");
        if (timer) {
            KillTimer(nullptr, timer);
        }
        ReportOnErrorOutput((caption + u": " + text).c_str());
        ReportOnErrorOutput(failure.c_str());
    }
}

void CALLBACK TWin32ErrorBoxes::HandToHook(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    const HWND box = GetActiveWindow();
    if (!showing || !showing->hook_ || !box) {
        return;
    }
    TWin32ErrorBox shown(box);
    try {
        showing->hook_(shown);
    } catch (...) {
        shown.PressOk();
    }
}
