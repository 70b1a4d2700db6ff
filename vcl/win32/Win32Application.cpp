// The Win32 part of the application: the message loop with the dialog keys, the error box
// (the system's message box), the embedded form descriptions, case rules and the JPEG codec.
#include <windows.h>

#include <commctrl.h>
#include <wincodec.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/Platform.h"

namespace {

HWND AsWindow(void* handle) {
    return static_cast<HWND>(handle);
}

const wchar_t* Wide(const UnicodeString& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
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
    auto* button = dynamic_cast<TButtonPlatform*>(TWin32Control::FromHandle(focus));
    if (!button) {
        return false;
    }
    if (IsWindowEnabled(focus)) {
        SendMessageW(focus, BM_CLICK, 0, 0);
    }
    return true;
}

class TWin32Application;
TWin32Application* running = nullptr; // for the timer that hands the error box to the hook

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
        running = this;
    }

    ~TWin32Application() override {
        running = nullptr;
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

    int Run(TForm& mainForm) override {
        mainForm.Show();
        MSG msg{};
        for (;;) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0 || got == -1) {
                break;
            }
            if (PressFocusedButton(msg)) {
                continue;
            }
            const HWND window = AsWindow(mainForm.Handle());
            if (window && IsDialogMessageW(window, &msg)) {
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        return static_cast<int>(msg.wParam);
    }

    void ShowErrorBox(TForm* mainForm, const UnicodeString& caption,
                      const UnicodeString& text) override {
        HWND owner = GetActiveWindow();
        if (!owner && mainForm) {
            owner = AsWindow(mainForm->Handle());
        }
        if (hook_) {
            // A thread timer fires inside the box's own message loop, once it is up.
            SetTimer(nullptr, 0, 0, HandBoxToHook);
        }
        MessageBoxW(owner, Wide(text), Wide(caption), MB_OK | MB_ICONSTOP);
    }

    void SetErrorBoxHook(TApplication::ErrorBoxHook hook) override { hook_ = std::move(hook); }

private:
    static void CALLBACK HandBoxToHook(HWND, UINT, UINT_PTR timer, DWORD) {
        KillTimer(nullptr, timer);
        const HWND box = GetActiveWindow();
        if (!running || !running->hook_ || !box) {
            return;
        }
        TErrorBox shown(box);
        try {
            running->hook_(shown);
        } catch (...) {
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
    }

    bool com_ = false;
    TApplication::ErrorBoxHook hook_;
};

template <typename T> struct Released {
    void operator()(T* p) const { p->Release(); }
};
template <typename T> using ComPtr = std::unique_ptr<T, Released<T>>;

[[noreturn]] void NotJpeg() {
    throw EReadError(u"picture data is not a JPEG image");
}

} // namespace

std::unique_ptr<TApplicationPlatform> TApplicationPlatform::Create(int&, char**) {
    return std::make_unique<TWin32Application>();
}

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

TBitmap TJPEGImage::Decode(std::string_view jpeg) {
    IWICImagingFactory* rawFactory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&rawFactory)))) {
        throw EReadError(u"the system's picture codecs are not available");
    }
    const ComPtr<IWICImagingFactory> factory(rawFactory);

    IWICStream* rawStream = nullptr;
    if (FAILED(factory->CreateStream(&rawStream))) {
        NotJpeg();
    }
    const ComPtr<IWICStream> stream(rawStream);
    // The stream reads the bytes in place; they outlive it.
    if (FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(jpeg.data())),
                                            static_cast<DWORD>(jpeg.size())))) {
        NotJpeg();
    }
    IWICBitmapDecoder* rawDecoder = nullptr;
    if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, &rawDecoder))) {
        NotJpeg();
    }
    const ComPtr<IWICBitmapDecoder> decoder(rawDecoder);
    GUID container{};
    if (FAILED(decoder->GetContainerFormat(&container)) ||
        !IsEqualGUID(container, GUID_ContainerFormatJpeg)) {
        NotJpeg();
    }
    IWICBitmapFrameDecode* rawFrame = nullptr;
    if (FAILED(decoder->GetFrame(0, &rawFrame))) {
        NotJpeg();
    }
    const ComPtr<IWICBitmapFrameDecode> frame(rawFrame);
    IWICFormatConverter* rawConverter = nullptr;
    if (FAILED(factory->CreateFormatConverter(&rawConverter))) {
        NotJpeg();
    }
    const ComPtr<IWICFormatConverter> converter(rawConverter);
    if (FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        NotJpeg();
    }
    UINT width = 0;
    UINT height = 0;
    if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0) {
        NotJpeg();
    }
    TBitmap bitmap{static_cast<int>(width), static_cast<int>(height), {}};
    bitmap.Pixels.resize(static_cast<std::size_t>(width) * height);
    // Blue, green, red, alpha in memory: one 0xAARRGGBB word per pixel on this machine.
    if (FAILED(converter->CopyPixels(nullptr, width * 4,
                                     static_cast<UINT>(bitmap.Pixels.size() * 4),
                                     reinterpret_cast<BYTE*>(bitmap.Pixels.data())))) {
        NotJpeg();
    }
    return bitmap;
}
