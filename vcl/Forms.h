// Windows built from form descriptions, and the application object that runs them and shows
// every error that escapes an event handler. Declared once; the platform's parts are the
// window's (TFormPlatform, in PlatformControls.h) and the application's (vcl/Platform.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformControls.h"
#include "vcl/Controls.h"

class TApplicationPlatform;
class TErrorBox;

/// What a window class declares once: its component fields and its handlers, by name.
class TFormBindings {
public:
    /// Declares the field that receives the component of this name, which must be a T.
    template <typename T> void Field(const std::string& name, T*& slot) {
        fields_[name] = [&slot](TControl& control) {
            slot = dynamic_cast<T*>(&control);
            return slot != nullptr;
        };
    }
    /// Declares the handler that events naming it call.
    template <typename F>
    void Handler(const std::string& name, F* form, void (F::*method)(TObject*)) {
        handlers_[name] = [form, method](TObject* sender) { (form->*method)(sender); };
    }

    /// Stores the component in its field; raises naming the line when there is none or it
    /// has another class.
    void Assign(const FormObject& object, TControl& control, const TFormLoad& load);
    const TNotifyEvent* FindHandler(const std::string& name) const;
    /// Returns the declared fields the description never filled.
    std::vector<std::string> Unassigned() const;

private:
    std::map<std::string, std::function<bool(TControl&)>> fields_;
    std::map<std::string, TNotifyEvent> handlers_;
    std::vector<std::string> assigned_;
};

/// A top-level window whose components, settings and event bindings come from the form
/// description named after its class (TForm1 reads TFORM1).
class TForm : public TFormPlatform {
public:
    TForm();
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    void Loaded() override;

    const UnicodeString& Caption() const { return caption_; }

    /// Returns the class name the description must name, as "TForm1".
    virtual std::string ClassName() const = 0;
    /// Builds the window from a description: raises EReadError naming the line and the word
    /// when it is malformed or names a class, property, field or handler that does not exist.
    void LoadFromDescription(std::string_view text, std::string_view descriptionName);
    /// Builds the window from the description embedded in the program.
    void LoadFromResource();

protected:
    /// Declares the window class's fields and handlers.
    virtual void DeclareBindings(TFormBindings& bindings) = 0;

private:
    UnicodeString caption_;
    TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
    TPosition position_ = TPosition::poDesigned;
};

/// Returns the controls the Tab key visits, in order: depth first, each parent's children in
/// the order of their TabOrder.
std::vector<TControl*> TabStops(const TControl& parent);

/// Returns the top-left corner that centres a window of the given outer size on the desktop
/// (the rectangle spanning all monitors), never beyond the desktop's left or top edge.
TPoint DesktopCenter(const TRect& desktop, const TSize& window);

/// Returns a length in pixels at `dpi` for one of `length` pixels at 96 dpi, rounded to the
/// nearest pixel.
int ScaleForDpi(int length, int dpi);

/// Returns the application title for an executable's path: the file name cut at its first
/// '.', its first character unchanged and the rest in lower case.
UnicodeString TitleFromFileName(const UnicodeString& path);

/// Returns the application title for the name the program was started by (argv[0]) and the
/// executable's own path: the start name decides, so that a program started through a
/// symbolic link takes the link's name; the executable's path serves only where the start
/// name is empty.
UnicodeString TitleFromStartName(const UnicodeString& startName,
                                 const UnicodeString& executablePath);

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
    /// do not already).
    void SetProductInfo(const std::string& name, const std::string& version);
    /// Sets the look and the icon MAINICON.
    void Initialize();
    /// Creates a window of class T from its description and stores it in `reference`; the
    /// first window created becomes the main window. An error is shown like any other.
    template <typename T> void CreateForm(T*& reference) {
        try {
            auto form = std::make_unique<T>();
            form->LoadFromResource();
            reference = form.get();
            Adopt(std::move(form));
        } catch (...) {
            HandleException(nullptr);
        }
    }
    /// Shows the main window and dispatches events until it is closed; returns the event
    /// loop's exit code, 0 after the close. Without a main window (its creation failed and the
    /// error has been shown) returns 1 at once.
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
    using ErrorBoxHook = std::function<void(TErrorBox&)>;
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
