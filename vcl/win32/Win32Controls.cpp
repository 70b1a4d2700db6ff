// What every Win32 part shares: the native window's procedure and messages, fonts, colours,
// places scaled for the screen's resolution, and names for assistive technology.
#include "vcl/win32/Win32Controls.h"

#include <windows.h>

#include <oleacc.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vcl/win32/Native.h"
#include "vcl/win32/Win32Errors.h"

namespace {

// Ties each control's part to one native window and routes that window's messages through the
// part. The window is made on the first call of Handle(), after its parent's, and a window
// property then leads from the HWND back to the part. WindowProc follows that property to
// Dispatch, which gives a notification sent to a parent to the child it concerns, then tries
// Message, then the class's own or the default procedure. Fonts, brushes, class names and waiting
// accessible names sit in function statics that the parts share.
const wchar_t* const kControlProperty = L"Tarnovex.Control";
constexpr int kDesignDpi = 96;

// The font a control shows when neither it nor a parent names one: the form's own default.
constexpr const char16_t* kDefaultFace = u"Tahoma";
// Negative means the height of the characters without internal leading, in pixels at 96 dpi: 11 *
// 72 / 96 = 8.25 points.
constexpr int kDefaultHeight = -11;

HWND AsWindow(void* handle) {
    return static_cast<HWND>(handle);
}

// Both character types are 16 bits wide on Windows. The pointer is good only while the text lives
// unchanged.
const wchar_t* Wide(const UnicodeString& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Attaching here lets WM_NCCREATE itself and what follows reach the part. A message that comes
    // earlier, such as WM_GETMINMAXINFO, finds no property and takes the default procedure below.
    if (msg == WM_NCCREATE) {
        // Our own window classes are made with their part as the creation parameter.
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (auto* part = static_cast<TWin32Window*>(create->lpCreateParams)) {
            part->Attach(window);
        }
    }
    if (TWin32Window* part = TWin32Window::FromHandle(window)) {
        return part->Dispatch(msg, wParam, lParam);
    }
    return DefWindowProcW(window, msg, wParam, lParam);
}

// Returns the font of a face and pixel height, made once and shared by every control that
// shows it: the window uses a handful of fonts, each set on several controls, and making a
// font that links to a Chinese face is slow. They last as long as the program.
HFONT SharedFont(const UnicodeString& face, int height) {
    static std::map<std::pair<UnicodeString, int>, HFONT> fonts;
    // A failed creation leaves a null entry, so the next call for this face and height tries
    // again.
    HFONT& font = fonts[{face, height}];
    if (!font) {
        font = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, Wide(face));
    }
    return font;
}

int SystemColorIndex(TSystemColor color) {
    return color == TSystemColor::WindowText ? COLOR_WINDOWTEXT : COLOR_BTNFACE;
}

// Names windows for assistive technology through the system's annotation service.
IAccPropServices* AccessibleProperties() {
    // The initializer runs once, so a failure is kept as null and names are then silently left
    // out. COM must already be initialized on this thread, as the application's constructor does.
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

} // namespace

unsigned long ToColorRef(TColor color) {
    if (const auto system = SystemColorOf(color)) {
        // Looked up at each call, so a change of the system's colours shows at the next painting.
        return GetSysColor(SystemColorIndex(*system));
    }
    return RGB(RedOf(color), GreenOf(color), BlueOf(color));
}

// The caller must not delete the brush: it belongs to the system or stays in the map for later
// callers.
void* BrushFor(TColor color) {
    if (const auto system = SystemColorOf(color)) {
        return GetSysColorBrush(SystemColorIndex(*system));
    }
    static std::map<TColor, HBRUSH> made;
    HBRUSH& brush = made[color];
    if (!brush) {
        brush = CreateSolidBrush(ToColorRef(color));
    }
    return brush;
}

TColor BackgroundOf(const TControl& control) {
    return control.Parent() ? control.Parent()->Color() : control.Color();
}

const wchar_t* OwnClass(const std::wstring& name, void* background) {
    static std::map<std::wstring, bool> registered;
    // The background counts only in the first successful call for a name; later calls get the
    // class as it was registered.
    if (!registered[name]) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = Instance();
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = static_cast<HBRUSH>(background);
        wc.lpszClassName = name.c_str();
        wc.hIcon = LoadIconW(Instance(), L"MAINICON");
        wc.hIconSm = static_cast<HICON>(LoadImageW(Instance(), L"MAINICON", IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXSMICON),
                                                   GetSystemMetrics(SM_CYSMICON), 0));
        // The flag is set only past this check, so if the raise throws, a later call tries to
        // register again.
        if (!RegisterClassExW(&wc)) {
            RaiseSystemError(u"the system could not register the window class " +
                             std::u16string(name.begin(), name.end()));
        }
        registered[name] = true;
    }
    // The pointer is into the map's own key, not the caller's string. Map nodes do not move, so it
    // stays good when more classes are added.
    return registered.find(name)->first.c_str();
}

