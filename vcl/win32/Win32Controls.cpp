// The Win32 part of the controls: native windows of the system's classes and of our own,
// their fonts, colours and painting, and the messages a parent passes on to its controls.
#include <windows.h>

#include <oleacc.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vcl/Forms.h"

namespace {

const wchar_t* const kControlProperty = L"Tarnovex.Control";
constexpr int kDesignDpi = 96;

// The font a control shows when neither it nor a parent names one: the form's own default.
constexpr const char16_t* kDefaultFace = u"Tahoma";
constexpr int kDefaultHeight = -11;

HWND AsWindow(void* handle) {
    return static_cast<HWND>(handle);
}

const wchar_t* Wide(const UnicodeString& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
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

LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        // Our own window classes are made with their control as the creation parameter.
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (auto* control = static_cast<TWin32Control*>(create->lpCreateParams)) {
            control->Attach(window);
        }
    }
    if (TWin32Control* control = TWin32Control::FromHandle(window)) {
        return control->Dispatch(msg, wParam, lParam);
    }
    return DefWindowProcW(window, msg, wParam, lParam);
}

// Registers one of our window classes once; returns its name.
const wchar_t* OwnClass(const std::wstring& name, HBRUSH background) {
    static std::map<std::wstring, bool> registered;
    if (!registered[name]) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = Instance();
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = background;
        wc.lpszClassName = name.c_str();
        wc.hIcon = LoadIconW(Instance(), L"MAINICON");
        wc.hIconSm = static_cast<HICON>(LoadImageW(Instance(), L"MAINICON", IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXSMICON),
                                                   GetSystemMetrics(SM_CYSMICON), 0));
        RegisterClassExW(&wc);
        registered[name] = true;
    }
    return registered.find(name)->first.c_str();
}

// Returns the font of a face and pixel height, made once and shared by every control that
// shows it: the window uses a handful of fonts, each set on several controls, and making a
// font that links to a Chinese face is slow. They last as long as the program.
HFONT SharedFont(const UnicodeString& face, int height) {
    static std::map<std::pair<UnicodeString, int>, HFONT> fonts;
    HFONT& font = fonts[{face, height}];
    if (!font) {
        font = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, Wide(face));
    }
    return font;
}

COLORREF ToColorRef(TColor color) {
    if (color == clWindowText) {
        return GetSysColor(COLOR_WINDOWTEXT);
    }
    if (IsSystemColor(color)) {
        return GetSysColor(COLOR_BTNFACE);
    }
    return RGB(RedOf(color), GreenOf(color), BlueOf(color));
}

// Returns the brush for a colour: the system's for system colours, else one made once.
HBRUSH BrushFor(TColor color) {
    if (color == clWindowText) {
        return GetSysColorBrush(COLOR_WINDOWTEXT);
    }
    if (IsSystemColor(color)) {
        return GetSysColorBrush(COLOR_BTNFACE);
    }
    static std::map<TColor, HBRUSH> made;
    HBRUSH& brush = made[color];
    if (!brush) {
        brush = CreateSolidBrush(ToColorRef(color));
    }
    return brush;
}

// The background a control sits on: its parent's colour.
TColor BackgroundOf(const TControl& control) {
    return control.Parent() ? control.Parent()->Color() : control.Color();
}

// Returns the size of a single line of text in the font.
SIZE TextExtent(HWND window, HFONT font, const UnicodeString& text) {
    SIZE size{};
    HDC dc = GetDC(window);
    const HGDIOBJ old = SelectObject(dc, font);
    if (text.empty()) {
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        size.cy = metrics.tmHeight;
    } else {
        GetTextExtentPoint32W(dc, Wide(text), static_cast<int>(text.size()), &size);
    }
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return size;
}

// Names windows for assistive technology through the system's annotation service.
IAccPropServices* AccessibleProperties() {
    static IAccPropServices* services = [] {
        IAccPropServices* made = nullptr;
        if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IAccPropServices, reinterpret_cast<void**>(&made)))) {
            return static_cast<IAccPropServices*>(nullptr);
        }
        return made;
    }();
    return services;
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
    FillRect(dc, &r, BrushFor(background));
    draw(dc, r);
    EndPaint(window, &paint);
    result = 0;
    return true;
}

