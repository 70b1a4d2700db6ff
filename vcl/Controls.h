// The base of every visual component: place and size in 96-dpi pixels, font, colour,
// enabled state, tab order and alignment, set from the form description. What is stored and
// how the description is read is the same on every platform; each control's part, made by
// the platform (vcl/Platform.h), makes the native control follow it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/FormReader.h"
#include "vcl/Graphics.h"
#include "vcl/Platform.h"
#include "vcl/Types.h"

class TControl;

enum class TAlign { alNone, alClient };
enum class TFormBorderStyle { bsSizeable, bsDialog };
enum class TPosition { poDesigned, poDesktopCenter };

/// The load of one form in progress: reads typed values from properties, resolves handler
/// and component names, and raises EReadError that names the line and the word.
class TFormLoad {
public:
    using HandlerLookup = std::function<const TNotifyEvent*(const std::string&)>;
    TFormLoad(std::string descriptionName, HandlerLookup handlers);

    [[noreturn]] void Fail(int line, const std::string& what, const std::string& word) const;

    int Integer(const FormProperty& p) const;
    bool Boolean(const FormProperty& p) const;
    const UnicodeString& String(const FormProperty& p) const;
    const std::string& Binary(const FormProperty& p) const;
    /// Returns the value of the word among the given names, or raises.
    template <typename T>
    T Word(const FormProperty& p, const std::map<std::string, T>& names) const {
        const auto it = names.find(WordOf(p));
        if (it == names.end()) {
            Fail(p.line, "unknown value", p.text);
        }
        return it->second;
    }
    /// Returns the set's members, each of which must be one of the names.
    std::vector<std::string> Set(const FormProperty& p,
                                 const std::vector<std::string>& names) const;
    TColor Color(const FormProperty& p) const;
    /// Returns the window class's handler of that name, or raises.
    TNotifyEvent Handler(const FormProperty& p) const;
    /// Runs `use` with the named component once every component exists.
    void Reference(const FormProperty& p, std::function<void(TControl&)> use);

    /// Makes a component known by its name; raises when the name is taken.
    void AddComponent(const std::string& name, int line, TControl& control);
    /// Resolves the references; call once every component exists.
    void Finish();
    const std::string& DescriptionName() const { return name_; }

private:
    const std::string& WordOf(const FormProperty& p) const;

    std::string name_;
    HandlerLookup handlers_;
    std::map<std::string, TControl*> components_;
    std::vector<std::pair<FormProperty, std::function<void(TControl&)>>> references_;
};

/// A visual component: it holds its state and the controls made inside it, and its part, made
/// by the platform, shows it.
class TControl : public TObject {
public:
    /// Joins the parent's controls; the parent owns it once given to Own().
    explicit TControl(TControl* parent);
    ~TControl() override;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    /// Applies one property from the description; returns false when this class has none
    /// of that name. Derived classes handle their own and pass the rest to their base.
    virtual bool SetProperty(const FormProperty& p, TFormLoad& load);
    /// Runs once the component and its children have every property set.
    virtual void Loaded();

    /// Returns the area children are aligned in, in this control's coordinates.
    virtual TRect ClientRect() const;
    /// Returns whether the Tab key stops at this control.
    virtual bool TabStop() const { return false; }

    TControl* Parent() const { return parent_; }
    /// Returns the controls this one holds, in the order they were made.
    const std::vector<TControl*>& Controls() const { return controls_; }
    /// Takes ownership of a control made with this one as its parent.
    void Own(std::unique_ptr<TControl> child);
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name);

    /// Returns the place and size in 96-dpi pixels, relative to the parent's area.
    const TRect& BoundsRect() const { return bounds_; }
    void SetBounds(const TRect& bounds);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    int TabOrder() const { return tabOrder_; }
    TColor Color() const { return color_; }
    /// Returns what this control's description sets of its font.
    const TFont& Font() const { return font_; }
    /// Returns the font drawn: this control's settings over its parent's.
    TFont EffectiveFont() const;

    /// Names the control for assistive technology, where its own text does not say what it is.
    void SetAccessibleName(const UnicodeString& name);

    /// Returns the platform's part, which shows this control.
    TControlPart& Part() const { return *controlPart_; }

protected:
    /// Takes the part the platform made for this control and returns it; call once, from the
    /// derived class's constructor.
    template <typename Part> Part* SetPart(std::unique_ptr<Part> part) {
        Part* made = part.get();
        controlPart_ = std::move(part);
        return made;
    }

private:
    TControl* parent_;
    std::vector<TControl*> controls_;
    std::string name_;
    TRect bounds_;
    bool enabled_ = true;
    int tabOrder_ = -1;
    TColor color_ = clBtnFace;
    TFont font_;
    TAlign align_ = TAlign::alNone;
    // Destroyed in this order: the controls inside first, while this one's native control
    // still exists, then the part.
    std::unique_ptr<TControlPart> controlPart_;
    std::vector<std::unique_ptr<TControl>> owned_;
};
