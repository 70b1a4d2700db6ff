// The Windows start-up baseline: a plain Win32 window of Tarnovex's client size showing one
// line of Chinese text in one STATIC, in the font Tarnovex's labels use. Nothing else: its
// start to first paint is what any Win32 program with text pays under the same conditions.
#include <windows.h>

namespace {

constexpr wchar_t kClassName[] = L"MinimalWin32Window";
constexpr wchar_t kCaption[] = L"MinimalWin32Window";
constexpr int kClientWidth = 464;
constexpr int kClientHeight = 291;

int Scaled(int value, int dpi) {
    return MulDiv(value, dpi, 96);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    // Aware of the screen's resolution, as Tarnovex declares itself in its manifest, so that
    // both draw the same number of pixels.
    SetProcessDPIAware();
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = kClassName;
    if (!RegisterClassExW(&windowClass)) {
        return 1;
    }

    const DWORD style = WS_CAPTION | WS_SYSMENU;
    RECT frame{0, 0, Scaled(kClientWidth, dpi), Scaled(kClientHeight, dpi)};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    HWND window = CreateWindowExW(0, kClassName, kCaption, style, CW_USEDEFAULT, CW_USEDEFAULT,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                  nullptr, instance, nullptr);
    if (!window) {
        return 1;
    }
    HWND text = CreateWindowExW(0, L"STATIC", L"XOR开始扇区：0 SEC", WS_CHILD | WS_VISIBLE,
                                Scaled(40, dpi), Scaled(40, dpi), Scaled(300, dpi), Scaled(30, dpi),
                                window, nullptr, instance, nullptr);
    HFONT font = CreateFontW(-Scaled(20, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
    SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ShowWindow(window, show);
    UpdateWindow(window);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DeleteObject(font);
    return static_cast<int>(message.wParam);
}