TSize TextExtent(void* window, void* font, const UnicodeString& text) {
    SIZE size{};
    HDC dc = GetDC(AsWindow(window));
    const HGDIOBJ old = SelectObject(dc, static_cast<HFONT>(font));
    // An empty string would measure as zero high, so it gets the font's line height with a width
    // of 0.
    if (text.empty()) {
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        size.cy = metrics.tmHeight;
    } else {
        GetTextExtentPoint32W(dc, Wide(text), static_cast<int>(text.size()), &size);
    }
    // The old font goes back before the device context is released, so the shared font is not left
    // selected in it.
    SelectObject(dc, old);
    ReleaseDC(AsWindow(window), dc);
    return {size.cx, size.cy};
}

void NamePendingWindows() {
    for (const auto& [named, name] : PendingNames()) {
        // A window may have been destroyed while its name waited. One named twice gets its names
        // in the order given, so the last one holds.
        if (IsWindow(named)) {
            NameWindow(named, name);
        }
    }
    PendingNames().clear();
}

TWin32Window* WindowOf(const TControl& control) {
    // The contract's part and TWin32Window are separate bases of one object, so only a dynamic
    // cast can cross from one to the other.
    return dynamic_cast<TWin32Window*>(&control.Part());
}

void* Handle(const TControl& control) {
    TWin32Window* window = WindowOf(control);
    return window ? window->Handle() : nullptr;
}

// ---- TWin32Window

TWin32Window::~TWin32Window() {
    if (handle_) {
        const HWND window = AsWindow(handle_);
        // The derived part is already gone here. Without the property, messages sent during
        // DestroyWindow no longer reach its virtual methods.
        RemovePropW(window, kControlProperty);
        if (originalProc_) {
            // A system control must get its own procedure back to handle its destruction;
            // WindowProc, finding no part, would give those messages to DefWindowProcW.
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(originalProc_));
        }
        // This destroys the child windows too; their parts clear their handles on WM_NCDESTROY and
        // so do not destroy them again.
        DestroyWindow(window);
    }
}

void* TWin32Window::Handle() {
    if (!handle_) {
        const TControl* parent = owner_.Parent();
        TWin32Window* parentWindow = parent ? WindowOf(*parent) : nullptr;
        // CreateHandle must leave handle_ set, through Attach: its return value is not used, and
        // the two calls below do nothing without a handle.
        CreateHandle(parentWindow ? parentWindow->Handle() : nullptr);
        // Font and bounds set before the window existed were passed over, so they are applied now.
        // The font comes first, for a NativeBounds override that measures with it.
        UpdateFont();
        Place(owner_.BoundsRect());
    }
    return handle_;
}

TWin32Window* TWin32Window::FromHandle(void* window) {
    return window ? static_cast<TWin32Window*>(GetPropW(AsWindow(window), kControlProperty))
                  : nullptr;
}

void TWin32Window::Attach(void* window) {
    handle_ = window;
    SetPropW(AsWindow(window), kControlProperty, this);
}

void* TWin32Window::CreateChild(void* parentWindow, const wchar_t* className, unsigned long style,
                                unsigned long exStyle) {
    // The window starts with no size; Handle() places it afterwards. The parameter travels as
    // void*, so it must be exactly the TWin32Window address that WindowProc casts back to.
    const HWND window = CreateWindowExW(
        exStyle, className, L"", style | WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0,
        AsWindow(parentWindow), nullptr, Instance(), static_cast<TWin32Window*>(this));
    if (!window) {
        RaiseSystemError(u"the system could not make a control");
    }
    // A class of ours was attached during WM_NCCREATE and keeps originalProc_ null, which is how
    // Default tells the two kinds apart.
    if (!FromHandle(window)) {
        // A system class: its messages come here first, then go on to its own procedure.
        Attach(window);
        originalProc_ = reinterpret_cast<void*>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc)));
    }
    return window;
}

std::intptr_t TWin32Window::Default(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    const HWND window = AsWindow(handle_);
    if (originalProc_) {
        // The saved value may be a handle rather than a plain function address, so it must be
        // called through CallWindowProcW.
        return CallWindowProcW(reinterpret_cast<WNDPROC>(originalProc_), window, msg, wParam,
                               lParam);
    }
    return DefWindowProcW(window, msg, wParam, lParam);
}

