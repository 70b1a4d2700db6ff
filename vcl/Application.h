// The application object: it starts the platform, creates the windows, runs the event loop
// and shows every error that escapes an event handler in the error box.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/SysUtils.h"
#include "vcl/Classes.h"
#include "vcl/Platform.h"

class TForm;

/// The icon an error box shows beside its message.
enum class TErrorBoxIcon { None, Stop, Other };

/// The error box on the screen, as the hook sees it on every platform.
class TErrorBox {
public:
    virtual UnicodeString Caption() const = 0;
    virtual UnicodeString Text() const = 0;
    virtual TErrorBoxIcon Icon() const = 0;
    /// Presses the box's OK button, which closes it.
    virtual void PressOk() = 0;

protected:
    ~TErrorBox() = default;
};

/// Shows the error being handled through the application object; should that fail in its
/// turn (for want of memory), or is there no application object, writes both messages to the
/// error output. Call only from within a catch block.
void ShowCurrentException(TObject* sender) noexcept;

/// The program's one application object.
class TApplication {
public:
    /// Starts the platform's windowing; the title comes from the name the program was
    /// started by.
    TApplication(int& argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    /// Names the product and its version to the desktop (where the executable's own resources
    /// do not already). An error is shown like any other.
    void SetProductInfo(const std::string& name, const std::string& version);
    /// Sets the look and the icon MAINICON. An error is shown like any other.
    void Initialize();
    /// Creates a window of class T from its description and stores it in `reference`; the
    /// first window created becomes the main window. An error is shown like any other; should
    /// showing it fail, its message is written to the error output.
    template <typename T> void CreateForm(T*& reference) noexcept {
        try {
            auto form = std::make_unique<T>();
            form->LoadFromResource();
            reference = form.get();
            Adopt(std::move(form));
        } catch (...) {
            ShowCurrentException(nullptr);
        }
    }
    /// Shows the main window and dispatches events until it is closed; returns the event
    /// loop's exit code, 0 after the close. Without a main window (its creation failed and the
    /// error has been shown) returns 1 at once; an error that ends the loop is shown, and 1 is
    /// returned.
    int Run();
    /// Shows the error being handled; call only from within a catch block.
    void HandleException(TObject* Sender);
    /// Shows an error's message in a modal box owned by the active window.
    void ShowException(const Exception& e);

    /// Set before the main window is created: the main window owns the taskbar button.
    bool MainFormOnTaskBar = false;
    const UnicodeString& ApplicationTitle() const { return title_; }
    TForm* MainForm() const { return mainForm_; }

    /// Called with the error box once it is on the screen, inside its modal loop; whatever
    /// it throws closes the box. Tests install one to read and answer the box; the program
    /// itself never does.
    using ErrorBoxHook = TErrorBoxHook;
    void SetErrorBoxHook(ErrorBoxHook hook);

private:
    void Adopt(std::unique_ptr<TForm> form);

    std::unique_ptr<TApplicationPlatform> platform_;
    UnicodeString title_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
};

/// The application object while it exists.
extern TApplication* Application;
