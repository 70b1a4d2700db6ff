// The Win32 parts of the standard controls: the system's BUTTON, STATIC and EDIT windows.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "vcl/win32/Win32Controls.h"

namespace {

HWND AsWindow(void* handle) {
    return static_cast<HWND>(handle);
}

// Text in the control's font colour on its parent's background, for the controls that show
// their parent through (labels and group boxes).
void* DrawOnParentBackground(const TWin32Window& control, void* dc) {
    SetTextColor(static_cast<HDC>(dc), control.TextColor());
    SetBkColor(static_cast<HDC>(dc), ToColorRef(BackgroundOf(control.Owner())));
    return BrushFor(BackgroundOf(control.Owner()));
}

} // namespace

// ---- TGroupBox

TWin32GroupBox::TWin32GroupBox(TGroupBox& owner) : TWin32Control(owner) {
    Handle();
}

void* TWin32GroupBox::CreateHandle(void* parentWindow) {
    // A control parent, so the dialog keys reach the controls inside it.
    return CreateChild(parentWindow, L"BUTTON", BS_GROUPBOX, WS_EX_CONTROLPARENT);
}

int TWin32GroupBox::CaptionHeight() const {
    auto* self = const_cast<TWin32GroupBox*>(this);
    const TSize line = TextExtent(self->Handle(), FontHandle(), u"");
    return UnscaleFromDpi(line.Height, self->Dpi());
}

void TWin32GroupBox::SetCaption(const UnicodeString& caption) {
    SetNativeText(EscapeAmpersands(caption));
}

void* TWin32GroupBox::ControlColor(void* dc) {
    return DrawOnParentBackground(*this, dc);
}

bool TWin32GroupBox::Message(unsigned msg, std::uintptr_t wParam, std::intptr_t,
                             std::intptr_t& result) {
    if (msg == WM_ERASEBKGND) {
        // The system's group box leaves its inside unpainted.
        RECT r{};
        GetClientRect(AsWindow(Handle()), &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r,
                 static_cast<HBRUSH>(BrushFor(BackgroundOf(Owner()))));
        result = 1;
        return true;
    }
    return false;
}

std::unique_ptr<TGroupBoxPart> NewGroupBoxPart(TGroupBox& owner) {
    return std::make_unique<TWin32GroupBox>(owner);
}

// ---- TLabel

TWin32Label::TWin32Label(TLabel& owner) : TWin32Control(owner), label_(owner) {
    // Beneath the windowed controls beside it, so an overlapping group covers it.
    SetWindowPos(AsWindow(Handle()), HWND_BOTTOM, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void* TWin32Label::CreateHandle(void* parentWindow) {
    return CreateChild(parentWindow, L"STATIC", SS_LEFT | SS_NOPREFIX, 0);
}

void TWin32Label::SetCaption(const UnicodeString& caption, bool announce) {
    SetNativeText(caption);
    if (announce) {
        NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, AsWindow(Handle()), OBJID_CLIENT, CHILDID_SELF);
    }
}

TSize TWin32Label::MeasuredSize() {
    // Measured again only when the text or the font changed: placing the label asks for it
    // at every change of its bounds.
    if (label_.Caption() != measuredText_ || FontHandle() != measuredFont_) {
        measured_ = TextExtent(Handle(), FontHandle(), label_.Caption());
        measuredText_ = label_.Caption();
        measuredFont_ = FontHandle();
    }
    return measured_;
}

TSize TWin32Label::TextSize() const {
    auto* self = const_cast<TWin32Label*>(this);
    const TSize size = self->MeasuredSize();
    const int dpi = self->Dpi();
    return {UnscaleFromDpi(size.Width, dpi), UnscaleFromDpi(size.Height, dpi)};
}

TRect TWin32Label::NativeBounds(const TRect& bounds) {
    // Sized to the text as measured at this resolution, not as scaled back and forth.
    const TRect placed = TWin32Window::NativeBounds(bounds);
    const TSize size = MeasuredSize();
    return TRect::FromBounds(placed.Left, placed.Top, size.Width, size.Height);
}

void* TWin32Label::ControlColor(void* dc) {
    SetBkMode(static_cast<HDC>(dc), TRANSPARENT);
    return DrawOnParentBackground(*this, dc);
}

std::unique_ptr<TLabelPart> NewLabelPart(TLabel& owner) {
    return std::make_unique<TWin32Label>(owner);
}

// ---- TEdit

TWin32Edit::TWin32Edit(TEdit& owner) : TWin32Control(owner), edit_(owner) {
    // The system's limit is 30,000 characters; a field holds as many as on every platform.
    SendMessageW(AsWindow(Handle()), EM_LIMITTEXT, static_cast<WPARAM>(TEdit::kMaxLength), 0);
}

void* TWin32Edit::CreateHandle(void* parentWindow) {
    return CreateChild(parentWindow, L"EDIT", ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP,
                       WS_EX_CLIENTEDGE);
}

void TWin32Edit::SetText(const UnicodeString& text) {
    SetNativeText(text);
}

UnicodeString TWin32Edit::Text() const {
    const HWND window = AsWindow(const_cast<TWin32Edit*>(this)->Handle());
    const int length = GetWindowTextLengthW(window);
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int read = GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
    text.resize(static_cast<std::size_t>(std::max(read, 0)));
    return text;
}

void TWin32Edit::NumbersOnlyChanged() {
    const HWND window = AsWindow(Handle());
    LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    style = edit_.NumbersOnly() ? (style | ES_NUMBER) : (style & ~static_cast<LONG_PTR>(ES_NUMBER));
    SetWindowLongPtrW(window, GWL_STYLE, style);
}

std::unique_ptr<TEditPart> NewEditPart(TEdit& owner) {
    return std::make_unique<TWin32Edit>(owner);
}

// ---- TButton

TWin32Button::TWin32Button(TButton& owner, TButtonEvents& events)
    : TWin32Control(owner), events_(events) {
    Handle();
}

void* TWin32Button::CreateHandle(void* parentWindow) {
    return CreateChild(parentWindow, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0);
}

void TWin32Button::SetCaption(const UnicodeString& caption) {
    SetNativeText(EscapeAmpersands(caption));
}

void TWin32Button::Command(unsigned code) {
    if (code == BN_CLICKED) {
        events_.Clicked();
    }
}

std::unique_ptr<TButtonPart> NewButtonPart(TButton& owner, TButtonEvents& events) {
    return std::make_unique<TWin32Button>(owner, events);
}
