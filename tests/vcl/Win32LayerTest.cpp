// The layer on Windows, from inside a windowed program under Wine: the error box as the hook
// sees it on every platform (caption, text, icon, OK), and how the controls' windows stack.
#include <windows.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/win32/Native.h"

namespace {

// The members pair with the objects in kDescription below by the names given in DeclareBindings;
// the pointers stay null until the fixture loads that description.
class TBoxForm : public TForm {
public:
    TLabel* lblWide = nullptr;
    TGroupBox* grpAbove = nullptr;
    TEdit* edtAny = nullptr;
    TButton* btnGo = nullptr;

    std::function<void()> onGo;
    int goClicks = 0;

    void btnGoClick(TObject*) {
        // The count comes first because most tests let onGo throw, and they still expect the click
        // to be counted.
        ++goClicks;
        if (onGo) {
            onGo();
        }
    }
    std::string ClassName() const override { return "TBoxForm"; }

protected:
    void DeclareBindings(TFormBindings& b) override {
        b.Field("lblWide", lblWide);
        b.Field("grpAbove", grpAbove);
        b.Field("edtAny", edtAny);
        b.Field("btnGo", btnGo);
        b.Handler("btnGoClick", this, &TBoxForm::btnGoClick);
    }
};

// The label and the group overlap on purpose: the group spans 70 to 110 downwards and the label
// starts at 80. The label has no Width, so how far it reaches past the group's left edge at 120
// depends on its caption; shortening that can end the overlap.
const char* const kDescription = R"(object BoxForm: TBoxForm
  Caption = 'Box'
  ClientHeight = 120
  ClientWidth = 240
  object lblWide: TLabel
    Left = 8
    Top = 80
    Caption = 'a label that runs under the group'
  end
  object grpAbove: TGroupBox
    Left = 120
    Top = 70
    Width = 100
    Height = 40
    Caption = 'Above'
    TabOrder = 2
  end
  object edtAny: TEdit
    Left = 8
    Top = 8
    Width = 120
    Height = 24
    TabOrder = 0
  end
  object btnGo: TButton
    Left = 8
    Top = 40
    Width = 80
    Height = 30
    Caption = 'Go'
    TabOrder = 1
    OnClick = btnGoClick
  end
end
)";

// The control must not be null, as it is dereferenced unchecked.
HWND WindowOf(const TControl* control) {
    return static_cast<HWND>(Handle(*control));
}

class Win32Layer : public testing::Test {
protected:
    // Each test gets a form of its own. It is loaded before it is shown, as loading fills the
    // pointers that the tests use.
    void SetUp() override {
        form = std::make_unique<TBoxForm>();
        form->LoadFromDescription(kDescription, "TBOXFORM");
        form->FormPart().Show();
    }
    // The hooks capture local variables of the tests by reference. One left in place would write
    // to dead variables when a later test shows a box.
    void TearDown() override { Application->SetErrorBoxHook(nullptr); }

    // Clicks the button as the system does, through its window; returns once the click and
    // any box it shows are done with.
    void ClickGo() { SendMessageW(WindowOf(form->btnGo), BM_CLICK, 0, 0); }

    std::unique_ptr<TBoxForm> form;
};

// Holds copies, because the box is gone by the time the test looks. The window's handle is kept
// only to ask whether it still exists.
struct SeenBox {
    UnicodeString caption, text;
    TErrorBoxIcon icon = TErrorBoxIcon::None;
    HWND window = nullptr;
};

// Uses the platform's own lowering, so letters beyond Latin-1 change too: "ΣΟΦΙΑ" keeps its first
// letter and gives "Σοφια".
TEST(ApplicationTitle, FollowsThePlatformsCaseRules) {
    const struct {
        std::u16string path, title;
    } rows[] = {{u"TARNOVEX.EXE", u"Tarnovex"},
                {u"ÄRGER.exe", u"Ärger"},
                {u"ΣΟΦΙΑ.exe", u"Σοφια"},
                {u"ДИСК.tool", u"Диск"},
                {u"my.tool.exe", u"my"}};
    for (const auto& row : rows) {
        EXPECT_EQ(TitleFromFileName(row.path, LowerCaseText), row.title) << Utf16ToUtf8(row.path);
    }
}

