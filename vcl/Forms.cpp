#include "vcl/Forms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "vcl/ExtCtrls.h"
#include "vcl/Platform.h"
#include "vcl/StdCtrls.h"

TApplication* Application = nullptr;

namespace {

template <typename T> std::unique_ptr<TControl> Make(TControl* parent) {
    return std::make_unique<T>(parent);
}

const std::map<std::string, std::unique_ptr<TControl> (*)(TControl*)> kComponentClasses = {
    {"TGroupBox", Make<TGroupBox>}, {"TLabel", Make<TLabel>}, {"TEdit", Make<TEdit>},
    {"TButton", Make<TButton>},     {"TPanel", Make<TPanel>}, {"TImage", Make<TImage>},
};

void ApplyProperties(TControl& control, const FormObject& object, TFormLoad& load) {
    for (const FormProperty& property : object.properties) {
        if (!control.SetProperty(property, load)) {
            load.Fail(property.line, "unknown property of " + object.className, property.name);
        }
    }
}

void CreateComponents(const FormObject& parentObject, TControl& parent, TFormLoad& load,
                      TFormBindings& bindings) {
    for (const FormObject& object : parentObject.children) {
        const auto factory = kComponentClasses.find(object.className);
        if (factory == kComponentClasses.end()) {
            load.Fail(object.line, "unknown class", object.className);
        }
        std::unique_ptr<TControl> made = factory->second(&parent);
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

void CollectTabStops(const TControl& parent, std::vector<TControl*>& stops) {
    std::vector<TControl*> children;
    std::copy_if(parent.Controls().begin(), parent.Controls().end(), std::back_inserter(children),
                 [](const TControl* control) { return control->TabOrder() >= 0; });
    std::stable_sort(children.begin(), children.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (TControl* control : children) {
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

// Returns an error's message, or "unknown error" for one that is no std::exception. The text
// lives as long as the error does.
const char* MessageOf(const std::exception_ptr& error) noexcept {
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
        }
    }
    return "unknown error";
}

} // namespace

void CallHandler(const TNotifyEvent& handler, TObject* sender) noexcept {
    if (!handler) {
        return;
    }
    try {
        handler(sender);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        try {
            if (Application) {
                Application->HandleException(sender);
            }
        } catch (...) {
            // Showing the error failed too, most likely for want of memory. The last resort
            // builds nothing and cannot throw: the message goes to stderr with std::fputs, and
            // the loop carries on.
            const std::exception_ptr failure = std::current_exception();
            std::fputs("Error not shown: ", stderr);
            std::fputs(MessageOf(error), stderr);
            std::fputs(" (", stderr);
            std::fputs(MessageOf(failure), stderr);
            std::fputs(")\n", stderr);
        }
    }
}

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
    if (!field->second(control)) {
        load.Fail(object.line, "the field " + object.name + " has another class than",
                  object.className);
    }
    assigned_.push_back(object.name);
}

const TNotifyEvent* TFormBindings::FindHandler(const std::string& name) const {
    const auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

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

TForm::TForm() = default;

bool TForm::SetProperty(const FormProperty& p, TFormLoad& load) {
    const std::string& n = p.name;
    const TRect& b = BoundsRect();
    if (n == "Caption") {
        caption_ = load.String(p);
        ApplyCaption(caption_);
    } else if (n == "ClientWidth") {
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

void TForm::Loaded() {
    ApplyFrame(borderStyle_, position_);
    ApplyTabOrder(TabStops(*this));
}

void TForm::LoadFromDescription(std::string_view text, std::string_view descriptionName) {
    const FormObject root = ReadFormDescription(text, descriptionName);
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
    if (const auto missing = bindings.Unassigned(); !missing.empty()) {
        load.Fail(root.line, "no component in the description for the field", missing.front());
    }
    Loaded();
}

void TForm::LoadFromResource() {
    std::string name = ClassName();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    const std::optional<std::string> text = LoadFormResource(name);
    if (!text) {
        throw EReadError(u"form description not found: " + Utf8ToUtf16Lossy(name));
    }
    LoadFromDescription(*text, name);
}

// ---- The rules both platforms share

TPoint DesktopCenter(const TRect& desktop, const TSize& window) {
    const int left = desktop.Left + desktop.Width() / 2 - window.Width / 2;
    const int top = desktop.Top + desktop.Height() / 2 - window.Height / 2;
    return {std::max(left, desktop.Left), std::max(top, desktop.Top)};
}

int ScaleForDpi(int length, int dpi) {
    // Rounded half away from zero, in 64 bits so that no length overflows on the way.
    const long long scaled = static_cast<long long>(length) * dpi;
    const long long half = scaled >= 0 ? 48 : -48;
    return static_cast<int>((scaled + half) / 96);
}

UnicodeString TitleFromFileName(const UnicodeString& path) {
    UnicodeString name = ExtractFileName(path);
    if (const auto dot = name.find(u'.'); dot != UnicodeString::npos) {
        name.resize(dot);
    }
    if (name.empty()) {
        return name;
    }
    return name.substr(0, 1) + LowerCaseText(name.substr(1));
}

UnicodeString TitleFromStartName(const UnicodeString& startName,
                                 const UnicodeString& executablePath) {
    return TitleFromFileName(startName.empty() ? executablePath : startName);
}

// ---- TApplication

TApplication::TApplication(int& argc, char** argv)
    : platform_(TApplicationPlatform::Create(argc, argv)) {
    title_ = TitleFromStartName(platform_->StartName(), platform_->ExecutablePath());
    Application = this;
}

TApplication::~TApplication() {
    forms_.clear();
    Application = nullptr;
}

void TApplication::SetProductInfo(const std::string& name, const std::string& version) {
    platform_->SetProductInfo(name, version);
}

void TApplication::Initialize() {
    platform_->Initialize();
}

void TApplication::Adopt(std::unique_ptr<TForm> form) {
    if (!mainForm_) {
        mainForm_ = form.get();
    }
    forms_.push_back(std::move(form));
}

int TApplication::Run() {
    if (!mainForm_) {
        return EXIT_FAILURE;
    }
    return platform_->Run(*mainForm_);
}

void TApplication::HandleException(TObject*) {
    try {
        throw;
    } catch (const Exception& e) {
        ShowException(e);
    } catch (const std::exception& e) {
        ShowException(Exception(Utf8ToUtf16Lossy(e.what())));
    } catch (...) {
        ShowException(Exception(u"Unknown error"));
    }
}

void TApplication::ShowException(const Exception& e) {
    platform_->ShowErrorBox(mainForm_, title_, ErrorMessageText(e.Message()));
}

void TApplication::SetErrorBoxHook(ErrorBoxHook hook) {
    platform_->SetErrorBoxHook(std::move(hook));
}
