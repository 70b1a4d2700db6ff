/*
 * Builds a window from its form description. LoadFromResource finds the embedded text and passes
 * it to LoadFromDescription, which parses it, lets the window class declare its fields and
 * handlers, and then walks the object tree. CreateComponents makes each control, stores it in its
 * declared field and sets its properties before going on to its children. Fields and components
 * must match one to one: a component without a field and a field without a component both raise an
 * error. The tab order is worked out last, from the finished tree.
 */
#include "vcl/Forms.h"

#include <algorithm>

#include "vcl/ExtCtrls.h"
#include "vcl/Platform.h"
#include "vcl/StdCtrls.h"

namespace {

// Gives every constructor the same signature, so that the table below can hold plain function
// pointers.
template <typename T> std::unique_ptr<TControl> Make(TControl* parent) {
    return std::make_unique<T>(parent);
}

const std::map<std::string, std::unique_ptr<TControl> (*)(TControl*)> kComponentClasses = {
    {"TGroupBox", Make<TGroupBox>}, {"TLabel", Make<TLabel>}, {"TEdit", Make<TEdit>},
    {"TButton", Make<TButton>},     {"TPanel", Make<TPanel>}, {"TImage", Make<TImage>},
};

// Applies properties in the order they were written. SetProperty returns false for a name that
// neither the control nor its base classes know.
void ApplyProperties(TControl& control, const FormObject& object, TFormLoad& load) {
    for (const FormProperty& property : object.properties) {
        if (!control.SetProperty(property, load)) {
            load.Fail(property.line, "unknown property of " + object.className, property.name);
        }
    }
}

// Works depth first: a control is complete, with its properties set and Loaded called, before its
// first child is made. Loaded on such a control therefore can't count on its children.
void CreateComponents(const FormObject& parentObject, TControl& parent, TFormLoad& load,
                      TFormBindings& bindings) {
    for (const FormObject& object : parentObject.children) {
        const auto factory = kComponentClasses.find(object.className);
        if (factory == kComponentClasses.end()) {
            // The lines below use `factory`, so they rely on Fail not returning.
            load.Fail(object.line, "unknown class", object.className);
        }
        std::unique_ptr<TControl> made = factory->second(&parent);
        // The reference is taken first because `made` is empty once ownership has moved to the
        // parent.
        TControl& control = *made;
        parent.Own(std::move(made));
        control.SetName(object.name);
        load.AddComponent(object.name, object.line, control);
        bindings.Assign(object, control, load);
        ApplyProperties(control, object, load);
        control.Loaded();
        CreateComponents(object, control, load, bindings);
    }
}

// A control that is no tab stop still has its children visited. One with a negative tab order is
// left out by TabOrderOf, and its whole subtree with it. With tab orders 1, -1, 0 the third
// child's subtree comes first, then the first child's.
void CollectTabStops(const TControl& parent, std::vector<TControl*>& stops) {
    std::vector<int> tabOrders;
    for (const TControl* control : parent.Controls()) {
        tabOrders.push_back(control->TabOrder());
    }
    // The indices fit Controls() because one tab order was pushed for each control, in the same
    // order.
    for (const std::size_t index : TabOrderOf(tabOrders)) {
        TControl* control = parent.Controls()[index];
        if (control->TabStop()) {
            stops.push_back(control);
        }
        CollectTabStops(*control, stops);
    }
}

const std::map<std::string, TFormBorderStyle> kBorderStyles = {
    {"bsSizeable", TFormBorderStyle::bsSizeable}, {"bsDialog", TFormBorderStyle::bsDialog}};
const std::map<std::string, TPosition> kPositions = {
    {"poDesigned", TPosition::poDesigned}, {"poDesktopCenter", TPosition::poDesktopCenter}};

} // namespace

std::vector<TControl*> TabStops(const TControl& parent) {
    std::vector<TControl*> stops;
    CollectTabStops(parent, stops);
    return stops;
}

// ---- TFormBindings

