// The Win32 error box: the system's message box (stop icon, OK), seen by the hook through the
// neutral view. The layer's own header.
#pragma once

#include <windows.h>

#include <utility>

#include "vcl/Application.h"

/// The message box on the screen, as the hook sees it.
class TWin32ErrorBox final : public TErrorBox {
public:
    explicit TWin32ErrorBox(void* window);
    UnicodeString Caption() const override;
    UnicodeString Text() const override;
    TErrorBoxIcon Icon() const override;
    void PressOk() override;
    void* Window() const { return window_; }

private:
    void* window_;
};

/// Shows the error boxes of one application and hands each to the hook.
class TWin32ErrorBoxes {
public:
    TWin32ErrorBoxes() = default;
    ~TWin32ErrorBoxes();
    TWin32ErrorBoxes(const TWin32ErrorBoxes&) = delete;
    TWin32ErrorBoxes& operator=(const TWin32ErrorBoxes&) = delete;

    /// Shows the box, modal, owned by the active window (or the main window), and returns
    /// once it is closed. When the system cannot show it, the caption, the message and the
    /// system's reason go to the error output and the debugger's.
    void Show(TFormPart* mainForm, const UnicodeString& caption, const UnicodeString& text);
    void SetHook(TErrorBoxHook hook) { hook_ = std::move(hook); }

private:
    static void CALLBACK HandToHook(HWND, UINT, UINT_PTR timer, DWORD);

    TErrorBoxHook hook_;
};
