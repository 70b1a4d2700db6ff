// What each platform provides the shared layer besides its controls: the application's
// windowing and event loop, the error box, the embedded form descriptions, text case and the
// JPEG codec. The Qt part is in vcl/qt, the Win32 part in vcl/win32; the build picks one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "vcl/Forms.h"

class TApplicationPlatform {
public:
    /// Starts the platform's windowing; reads what it needs of the command line first.
    static std::unique_ptr<TApplicationPlatform> Create(int& argc, char** argv);
    virtual ~TApplicationPlatform() = default;

    /// Returns the name the program was started by and the executable's own path, for the
    /// application title.
    virtual UnicodeString StartName() const = 0;
    virtual UnicodeString ExecutablePath() const = 0;
    virtual void SetProductInfo(const std::string& name, const std::string& version) = 0;
    /// Sets the look and the icon.
    virtual void Initialize() = 0;
    /// Shows the window and runs the event loop until it closes; returns its exit code.
    virtual int Run(TForm& mainForm) = 0;
    /// Shows the error box, modal, owned by the active window (or the main window), and
    /// returns once it is closed.
    virtual void ShowErrorBox(TForm* mainForm, const UnicodeString& caption,
                              const UnicodeString& text) = 0;
    virtual void SetErrorBoxHook(TApplication::ErrorBoxHook hook) = 0;
};

/// Returns the form description embedded in the program under this name (as "TFORM1"), or
/// nothing when there is none.
std::optional<std::string> LoadFormResource(const std::string& name);

/// Returns the text in lower case, by the platform's own case rules.
UnicodeString LowerCaseText(const UnicodeString& text);