void TFormBindings::Assign(const FormObject& object, TControl& control, const TFormLoad& load) {
    const auto field = fields_.find(object.name);
    if (field == fields_.end()) {
        load.Fail(object.line, "no field of this name in the window class", object.name);
    }
    // The call both stores the pointer and checks the class: its dynamic_cast leaves the field
    // null when the component is of another class.
    if (!field->second(control)) {
        load.Fail(object.line, "the field " + object.name + " has another class than",
                  object.className);
    }
    assigned_.push_back(object.name);
}

// The pointer leads into handlers_, so it is valid only as long as these bindings; null means that
// no such handler was declared.
const TNotifyEvent* TFormBindings::FindHandler(const std::string& name) const {
    const auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

// The names come out sorted, as the map keeps them.
std::vector<std::string> TFormBindings::Unassigned() const {
    std::vector<std::string> missing;
    for (const auto& [name, assign] : fields_) {
        if (std::find(assigned_.begin(), assigned_.end(), name) == assigned_.end()) {
            missing.push_back(name);
        }
    }
    return missing;
}

// ---- TForm

TForm::TForm() : TControl(nullptr) {}

// Needs part_, which LoadFromDescription sets before it applies any property. Names not handled
// here go on to TControl.
bool TForm::SetProperty(const FormProperty& p, TFormLoad& load) {
    const std::string& n = p.name;
    const TRect& b = BoundsRect();
    if (n == "Caption") {
        caption_ = load.String(p);
        part_->SetCaption(caption_);
    } else if (n == "ClientWidth") {
        // Replaces the width and keeps the other three values, so ClientWidth and ClientHeight may
        // come in either order.
        SetBounds(TRect::FromBounds(b.Left, b.Top, load.Integer(p), b.Height()));
    } else if (n == "ClientHeight") {
        SetBounds(TRect::FromBounds(b.Left, b.Top, b.Width(), load.Integer(p)));
    } else if (n == "BorderStyle") {
        borderStyle_ = load.Word(p, kBorderStyles);
    } else if (n == "BorderIcons") {
        // A dialog frame has a close box and a system menu only, whatever is asked for.
        load.Set(p, {"biSystemMenu", "biMinimize", "biMaximize"});
    } else if (n == "Position") {
        position_ = load.Word(p, kPositions);
    } else {
        return TControl::SetProperty(p, load);
    }
    return true;
}

// Runs after every component exists, unlike Loaded on a child control: TabStops needs the full
// tree, and the frame needs the final border style and position.
void TForm::Loaded() {
    part_->FrameChanged();
    part_->SetTabOrder(TabStops(*this));
}

void TForm::LoadFromDescription(std::string_view text, std::string_view descriptionName) {
    // Parsed first, so malformed text raises before a part or a control is made.
    const FormObject root = ReadFormDescription(text, descriptionName);
    // Made here and not in the constructor, because ClassName is pure virtual and can't be called
    // there. A further load keeps the existing part.
    if (!part_) {
        part_ = SetPart(NewFormPart(*this, ClassName()));
    }
    // Declared before `load`, whose lambda refers to it, so it is also destroyed after it.
    TFormBindings bindings;
    DeclareBindings(bindings);
    TFormLoad load(std::string(descriptionName),
                   [&bindings](const std::string& name) { return bindings.FindHandler(name); });
    if (root.className != ClassName()) {
        load.Fail(root.line, "the description is for another class than " + ClassName() + ":",
                  root.className);
    }
    SetName(root.name);
    load.AddComponent(root.name, root.line, *this);
    ApplyProperties(*this, root, load);
    CreateComponents(root, *this, load, bindings);
    load.Finish();
    // Checked once all components are made; only the first missing name is reported, at the root
    // object's line.
    if (const auto missing = bindings.Unassigned(); !missing.empty()) {
        load.Fail(root.line, "no component in the description for the field", missing.front());
    }
    Loaded();
}

void TForm::LoadFromResource() {
    std::string name = ClassName();
    // Only ASCII letters are raised, whatever the locale: TForm1 becomes TFORM1. The result also
    // serves as the description's name in error messages.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    const std::optional<std::string> text = LoadFormResource(name);
    if (!text) {
        throw EReadError(u"form description not found: " + Utf8ToUtf16Lossy(name));
    }
    LoadFromDescription(*text, name);
}
