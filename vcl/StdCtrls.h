// The standard controls: group box, label, single-line edit and push button. Declared once;
// each derives from its platform's part (PlatformControls.h in the platform's folder), which
// makes the native control.
#pragma once

#include <string>

#include "PlatformControls.h"
#include "vcl/Controls.h"

/// A framed group with a caption; its client area starts below the caption.
class TGroupBox : public TGroupBoxPlatform {
public:
    explicit TGroupBox(TControl* parent);
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    const UnicodeString& Caption() const { return caption_; }

private:
    UnicodeString caption_;
};

/// A static text that sizes itself to its text, draws no background and stays beneath the
/// windowed controls beside it, so an overlapping group covers it.
class TLabel : public TLabelPlatform {
public:
    explicit TLabel(TControl* parent);
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    void Loaded() override;

    const UnicodeString& Caption() const { return caption_; }
    /// Replaces the text and resizes the label to it; assistive technology is told.
    void SetCaption(const UnicodeString& caption);

private:
    UnicodeString caption_;
};

/// Returns the name a label gives the control it is linked to: its text without blanks and
/// without the colons that end it.
UnicodeString AccessibleNameFromLabel(const UnicodeString& caption);

/// A single-line entry field. With NumbersOnly, typed characters other than 0 to 9 are
/// refused; editing keys and shortcuts work as usual, and pasting and SetText still put in
/// any text.
class TEdit : public TEditPlatform {
public:
    explicit TEdit(TControl* parent);
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    bool TabStop() const override { return true; }

    /// Returns the text as the user left it.
    UnicodeString Text() const;
    void SetText(const UnicodeString& text);
    bool NumbersOnly() const { return numbersOnly_; }

private:
    bool numbersOnly_ = false;
};

/// A push button: never a default button, no keyboard accelerator in its caption. While it
/// has the focus it is the active button: Enter presses it, as Space does.
class TButton : public TButtonPlatform {
public:
    explicit TButton(TControl* parent);
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    bool TabStop() const override { return true; }
    const UnicodeString& Caption() const { return caption_; }

    /// Runs the click handler inside the guard; the platform calls it for a click, Space or
    /// Enter.
    void Click() override;

private:
    UnicodeString caption_;
    TNotifyEvent onClick_;
};
