// A stand-in for Tarnovex's Windows window while the component layer has no Win32 part yet: the
// form's components written out by hand as plain Win32 controls, and the ordinary command
// wired to the calculation library. It lets the Windows window tests be run and proven now;
// once the real program builds for Windows, they run on it instead and this goes unused.
//
// What it does as the tests expect the program to: group boxes are BUTTON/BS_GROUPBOX windows
// holding their components, labels STATICs sized to their text, fields EDITs with ES_NUMBER,
// buttons without BS_DEFPUSHBUTTON; everything scales with the screen's dpi; errors show in a
// message box captioned with the start name up to its first dot. The panel and the picture
// are windows of its own classes; the picture is a checkerboard, not the contact JPEG.
#include <windows.h>

#include <string>
#include <vector>

#include "calc/FieldConversion.h"
#include "calc/ParityPosition.h"
#include "rtl/SysUtils.h"

namespace {

constexpr wchar_t kFormClass[] = L"TarnovexFormStandIn";
constexpr wchar_t kPanelClass[] = L"TarnovexStandInPanel";
constexpr wchar_t kPictureClass[] = L"TarnovexStandInPicture";
constexpr int kComputeId = 2;

// Shared by the window procedures and helpers, which have no other way to reach it. WinMain must
// set dpi before the first font or window is made, because WM_CREATE builds the controls while
// CreateWindowExW is still running.
struct State {
    int dpi = 96;
    std::vector<HFONT> fonts;
    // The index is the order in which Compute hands the texts to ParseRaidParams, from the top
    // field to the bottom one.
    HWND fields[4] = {};
    HWND compute = nullptr;
    HWND result = nullptr;
    std::vector<HWND> redLabels;
};

State state;

// Turns a 96-dpi measure into screen pixels, rounded to the nearest: 27 stays 27 at 96 dpi and
// becomes 34 (33.75) at 120 dpi.
int Scaled(int value) {
    return MulDiv(value, state.dpi, 96);
}

// The negative height asks for the character height instead of the cell height. WM_SETFONT does
// not hand a font over to the control, so state.fonts keeps each handle until WinMain deletes it.
HFONT Font(int pixels) {
    HFONT font = CreateFontW(-Scaled(pixels), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
    state.fonts.push_back(font);
    return font;
}

// The extra character leaves room for the terminating null, and the resize cuts it off again: "12"
// gets a buffer of 3, GetWindowTextW returns 2, and two characters remain. An empty window gives
// an empty string.
std::wstring TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Sizes a label to its text in its font, as an auto-sizing label does.
void FitLabel(HWND label) {
    const std::wstring text = TextOf(label);
    HDC dc = GetDC(label);
    // A fresh DC holds the system font, so the label's own font has to be selected before
    // measuring. This relies on Child having sent WM_SETFONT already. The old font goes back
    // before the DC is released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
}

// Position and size are 96-dpi values relative to the parent's client area; scaling happens here,
// so callers must not scale them first. For a child window the menu argument carries the control
// id, which comes back in the low word of WM_COMMAND.
HWND Child(const wchar_t* className, const wchar_t* text, DWORD style, HWND parent, int left,
           int top, int width, int height, HFONT font, DWORD exStyle = 0, int id = 0) {
    HWND child = CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | style,
                                 Scaled(left), Scaled(top), Scaled(width), Scaled(height), parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return child;
}

// The label starts at size 0 by 0 and FitLabel gives it its real size. Only labels listed in
// redLabels are painted red by FormProc.
HWND Label(const wchar_t* text, HWND parent, int left, int top, HFONT font, bool red = false) {
    HWND label = Child(L"STATIC", text, SS_LEFT | SS_NOPREFIX, parent, left, top, 0, 0, font);
    FitLabel(label);
    if (red) {
        state.redLabels.push_back(label);
    }
    return label;
}

// The procedure the group boxes had before Group replaced it. One variable serves them all, since
// each new BUTTON window starts with the same class procedure.
WNDPROC buttonProc = nullptr;

// Group boxes pass their components' notifications and colour requests on to the form.
LRESULT CALLBACK GroupProc(HWND group, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND || message == WM_CTLCOLORSTATIC || message == WM_CTLCOLOREDIT) {
        // Controls send these messages to their direct parent, which is the group. GA_ROOT reaches
        // the form in one step even from a group nested in another. The result must be returned,
        // because for a colour request it is the background brush.
        HWND form = GetAncestor(group, GA_ROOT);
        return SendMessageW(form, message, wParam, lParam);
    }
    return CallWindowProcW(buttonProc, group, message, wParam, lParam);
}

HWND Group(const wchar_t* caption, HWND parent, int left, int top, int width, int height,
           HFONT font) {
    HWND group = Child(L"BUTTON", caption, BS_GROUPBOX, parent, left, top, width, height, font,
                       WS_EX_CONTROLPARENT);
    buttonProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(group, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GroupProc)));
    return group;
}

