// The main window: four parameter fields, the two calculation buttons and their results.
#pragma once

#include <string>

#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

// How a click becomes a result: the form description binds each button's click to its
// handler by name. The handler reads the four fields' texts, converts them in field order
// with ParseRaidParams, computes the position with its formula and writes it with
// FormatResult into its own red label. It catches nothing: a conversion or division error
// leaves the label as it was and reaches the error box through the layer's handler guard.
class TForm1 : public TForm {
public:
    // The components, in the order the window declares them; each is filled by the
    // component of the same name when the description is loaded.
#define TFORM1_COMPONENTS(X)                                                                       \
    X(TGroupBox, grp1)                                                                             \
    X(TLabel, lbl1)                                                                                \
    X(TLabel, lbl2)                                                                                \
    X(TLabel, lbl3)                                                                                \
    X(TLabel, lbl4)                                                                                \
    X(TEdit, edt1kuai)                                                                             \
    X(TEdit, edtpan)                                                                               \
    X(TEdit, edtjiaoyan)                                                                           \
    X(TEdit, edtkishi)                                                                             \
    X(TLabel, lbl5)                                                                                \
    X(TLabel, lbl6)                                                                                \
    X(TLabel, lbl7)                                                                                \
    X(TLabel, lbl8)                                                                                \
    X(TGroupBox, grp2)                                                                             \
    X(TLabel, lbl9)                                                                                \
    X(TButton, btn1)                                                                               \
    X(TButton, btn2)                                                                               \
    X(TLabel, lblhpraid)                                                                           \
    X(TLabel, lblputongraid)                                                                       \
    X(TGroupBox, grp3)                                                                             \
    X(TPanel, pnl1)                                                                                \
    X(TImage, img1)
#define TFORM1_DECLARE_FIELD(Class, name) Class* name = nullptr;
    TFORM1_COMPONENTS(TFORM1_DECLARE_FIELD)
#undef TFORM1_DECLARE_FIELD

    /// Computes the HP-RAID position into lblhpraid.
    void btn1Click(TObject* Sender);
    /// Computes the ordinary position into lblputongraid.
    void btn2Click(TObject* Sender);

    std::string ClassName() const override {
        return "TForm1";
    }

protected:
    void DeclareBindings(TFormBindings& bindings) override;
    /// Names for assistive technology what the window's texts do not name.
    void Loaded() override;
};

/// The main window while the program runs.
extern TForm1* Form1;