void NameWindow(HWND window, const UnicodeString& name) {
    if (IAccPropServices* services = AccessibleProperties()) {
        services->SetHwndPropStr(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                 PROPID_ACC_NAME, Wide(name));
    }
}

// Names given to controls of a window not yet shown.
std::vector<std::pair<HWND, UnicodeString>>& PendingNames() {
    static std::vector<std::pair<HWND, UnicodeString>> pending;
    return pending;
}

// Stacks the controls of each parent in their tab order, those without one beneath, so that
// the dialog keys visit them in that order.
void StackInTabOrder(const TControl& parent) {
    std::vector<TControl*> children = parent.Controls();
    std::stable_sort(children.begin(), children.end(), [](TControl* a, TControl* b) {
        const int ta = a->TabOrder() < 0 ? INT_MAX : a->TabOrder();
        const int tb = b->TabOrder() < 0 ? INT_MAX : b->TabOrder();
        return ta < tb;
    });
    HWND above = HWND_TOP;
    for (TControl* child : children) {
        if (auto* control = dynamic_cast<TWin32Control*>(child);
            control && child->TabOrder() >= 0) {
            const HWND window = AsWindow(control->Handle());
            SetWindowPos(window, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            above = window;
        }
        StackInTabOrder(*child);
    }
}

} // namespace

// ---- TWin32Control

TWin32Control::TWin32Control(TControl* parent) : TControl(parent) {}

TWin32Control::~TWin32Control() {
    owned_.clear(); // the controls inside first, while this window still exists
    if (handle_) {
        const HWND window = AsWindow(handle_);
        RemovePropW(window, kControlProperty);
        if (originalProc_) {
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(originalProc_));
        }
        DestroyWindow(window);
    }
}

void* TWin32Control::Handle() {
    if (!handle_) {
        auto* parent = dynamic_cast<TWin32Control*>(Parent());
        CreateHandle(parent ? parent->Handle() : nullptr);
        UpdateFont();
        ApplyBounds(BoundsRect());
    }
    return handle_;
}

void TWin32Control::Own(std::unique_ptr<TControl> child) {
    owned_.push_back(std::move(child));
}

TWin32Control* TWin32Control::FromHandle(void* window) {
    return window ? static_cast<TWin32Control*>(GetPropW(AsWindow(window), kControlProperty))
                  : nullptr;
}

void TWin32Control::Attach(void* window) {
    handle_ = window;
    SetPropW(AsWindow(window), kControlProperty, this);
}

void* TWin32Control::CreateChild(void* parentWindow, const wchar_t* className, unsigned long style,
                                 unsigned long exStyle) {
    const HWND window = CreateWindowExW(exStyle, className, L"", style | WS_CHILD | WS_VISIBLE, 0,
                                        0, 0, 0, AsWindow(parentWindow), nullptr, Instance(), this);
    if (!window) {
        throw EReadError(u"the system could not make a control");
    }
    if (!FromHandle(window)) {
        // A system class: its messages come here first, then go on to its own procedure.
        Attach(window);
        originalProc_ = reinterpret_cast<void*>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc)));
    }
    return window;
}

std::intptr_t TWin32Control::Default(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    const HWND window = AsWindow(handle_);
    if (originalProc_) {
        return CallWindowProcW(reinterpret_cast<WNDPROC>(originalProc_), window, msg, wParam,
                               lParam);
    }
    return DefWindowProcW(window, msg, wParam, lParam);
}

