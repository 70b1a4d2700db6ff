// The Win32 parts of the panel and the image: window classes of our own that paint
// themselves whole.
#include <windows.h>

#include <memory>

#include "vcl/win32/Win32Controls.h"

namespace {

HWND AsWindow(void* handle) {
    return static_cast<HWND>(handle);
}

// Our own controls paint themselves whole: the background is left unerased, and WM_PAINT
// fills the client area with the background colour and then draws on it. Returns whether the
// message was one of the two.
template <typename Draw>
bool PaintWhole(HWND window, unsigned msg, std::intptr_t& result, TColor background, Draw draw) {
    if (msg == WM_ERASEBKGND) {
        result = 1;
        return true;
    }
    if (msg != WM_PAINT) {
        return false;
    }
    PAINTSTRUCT paint{};
    const HDC dc = BeginPaint(window, &paint);
    RECT r{};
    GetClientRect(window, &r);
    FillRect(dc, &r, static_cast<HBRUSH>(BrushFor(background)));
    draw(dc, r);
    EndPaint(window, &paint);
    result = 0;
    return true;
}

} // namespace

// ---- TPanel

TWin32Panel::TWin32Panel(TPanel& owner) : TWin32Control(owner), panel_(owner) {
    Handle();
}

void* TWin32Panel::CreateHandle(void* parentWindow) {
    return CreateChild(parentWindow, OwnClass(L"TPanel", nullptr), 0, WS_EX_CONTROLPARENT);
}

bool TWin32Panel::Message(unsigned msg, std::uintptr_t, std::intptr_t, std::intptr_t& result) {
    return PaintWhole(AsWindow(Handle()), msg, result, panel_.Color(), [this](HDC dc, RECT& r) {
        // Each bevel one pixel wide: the outer one at the edge, the inner one just inside it.
        const auto edge = [](TBevelCut cut, UINT raised, UINT sunken) {
            return cut == TBevelCut::bvRaised ? raised : cut == TBevelCut::bvLowered ? sunken : 0u;
        };
        if (const UINT outer = edge(panel_.BevelOuter(), BDR_RAISEDOUTER, BDR_SUNKENOUTER)) {
            DrawEdge(dc, &r, outer, BF_RECT | BF_ADJUST);
        }
        if (const UINT inner = edge(panel_.BevelInner(), BDR_RAISEDINNER, BDR_SUNKENINNER)) {
            DrawEdge(dc, &r, inner, BF_RECT | BF_ADJUST);
        }
    });
}

std::unique_ptr<TPanelPart> NewPanelPart(TPanel& owner) {
    return std::make_unique<TWin32Panel>(owner);
}

// ---- TImage

TWin32Image::TWin32Image(TImage& owner) : TWin32Control(owner), image_(owner) {
    Handle();
}

void* TWin32Image::CreateHandle(void* parentWindow) {
    return CreateChild(parentWindow, OwnClass(L"TImage", nullptr), 0, 0);
}

bool TWin32Image::Message(unsigned msg, std::uintptr_t, std::intptr_t, std::intptr_t& result) {
    return PaintWhole(
        AsWindow(Handle()), msg, result, BackgroundOf(image_), [this](HDC dc, RECT& r) {
            const TBitmap& picture = image_.Picture();
            if (picture.Empty()) {
                return;
            }
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = picture.Width;
            info.bmiHeader.biHeight = -picture.Height; // rows top to bottom
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            const int width = image_.Stretch() ? r.right - r.left : picture.Width;
            const int height = image_.Stretch() ? r.bottom - r.top : picture.Height;
            SetStretchBltMode(dc, HALFTONE);
            SetBrushOrgEx(dc, 0, 0, nullptr);
            StretchDIBits(dc, 0, 0, width, height, 0, 0, picture.Width, picture.Height,
                          picture.Pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
        });
}

std::unique_ptr<TImagePart> NewImagePart(TImage& owner) {
    return std::make_unique<TWin32Image>(owner);
}
