// A small Win32 window with the kinds of controls the window driver reads and drives, so that
// the driver and the Wine session are proven on a program whose every answer is known:
//
//   "Driver probe" (client 320 x 200 at 96 dpi, everything scaled with the screen's dpi)
//     BUTTON BS_GROUPBOX "Group" (WS_EX_CONTROLPARENT) at 8,8 304x96, holding
//       STATIC "Number:" at 10,26;  EDIT ES_NUMBER at 90,22 150x24 (tab stop)
//       STATIC "Free:" at 10,60;    EDIT "x" at 90,56 150x24 (tab stop)
//     BUTTON "Show" at 8,120 96x32 (tab stop)   BUTTON "Off" at 112,120 96x32, disabled
//     STATIC (empty) at 216,120, Tahoma -27, drawn in red
//
// "Show" copies the number field into the red label, or, when the field is empty, shows the
// box MessageBoxW(window, L"The number field is empty.", <file name without .exe>, MB_ICONERROR).
// Enter on the focused "Show" presses it. The process ends with exit code 0 when closed.
#include <windows.h>

#include <string>

namespace {

constexpr wchar_t kClassName[] = L"TarnovexDriverProbe";
constexpr int kShowId = 101;
constexpr int kOffId = 102;

struct Probe {
    int dpi = 96;
    HFONT labelFont = nullptr;
    HFONT resultFont = nullptr;
    HWND number = nullptr;
    HWND show = nullptr;
    HWND result = nullptr;
};

Probe probe;

int Scaled(int value) {
    return MulDiv(value, probe.dpi, 96);
}

HWND Create(const wchar_t* className, const wchar_t* text, DWORD style, int x, int y, int width,
            int height, HWND parent, int id = 0, DWORD exStyle = 0) {
    HWND control = CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | style,
                                   Scaled(x), Scaled(y), Scaled(width), Scaled(height), parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(probe.labelFont), FALSE);
    return control;
}

std::wstring Text(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The box's caption: the executable's file name without its folder and its ".exe".
std::wstring BoxCaption() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    const std::size_t extension = name.size() >= 4 ? name.size() - 4 : 0;
    if (CompareStringOrdinal(name.c_str() + extension, -1, L".exe", -1, TRUE) == CSTR_EQUAL) {
        name.resize(extension);
    }
    return name;
}

void Show(HWND window) {
    const std::wstring number = Text(probe.number);
    if (number.empty()) {
        MessageBoxW(window, L"The number field is empty.", BoxCaption().c_str(),
                    MB_OK | MB_ICONERROR);
        return;
    }
    SetWindowTextW(probe.result, number.c_str());
}

// The group box passes its children's notifications and colour requests on to the window.
WNDPROC groupBoxProc = nullptr;

LRESULT CALLBACK GroupBoxProc(HWND group, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND || message == WM_CTLCOLORSTATIC || message == WM_CTLCOLOREDIT) {
        return SendMessageW(GetParent(group), message, wParam, lParam);
    }
    return CallWindowProcW(groupBoxProc, group, message, wParam, lParam);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        HWND group =
            Create(L"BUTTON", L"Group", BS_GROUPBOX, 8, 8, 304, 96, window, 0, WS_EX_CONTROLPARENT);
        groupBoxProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(group, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GroupBoxProc)));
        Create(L"STATIC", L"Number:", 0, 10, 26, 70, 20, group);
        probe.number = Create(L"EDIT", L"", WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL, 90,
                              22, 150, 24, group);
        Create(L"STATIC", L"Free:", 0, 10, 60, 70, 20, group);
        Create(L"EDIT", L"x", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 90, 56, 150, 24, group);
        probe.show =
            Create(L"BUTTON", L"Show", WS_TABSTOP | BS_PUSHBUTTON, 8, 120, 96, 32, window, kShowId);
        Create(L"BUTTON", L"Off", WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, 112, 120, 96, 32,
               window, kOffId);
        probe.result = Create(L"STATIC", L"", 0, 216, 120, 96, 36, window);
        SendMessageW(probe.result, WM_SETFONT, reinterpret_cast<WPARAM>(probe.resultFont), FALSE);
        return 0;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == kShowId && HIWORD(wParam) == BN_CLICKED) {
            Show(window);
        } else if (LOWORD(wParam) == IDOK && GetFocus() == probe.show) {
            // Enter, as the dialog manager reports it: press the focused button.
            SendMessageW(probe.show, BM_CLICK, 0, 0);
        }
        return 0;
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == probe.result) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, RGB(255, 0, 0));
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    SetProcessDPIAware();
    HDC screen = GetDC(nullptr);
    probe.dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    probe.labelFont = CreateFontW(-Scaled(16), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                  DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                  DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
    probe.resultFont = CreateFontW(-Scaled(27), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                   DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                   DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");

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
    RECT frame{0, 0, Scaled(320), Scaled(200)};
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_CONTROLPARENT);
    HWND window = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"Driver probe", style,
                                  CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                                  frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
    if (!window) {
        return 1;
    }
    ShowWindow(window, show);
    UpdateWindow(window);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(window, &message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DeleteObject(probe.labelFont);
    DeleteObject(probe.resultFont);
    return static_cast<int>(message.wParam);
}