std::intptr_t TWin32Control::Dispatch(unsigned msg, std::uintptr_t wParam,
                                      std::intptr_t lParam) noexcept {
    try {
        switch (msg) {
        case WM_COMMAND:
            if (TWin32Control* child = FromHandle(reinterpret_cast<HWND>(lParam))) {
                child->Command(HIWORD(wParam));
                return 0;
            }
            if (lParam == 0 && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
                return 0; // Enter and Escape in the window: no default or cancel button
            }
            break;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN:
            if (TWin32Control* child = FromHandle(reinterpret_cast<HWND>(lParam))) {
                if (void* brush = child->ControlColor(reinterpret_cast<HDC>(wParam))) {
                    return reinterpret_cast<LRESULT>(brush);
                }
            }
            break;
        case WM_NCDESTROY: {
            const LRESULT result = Default(msg, wParam, lParam);
            RemovePropW(AsWindow(handle_), kControlProperty);
            handle_ = nullptr;
            originalProc_ = nullptr;
            return result;
        }
        default:
            break;
        }
        std::intptr_t result = 0;
        if (Message(msg, wParam, lParam, result)) {
            return result;
        }
        return Default(msg, wParam, lParam);
    } catch (...) {
        // Painting or measuring failed (for want of memory): the window carries on.
        return handle_ ? DefWindowProcW(AsWindow(handle_), msg, wParam, lParam) : 0;
    }
}

bool TWin32Control::Message(unsigned, std::uintptr_t, std::intptr_t, std::intptr_t&) {
    return false;
}

void TWin32Control::Command(unsigned) {}

void* TWin32Control::ControlColor(void*) {
    return nullptr;
}

namespace {

// Text in the control's font colour on its parent's background, for the controls that show
// their parent through (labels and group boxes).
void* DrawOnParentBackground(const TWin32Control& control, void* dc) {
    SetTextColor(static_cast<HDC>(dc), control.TextColor());
    SetBkColor(static_cast<HDC>(dc), ToColorRef(BackgroundOf(control)));
    return BrushFor(BackgroundOf(control));
}

} // namespace

unsigned long TWin32Control::TextColor() const {
    return ToColorRef(EffectiveFont().Color.value_or(clWindowText));
}

int TWin32Control::Dpi() {
    TControl* root = this;
    while (root->Parent()) {
        root = root->Parent();
    }
    const auto* form = dynamic_cast<TFormPlatform*>(root);
    return form ? form->FormDpi() : kDesignDpi;
}

TRect TWin32Control::NativeBounds(const TRect& b) {
    const int dpi = Dpi();
    return TRect::FromBounds(ScaleForDpi(b.Left, dpi), ScaleForDpi(b.Top, dpi),
                             ScaleForDpi(b.Width(), dpi), ScaleForDpi(b.Height(), dpi));
}