TEST_F(Win32Layer, TheHookReadsTheBoxAndPressesOk) {
    std::vector<SeenBox> seen;
    Application->SetErrorBoxHook([&seen](TErrorBox& box) {
        // Everything is read before PressOk, which ends the box.
        seen.push_back({box.Caption(), box.Text(), box.Icon(), static_cast<HWND>(Handle(box))});
        box.PressOk();
    });
    const struct {
        const char* name;
        std::function<void()> onGo;
        std::u16string text;
    } rows[] = {
        {"DivisionByZero", [] { throw EDivByZero(); }, u"Division by zero."},
        {"NotOneOfOurs", [] { throw std::runtime_error("not one of ours"); }, u"not one of ours."},
        {"LongMessage",
         [] {
             throw EConvertError(u"'" + std::u16string(500, u'7') +
                                 u"' is not a valid integer value");
         },
         u"'" + std::u16string(500, u'7') + u"' is not a valid integer value."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The one hook fills the same list for every row; without clearing, the second row would
        // find two boxes.
        seen.clear();
        form->onGo = row.onGo;
        ClickGo();
        // Must stop the test on failure, as seen[0] is read next.
        ASSERT_EQ(seen.size(), 1u) << "one box for one error";
        EXPECT_EQ(seen[0].caption, Application->ApplicationTitle());
        EXPECT_EQ(seen[0].text, row.text);
        EXPECT_EQ(seen[0].icon, TErrorBoxIcon::Stop);
        EXPECT_NE(seen[0].window, nullptr);
        EXPECT_FALSE(IsWindow(seen[0].window)) << "OK closed the box";
    }
    // One click per row, three in all, each counted although its handler threw.
    EXPECT_EQ(form->goClicks, 3);

    // With no onGo the handler only counts, so this click must bring up no box.
    form->onGo = nullptr;
    seen.clear();
    ClickGo();
    EXPECT_EQ(form->goClicks, 4) << "the window still answers";
    EXPECT_TRUE(seen.empty());
}

// This hook never presses OK, so the layer has to close the box itself; otherwise ClickGo would
// not return. The second click shows that the hook is still called after its first failure.
TEST_F(Win32Layer, AHookThatThrowsStillClosesTheBox) {
    int boxes = 0;
    Application->SetErrorBoxHook([&boxes](TErrorBox&) {
        ++boxes;
        throw std::runtime_error("the hook failed");
    });
    form->onGo = [] { throw EIntOverflow(); };
    ClickGo();
    ClickGo();
    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(form->goClicks, 2);
}

TEST_F(Win32Layer, EveryControlClipsTheSiblingsAboveIt) {
    for (const TControl* control : form->Controls()) {
        // Without WS_CLIPSIBLINGS a control paints over siblings that lie above it, such as the
        // label over the group.
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(WindowOf(control), GWL_STYLE));
        EXPECT_TRUE(style & WS_CLIPSIBLINGS) << control->Name();
    }
    // The label lies beneath the group that overlaps it: lower in the stack of windows.
    bool groupSeen = false;
    // GW_CHILD gives the topmost child and GW_HWNDNEXT the one below it, so the group has to turn
    // up before the label.
    for (HWND w = GetWindow(WindowOf(form.get()), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
        groupSeen = groupSeen || w == WindowOf(form->grpAbove);
        if (w == WindowOf(form->lblWide)) {
            EXPECT_TRUE(groupSeen) << "the label is stacked above the group";
        }
    }
    // The stacking matters only where the two overlap. The label starts at 8 and the group at 120,
    // so at 96 dpi the label must be wider than 112 pixels.
    RECT label{};
    RECT group{};
    GetWindowRect(WindowOf(form->lblWide), &label);
    GetWindowRect(WindowOf(form->grpAbove), &group);
    EXPECT_GT(label.right, group.left) << "the fixture's label reaches under the group";
}

TEST_F(Win32Layer, AFieldHoldsAsManyCharactersAsOnEveryPlatform) {
    const HWND edit = WindowOf(form->edtAny);
    // Asks the edit window itself for its limit, so the test sees what is in force there and not
    // just the constant.
    EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), TEdit::kMaxLength);
}

} // namespace

int main(int argc, char** argv) {
    // Comes first so that the test framework takes its own options out of argc and argv before the
    // application gets them.
    testing::InitGoogleTest(&argc, argv);
    // The tests and TearDown use Application, so this object is made before they run and outlives
    // them all.
    TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
