// The Win32 part of the form: a top-level window of a class named after the window class,
// framed, placed and scaled for its screen's resolution, its controls stacked in tab order.
#include <windows.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "vcl/win32/Win32Controls.h"
#include "vcl/win32/Win32Errors.h"

namespace {

constexpr int kDesignDpi = 96;

HWND AsWindow(void* handle) {
    return static_cast<HWND>(handle);
}

HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

// Windows 10 (1607) has each window's own dots per inch; earlier versions, where these
// functions are missing, have one for the whole screen.
template <typename F> F User32Function(const char* name) {
    const FARPROC found = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(found));
}

int WindowDpi(HWND window) {
    static const auto forWindow = User32Function<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    if (forWindow) {
        return static_cast<int>(forWindow(window));
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

void AdjustForDpi(RECT& r, DWORD style, DWORD exStyle, int dpi) {
    static const auto forDpi =
        User32Function<BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
    if (forDpi) {
        forDpi(&r, style, FALSE, exStyle, static_cast<UINT>(dpi));
    } else {
        AdjustWindowRectEx(&r, style, FALSE, exStyle);
    }
}

// Stacks the controls of each parent in their tab order, those without one beneath, so that
// the dialog keys visit them in that order.
void StackInTabOrder(const TControl& parent) {
    std::vector<int> tabOrders;
    for (const TControl* child : parent.Controls()) {
        tabOrders.push_back(child->TabOrder());
    }
    HWND above = HWND_TOP;
    for (const std::size_t index : TabOrderOf(tabOrders)) {
        if (TWin32Window* control = WindowOf(*parent.Controls()[index])) {
            const HWND window = AsWindow(control->Handle());
            SetWindowPos(window, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            above = window;
        }
    }
    for (const TControl* child : parent.Controls()) {
        StackInTabOrder(*child);
    }
}

} // namespace

TWin32Form::TWin32Form(TForm& owner, const std::string& className)
    : TWin32Control(owner), form_(owner), className_(className.begin(), className.end()) {}

unsigned long TWin32Form::Style() const {
    if (form_.BorderStyle() == TFormBorderStyle::bsDialog) {
        // A dialog frame: a caption with the system menu and its close box, nothing to size.
        return WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
    }
    return WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS;
}

unsigned long TWin32Form::ExStyle() const {
    const unsigned long frame =
        form_.BorderStyle() == TFormBorderStyle::bsDialog ? WS_EX_DLGMODALFRAME : 0;
    return frame | WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;
}

void* TWin32Form::CreateHandle(void*) {
    const HWND window = CreateWindowExW(
        ExStyle(), OwnClass(className_, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)), L"", Style(),
        CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr, Instance(),
        static_cast<TWin32Window*>(this));
    if (!window) {
        RaiseSystemError(u"the system could not make the window");
    }
    dpi_ = WindowDpi(window);
    if (dpi_ <= 0) {
        dpi_ = kDesignDpi;
    }
    return window;
}

TRect TWin32Form::NativeBounds(const TRect& b) {
    // The description gives the client area's size; the window is that plus its frame.
    RECT r{0, 0, ScaleForDpi(b.Width(), dpi_), ScaleForDpi(b.Height(), dpi_)};
    AdjustForDpi(r, Style(), ExStyle(), dpi_);
    RECT now{};
    GetWindowRect(AsWindow(Handle()), &now);
    return TRect::FromBounds(now.left, now.top, r.right - r.left, r.bottom - r.top);
}

void TWin32Form::SetCaption(const UnicodeString& caption) {
    SetNativeText(caption);
}

void TWin32Form::FrameChanged() {
    const HWND window = AsWindow(Handle());
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(Style()));
    SetWindowLongPtrW(window, GWL_EXSTYLE, static_cast<LONG_PTR>(ExStyle()));
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    Place(form_.BoundsRect());
}

void TWin32Form::SetTabOrder(const std::vector<TControl*>& stops) {
    StackInTabOrder(form_);
    TWin32Window* first = stops.empty() ? nullptr : WindowOf(*stops.front());
    focused_ = first ? first->Handle() : nullptr;
}

void TWin32Form::Show() {
    const HWND window = AsWindow(Handle());
    if (form_.Position() == TPosition::poDesktopCenter) {
        RECT outer{};
        GetWindowRect(window, &outer);
        const TRect desktop = TRect::FromBounds(
            GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN));
        const TPoint at =
            DesktopCenter(desktop, {outer.right - outer.left, outer.bottom - outer.top});
        SetWindowPos(window, nullptr, at.X, at.Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    ShowWindow(window, SW_SHOWNORMAL);
    if (focused_) {
        SetFocus(AsWindow(focused_));
    }
    // Everything painted first, then what assistive technology is told.
    RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    NamePendingWindows();
}

bool TWin32Form::Message(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
                         std::intptr_t& result) {
    const HWND window = AsWindow(Handle());
    switch (msg) {
    case WM_ACTIVATE:
        // The focus comes back to the control that had it when the window was left, also
        // after an error box.
        if (LOWORD(wParam) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus && IsChild(window, focus)) {
                focused_ = focus;
            }
        } else if (focused_ && IsWindow(AsWindow(focused_))) {
            SetFocus(AsWindow(focused_));
        }
        result = 0;
        return true;
    case WM_DPICHANGED: {
        dpi_ = HIWORD(wParam);
        RescaleForDpi();
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        const TRect size = NativeBounds(form_.BoundsRect());
        SetWindowPos(window, nullptr, suggested->left, suggested->top, size.Width(), size.Height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        result = 0;
        return true;
    }
    case WM_DESTROY:
        if (Application && Application->MainForm() == &form_) {
            PostQuitMessage(0);
        }
        return false;
    default:
        return false;
    }
}

std::unique_ptr<TFormPart> NewFormPart(TForm& owner, const std::string& className) {
    return std::make_unique<TWin32Form>(owner, className);
}
