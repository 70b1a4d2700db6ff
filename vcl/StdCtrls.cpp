/*
 * Feeds what a form file says about a group box, label, edit or button to the control's platform
 * part. Captions, the numbers-only flag and the click handler are also kept here, while an edit's
 * text lives in its part alone. Each SetProperty handles the names it knows and hands any other to
 * TControl. Button presses travel the other way, from the part through Clicked to the stored
 * handler.
 */
#include "vcl/StdCtrls.h"

// ---- TGroupBox

TGroupBox::TGroupBox(TControl* parent) : TControl(parent), part_(SetPart(NewGroupBoxPart(*this))) {}

bool TGroupBox::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "Caption") {
        caption_ = load.String(p);
        part_->SetCaption(caption_);
        return true;
    }
    return TControl::SetProperty(p, load);
}

// Only the size goes in, so the group's place in its parent has no effect on the result.
TRect TGroupBox::ClientRect() const {
    const TRect& b = BoundsRect();
    return GroupBoxClientRect({b.Width(), b.Height()}, part_->CaptionHeight());
}

// ---- TLabel

TLabel::TLabel(TControl* parent) : TControl(parent), part_(SetPart(NewLabelPart(*this))) {}

bool TLabel::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "Caption") {
        caption_ = load.String(p);
        // Loading is not a change to announce, hence false; the size waits for Loaded.
        part_->SetCaption(caption_, false);
        return true;
    }
    if (p.name == "FocusControl") {
        // The linked control takes the label's text as its name, as a screen reader says it.
        load.Reference(p, [this](TControl& control) {
            // Runs when the reference is resolved, and reads caption_ at that moment; the label
            // must still exist then.
            part_->SetFocusControl(control);
            control.SetAccessibleName(AccessibleNameFromLabel(caption_));
        });
        return true;
    }
    return TControl::SetProperty(p, load);
}

void TLabel::Loaded() {
    AutoSize();
    TControl::Loaded();
}

void TLabel::SetCaption(const UnicodeString& caption) {
    caption_ = caption;
    part_->SetCaption(caption_, true);
    AutoSize();
}

void TLabel::AutoSize() {
    const TSize size = part_->TextSize();
    const TRect& b = BoundsRect();
    // Keeps the top left corner: a label at (8, 10) with a 50 by 13 text ends at right 58, bottom
    // 23.
    SetBounds(TRect::FromBounds(b.Left, b.Top, size.Width, size.Height));
}

// ---- TEdit

TEdit::TEdit(TControl* parent) : TControl(parent), part_(SetPart(NewEditPart(*this))) {}

bool TEdit::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "Text") {
        part_->SetText(load.String(p));
    } else if (p.name == "NumbersOnly") {
        numbersOnly_ = load.Boolean(p);
        // The call carries no value, so the flag is set first for a part that reads it back.
        part_->NumbersOnlyChanged();
    } else {
        return TControl::SetProperty(p, load);
    }
    return true;
}

UnicodeString TEdit::Text() const {
    return part_->Text();
}

void TEdit::SetText(const UnicodeString& text) {
    part_->SetText(text);
}

// ---- TButton

TButton::TButton(TControl* parent)
    : TControl(parent), part_(SetPart(NewButtonPart(*this, *this))) {}

bool TButton::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "Caption") {
        caption_ = load.String(p);
        part_->SetCaption(caption_);
    } else if (p.name == "OnClick") {
        onClick_ = load.Handler(p);
    } else {
        return TControl::SetProperty(p, load);
    }
    return true;
}

void TButton::Click() {
    CallHandler(onClick_, this);
}

void TButton::Clicked() {
    Click();
}
