// The base of every visual component: place and size in 96-dpi pixels, font, colour,
// enabled state, tab order and alignment, set from the form description.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QColor>
#include <QRect>

#include "vcl/Classes.h"
#include "vcl/FormReader.h"

class QWidget;
class TControl;

/// A colour: 0x00BBGGRR, or a system colour (high byte 0xFF) that follows the palette.
using TColor = std::int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);
inline constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);

/// Returns the colour to draw for a TColor, system colours taken from the current palette.
QColor ToQColor(TColor color);

enum class TAlign { alNone, alClient };

/// The load of one form in progress: reads typed values from properties, resolves handler
/// and component names, and raises EReadError that names the line and the word.
class TFormLoad {
public:
    using HandlerLookup = std::function<const TNotifyEvent*(const std::string&)>;
    TFormLoad(std::string descriptionName, HandlerLookup handlers);

    [[noreturn]] void Fail(int line, const std::string& what, const std::string& word) const;

    int Integer(const FormProperty& p) const;
    bool Boolean(const FormProperty& p) const;
    QString String(const FormProperty& p) const;
    const QByteArray& Binary(const FormProperty& p) const;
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

/// A visual component. Each concrete class is also the Qt widget that draws it.
class TControl : public TObject {
public:
    /// Returns the widget this control is.
    virtual QWidget* Widget() = 0;

    /// Applies one property from the description; returns false when this class has none
    /// of that name. Derived classes handle their own and pass the rest to their base.
    virtual bool SetProperty(const FormProperty& p, TFormLoad& load);
    /// Runs once the component and its children have every property set.
    virtual void Loaded();

    /// Returns the area children are aligned in, in this control's coordinates.
    virtual QRect ClientRect();

    /// Names the control for assistive technology, where its own text does not say what it is.
    void SetAccessibleName(const UnicodeString& name);

    int TabOrder() const { return tabOrder_; }
    TColor Color() const { return color_; }

protected:
    /// Applies the colour to the widget's background; by default the widget paints it.
    virtual void ApplyColor();

private:
    int tabOrder_ = -1;
    TColor color_ = clBtnFace;
    TAlign align_ = TAlign::alNone;
};
