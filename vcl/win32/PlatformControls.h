// The Win32 part of each control class: every control owns the native window that shows it
// (a BUTTON, STATIC or EDIT of the system's, or a window class of our own for the panel,
// the image and the form). The shared classes (vcl/StdCtrls.h, vcl/ExtCtrls.h,
// vcl/Forms.h) derive from these. Windows' own headers stay in the .cpp files, so their
// macros never reach the code that includes this one: handles are kept as void*.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Controls.h"

/// The error box on the screen, as the tests' hook sees it.
class TErrorBox {
public:
    explicit TErrorBox(void* handle) : handle_(handle) {}
    /// Returns the message box's window (an HWND).
    void* Handle() const { return handle_; }

private:
    void* handle_;
};

/// A control that owns a native window: follows the shared control's place and size (scaled
/// from 96 dpi to the window's), font, colour and enabled state.
class TWin32Control : public TControl {
public:
    explicit TWin32Control(TControl* parent);
    ~TWin32Control() override;

    /// Returns the native window (an HWND), made on first use.
    void* Handle();
    void Own(std::unique_ptr<TControl> child) override;

    /// Returns the dots per inch of the window this control is in.
    int Dpi();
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

    /// Returns the control whose native window this is, or none.
    static TWin32Control* FromHandle(void* window);
    /// Handles one message of the native window: what the parent passes on to its controls,
    /// then Message(), then the window's own procedure. Nothing thrown gets out.
    std::intptr_t Dispatch(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) noexcept;
    /// Ties the native window to this control (as it is made, for our own window classes).
    void Attach(void* window);

protected:
    /// Makes the native window; called once, from Handle().
    virtual void* CreateHandle(void* parentWindow) = 0;
    /// Makes a window of a system class (BUTTON, STATIC, EDIT) or of one of ours, inside the
    /// parent, and takes its messages first.
    void* CreateChild(void* parentWindow, const wchar_t* className, unsigned long style,
                      unsigned long exStyle);
    /// Handles a message before the window's own procedure; returns true when it did.
    virtual bool Message(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
                         std::intptr_t& result);
    /// Passes a message on to the window's own procedure.
    std::intptr_t Default(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
    /// Sets the window's text; '&' is shown as written where the class would take it for an
    /// accelerator.
    void SetNativeText(const UnicodeString& text, bool escapeAmpersands);

    void ApplyName(const std::string&) override {}
    void ApplyBounds(const TRect& bounds) override;
    void ApplyEnabled(bool enabled) override;
    void ApplyColor(TColor color) override;
    void ApplyFont(const TFont& font) override;
    void ApplyAccessibleName(const UnicodeString& name) override;

    /// Returns the native rectangle for the bounds at the current dots per inch.
    virtual TRect NativeBounds(const TRect& bounds);
    /// Returns the font of the current dots per inch (an HFONT).
    void* FontHandle() const { return font_; }

    /// Sets the font again from the description and the dots per inch, here and inside.
    void UpdateFont();

private:
    void* handle_ = nullptr;
    void* font_ = nullptr;
    void* originalProc_ = nullptr;
    std::vector<std::unique_ptr<TControl>> owned_;
};

class TGroupBoxPlatform : public TWin32Control {
public:
    explicit TGroupBoxPlatform(TControl* parent);
    /// Inside the frame, below the caption line in the group's own font.
    TRect ClientRect() const override;
    void* ControlColor(void* dc) override;

protected:
    void ApplyCaption(const UnicodeString& caption);
    void* CreateHandle(void* parentWindow) override;
    bool Message(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
                 std::intptr_t& result) override;
};

class TLabelPlatform : public TWin32Control {
public:
    explicit TLabelPlatform(TControl* parent);
    void* ControlColor(void* dc) override;

protected:
    void ApplyCaption(const UnicodeString& caption, bool announce);
    /// Sizes the label to its text in its font.
    void AutoSize();
    void ApplyFocusControl(TControl&) {}
    void* CreateHandle(void* parentWindow) override;
    TRect NativeBounds(const TRect& bounds) override;

private:
    /// The text's size in pixels in the label's font.
    TSize TextSize();

    UnicodeString text_;
    UnicodeString measuredText_;
    void* measuredFont_ = nullptr;
    TSize measured_;
};

class TEditPlatform : public TWin32Control {
public:
    explicit TEditPlatform(TControl* parent);

protected:
    void ApplyText(const UnicodeString& text);
    UnicodeString ReadText() const;
    /// ES_NUMBER: the edit refuses typed characters other than digits; pasting still works.
    void ApplyNumbersOnly(bool numbersOnly);
    void* CreateHandle(void* parentWindow) override;
};

class TButtonPlatform : public TWin32Control {
public:
    explicit TButtonPlatform(TControl* parent);
    /// What a click does; the shared class runs the handler.
    virtual void Click() = 0;
    void Command(unsigned code) override;

protected:
    void ApplyCaption(const UnicodeString& caption);
    void* CreateHandle(void* parentWindow) override;
};

class TPanelPlatform : public TWin32Control {
public:
    explicit TPanelPlatform(TControl* parent);

protected:
    void ApplyBevels(TBevelCut outer, TBevelCut inner);
    void* CreateHandle(void* parentWindow) override;
    bool Message(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
                 std::intptr_t& result) override;

private:
    TBevelCut outer_ = TBevelCut::bvNone;
    TBevelCut inner_ = TBevelCut::bvNone;
};

class TImagePlatform : public TWin32Control {
public:
    explicit TImagePlatform(TControl* parent);

protected:
    void ApplyPicture(const TBitmap& picture, bool stretch);
    void* CreateHandle(void* parentWindow) override;
    bool Message(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
                 std::intptr_t& result) override;

private:
    TBitmap picture_;
    bool stretch_ = false;
};

class TFormPlatform : public TWin32Control {
public:
    TFormPlatform();
    /// Returns the class name, which also names the window class.
    virtual std::string ClassName() const = 0;

    /// Shows the window where its position says, and gives the first control the focus.
    void Show();
    /// The dots per inch the window is shown at.
    int FormDpi() const { return dpi_; }

protected:
    void ApplyCaption(const UnicodeString& caption);
    /// Sets the frame; the position is taken when shown.
    void ApplyFrame(TFormBorderStyle borderStyle, TPosition position);
    /// Stacks each parent's controls in their tab order, which is the order the dialog keys
    /// follow.
    void ApplyTabOrder(const std::vector<TControl*>& stops);
    void* CreateHandle(void* parentWindow) override;
    TRect NativeBounds(const TRect& bounds) override;
    bool Message(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
                 std::intptr_t& result) override;

private:
    unsigned long Style() const;
    unsigned long ExStyle() const;

    TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
    TPosition position_ = TPosition::poDesigned;
    int dpi_ = 96;
    void* focused_ = nullptr; // the control that had the focus when the window was left
};