std::intptr_t TWin32Window::Dispatch(unsigned msg, std::uintptr_t wParam,
                                     std::intptr_t lParam) noexcept {
    try {
        switch (msg) {
        case WM_COMMAND:
            // The control's handle is in lParam and its code in the high word of wParam: a
            // button's click arrives as Command(BN_CLICKED). The parent's own Message does not see
            // it.
            if (TWin32Window* child = FromHandle(reinterpret_cast<HWND>(lParam))) {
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
            if (TWin32Window* child = FromHandle(reinterpret_cast<HWND>(lParam))) {
                // With no brush from the child, the message goes on to Message and then to the
                // default colours.
                if (void* brush = child->ControlColor(reinterpret_cast<HDC>(wParam))) {
                    return reinterpret_cast<LRESULT>(brush);
                }
            }
            break;
        case WM_NCDESTROY: {
            // The window's last message: the procedure runs while handle and saved procedure are
            // still known. Clearing them afterwards keeps the destructor from using a dead handle.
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
    } catch (const std::exception& e) {
        // Painting or measuring failed (for want of memory): said where it can be read, with
        // nothing made on the way, and the window carries on.
        ReportOnErrorOutput(u"A window could not handle a message:");
        ReportOnErrorOutput(e.what());
    } catch (...) {
        ReportOnErrorOutput(u"A window could not handle a message: unknown error");
    }
    // The default procedure also validates the window after a failed WM_PAINT, which Windows would
    // otherwise keep sending. The handle is null if the window was destroyed meanwhile.
    return handle_ ? DefWindowProcW(AsWindow(handle_), msg, wParam, lParam) : 0;
}

bool TWin32Window::Message(unsigned, std::uintptr_t, std::intptr_t, std::intptr_t&) {
    return false;
}

void TWin32Window::Command(unsigned) {}

void* TWin32Window::ControlColor(void*) {
    return nullptr;
}

unsigned long TWin32Window::TextColor() const {
    return ToColorRef(owner_.EffectiveFont().Color.value_or(clWindowText));
}

int TWin32Window::Dpi() {
    const TControl* root = &owner_;
    while (root->Parent()) {
        root = root->Parent();
    }
    // The root answers through its own override: for a button in a panel on a form shown at 144
    // dpi, the climb ends at the form and gives 144. A root that reaches this base version gets
    // 96, which also stops it calling itself.
    TWin32Window* form = root == &owner_ ? nullptr : WindowOf(*root);
    return form ? form->Dpi() : kDesignDpi;
}

TRect TWin32Window::NativeBounds(const TRect& b) {
    const int dpi = Dpi();
    // Width and height are scaled, not the right and bottom edges, so controls of equal size stay
    // equal wherever they stand. At 144 dpi, a left of 10 and a width of 80 become 15 and 120.
    return TRect::FromBounds(ScaleForDpi(b.Left, dpi), ScaleForDpi(b.Top, dpi),
                             ScaleForDpi(b.Width(), dpi), ScaleForDpi(b.Height(), dpi));
}

void TWin32Window::Place(const TRect& bounds) {
    if (!handle_) {
        return; // placed when the window is made
    }
    const TRect r = NativeBounds(bounds);
    // Keeping the stacking order matters, because the dialog keys follow it as the tab order.
    SetWindowPos(AsWindow(handle_), nullptr, r.Left, r.Top, r.Width(), r.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWin32Window::Enable(bool enabled) {
    // Makes the window if need be: Handle() applies only font and bounds later, so a state set
    // without a window would be lost.
    EnableWindow(AsWindow(Handle()), enabled);
}

void TWin32Window::Invalidate() {
    if (handle_) {
        InvalidateRect(AsWindow(handle_), nullptr, TRUE);
    }
}

void TWin32Window::UpdateFont() {
    if (!handle_) {
        return;
    }
    const TFont font = owner_.EffectiveFont();
    const HFONT shared = SharedFont(font.Name.value_or(kDefaultFace),
                                    ScaleForDpi(font.Height.value_or(kDefaultHeight), Dpi()));
    // Equal face and height give the same shared handle, so comparing handles is enough to spare
    // the control a needless repaint.
    if (shared != font_) {
        SendMessageW(AsWindow(handle_), WM_SETFONT, reinterpret_cast<WPARAM>(shared), TRUE);
        font_ = shared;
    }
    // Children are visited even when this font stayed the same, since their own may have changed.
    for (const TControl* child : owner_.Controls()) {
        if (TWin32Window* window = WindowOf(*child)) {
            window->UpdateFont();
        }
    }
}

void TWin32Window::RescaleForDpi() {
    UpdateFont();
    Place(owner_.BoundsRect());
    for (const TControl* child : owner_.Controls()) {
        if (TWin32Window* window = WindowOf(*child)) {
            // UpdateFont above has already reached the children, so here their font handles match
            // and in effect only their places change.
            window->RescaleForDpi();
        }
    }
}

void TWin32Window::NameForAssistiveTechnology(const UnicodeString& name) {
    const HWND window = AsWindow(Handle());
    // The top-level window is tested, not the control, so a hidden control in a shown window is
    // named at once.
    if (!IsWindowVisible(GetAncestor(window, GA_ROOT))) {
        // Named once the window is on the screen: loading the annotation service takes a
        // while, which the window's first appearance need not wait for.
        PendingNames().emplace_back(window, name);
        return;
    }
    NameWindow(window, name);
}

void TWin32Window::SetNativeText(const UnicodeString& text) {
    SetWindowTextW(AsWindow(Handle()), Wide(text));
}