// The start name up to its first dot, first letter as it is, the rest in lower case.
std::wstring ApplicationTitle() {
    // For example, C:\Dir\MyTool.v2.exe becomes MyTool.v2.exe, then MyTool, then Mytool. If no
    // separator is found, npos + 1 wraps to 0 and the whole name is kept; a name without a dot is
    // kept whole too.
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    name = name.substr(0, name.find(L'.'));
    if (name.size() > 1) {
        CharLowerBuffW(name.data() + 1, static_cast<DWORD>(name.size() - 1));
    }
    return name;
}

// wchar_t is a 16-bit unit on Windows, so copying unit by unit loses nothing, surrogate pairs
// included.
std::u16string ToU16(const std::wstring& text) {
    return std::u16string(text.begin(), text.end());
}

std::wstring ToWide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

// Reads the four fields, computes, and writes the result label. An Exception from any step before
// SetWindowTextW leaves the previous result standing and ends in the message box.
void Compute(HWND form) {
    try {
        const RaidParams params =
            ParseRaidParams(ToU16(TextOf(state.fields[0])), ToU16(TextOf(state.fields[1])),
                            ToU16(TextOf(state.fields[2])), ToU16(TextOf(state.fields[3])));
        SetWindowTextW(state.result, ToWide(FormatResult(PutongRaidPosition(params))).c_str());
        // The label was fitted to an empty text when created, so it must be measured again or the
        // new result would be cut off.
        FitLabel(state.result);
    } catch (const Exception& error) {
        std::wstring message = ToWide(error.Message());
        // The comparison is by character code: a message ending in a letter or digit gets a full
        // stop, while one ending in "." or "!" stays as it is, both codes being no greater than
        // that of ".".
        if (!message.empty() && message.back() > L'.') {
            message += L'.';
        }
        MessageBoxW(form, message.c_str(), ApplicationTitle().c_str(), MB_OK | MB_ICONERROR);
    }
}

// Creation order is also the tab order: the four fields, then the buttons, of which the disabled
// one is skipped. Groups come before their contents because coordinates count from the parent.
void CreateComponents(HWND form) {
    HFONT f16 = Font(16), f20 = Font(20), f24 = Font(24), f27 = Font(27);
    HWND parameters = Group(L"参数", form, -3, 8, 465, 169, f16);
    Label(L" 块大小        :", parameters, 47, 24, f20);
    Label(L"盘      数       ：", parameters, 42, 54, f20);
    Label(L"校验扇区      ：", parameters, 44, 84, f20);
    Label(L"XOR开始扇区：", parameters, 42, 124, f20);
    Label(L"SEC", parameters, 392, 27, f16);
    Label(L"块", parameters, 392, 58, f24);
    Label(L"SEC", parameters, 392, 93, f16);
    Label(L"SEC", parameters, 392, 126, f16);
    const int fieldTops[] = {24, 57, 91, 123};
    for (int i = 0; i < 4; ++i) {
        state.fields[i] =
            Child(L"EDIT", i == 3 ? L"0" : L"", WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL, parameters,
                  186, fieldTops[i], 185, 27, f16, WS_EX_CLIENTEDGE);
    }
    HWND calculation = Group(L"计算", form, 0, 183, 456, 122, f16);
    Label(L"注：右0 ", calculation, 183, 16, f16, true);
    Label(L"", calculation, 130, 41, f27, true);
    state.result = Label(L"", calculation, 294, 41, f27, true);
    Child(L"BUTTON", L"HP-RAID计算", WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, calculation, 19, 40,
          105, 49, f16);
    state.compute = Child(L"BUTTON", L"普通RAID计算", WS_TABSTOP | BS_PUSHBUTTON, calculation, 183,
                          41, 105, 49, f16, 0, kComputeId);
    HWND wechat = Group(L"微信", calculation, 351, 3, 105, 102, f16);
    HWND panel = Child(kPanelClass, L"", 0, wechat, 2, 21, 101, 79, f16);
    Child(kPictureClass, L"", 0, panel, 1, 1, 99, 77, f16);
}

