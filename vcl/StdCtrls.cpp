#include "vcl/StdCtrls.h"

#include <algorithm>

namespace {

// The white space a label's text may hold: ASCII blanks and the Unicode spaces, the
// ideographic one included.
bool IsSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'\x85' || c == u'\xA0' ||
           c == u'\x1680' || (c >= u'\x2000' && c <= u'\x200A') || c == u'\x2028' ||
           c == u'\x2029' || c == u'\x202F' || c == u'\x205F' || c == u'\x3000';
}

} // namespace

UnicodeString AccessibleNameFromLabel(const UnicodeString& caption) {
    UnicodeString name = caption;
    std::erase_if(name, IsSpace);
    while (!name.empty() && (name.back() == u':' || name.back() == u'\xFF1A')) {
        name.pop_back();
    }
    return name;
}

// ---- TGroupBox

TGroupBox::TGroupBox(TControl* parent) : TGroupBoxPlatform(parent) {}

bool TGroupBox::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "Caption") {
        caption_ = load.String(p);
        ApplyCaption(caption_);
        return true;
    }
    return TControl::SetProperty(p, load);
}

// ---- TLabel

TLabel::TLabel(TControl* parent) : TLabelPlatform(parent) {}

bool TLabel::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "Caption") {
        caption_ = load.String(p);
        ApplyCaption(caption_, false);
        return true;
    }
    if (p.name == "FocusControl") {
        // The linked control takes the label's text as its name, as a screen reader says it.
        load.Reference(p, [this](TControl& control) {
            ApplyFocusControl(control);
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
    ApplyCaption(caption_, true);
    AutoSize();
}

// ---- TEdit

TEdit::TEdit(TControl* parent) : TEditPlatform(parent) {}

bool TEdit::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "Text") {
        ApplyText(load.String(p));
    } else if (p.name == "NumbersOnly") {
        numbersOnly_ = load.Boolean(p);
        ApplyNumbersOnly(numbersOnly_);
    } else {
        return TControl::SetProperty(p, load);
    }
    return true;
}

UnicodeString TEdit::Text() const {
    return ReadText();
}

void TEdit::SetText(const UnicodeString& text) {
    ApplyText(text);
}

// ---- TButton

TButton::TButton(TControl* parent) : TButtonPlatform(parent) {}

bool TButton::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "Caption") {
        caption_ = load.String(p);
        ApplyCaption(caption_);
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
