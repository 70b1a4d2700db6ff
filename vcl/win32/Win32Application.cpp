// The Win32 part of the application: COM, per-monitor dpi, the common controls, and the
// message loop with the dialog keys.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <memory>
#include <string>

#include "vcl/Platform.h"
#include "vcl/win32/Win32Controls.h"
#include "vcl/win32/Win32ErrorBox.h"

namespace {

HWND AsWindow(void* handle) {
    return static_cast<HWND>(handle);
}

bool Held(int key) {
    return (GetKeyState(key) & 0x8000) != 0;
}

// Enter on a focused push button of ours clicks it, as Space does; with a modifier held the
// key goes on as usual. The buttons are never default buttons, so the dialog keys would
// otherwise send the window an IDOK that no button answers.
bool PressFocusedButton(const MSG& msg) {
    if (msg.message != WM_KEYDOWN || msg.wParam != VK_RETURN) {
        return false;
    }
    if (Held(VK_SHIFT) || Held(VK_CONTROL) || Held(VK_MENU) || Held(VK_LWIN) || Held(VK_RWIN)) {
        return false;
    }
    const HWND focus = GetFocus();
    if (!dynamic_cast<TWin32Button*>(TWin32Window::FromHandle(focus))) {
        return false;
    }
    if (IsWindowEnabled(focus)) {
        SendMessageW(focus, BM_CLICK, 0, 0);
    }
    return true;
}

class TWin32Application : public TApplicationPlatform {
public:
    TWin32Application() {
        com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        // The manifest asks for this too; a copy started without it still scales. Windows
        // before 10 (1607) lacks the function and keeps to the manifest's system awareness.
        const FARPROC aware =
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext");
        if (aware) {
            reinterpret_cast<BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT)>(
                reinterpret_cast<void (*)()>(aware))(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        }
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
    }

    ~TWin32Application() override {
        if (com_) {
            CoUninitialize();
        }
    }

    // The title comes from the executable's own file name: a renamed copy titles its boxes
    // by its new name.
    UnicodeString StartName() const override { return {}; }
    UnicodeString ExecutablePath() const override {
        std::u16string path(MAX_PATH, u'\0');
        for (;;) {
            const DWORD length = GetModuleFileNameW(
                nullptr, reinterpret_cast<wchar_t*>(path.data()), static_cast<DWORD>(path.size()));
            if (length == 0) {
                return {};
            }
            if (length < path.size()) {
                path.resize(length);
                return path;
            }
            path.resize(path.size() * 2);
        }
    }

    // The version block and the icon are in the executable's resources.
    void SetProductInfo(const std::string&, const std::string&) override {}
    void Initialize() override {}

    int Run(TFormPart& mainForm) override {
        mainForm.Show();
        const auto* main = dynamic_cast<TWin32Window*>(&mainForm);
        MSG msg{};
        for (;;) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0 || got == -1) {
                break;
            }
            if (PressFocusedButton(msg)) {
                continue;
            }
            const HWND window =
                main ? AsWindow(const_cast<TWin32Window*>(main)->Handle()) : nullptr;
            if (window && IsDialogMessageW(window, &msg)) {
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        return static_cast<int>(msg.wParam);
    }

    void ShowErrorBox(TFormPart* mainForm, const UnicodeString& caption,
                      const UnicodeString& text) override {
        boxes_.Show(mainForm, caption, text);
    }

    void SetErrorBoxHook(TErrorBoxHook hook) override { boxes_.SetHook(std::move(hook)); }

private:
    bool com_ = false;
    TWin32ErrorBoxes boxes_;
};

} // namespace

std::unique_ptr<TApplicationPlatform> TApplicationPlatform::Create(int&, char**) {
    return std::make_unique<TWin32Application>();
}
