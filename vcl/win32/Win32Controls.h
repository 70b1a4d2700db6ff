// The Win32 part of each control class: every part owns the native window that shows its
// control (a BUTTON, STATIC or EDIT of the system's, or a window class of our own for the
// panel, the image and the form). The layer's own header: dependents see Native.h only.
// Windows' own headers stay in the .cpp files, so their macros never reach the code that
// includes this one: handles are kept as void*.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

/// What every part does with its native window, whatever its class.
class TWin32Window {
public:
    explicit TWin32Window(TControl& owner) : owner_(owner) {}
    virtual ~TWin32Window();
    TWin32Window(const TWin32Window&) = delete;
    TWin32Window& operator=(const TWin32Window&) = delete;

    TControl& Owner() const { return owner_; }
    /// Returns the native window (an HWND), made on first use.
    void* Handle();
    /// Returns the dots per inch of the window this control is in.
    virtual int Dpi();
    /// Places the window and sets its font again, and those of the controls inside it, after
    /// the dots per inch changed.
    void RescaleForDpi();

    // Messages the parent window passes on to the control they concern.
    /// A WM_COMMAND notification code from this control.
    virtual void Command(unsigned code);
    /// WM_CTLCOLOR...: returns the brush to paint the background (an HBRUSH), or none for
    /// the system's default.
    virtual void* ControlColor(void* dc);

    /// Returns the colour text is drawn in (a COLORREF).
    unsigned long TextColor() const;

    /// Returns the part whose native window this is, or none.
    static TWin32Window* FromHandle(void* window);
    /// Handles one message of the native window: what the parent passes on to its controls,
    /// then Message(), then the window's own procedure. Nothing thrown gets out: what is
    /// caught is reported on the error output.
    std::intptr_t Dispatch(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) noexcept;
    /// Ties the native window to this part (as it is made, for our own window classes).
    void Attach(void* window);

protected:
    /// Makes the native window; called once, from Handle().
    virtual void* CreateHandle(void* parentWindow) = 0;
    /// Makes a window of a system class (BUTTON, STATIC, EDIT) or of one of ours, inside the
    /// parent, and takes its messages first. Every child clips the siblings above it, so a
    /// control drawn beneath another never paints over it.
    void* CreateChild(void* parentWindow, const wchar_t* className, unsigned long style,
                      unsigned long exStyle);
    /// Handles a message before the window's own procedure; returns true when it did.
    virtual bool Message(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
                         std::intptr_t& result);
    /// Passes a message on to the window's own procedure.
    std::intptr_t Default(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
    /// Sets the window's text as given.
    void SetNativeText(const UnicodeString& text);

    // What the parts' common members do.
    void Place(const TRect& bounds);
    void Enable(bool enabled);
    void Invalidate();
    /// Sets the font again from the description and the dots per inch, here and inside.
    void UpdateFont();
    void NameForAssistiveTechnology(const UnicodeString& name);

    /// Returns the native rectangle for the bounds at the current dots per inch.
    virtual TRect NativeBounds(const TRect& bounds);
    /// Returns the font of the current dots per inch (an HFONT).
    void* FontHandle() const { return font_; }

private:
    TControl& owner_;
    void* handle_ = nullptr;
    void* font_ = nullptr;
    void* originalProc_ = nullptr;
};

/// Returns the part of a control, or none when it is not a Win32 one.
TWin32Window* WindowOf(const TControl& control);

/// A part of the contract `Part` that is a native window: its common members follow the
/// control's place and size (scaled from 96 dpi), font, colour and enabled state.
template <typename Part> class TWin32Control : public Part, public TWin32Window {
public:
    explicit TWin32Control(TControl& owner) : TWin32Window(owner) {}

    void SetName(const std::string&) override {}
    void SetBounds(const TRect& bounds) override { Place(bounds); }
    void SetEnabled(bool enabled) override { Enable(enabled); }
    void ColorChanged() override { Invalidate(); }
    void FontChanged() override { UpdateFont(); }
    void SetAccessibleName(const UnicodeString& name) override { NameForAssistiveTechnology(name); }
};

class TWin32GroupBox : public TWin32Control<TGroupBoxPart> {
public:
    explicit TWin32GroupBox(TGroupBox& owner);
    void SetCaption(const UnicodeString& caption) override;
    int CaptionHeight() const override;
    void* ControlColor(void* dc) override;

protected:
    void* CreateHandle(void* parentWindow) override;
    bool Message(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
                 std::intptr_t& result) override;
};

class TWin32Label : public TWin32Control<TLabelPart> {
public:
    explicit TWin32Label(TLabel& owner);
    void SetCaption(const UnicodeString& caption, bool announce) override;
    TSize TextSize() const override;
    void SetFocusControl(TControl&) override {}
    void* ControlColor(void* dc) override;

protected:
    void* CreateHandle(void* parentWindow) override;
    TRect NativeBounds(const TRect& bounds) override;

private:
    /// The text's size in pixels in the label's font, measured once per text and font.
    TSize MeasuredSize();

