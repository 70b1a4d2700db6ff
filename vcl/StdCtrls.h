// The standard controls: group box, label, single-line edit and push button. Each holds its
// state; its part, made by the platform, shows it.
#pragma once

#include <string>

#include "vcl/Controls.h"

/// A framed group with a caption; its client area starts below the caption.
class TGroupBox : public TControl {
public:
    explicit TGroupBox(TControl* parent);
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    /// Inside the frame, below the caption line in the group's own font.
    TRect ClientRect() const override;
    const UnicodeString& Caption() const { return caption_; }

private:
    UnicodeString caption_;
    // Made last, once the state it reads exists.
    TGroupBoxPart* part_;
};

/// A static text that sizes itself to its text, draws no background and stays beneath the
/// windowed controls beside it, so an overlapping group covers it.
class TLabel : public TControl {
public:
    explicit TLabel(TControl* parent);
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    void Loaded() override;

    const UnicodeString& Caption() const { return caption_; }
    /// Replaces the text and resizes the label to it; assistive technology is told.
    void SetCaption(const UnicodeString& caption);

private:
    /// Sizes the label to its text.
    void AutoSize();

    UnicodeString caption_;
    // Made last, once the state it reads exists.
    TLabelPart* part_;
};

/// A single-line entry field. With NumbersOnly, typed characters other than 0 to 9 are
/// refused; editing keys and shortcuts work as usual, and pasting and SetText still put in
/// any text. It holds as many characters on every platform.
class TEdit : public TControl {
public:
    explicit TEdit(TControl* parent);
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    bool TabStop() const override { return true; }

    /// Returns the text as the user left it.
    UnicodeString Text() const;
    void SetText(const UnicodeString& text);
    bool NumbersOnly() const { return numbersOnly_; }

    /// The most characters a field holds.
    static constexpr int kMaxLength = 32767;

private:
    bool numbersOnly_ = false;
    // Made last, once the state it reads exists.
    TEditPart* part_;
};

/// A push button: never a default button, no keyboard accelerator in its caption. While it
/// has the focus it is the active button: Enter presses it, as Space does.
class TButton : public TControl, private TButtonEvents {
public:
    explicit TButton(TControl* parent);
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    bool TabStop() const override { return true; }
    const UnicodeString& Caption() const { return caption_; }

    /// Runs the click handler inside the guard, as a click, Space or Enter does.
    void Click();

private:
    void Clicked() override;

    UnicodeString caption_;
    TNotifyEvent onClick_;
    // Made last, once the state it reads exists.
    TButtonPart* part_;
};
