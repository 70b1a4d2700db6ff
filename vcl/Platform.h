// The contract between the shared layer and a platform. Each control class owns its state and
// a part made by the platform, which shows that state natively; the part reads what it needs
// of the state through the control's const members and reports what the user did through the
// events interfaces below. Every member here is pure virtual, so a platform that leaves one
// out or misspells it (each override is marked so) does not compile, whichever platform it
// is. The Qt part is in vcl/qt, the Win32 part in vcl/win32; the build picks one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtl/SysUtils.h"
#include "vcl/Graphics.h"
#include "vcl/Types.h"

class TControl;
class TGroupBox;
class TLabel;
class TEdit;
class TButton;
class TPanel;
class TImage;
class TForm;
class TErrorBox;

/// What every control's part does: the native control follows the control's name, place and
/// size, enabled state, colour, font and accessible name.
class TControlPart {
public:
    virtual ~TControlPart() = default;

    virtual void SetName(const std::string& name) = 0;
    /// Places the native control at the control's bounds (96-dpi pixels, in its parent).
    virtual void SetBounds(const TRect& bounds) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    /// The control's colour changed: draw it anew.
    virtual void ColorChanged() = 0;
    /// The control's font changed: take it up, with what it leaves to its parents.
    virtual void FontChanged() = 0;
    virtual void SetAccessibleName(const UnicodeString& name) = 0;
};

class TGroupBoxPart : public TControlPart {
public:
    virtual void SetCaption(const UnicodeString& caption) = 0;
    /// Returns the height of the caption's line in the group's font, in 96-dpi pixels.
    virtual int CaptionHeight() const = 0;
};

class TLabelPart : public TControlPart {
public:
    /// Shows the text; with `announce`, assistive technology is told of the change.
    virtual void SetCaption(const UnicodeString& caption, bool announce) = 0;
    /// Returns the size of the label's text in its font, in 96-dpi pixels.
    virtual TSize TextSize() const = 0;
    /// Links the label to the control it names.
    virtual void SetFocusControl(TControl& control) = 0;
};

class TEditPart : public TControlPart {
public:
    virtual void SetText(const UnicodeString& text) = 0;
    /// Returns the text as the user left it.
    virtual UnicodeString Text() const = 0;
    /// The edit's NumbersOnly changed.
    virtual void NumbersOnlyChanged() = 0;
};

/// What a button's part reports to its button.
class TButtonEvents {
public:
    /// The button was clicked, or pressed with Space or Enter.
    virtual void Clicked() = 0;

protected:
    ~TButtonEvents() = default;
};

class TButtonPart : public TControlPart {
public:
    virtual void SetCaption(const UnicodeString& caption) = 0;
};

class TPanelPart : public TControlPart {
public:
    /// The panel's bevels changed.
    virtual void BevelsChanged() = 0;
};

class TImagePart : public TControlPart {
public:
    /// The image's picture or its stretching changed.
    virtual void PictureChanged() = 0;
};

class TFormPart : public TControlPart {
public:
    virtual void SetCaption(const UnicodeString& caption) = 0;
    /// The form's border style or position changed.
    virtual void FrameChanged() = 0;
    /// Makes the Tab key visit these controls in this order.
    virtual void SetTabOrder(const std::vector<TControl*>& stops) = 0;
    /// Shows the window where its position says, the first control in the tab order focused.
    virtual void Show() = 0;
};

// The platform's parts, one for each control class; `owner` outlives its part.
std::unique_ptr<TGroupBoxPart> NewGroupBoxPart(TGroupBox& owner);
std::unique_ptr<TLabelPart> NewLabelPart(TLabel& owner);
std::unique_ptr<TEditPart> NewEditPart(TEdit& owner);
std::unique_ptr<TButtonPart> NewButtonPart(TButton& owner, TButtonEvents& events);
std::unique_ptr<TPanelPart> NewPanelPart(TPanel& owner);
std::unique_ptr<TImagePart> NewImagePart(TImage& owner);
/// `className` names the window class, as "TForm1".
std::unique_ptr<TFormPart> NewFormPart(TForm& owner, const std::string& className);

/// The hook that tests install to read and answer the error box.
using TErrorBoxHook = std::function<void(TErrorBox&)>;

/// The platform's part of the application: windowing, the event loop and the error box.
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
    virtual int Run(TFormPart& mainForm) = 0;
    /// Shows the error box, modal, owned by the active window (or the main window), and
    /// returns once it is closed. Should the box fail, the message goes to the platform's
    /// last resort (the error output) instead.
    virtual void ShowErrorBox(TFormPart* mainForm, const UnicodeString& caption,
                              const UnicodeString& text) = 0;
    virtual void SetErrorBoxHook(TErrorBoxHook hook) = 0;
};

/// Returns the form description embedded in the program under this name (as "TFORM1"), or
/// nothing when there is none.
std::optional<std::string> LoadFormResource(const std::string& name);

/// Returns the text in lower case, by the platform's own case rules.
UnicodeString LowerCaseText(const UnicodeString& text);
