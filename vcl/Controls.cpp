/*
 * Turns properties read from a form description into the state of live controls. A control's
 * SetProperty asks TFormLoad for a typed value, stores it and, where the display depends on it,
 * tells the platform's part; a value of the wrong kind ends the load with an EReadError.
 * References to other components wait in TFormLoad until Finish, since the named component may not
 * exist yet. Parents and children hold plain pointers to each other, which the constructor and
 * destructor keep consistent.
 */
#include "vcl/Controls.h"

#include <algorithm>
#include <limits>
#include <variant>

namespace {

const std::map<std::string, TColor> kColorNames = {{"clBlack", clBlack},
                                                   {"clRed", clRed},
                                                   {"clWhite", clWhite},
                                                   {"clWindowText", clWindowText},
                                                   {"clBtnFace", clBtnFace}};

const std::map<std::string, TAlign> kAlignNames = {{"alNone", TAlign::alNone},
                                                   {"alClient", TAlign::alClient}};

} // namespace

TFormLoad::TFormLoad(std::string descriptionName, HandlerLookup handlers)
    : name_(std::move(descriptionName)), handlers_(std::move(handlers)) {}

// Never returns, which is why the typed readers below can end in a call to it without a return
// statement.
void TFormLoad::Fail(int line, const std::string& what, const std::string& word) const {
    const std::string message =
        name_ + " line " + std::to_string(line) + ": " + what + " '" + word + "'";
    throw EReadError(Utf8ToUtf16Lossy(message));
}

int TFormLoad::Integer(const FormProperty& p) const {
    const auto* value = std::get_if<std::int64_t>(&p.value);
    if (!value) {
        Fail(p.line, "number expected for " + p.name + ", found", p.text);
    }
    // The parsed value has 64 bits. Without this check the cast would wrap, turning 4294967297
    // into 1 where int has 32 bits.
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        Fail(p.line, "number out of range for " + p.name, p.text);
    }
    return static_cast<int>(*value);
}

bool TFormLoad::Boolean(const FormProperty& p) const {
    return Word(p, std::map<std::string, bool>{{"True", true}, {"False", false}});
}

const UnicodeString& TFormLoad::String(const FormProperty& p) const {
    if (const auto* value = std::get_if<UnicodeString>(&p.value)) {
        return *value;
    }
    Fail(p.line, "string expected for " + p.name + ", found", p.text);
}

const std::string& TFormLoad::Binary(const FormProperty& p) const {
    if (const auto* value = std::get_if<FormBinary>(&p.value)) {
        return value->bytes;
    }
    Fail(p.line, "binary data expected for " + p.name + ", found", p.text);
}

const std::string& TFormLoad::WordOf(const FormProperty& p) const {
    if (const auto* value = std::get_if<FormIdentifier>(&p.value)) {
        return value->word;
    }
    Fail(p.line, "word expected for " + p.name + ", found", p.text);
}

std::vector<std::string> TFormLoad::Set(const FormProperty& p,
                                        const std::vector<std::string>& names) const {
    const auto* members = std::get_if<std::vector<std::string>>(&p.value);
    if (!members) {
        Fail(p.line, "set expected for " + p.name + ", found", p.text);
    }
    // An empty set passes, and the members keep the description's order, repeats included.
    for (const auto& member : *members) {
        if (std::find(names.begin(), names.end(), member) == names.end()) {
            Fail(p.line, "unknown set member", member);
        }
    }
    return *members;
}

TColor TFormLoad::Color(const FormProperty& p) const {
    return Word(p, kColorNames);
}

TNotifyEvent TFormLoad::Handler(const FormProperty& p) const {
    const std::string& name = WordOf(p);
    // The lookup answers null for an unbound name; a found handler is returned as a copy.
    if (const TNotifyEvent* handler = handlers_(name)) {
        return *handler;
    }
    Fail(p.line, "no handler of this name in the window class", name);
}

void TFormLoad::Reference(const FormProperty& p, std::function<void(TControl&)> use) {
    // Called for its check alone: a value that is no word fails here rather than later in Finish.
    WordOf(p);
    // Stores a copy of the property, so its word and line number are still there when Finish
    // resolves it.
    references_.emplace_back(p, std::move(use));
}

void TFormLoad::AddComponent(const std::string& name, int line, TControl& control) {
    // emplace leaves an existing entry untouched, so the first component keeps the name.
    if (!components_.emplace(name, &control).second) {
        Fail(line, "a component of this name exists already", name);
    }
}