    const TLabel& label_;
    UnicodeString measuredText_;
    void* measuredFont_ = nullptr;
    TSize measured_;
};

class TWin32Edit : public TWin32Control<TEditPart> {
public:
    explicit TWin32Edit(TEdit& owner);
    void SetText(const UnicodeString& text) override;
    UnicodeString Text() const override;
    /// ES_NUMBER: the edit refuses typed characters other than digits; pasting still works.
    void NumbersOnlyChanged() override;

protected:
    void* CreateHandle(void* parentWindow) override;

private:
    const TEdit& edit_;
};

class TWin32Button : public TWin32Control<TButtonPart> {
public:
    TWin32Button(TButton& owner, TButtonEvents& events);
    void SetCaption(const UnicodeString& caption) override;
    void Command(unsigned code) override;

protected:
    void* CreateHandle(void* parentWindow) override;

private:
    TButtonEvents& events_;
};

class TWin32Panel : public TWin32Control<TPanelPart> {
public:
    explicit TWin32Panel(TPanel& owner);
    void BevelsChanged() override { Invalidate(); }

protected:
    void* CreateHandle(void* parentWindow) override;
    bool Message(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
                 std::intptr_t& result) override;

private:
    const TPanel& panel_;
};

class TWin32Image : public TWin32Control<TImagePart> {
public:
    explicit TWin32Image(TImage& owner);
    void PictureChanged() override { Invalidate(); }

protected:
    void* CreateHandle(void* parentWindow) override;
    bool Message(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
                 std::intptr_t& result) override;

private:
    const TImage& image_;
};

class TWin32Form : public TWin32Control<TFormPart> {
public:
    TWin32Form(TForm& owner, const std::string& className);
    void SetCaption(const UnicodeString& caption) override;
    /// Sets the frame; the position is taken when shown.
    void FrameChanged() override;
    /// Stacks each parent's controls in their tab order, which is the order the dialog keys
    /// follow; the first one has the focus when the window is shown.
    void SetTabOrder(const std::vector<TControl*>& stops) override;
    void Show() override;
    /// The dots per inch the window is shown at.
    int Dpi() override { return dpi_; }

protected:
    void* CreateHandle(void* parentWindow) override;
    TRect NativeBounds(const TRect& bounds) override;
    bool Message(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
                 std::intptr_t& result) override;

private:
    unsigned long Style() const;
    unsigned long ExStyle() const;

    const TForm& form_;
    std::wstring className_;
    int dpi_ = 96;
    void* focused_ = nullptr; // the control that had the focus when the window was left
};

// Shared by the parts' units.
/// Returns the brush for a colour (an HBRUSH): the system's for system colours, else one made
/// once.
void* BrushFor(TColor color);
/// Returns the colour to draw for a TColor (a COLORREF).
unsigned long ToColorRef(TColor color);
/// The background a control sits on: its parent's colour.
TColor BackgroundOf(const TControl& control);
/// Registers one of our window classes once; returns its name.
const wchar_t* OwnClass(const std::wstring& name, void* background);
/// Returns the size of a single line of text in the font (an HFONT), in pixels.
TSize TextExtent(void* window, void* font, const UnicodeString& text);
/// Names were given to controls of a window not yet shown: name them now.
void NamePendingWindows();
