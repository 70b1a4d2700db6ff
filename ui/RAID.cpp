/*
 * Connects the window's two buttons to the position formulas. Both handlers read the same four
 * edits afresh on each click, so neither depends on the other having run.
 */
#include "ui/RAID.h"

#include "calc/FieldConversion.h"
#include "calc/ParityPosition.h"

TForm1* Form1 = nullptr;

namespace {

RaidParams ReadParams(const TForm1& form) {
    return ParseRaidParams(form.edt1kuai->Text(), form.edtpan->Text(), form.edtjiaoyan->Text(),
                           form.edtkishi->Text());
}

} // namespace

void TForm1::btn1Click(TObject*) {
    lblhpraid->SetCaption(FormatResult(HpRaidPosition(ReadParams(*this))));
}

void TForm1::btn2Click(TObject*) {
    lblputongraid->SetCaption(FormatResult(PutongRaidPosition(ReadParams(*this))));
}

void TForm1::Loaded() {
    TForm::Loaded();
    lblhpraid->SetAccessibleName(u"HP-RAID计算 结果");
    lblputongraid->SetAccessibleName(u"普通RAID计算 结果");
    img1->SetAccessibleName(u"微信联系人二维码");
}

void TForm1::DeclareBindings(TFormBindings& bindings) {
// Stringizing the member name keeps the bound name and the C++ field identical, so a component
// added to TFORM1_COMPONENTS is bound here too.
#define TFORM1_BIND_FIELD(Class, name) bindings.Field(#name, name);
    TFORM1_COMPONENTS(TFORM1_BIND_FIELD)
#undef TFORM1_BIND_FIELD
    bindings.Handler("btn1Click", this, &TForm1::btn1Click);
    bindings.Handler("btn2Click", this, &TForm1::btn2Click);
}