void TFormLoad::Finish() {
    // Runs in the order of registration and stops at the first name that is not found.
    for (auto& [property, use] : references_) {
        const auto it = components_.find(WordOf(property));
        if (it == components_.end()) {
            Fail(property.line, "no component of this name", WordOf(property));
        }
        use(*it->second);
    }
    references_.clear();
}

// ---- TControl

TControl::TControl(TControl* parent) : parent_(parent) {
    if (parent_) {
        parent_->controls_.push_back(this);
    }
}

TControl::~TControl() {
    // Each owned child erases itself from controls_ as it dies, so the loop below meets only
    // children owned elsewhere.
    owned_.clear();
    controlPart_.reset();
    // Controls made inside this one and never owned by it must not reach back.
    for (TControl* child : controls_) {
        child->parent_ = nullptr;
    }
    // Null for a root, and also for a control whose parent died first, which keeps this from
    // reaching a destroyed object.
    if (parent_) {
        std::erase(parent_->controls_, this);
    }
}

void TControl::Own(std::unique_ptr<TControl> child) {
    owned_.push_back(std::move(child));
}

// Like the other setters, uses controlPart_ unchecked, so the derived constructor must have called
// SetPart before.
void TControl::SetName(const std::string& name) {
    name_ = name;
    controlPart_->SetName(name_);
}

void TControl::SetBounds(const TRect& bounds) {
    bounds_ = bounds;
    controlPart_->SetBounds(bounds_);
}

void TControl::SetEnabled(bool enabled) {
    enabled_ = enabled;
    controlPart_->SetEnabled(enabled_);
}

// Recurses up to the root, so the nearest control's settings win. Nothing is cached, so each call
// sees the parents' current fonts.
TFont TControl::EffectiveFont() const {
    return parent_ ? font_.Over(parent_->EffectiveFont()) : font_;
}

void TControl::SetAccessibleName(const UnicodeString& name) {
    controlPart_->SetAccessibleName(name);
}

bool TControl::SetProperty(const FormProperty& p, TFormLoad& load) {
    const std::string& n = p.name;
    // Each of the four branches below replaces one measure and keeps the other three: Left = 20 on
    // a control at 10 with width 50 moves it and leaves the width at 50.
    const TRect& b = bounds_;
    if (n == "Left") {
        SetBounds(TRect::FromBounds(load.Integer(p), b.Top, b.Width(), b.Height()));
    } else if (n == "Top") {
        SetBounds(TRect::FromBounds(b.Left, load.Integer(p), b.Width(), b.Height()));
    } else if (n == "Width") {
        SetBounds(TRect::FromBounds(b.Left, b.Top, load.Integer(p), b.Height()));
    } else if (n == "Height") {
        SetBounds(TRect::FromBounds(b.Left, b.Top, b.Width(), load.Integer(p)));
    } else if (n == "Enabled") {
        SetEnabled(load.Boolean(p));
    } else if (n == "TabOrder") {
        tabOrder_ = load.Integer(p);
    } else if (n == "Align") {
        align_ = load.Word(p, kAlignNames);
    } else if (n == "Color") {
        color_ = load.Color(p);
        controlPart_->ColorChanged();
    } else if (n == "Font.Name") {
        font_.Name = load.String(p);
        controlPart_->FontChanged();
    } else if (n == "Font.Height") {
        // A negative height is the character height in pixels without internal leading;
        // positive cell heights are not used.
        const int height = load.Integer(p);
        // Checked before font_ changes: -12 is accepted, while 0 and 12 raise.
        if (height >= 0) {
            load.Fail(p.line, "Font.Height must be negative (a pixel size), found", p.text);
        }
        font_.Height = height;
        controlPart_->FontChanged();
    } else if (n == "Font.Color") {
        font_.Color = load.Color(p);
        controlPart_->FontChanged();
    } else {
        return false;
    }
    return true;
}

void TControl::Loaded() {
    // Replaces the bounds the description gave. The parent's area is read once here; a later
    // SetBounds on the parent does not repeat the alignment.
    if (align_ == TAlign::alClient && parent_) {
        SetBounds(parent_->ClientRect());
    }
}

TRect TControl::ClientRect() const {
    // Starts at 0,0 whatever the control's own place: one at 40,30 sized 200 by 100 gives
    // 0,0,200,100.
    return {0, 0, bounds_.Width(), bounds_.Height()};
}