LRESULT CALLBACK PictureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        // At 96 dpi a cell is 7 pixels, so the 99 by 77 picture takes 15 columns and 11 rows, the
        // last column being clipped. The top left cell is black, and colours alternate with the
        // sum of column and row.
        const int cell = Scaled(7);
        for (int y = 0; y < client.bottom; y += cell) {
            for (int x = 0; x < client.right; x += cell) {
                const bool dark = ((x / cell) + (y / cell)) % 2 == 0;
                RECT square{x, y, x + cell, y + cell};
                FillRect(dc, &square,
                         static_cast<HBRUSH>(GetStockObject(dark ? BLACK_BRUSH : WHITE_BRUSH)));
            }
        }
        // BeginPaint and EndPaint must enclose the drawing even if nothing is drawn; without them
        // the area stays invalid and WM_PAINT keeps coming.
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK FormProc(HWND form, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        CreateComponents(form);
        return 0;
    // Button notifications arrive through GroupProc. BM_CLICK makes the button send BN_CLICKED
    // along the same route, so Enter and the mouse both end in Compute.
    case WM_COMMAND:
        if (LOWORD(wParam) == kComputeId && HIWORD(wParam) == BN_CLICKED) {
            Compute(form);
        } else if (LOWORD(wParam) == IDOK && GetFocus() == state.compute) {
            // Enter, as the dialog manager reports it, presses the focused button only.
            SendMessageW(state.compute, BM_CLICK, 0, 0);
        }
        return 0;
    case WM_CTLCOLORSTATIC:
        for (HWND red : state.redLabels) {
            if (reinterpret_cast<HWND>(lParam) == red) {
                HDC dc = reinterpret_cast<HDC>(wParam);
                SetTextColor(dc, RGB(255, 0, 0));
                // Transparent text lets the returned brush show behind the letters. The brush
                // belongs to the system and must not be deleted.
                SetBkMode(dc, TRANSPARENT);
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            }
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(form, message, wParam, lParam);
}

bool Register(const wchar_t* name, WNDPROC proc, HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = name;
    return RegisterClassExW(&windowClass) != 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    // Must come before the dpi and screen size are read, or Windows may report values virtualised
    // for 96 dpi.
    SetProcessDPIAware();
    HDC screen = GetDC(nullptr);
    state.dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    if (!Register(kFormClass, FormProc, instance) ||
        !Register(kPanelClass, DefWindowProcW, instance) ||
        !Register(kPictureClass, PictureProc, instance)) {
        return 1;
    }
    const DWORD style = WS_CAPTION | WS_SYSMENU;
    // The rectangle starts as the wanted client area and grows by caption and borders, which makes
    // left and top negative; hence the subtractions for width and height.
    RECT frame{0, 0, Scaled(464), Scaled(291)};
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_CONTROLPARENT);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HWND form = CreateWindowExW(
        WS_EX_CONTROLPARENT, kFormClass, L"RAID辅助分析工具-Quenlor（12345678900）", style,
        (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
        width, height, nullptr, nullptr, instance, nullptr);
    if (!form) {
        return 1;
    }
    ShowWindow(form, show);
    UpdateWindow(form);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Handles Tab, arrows and Enter as in a dialog. A true result means the message is already
        // processed and must not be dispatched again.
        if (IsDialogMessageW(form, &message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The loop has ended, normally after the form and its controls were destroyed, so no control
    // still draws with these fonts.
    for (HFONT font : state.fonts) {
        DeleteObject(font);
    }
    return static_cast<int>(message.wParam);
}
