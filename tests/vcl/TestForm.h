// A window class for the layer's tests: one component of each class, and two handlers.
#pragma once

#include <functional>
#include <string>

#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

// The names in DeclareBindings tie a form description to this class: a component's name to its
// pointer, an event's value to its handler. Renaming one side means renaming the other.
class TTestForm : public TForm {
public:
    // The pointers are null until a description is loaded, and this class never deletes them.
    TGroupBox* grpOuter = nullptr;
    TLabel* lblName = nullptr;
    TEdit* edtDigits = nullptr;
    TEdit* edtAny = nullptr;
    TButton* btnOff = nullptr;
    TButton* btnGo = nullptr;
    TPanel* pnlFrame = nullptr;
    TImage* imgPicture = nullptr;

    /// What btnGoClick does; tests set it.
    std::function<void()> onGo;
    int goClicks = 0;
    int offClicks = 0;

    void btnGoClick(TObject*) {
        // Counted before onGo runs, so a click whose handler throws still counts.
        ++goClicks;
        // Calling an empty std::function would throw std::bad_function_call.
        if (onGo) {
            onGo();
        }
    }
    void btnOffClick(TObject*) { ++offClicks; }

    std::string ClassName() const override { return "TTestForm"; }

protected:
    void DeclareBindings(TFormBindings& b) override {
        b.Field("grpOuter", grpOuter);
        b.Field("lblName", lblName);
        b.Field("edtDigits", edtDigits);
        b.Field("edtAny", edtAny);
        b.Field("btnOff", btnOff);
        b.Field("btnGo", btnGo);
        b.Field("pnlFrame", pnlFrame);
        b.Field("imgPicture", imgPicture);
        b.Handler("btnGoClick", this, &TTestForm::btnGoClick);
        b.Handler("btnOffClick", this, &TTestForm::btnOffClick);
    }
};
