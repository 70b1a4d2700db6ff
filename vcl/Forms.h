// Windows built from form descriptions: the form class, the bindings of a window class's
// fields and handlers, and the order the Tab key visits. The application object that runs
// them is in vcl/Application.h.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/Application.h"
#include "vcl/Controls.h"

/// What a window class declares once: its component fields and its handlers, by name.
class TFormBindings {
public:
    /// Declares the field that receives the component of this name, which must be a T.
    template <typename T> void Field(const std::string& name, T*& slot) {
        fields_[name] = [&slot](TControl& control) {
            slot = dynamic_cast<T*>(&control);
            return slot != nullptr;
        };
    }
    /// Declares the handler that events naming it call.
    template <typename F>
    void Handler(const std::string& name, F* form, void (F::*method)(TObject*)) {
        handlers_[name] = [form, method](TObject* sender) { (form->*method)(sender); };
    }

    /// Stores the component in its field; raises naming the line when there is none or it
    /// has another class.
    void Assign(const FormObject& object, TControl& control, const TFormLoad& load);
    const TNotifyEvent* FindHandler(const std::string& name) const;
    /// Returns the declared fields the description never filled.
    std::vector<std::string> Unassigned() const;

private:
    std::map<std::string, std::function<bool(TControl&)>> fields_;
    std::map<std::string, TNotifyEvent> handlers_;
    std::vector<std::string> assigned_;
};

/// A top-level window whose components, settings and event bindings come from the form
/// description named after its class (TForm1 reads TFORM1).
class TForm : public TControl {
public:
    TForm();
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    void Loaded() override;

    const UnicodeString& Caption() const { return caption_; }
    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    TPosition Position() const { return position_; }
    /// Returns the window's part; the platform makes it when the description is loaded.
    TFormPart& FormPart() const { return *part_; }

    /// Returns the class name the description must name, as "TForm1".
    virtual std::string ClassName() const = 0;
    /// Builds the window from a description: raises EReadError naming the line and the word
    /// when it is malformed or names a class, property, field or handler that does not exist.
    void LoadFromDescription(std::string_view text, std::string_view descriptionName);
    /// Builds the window from the description embedded in the program.
    void LoadFromResource();

protected:
    /// Declares the window class's fields and handlers.
    virtual void DeclareBindings(TFormBindings& bindings) = 0;

private:
    TFormPart* part_ = nullptr;
    UnicodeString caption_;
    TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
    TPosition position_ = TPosition::poDesigned;
};

/// Returns the controls the Tab key visits, in order: depth first, each parent's children in
/// the order of their TabOrder.
std::vector<TControl*> TabStops(const TControl& parent);