void TWin32Control::ApplyBounds(const TRect& bounds) {
    if (!handle_) {
        return; // placed when the window is made
    }
    const TRect r = NativeBounds(bounds);
    SetWindowPos(AsWindow(handle_), nullptr, r.Left, r.Top, r.Width(), r.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWin32Control::ApplyEnabled(bool enabled) {
    EnableWindow(AsWindow(Handle()), enabled);
}

void TWin32Control::ApplyColor(TColor) {
    if (handle_) {
        InvalidateRect(AsWindow(handle_), nullptr, TRUE);
    }
}

void TWin32Control::ApplyFont(const TFont&) {
    UpdateFont();
}

void TWin32Control::UpdateFont() {
    if (!handle_) {
        return;
    }
    const TFont font = EffectiveFont();
    const HFONT shared = SharedFont(font.Name.value_or(kDefaultFace),
                                    ScaleForDpi(font.Height.value_or(kDefaultHeight), Dpi()));
    if (shared != font_) {
        SendMessageW(AsWindow(handle_), WM_SETFONT, reinterpret_cast<WPARAM>(shared), TRUE);
        font_ = shared;
    }
    for (TControl* child : Controls()) {
        if (auto* control = dynamic_cast<TWin32Control*>(child)) {
            control->UpdateFont();
        }
    }
}

void TWin32Control::RescaleForDpi() {
    UpdateFont();
    ApplyBounds(BoundsRect());
    for (TControl* child : Controls()) {
        if (auto* control = dynamic_cast<TWin32Control*>(child)) {
            control->RescaleForDpi();
        }
    }
}

void TWin32Control::ApplyAccessibleName(const UnicodeString& name) {
    const HWND window = AsWindow(Handle());
    if (!IsWindowVisible(GetAncestor(window, GA_ROOT))) {
        // Named once the window is on the screen: loading the annotation service takes a
        // while, which the window's first appearance need not wait for.
        PendingNames().emplace_back(window, name);
        return;
    }
    NameWindow(window, name);
}
void TWin32Control::SetNativeText(const UnicodeString& text, bool escapeAmpersands) {
    UnicodeString shown;
    for (const char16_t c : text) {
        shown += c;
        if (c == u'&' && escapeAmpersands) {
            shown += u'&';
        }
    }
    SetWindowTextW(AsWindow(Handle()), Wide(shown));
}

// ---- TGroupBox

TGroupBoxPlatform::TGroupBoxPlatform(TControl* parent) : TWin32Control(parent) {
    Handle();
}

void* TGroupBoxPlatform::CreateHandle(void* parentWindow) {
    // A control parent, so the dialog keys reach the controls inside it.
    return CreateChild(parentWindow, L"BUTTON", BS_GROUPBOX | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT);
}

TRect TGroupBoxPlatform::ClientRect() const {
    auto* self = const_cast<TGroupBoxPlatform*>(this);
    const SIZE line = TextExtent(AsWindow(self->Handle()), static_cast<HFONT>(FontHandle()), u"");
    const int top = MulDiv(line.cy, kDesignDpi, self->Dpi()) + 2;
    return TControl::ClientRect().Inset(2, top, 2, 2);
}

void TGroupBoxPlatform::ApplyCaption(const UnicodeString& caption) {
    SetNativeText(caption, true);
}

void* TGroupBoxPlatform::ControlColor(void* dc) {
    return DrawOnParentBackground(*this, dc);
}

bool TGroupBoxPlatform::Message(unsigned msg, std::uintptr_t wParam, std::intptr_t,
                                std::intptr_t& result) {
    if (msg == WM_ERASEBKGND) {
        // The system's group box leaves its inside unpainted.
        RECT r{};
        GetClientRect(AsWindow(Handle()), &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, BrushFor(BackgroundOf(*this)));
        result = 1;
        return true;
    }
    return false;
}

// ---- TLabel

TLabelPlatform::TLabelPlatform(TControl* parent) : TWin32Control(parent) {
    Handle();
    // Beneath the windowed controls beside it, so an overlapping group covers it.
    SetWindowPos(AsWindow(Handle()), HWND_BOTTOM, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void* TLabelPlatform::CreateHandle(void* parentWindow) {
    return CreateChild(parentWindow, L"STATIC", SS_LEFT | SS_NOPREFIX, 0);
}

void TLabelPlatform::ApplyCaption(const UnicodeString& caption, bool announce) {
    text_ = caption;
    SetNativeText(caption, false);
    if (announce) {
        NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, AsWindow(Handle()), OBJID_CLIENT, CHILDID_SELF);
    }
}

TSize TLabelPlatform::TextSize() {
    // Measured again only when the text or the font changed: placing the label asks for it
    // at every change of its bounds.
    if (text_ != measuredText_ || FontHandle() != measuredFont_) {
        const SIZE size = TextExtent(AsWindow(Handle()), static_cast<HFONT>(FontHandle()), text_);
        measured_ = {size.cx, size.cy};
        measuredText_ = text_;
        measuredFont_ = FontHandle();
    }
    return measured_;
}

TRect TLabelPlatform::NativeBounds(const TRect& bounds) {
    const TRect placed = TWin32Control::NativeBounds(bounds);
    const TSize size = TextSize();
    return TRect::FromBounds(placed.Left, placed.Top, size.Width, size.Height);
}

void TLabelPlatform::AutoSize() {
    const TSize size = TextSize();
    const int dpi = Dpi();
    const TRect& b = BoundsRect();
    SetBounds(TRect::FromBounds(b.Left, b.Top, MulDiv(size.Width, kDesignDpi, dpi),
                                MulDiv(size.Height, kDesignDpi, dpi)));
}

void* TLabelPlatform::ControlColor(void* dc) {
    SetBkMode(static_cast<HDC>(dc), TRANSPARENT);
    return DrawOnParentBackground(*this, dc);
}

// ---- TEdit

TEditPlatform::TEditPlatform(TControl* parent) : TWin32Control(parent) {
    Handle();
}

void* TEditPlatform::CreateHandle(void* parentWindow) {
    return CreateChild(parentWindow, L"EDIT", ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP,
                       WS_EX_CLIENTEDGE);
}

void TEditPlatform::ApplyText(const UnicodeString& text) {
    SetNativeText(text, false);
}

UnicodeString TEditPlatform::ReadText() const {
    const HWND window = AsWindow(const_cast<TEditPlatform*>(this)->Handle());
    const int length = GetWindowTextLengthW(window);
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int read = GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
    text.resize(static_cast<std::size_t>(std::max(read, 0)));
    return text;
}

void TEditPlatform::ApplyNumbersOnly(bool numbersOnly) {
    const HWND window = AsWindow(Handle());
    LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    style = numbersOnly ? (style | ES_NUMBER) : (style & ~static_cast<LONG_PTR>(ES_NUMBER));
    SetWindowLongPtrW(window, GWL_STYLE, style);
}

// ---- TButton

TButtonPlatform::TButtonPlatform(TControl* parent) : TWin32Control(parent) {
    Handle();
}

void* TButtonPlatform::CreateHandle(void* parentWindow) {
    return CreateChild(parentWindow, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0);
}

void TButtonPlatform::ApplyCaption(const UnicodeString& caption) {
    SetNativeText(caption, true);
}

void TButtonPlatform::Command(unsigned code) {
    if (code == BN_CLICKED) {
        Click();
    }
}

// ---- TPanel

TPanelPlatform::TPanelPlatform(TControl* parent) : TWin32Control(parent) {
    Handle();
}

void* TPanelPlatform::CreateHandle(void* parentWindow) {
    return CreateChild(parentWindow, OwnClass(L"TPanel", nullptr), WS_CLIPSIBLINGS,
                       WS_EX_CONTROLPARENT);
}

void TPanelPlatform::ApplyBevels(TBevelCut outer, TBevelCut inner) {
    outer_ = outer;
    inner_ = inner;
    InvalidateRect(AsWindow(Handle()), nullptr, TRUE);
}

bool TPanelPlatform::Message(unsigned msg, std::uintptr_t, std::intptr_t, std::intptr_t& result) {
    return PaintWhole(AsWindow(Handle()), msg, result, Color(), [this](HDC dc, RECT& r) {
        // Each bevel one pixel wide: the outer one at the edge, the inner one just inside it.
        const auto edge = [](TBevelCut cut, UINT raised, UINT sunken) {
            return cut == TBevelCut::bvRaised ? raised : cut == TBevelCut::bvLowered ? sunken : 0u;
        };
        if (const UINT outer = edge(outer_, BDR_RAISEDOUTER, BDR_SUNKENOUTER)) {
            DrawEdge(dc, &r, outer, BF_RECT | BF_ADJUST);
        }
        if (const UINT inner = edge(inner_, BDR_RAISEDINNER, BDR_SUNKENINNER)) {
            DrawEdge(dc, &r, inner, BF_RECT | BF_ADJUST);
        }
    });
}

// ---- TImage

TImagePlatform::TImagePlatform(TControl* parent) : TWin32Control(parent) {
    Handle();
}

void* TImagePlatform::CreateHandle(void* parentWindow) {
    return CreateChild(parentWindow, OwnClass(L"TImage", nullptr), 0, 0);
}

void TImagePlatform::ApplyPicture(const TBitmap& picture, bool stretch) {
    picture_ = picture;
    stretch_ = stretch;
    InvalidateRect(AsWindow(Handle()), nullptr, TRUE);
}

bool TImagePlatform::Message(unsigned msg, std::uintptr_t, std::intptr_t, std::intptr_t& result) {
    return PaintWhole(
        AsWindow(Handle()), msg, result, BackgroundOf(*this), [this](HDC dc, RECT& r) {
            if (!picture_.Empty()) {
                BITMAPINFO info{};
                info.bmiHeader.biSize = sizeof info.bmiHeader;
                info.bmiHeader.biWidth = picture_.Width;
                info.bmiHeader.biHeight = -picture_.Height; // rows top to bottom
                info.bmiHeader.biPlanes = 1;
                info.bmiHeader.biBitCount = 32;
                info.bmiHeader.biCompression = BI_RGB;
                const int width = stretch_ ? r.right - r.left : picture_.Width;
                const int height = stretch_ ? r.bottom - r.top : picture_.Height;
                SetStretchBltMode(dc, HALFTONE);
                SetBrushOrgEx(dc, 0, 0, nullptr);
                StretchDIBits(dc, 0, 0, width, height, 0, 0, picture_.Width, picture_.Height,
                              picture_.Pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
            }
        });
}

// ---- TForm

TFormPlatform::TFormPlatform() : TWin32Control(nullptr) {}

unsigned long TFormPlatform::Style() const {
    if (borderStyle_ == TFormBorderStyle::bsDialog) {
        // A dialog frame: a caption with the system menu and its close box, nothing to size.
        return WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
    }
    return WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS;
}

unsigned long TFormPlatform::ExStyle() const {
    const unsigned long frame =
        borderStyle_ == TFormBorderStyle::bsDialog ? WS_EX_DLGMODALFRAME : 0;
    return frame | WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;
}

void* TFormPlatform::CreateHandle(void*) {
    const std::string name = ClassName();
    const std::wstring className(name.begin(), name.end());
    const HWND window = CreateWindowExW(
        ExStyle(), OwnClass(className, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)), L"", Style(),
        CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr, Instance(), this);
    if (!window) {
        throw EReadError(u"the system could not make the window");
    }
    dpi_ = WindowDpi(window);
    if (dpi_ <= 0) {
        dpi_ = kDesignDpi;
    }
    return window;
}

TRect TFormPlatform::NativeBounds(const TRect& b) {
    // The description gives the client area's size; the window is that plus its frame.
    RECT r{0, 0, ScaleForDpi(b.Width(), dpi_), ScaleForDpi(b.Height(), dpi_)};
    AdjustForDpi(r, Style(), ExStyle(), dpi_);
    RECT now{};
    GetWindowRect(AsWindow(Handle()), &now);
    return TRect::FromBounds(now.left, now.top, r.right - r.left, r.bottom - r.top);
}

void TFormPlatform::ApplyCaption(const UnicodeString& caption) {
    SetNativeText(caption, false);
}

void TFormPlatform::ApplyFrame(TFormBorderStyle borderStyle, TPosition position) {
    borderStyle_ = borderStyle;
    position_ = position;
    const HWND window = AsWindow(Handle());
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(Style()));
    SetWindowLongPtrW(window, GWL_EXSTYLE, static_cast<LONG_PTR>(ExStyle()));
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    ApplyBounds(BoundsRect());
}

void TFormPlatform::ApplyTabOrder(const std::vector<TControl*>& stops) {
    StackInTabOrder(*this);
    focused_ = stops.empty() ? nullptr : dynamic_cast<TWin32Control*>(stops.front())->Handle();
}

void TFormPlatform::Show() {
    const HWND window = AsWindow(Handle());
    if (position_ == TPosition::poDesktopCenter) {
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
    for (const auto& [named, name] : PendingNames()) {
        if (IsWindow(named)) {
            NameWindow(named, name);
        }
    }
    PendingNames().clear();
}

bool TFormPlatform::Message(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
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
        const TRect size = NativeBounds(BoundsRect());
        SetWindowPos(window, nullptr, suggested->left, suggested->top, size.Width(), size.Height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        result = 0;
        return true;
    }
    case WM_DESTROY:
        if (Application && Application->MainForm() == this) {
            PostQuitMessage(0);
        }
        return false;
    default:
        return false;
    }
}
