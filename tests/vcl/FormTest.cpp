// The layer as the window relies on it: loading a description, the controls it creates, the
// handler guard and the error box.
#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/support/GuiTest.h"
#include "tests/vcl/TestForm.h"
#include "vcl/qt/Native.h"

namespace {

// A JPEG of a single red 8 x 8 square, as picture data: class name tag, size, bytes.
std::string PictureData() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    // The leading byte is the length of the class name: TJPEGImage has 10 characters. Another name
    // needs another length here.
    QByteArray data = QByteArray(1, 10) + "TJPEGImage";
    for (int i = 0; i < 4; ++i) {
        // The size goes in as four bytes, lowest first: 0x0273 would become 73 02 00 00.
        data += static_cast<char>((jpeg.size() >> (8 * i)) & 0xFF);
    }
    // The description holds binary data as hex digits. toHex writes them in lower case, which the
    // BrokenPicture row relies on when it searches for 0a544a.
    return (data + jpeg).toHex().toStdString();
}

// Builds one complete, loadable description that the tests either load as it stands or damage in
// one place. Those edits search for exact text, indentation included, so a changed line here can
// break a row far below.
std::string Description() {
    // Several details are there to be tested. lblName points to edtDigits before that object
    // appears, so the reference can be resolved only once later components exist. edtDigits is
    // written before edtAny but comes after it in TabOrder. The label asks for 99 by 99 and the
    // aligned panel and image for 1 by 1, sizes that must not survive the load. A doubled quote
    // stands for one quote inside a string.
    return R"(object TestForm: TTestForm
  BorderIcons = [biSystemMenu, biMinimize]
  BorderStyle = bsDialog
  Caption = 'Test 测试（1）'
  ClientHeight = 200
  ClientWidth = 300
  Color = clBtnFace
  Font.Height = -11
  Font.Name = 'Tahoma'
  Position = poDesktopCenter
  object grpOuter: TGroupBox
    Left = -3
    Top = 8
    Width = 200
    Height = 150
    Caption = 'Group'
    Font.Height = -16
    Font.Name = 'Tahoma'
    TabOrder = 1
    object lblName: TLabel
      Left = 10
      Top = 24
      Width = 99
      Height = 99
      Caption = 'It''s red：'
      Color = clRed
      FocusControl = edtDigits
      Font.Color = clRed
      Font.Height = -20
      Font.Name = 'Tahoma'
    end
    object edtDigits: TEdit
      Left = 100
      Top = 24
      Width = 90
      Height = 27
      NumbersOnly = True
      TabOrder = 1
    end
    object edtAny: TEdit
      Left = 100
      Top = 60
      Width = 90
      Height = 27
      TabOrder = 0
      Text = 'x'
    end
    object pnlFrame: TPanel
      Left = 0
      Top = 0
      Width = 1
      Height = 1
      Align = alClient
      BevelInner = bvLowered
      BevelOuter = bvNone
      object imgPicture: TImage
        Left = 1
        Top = 1
        Width = 1
        Height = 1
        Align = alClient
        Stretch = True
        Picture.Data = {
          )" +
           PictureData() + R"(
        }
      end
    end
  end
  object btnOff: TButton
    Left = 210
    Top = 20
    Width = 80
    Height = 30
    Caption = 'Off'
    Enabled = False
    TabOrder = 0
    OnClick = btnOffClick
  end
  object btnGo: TButton
    Left = 210
    Top = 60
    Width = 80
    Height = 30
    Caption = 'Go'
    TabOrder = 2
    OnClick = btnGoClick
  end
end
)";
}

// The caller owns the form. When the load throws, the unique_ptr frees the form and the EReadError
// goes on to the caller, which is how LoadError gets its message. The second argument is the name
// that load errors begin with.
std::unique_ptr<TTestForm> LoadTestForm(const std::string& text = Description()) {
    auto form = std::make_unique<TTestForm>();
    form->LoadFromDescription(text, "TTESTFORM");
    return form;
}

// Returns the message of the load error, or fails when the description loads.
std::string LoadError(const std::string& text) {
    // Catches EReadError alone; an exception of another type leaves the function and fails the
    // calling test.
    try {
        LoadTestForm(text);
        ADD_FAILURE() << "loaded without error";
    } catch (const EReadError& e) {
        return e.what();
    }
    // Reached when the description loaded. The empty result matches no expected message, so the
    // caller's own check fails as well and names the row.
    return {};
}

// Changes the first occurrence only, so the searched text must be long enough to pick the right
// place. Left = 210 occurs in btnOff before btnGo, which is why the MalformedNumber row also
// includes the Top = 60 line. A missing text is reported as a failure and the description comes
// back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(FormLoad, EveryPropertyReachesTheLiveWidgets) {
    const auto form = LoadTestForm();
    EXPECT_EQ(Widget(form.get())->windowTitle(), QStringLiteral("Test 测试（1）"));
    EXPECT_EQ(Widget(form.get())->size(), QSize(300, 200));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(Widget(form.get())->minimumSize(), Widget(form.get())->maximumSize())
        << "a dialog frame has a fixed size";
    // The description asks for biMinimize, but a bsDialog frame shows neither a minimize nor a
    // maximize button.
    EXPECT_FALSE(Widget(form.get())->windowFlags() &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(Widget(form.get())->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(Widget(form.get())->palette().color(QPalette::Window), ToQColor(clBtnFace));
    // A negative Font.Height gives the pixel size: -11 becomes 11 pixels.
    EXPECT_EQ(Widget(form.get())->font().pixelSize(), 11);
    EXPECT_EQ(Widget(form.get())->font().families().front(), QStringLiteral("Tahoma"));

    EXPECT_EQ(Widget(form->grpOuter)->geometry(), QRect(-3, 8, 200, 150));
    EXPECT_EQ(Widget(form->grpOuter)->title(), QStringLiteral("Group"));
    EXPECT_EQ(Widget(form->grpOuter)->font().pixelSize(), 16);
    EXPECT_EQ(Widget(form->grpOuter)->parentWidget(), Widget(form.get()));

    EXPECT_EQ(Widget(form->lblName)->text(), QStringLiteral("It's red："));
    EXPECT_EQ(Widget(form->lblName)->pos(), QPoint(10, 24));
    EXPECT_NE(Widget(form->lblName)->size(), QSize(99, 99)) << "a label sizes itself to its text";
    EXPECT_EQ(Widget(form->lblName)->size(), Widget(form->lblName)->sizeHint());
    EXPECT_EQ(Widget(form->lblName)->palette().color(QPalette::WindowText), QColor(Qt::red));
    // The label keeps the colour it was given but does not paint it: autoFillBackground stays off,
    // so what lies behind the text shows through.
    EXPECT_EQ(form->lblName->Color(), clRed);
    EXPECT_FALSE(Widget(form->lblName)->autoFillBackground());
    EXPECT_EQ(Widget(form->lblName)->buddy(), Widget(form->edtDigits));
    // The name comes from the label whose FocusControl is this edit. The space goes as well as the
    // full-width colon.
    EXPECT_EQ(Widget(form->edtDigits)->accessibleName(), QStringLiteral("It'sred"))
        << "label text, no colon";

    EXPECT_TRUE(form->edtDigits->NumbersOnly());
    EXPECT_FALSE(form->edtAny->NumbersOnly());
    EXPECT_EQ(form->edtAny->Text(), u"x");
    // edtDigits sets no font and sits in grpOuter, so it gets the group's 16 pixels and not the
    // form's 11.
    EXPECT_EQ(Widget(form->edtDigits)->font().pixelSize(), 16) << "parent's font";

    EXPECT_FALSE(Widget(form->btnOff)->isEnabled());
    EXPECT_FALSE(Widget(form->btnGo)->autoDefault());
    EXPECT_FALSE(Widget(form->btnGo)->isDefault());

    // Aligned to fill: the panel the group's client area, the image the panel's.
    const TRect client = form->grpOuter->ClientRect();
    EXPECT_EQ(Widget(form->pnlFrame)->geometry(),
              QRect(client.Left, client.Top, client.Width(), client.Height()));
    // The panel's inner bevel is lowered and its outer one is absent, which leaves a frame one
    // pixel wide on each side. A panel of 180 by 120 would give the image 178 by 118 at 1, 1.
    EXPECT_EQ(Widget(form->imgPicture)->geometry(),
              Widget(form->pnlFrame)->rect().adjusted(1, 1, -1, -1));
    // Stretching changes what is painted, not the stored picture, which keeps its own 8 by 8.
    EXPECT_EQ(form->imgPicture->Picture().Width, 8);
    EXPECT_EQ(form->imgPicture->Picture().Height, 8);
}

TEST(FormLoad, ImageStretchesItsPictureOverItsArea) {
    const auto form = LoadTestForm();
    const QImage shown = Widget(form->imgPicture)->grab().toImage();
    ASSERT_FALSE(shown.isNull());
    // The far corner is the telling one: a picture drawn at its own 8 by 8 would not reach it in
    // the larger image area.
    for (const QPoint corner : {QPoint(0, 0), QPoint(shown.width() - 1, shown.height() - 1)}) {
        const QColor c = shown.pixelColor(corner);
        // Limits instead of exact red, because JPEG is lossy and can shift the colour a little.
        EXPECT_GT(c.red(), 200) << corner.x() << "," << corner.y();
        EXPECT_LT(c.green(), 60);
    }
}

// A description made bad, the text on the line the load error must name (none for an error
// that names no line), and the rest of the error.
struct BadDescription {
    const char* name;
    std::string text;
    const char* at;
    // Searched for as part of the real message, so a row may stop early, as those do that end in
    // an open quote.
    std::string message;
};

// Returns the load error a row expects: "line N: " with the number of the line that holds the
// row's text, counted in the row's own description, then the message.
std::string Expected(const BadDescription& row) {
    if (!row.at) {
        return row.message;
    }
    const auto found = row.text.find(row.at);
    // EXPECT and not ASSERT, because the fatal form needs a function that returns void.
    EXPECT_NE(found, std::string::npos) << row.name << ": " << row.at;
    const std::string before = row.text.substr(0, found);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    return "line " + std::to_string(line) + ": " + row.message;
}

TEST(FormLoad, BadDescriptionsStopWithLineAndWord) {
    const std::string good = Description();
    // Each row damages one thing. UnterminatedObject cuts from the last end, which closes the
    // form, and the error names the line where the form began. BrokenPicture turns the J after the
    // length byte and the T into a K, so the class name no longer matches. DuplicateName searches
    // for btnOff together with the end right after it, to pass over the first btnOff and find the
    // second.
    const BadDescription rows[] = {
        {"UnknownClass", Replace(good, "btnGo: TButton", "btnGo: TBotton"), "btnGo: TBotton",
         "unknown class 'TBotton'"},
        {"UnknownProperty",
         Replace(good, "    Caption = 'Go'", "    Caption = 'Go'\n    Flat = True"), "Flat = True",
         "unknown property of TButton 'Flat'"},
        {"UnknownField", Replace(good, "btnGo: TButton", "btnStop: TButton"), "btnStop: TButton",
         "no field of this name in the window class 'btnStop'"},
        {"FieldOfAnotherClass", Replace(good, "btnGo: TButton", "btnGo: TLabel"), "btnGo: TLabel",
         "the field btnGo has another class than 'TLabel'"},
        {"UnknownHandler", Replace(good, "OnClick = btnGoClick", "OnClick = btnStopClick"),
         "OnClick = btnStopClick", "no handler of this name in the window class 'btnStopClick'"},
        {"MalformedNumber", Replace(good, "Left = 210\n    Top = 60", "Left = 21O\n    Top = 60"),
         "Left = 21O", "malformed number '21O'"},
        {"StringForNumber", Replace(good, "ClientWidth = 300", "ClientWidth = '300'"),
         "ClientWidth = '300'", "number expected for ClientWidth, found ''300''"},
        {"UnknownWord", Replace(good, "BorderStyle = bsDialog", "BorderStyle = bsFancy"),
         "BorderStyle = bsFancy", "unknown value 'bsFancy'"},
        {"UnknownSetMember", Replace(good, "biMinimize]", "biHelp]"), "biHelp]",
         "unknown set member 'biHelp'"},
        {"UnterminatedString", Replace(good, "Caption = 'Go'", "Caption = 'Go"), "Caption = 'Go\n",
         "unterminated string ''Go'"},
        {"BrokenPicture", Replace(good, "0a544a", "0a544b"), nullptr,
         "picture data must start with the graphic class 'TJPEGImage'"},
        {"UnknownReference", Replace(good, "FocusControl = edtDigits", "FocusControl = edtNone"),
         "FocusControl = edtNone", "no component of this name 'edtNone'"},
        {"UnterminatedObject", good.substr(0, good.rfind("end")), "object TestForm",
         "'end' missing for object 'TestForm'"},
        {"DuplicateName",
         Replace(good, "  object btnGo: TButton",
                 "  object btnOff: TButton\n  end\n  object btnGo: TButton"),
         "object btnOff: TButton\n  end", "a component of this name exists already 'btnOff'"},
        {"AnotherClass", Replace(good, "TestForm: TTestForm", "TestForm: TOtherForm"),
         "TestForm: TOtherForm",
         "the description is for another class than TTestForm: 'TOtherForm'"},
        {"NotAnObject", Replace(good, "object TestForm: TTestForm", "thing TestForm: TTestForm"),
         "thing TestForm", "'object' expected, found 'thing'"},
    };
    for (const auto& row : rows) {
        // A search and not a comparison, because the message has the form's name before the line
        // number. The second load runs only when the check fails, to print what came instead.
        EXPECT_NE(LoadError(row.text).find(Expected(row)), std::string::npos)
            << row.name << ": " << LoadError(row.text);
    }
}

TEST(FormLoad, FieldMissingFromTheDescriptionStopsTheLoad) {
    std::string text = Description();
    // Removes btnGo from its object line through its end. The 6 is the length of the closing line:
    // two spaces, three letters and the line break. btnGo has no children, so the first end found
    // is its own. What is left still parses, and the error is about the field alone.
    const auto start = text.find("  object btnGo: TButton");
    const auto end = text.find("  end\n", start) + 6;
    text.erase(start, end - start);
    EXPECT_NE(LoadError(text).find("no component in the description for the field 'btnGo'"),
              std::string::npos)
        << LoadError(text);
}

TEST(FormLoad, CharacterClassesAreAscii) {
    // The rows take both ends of each range and the characters just outside: @ and [ around the
    // capitals, the backquote and { around the small letters, / and : around the digits, and g
    // just past the hex letters. The bytes from 0x80 up are negative where char is signed.
    const struct {
        char c;
        bool letter, digit, hex;
    } rows[] = {
        {'a', true, false, true},      {'f', true, false, true},      {'g', true, false, false},
        {'z', true, false, false},     {'A', true, false, true},      {'F', true, false, true},
        {'G', true, false, false},     {'Z', true, false, false},     {'0', false, true, true},
        {'9', false, true, true},      {'_', false, false, false},    {' ', false, false, false},
        {'@', false, false, false},    {'[', false, false, false},    {'`', false, false, false},
        {'{', false, false, false},    {'/', false, false, false},    {':', false, false, false},
        {'\0', false, false, false},   {'\x7F', false, false, false}, {'\x80', false, false, false},
        {'\xAA', false, false, false}, {'\xB2', false, false, false}, {'\xC0', false, false, false},
        {'\xE9', false, false, false}, {'\xFF', false, false, false},
    };
    for (const auto& row : rows) {
        // Through unsigned char, so that the byte 0xE9 is reported as 233 and not as a negative
        // number.
        const int code = static_cast<unsigned char>(row.c);
        EXPECT_EQ(IsAsciiLetter(row.c), row.letter) << "letter " << code;
        EXPECT_EQ(IsAsciiDigit(row.c), row.digit) << "digit " << code;
        EXPECT_EQ(IsAsciiHexDigit(row.c), row.hex) << "hex digit " << code;
    }
}

// The locales to read descriptions under: the one the test runs in, and any installed
// single-byte locale in which the C library counts bytes above 0x7F as letters.
std::vector<std::string> LocalesToReadUnder() {
    // A null locale only asks for the current one and changes nothing.
    std::vector<std::string> locales = {std::setlocale(LC_CTYPE, nullptr)};
    for (const char* name : {"de_DE.ISO-8859-1", "fr_FR.ISO-8859-1", "en_US.ISO-8859-1",
                             "de_DE.ISO-8859-15", "en_US.ISO-8859-15", "de_DE", "en_US"}) {
        // Copied into a string, because the next setlocale call may overwrite the text that the
        // pointer refers to.
        const std::string before = std::setlocale(LC_CTYPE, nullptr);
        // setlocale returns null for a locale that is not installed. MB_CUR_MAX then drops
        // multibyte locales, which matters for de_DE and en_US, whose names do not tell the
        // encoding. The last test keeps those that count 0xE9 as a letter.
        if (std::setlocale(LC_CTYPE, name) && MB_CUR_MAX == 1 && std::isalpha(0xE9)) {
            locales.push_back(name);
        }
        std::setlocale(LC_CTYPE, before.c_str());
    }
    return locales;
}

TEST(FormLoad, WordsAreAsciiWhateverTheLocale) {
    // 0xE9 is é in Latin-1 and part of a character in UTF-8: never part of a word, so the
    // name ends before it and the ':' is missing there.
    const std::string good = Description();
    // The three places end differently. A cut component name lacks its colon and a cut property
    // name its equals sign, while bsDialog is complete and leaves the byte as extra text on the
    // line. The messages stop at the open quote, so the rows do not fix how the rest is quoted. A
    // letter from a to f right after \xE9 would be read as part of the escape.
    const BadDescription rows[] = {
        {"InComponentName", Replace(good, "btnGo: TButton", "btn\xE9Go: TButton"),
         "btn\xE9Go: TButton", "':' expected, found '"},
        {"InPropertyName", Replace(good, "    Caption = 'Go'", "    Capti\xE9n = 'Go'"),
         "Capti\xE9n = 'Go'", "'=' expected, found '"},
        {"InValueWord", Replace(good, "BorderStyle = bsDialog", "BorderStyle = bsDialog\xE9"),
         "BorderStyle = bsDialog\xE9", "unexpected text at end of line '"},
    };
    for (const std::string& locale : LocalesToReadUnder()) {
        const std::string before = std::setlocale(LC_CTYPE, nullptr);
        // On failure the locale is unchanged, so leaving the test here skips no restoring.
        ASSERT_NE(std::setlocale(LC_CTYPE, locale.c_str()), nullptr) << locale;
        for (const auto& row : rows) {
            const std::string message = LoadError(row.text);
            EXPECT_NE(message.find(Expected(row)), std::string::npos)
                << row.name << " under " << locale << ": " << message;
        }
        // The locale belongs to the whole process, so it is put back before the next round and the
        // tests that follow.
        std::setlocale(LC_CTYPE, before.c_str());
    }
}

TEST(FormLoad, IntegersOutsideIntAreALoadErrorNotAWrap) {
    // The callback answers nullptr to any name. The cases hand finished properties to Integer, so
    // no description is read.
    const TFormLoad load("TTESTFORM", [](const std::string&) { return nullptr; });
    // Pairs on either side of both limits of a 32-bit int, then two values whose low 32 bits look
    // harmless: 4294967301 would be cut to 5 and the smallest 64-bit number to 0.
    const struct {
        std::int64_t value;
        const char* text;
        bool fits;
    } rows[] = {
        {2147483647, "2147483647", true},
        {-2147483648LL, "-2147483648", true},
        {2147483648LL, "2147483648", false},
        {-2147483649LL, "-2147483649", false},
        {4294967296LL + 5, "4294967301", false}, // would wrap to 5
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808", false},
    };
    for (const auto& row : rows) {
        // The 12 is the line number that the error must repeat. The quoted value comes from the
        // text member, as it was written.
        const FormProperty property{"Left", row.value, row.text, 12};
        if (row.fits) {
            EXPECT_EQ(load.Integer(property), row.value) << row.text;
            continue;
        }
        try {
            const int value = load.Integer(property);
            // Reached only when an out-of-range value was accepted; the number shows what it
            // turned into.
            ADD_FAILURE() << row.text << " gave " << value;
        } catch (const EReadError& e) {
            EXPECT_EQ(std::string(e.what()), "TTESTFORM line 12: number out of range for Left '" +
                                                 std::string(row.text) + "'");
        }
    }
}

TEST(FormLoad, TabOrderFollowsTabOrderDepthFirstSkippingDisabled) {
    const auto form = LoadTestForm();
    Widget(form.get())->show();
    // Keyboard focus needs an active window. Without one focusWidget could be null, and the loop
    // below uses it unchecked.
    ASSERT_TRUE(WaitActive(*Widget(form.get())));
    Widget(form->edtAny)->setFocus();
    std::vector<QString> visited;
    for (int i = 0; i < 4; ++i) {
        // The name is noted before Tab is pressed, so the first entry is the starting field, and
        // the fourth shows that the order wraps round after btnGo.
        visited.push_back(QApplication::focusWidget()->objectName());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // btnOff (TabOrder 0) is disabled; grpOuter (1) holds edtAny (0) then edtDigits (1).
    EXPECT_EQ(visited, (std::vector<QString>{"edtAny", "edtDigits", "btnGo", "edtAny"}));
}

TEST(NumbersOnlyEdit, RefusesTypedNonDigitsButTakesPastedText) {
    const auto form = LoadTestForm();
    Widget(form.get())->show();
    ASSERT_TRUE(WaitActive(*Widget(form.get())));
    TEdit* edit = form->edtDigits;
    Widget(edit)->setFocus();
    QTest::keyClicks(Widget(edit), "12ab-$ 3.");
    EXPECT_EQ(edit->Text(), u"123");

    // An input method delivers its text in one event without key presses, so it needs its own
    // filtering. Here the digits are picked out of the mixed text and 4 and 6 join 123, while a
    // key press carrying 3a is refused whole in a later test.
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("4五6x"));
    QApplication::sendEvent(Widget(edit), &composed);
    EXPECT_EQ(edit->Text(), u"12346") << "an input method's non-digits are refused too";

    QGuiApplication::clipboard()->setText(QStringLiteral(" -$1F"));
    // Selects everything, so that the paste replaces 12346 instead of adding to it.
    QTest::keyClick(Widget(edit), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Widget(edit), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->Text(), u" -$1F");

    QTest::keyClick(Widget(edit), Qt::Key_Backspace);
    EXPECT_EQ(edit->Text(), u" -$1") << "editing keys still work";

    // Text set by the program is not filtered either; the digit rule covers what is typed or
    // composed.
    edit->SetText(u"any text");
    EXPECT_EQ(edit->Text(), u"any text");

    QTest::keyClicks(Widget(form->edtAny), "ab");
    EXPECT_EQ(form->edtAny->Text(), u"xab") << "an ordinary edit takes anything";
}

TEST(Button, EnterPressesTheFocusedButtonAndNoOther) {
    const auto form = LoadTestForm();
    Widget(form.get())->show();
    ASSERT_TRUE(WaitActive(*Widget(form.get())));
    // The counts are the clicks each button must have had after the one key press. Return, keypad
    // Enter and Space press the focused button, Alt+Return does not, and Enter in a field reaches
    // no button.
    const struct {
        const char* name;
        QWidget* target; // focused first, unless disabled; the key goes to it
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int goClicks, offClicks;
    } rows[] = {
        {"ReturnOnTheButton", Widget(form->btnGo), Qt::Key_Return, Qt::NoModifier, 1, 0},
        {"KeypadEnterOnTheButton", Widget(form->btnGo), Qt::Key_Enter, Qt::KeypadModifier, 1, 0},
        {"SpaceOnTheButton", Widget(form->btnGo), Qt::Key_Space, Qt::NoModifier, 1, 0},
        {"ReturnInAField", Widget(form->edtAny), Qt::Key_Return, Qt::NoModifier, 0, 0},
        {"KeypadEnterInANumberField", Widget(form->edtDigits), Qt::Key_Enter, Qt::KeypadModifier, 0,
         0},
        {"AltReturnOnTheButton", Widget(form->btnGo), Qt::Key_Return, Qt::AltModifier, 0, 0},
        {"ReturnOnADisabledButton", Widget(form->btnOff), Qt::Key_Return, Qt::NoModifier, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both counters start at zero for each row, so that an earlier row's click cannot count
        // here.
        form->goClicks = form->offClicks = 0;
        // A disabled button cannot take the focus, so its row sends the key straight to it.
        if (row.target->isEnabled()) {
            row.target->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), row.target);
        }
        QTest::keyClick(row.target, row.key, row.modifiers);
        EXPECT_EQ(form->goClicks, row.goClicks);
        EXPECT_EQ(form->offClicks, row.offClicks);
    }
    // Qt makes push buttons in a dialog auto-default unless told otherwise, and Enter in a field
    // would then press one of them.
    EXPECT_FALSE(Widget(form->btnGo)->isDefault() || Widget(form->btnGo)->autoDefault())
        << "Enter in a field must find no default button";
}

// One key press as a keyboard delivers it: the key, the modifiers held and the text it
// carries. On X11, Alt+a and Super+c carry their letter and Ctrl+A the control character
// U+0001; AltGr arrives as a group switch, or on Windows as Ctrl+Alt, with its symbol.
struct Stroke {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString text;
};

// With Ctrl a letter carries its place in the alphabet as a control character: A is 1, V is the
// 22nd letter and so 0x16.
const Stroke kSelectAll{Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01")};
const Stroke kCopy{Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03")};
const Stroke kPaste{Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16")};
const Stroke kCut{Qt::Key_X, Qt::ControlModifier, QStringLiteral("\x18")};
const Stroke kUndo{Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1A")};
const Stroke kRedo{Qt::Key_Y, Qt::ControlModifier, QStringLiteral("\x19")};
// Keys that move the cursor carry no text at all.
const Stroke kHome{Qt::Key_Home, Qt::NoModifier, {}};
const Stroke kEnd{Qt::Key_End, Qt::NoModifier, {}};
const Stroke kLeft{Qt::Key_Left, Qt::NoModifier, {}};
const Stroke kRight{Qt::Key_Right, Qt::NoModifier, {}};
// These two carry control characters, which are not digits; a filter that judged by the text alone
// would refuse them.
const Stroke kBackspace{Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b")};
const Stroke kDelete{Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7F")};

Stroke Typed(Qt::Key key, const QString& text, Qt::KeyboardModifiers modifiers = {}) {
    return {key, modifiers, text};
}

TEST(NumbersOnlyEdit, TypesOnlyDigitsWhateverIsHeldAndEditingKeysStillWork) {
    const auto form = LoadTestForm();
    Widget(form.get())->show();
    ASSERT_TRUE(WaitActive(*Widget(form.get())));
    TEdit* edit = form->edtDigits;
    Widget(edit)->setFocus();
    // The first rows leave 12 as it was: letters and symbols under any modifier, and a digit that
    // arrives together with a letter. Then digits pass with Alt held or from the keypad, and the
    // rest use the editing keys. In ArrowsHomeEnd, 123 becomes 1923 with the cursor after the 1,
    // then the 8 goes in before the last digit and gives 19283.
    const struct {
        const char* name;
        QString start;
        std::vector<Stroke> strokes;
        QString shows;
    } rows[] = {
        {"Digit", "12", {Typed(Qt::Key_3, "3")}, "123"},
        {"Letter", "12", {Typed(Qt::Key_A, "a")}, "12"},
        {"AltLetter", "12", {Typed(Qt::Key_A, "a", Qt::AltModifier)}, "12"},
        {"AltShiftLetter",
         "12",
         {Typed(Qt::Key_A, "A", Qt::AltModifier | Qt::ShiftModifier)},
         "12"},
        {"SuperLetter", "12", {Typed(Qt::Key_C, "c", Qt::MetaModifier)}, "12"},
        {"AltGrSymbol", "12", {Typed(Qt::Key_E, "€", Qt::GroupSwitchModifier)}, "12"},
        {"AltGrAsCtrlAlt",
         "12",
         {Typed(Qt::Key_Q, "@", Qt::ControlModifier | Qt::AltModifier)},
         "12"},
        {"KeypadMinus", "12", {Typed(Qt::Key_Minus, "-", Qt::KeypadModifier)}, "12"},
        {"RightToLeftMark", "12", {Typed(Qt::Key_unknown, "\u200F")}, "12"},
        {"Emoji", "12", {Typed(Qt::Key_unknown, "\U0001F600")}, "12"},
        {"DigitAndLetterAtOnce", "12", {Typed(Qt::Key_unknown, "3a")}, "12"},
        {"AltDigit", "12", {Typed(Qt::Key_3, "3", Qt::AltModifier)}, "123"},
        {"KeypadDigit", "12", {Typed(Qt::Key_5, "5", Qt::KeypadModifier)}, "125"},
        {"PasteTakesAnyText", "12", {kSelectAll, kPaste}, " -$1F"},
        {"SelectAllThenType", "12", {kSelectAll, Typed(Qt::Key_9, "9")}, "9"},
        {"SelectAllAsQtTestSendsIt",
         "12",
         {Typed(Qt::Key_A, "a", Qt::ControlModifier), Typed(Qt::Key_9, "9")},
         "9"},
        {"CopyAndPaste", "12", {kSelectAll, kCopy, kEnd, kPaste}, "1212"},
        {"CutAndPasteTwice", "12", {kSelectAll, kCut, kPaste, kPaste}, "1212"},
        {"Undo", "12", {Typed(Qt::Key_3, "3"), kUndo}, "12"},
        {"Redo", "12", {Typed(Qt::Key_3, "3"), kUndo, kRedo}, "123"},
        {"ArrowsHomeEnd",
         "123",
         {kHome, kRight, Typed(Qt::Key_9, "9"), kEnd, kLeft, Typed(Qt::Key_8, "8")},
         "19283"},
        {"BackspaceAndDelete", "1234", {kHome, kDelete, kEnd, kBackspace}, "23"},
    };
    // Set once for all rows, so PasteTakesAnyText must come before the rows that copy or cut,
    // which replace the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral(" -$1F"));
    for (const auto& row : rows) {
        edit->SetText(row.start.toStdU16String());
        for (const Stroke& stroke : row.strokes) {
            // Sends the text given in the stroke. keyClick would derive it from the key and could
            // not deliver a euro sign with Key_E or two characters at once.
            QTest::sendKeyEvent(QTest::Click, Widget(edit), stroke.key, stroke.text,
                                stroke.modifiers);
        }
        EXPECT_EQ(Widget(edit)->text().toStdString(), row.shows.toStdString()) << row.name;
    }
}

TEST(Label, StaysBeneathAnOverlappingGroup) {
    const auto form = LoadTestForm();
    auto* label = new TLabel(form.get());
    // The form takes over the ownership of the label, so nothing here deletes it.
    form->Own(std::unique_ptr<TLabel>(label));
    // The group runs from -3 to 197 across and from 8 to 158 down, so a label starting at 150, 100
    // begins beneath it and comes out on the right. The points at 170 and 260 test one side each,
    // below both buttons.
    label->SetBounds(TRect::FromBounds(150, 100, 1, 1));
    label->SetCaption(u"a long text that runs under the group");
    EXPECT_EQ(Widget(label)->size(), Widget(label)->sizeHint())
        << "a new caption resizes the label";
    Widget(form.get())->show();
    // Inside the group the group wins; past it the label shows.
    const QWidget* atOverlap = Widget(form.get())->childAt(170, 100 + Widget(label)->height() / 2);
    ASSERT_NE(atOverlap, nullptr);
    // Whether the group or one of its children is hit does not matter, as long as it is not the
    // label.
    EXPECT_NE(atOverlap, Widget(label));
    EXPECT_EQ(Widget(form.get())->childAt(260, 100 + Widget(label)->height() / 2), Widget(label));
}

TEST(HandlerGuard, AnErrorGivesOneBoxAndTheLoopGoesOn) {
    const auto form = LoadTestForm();
    Widget(form.get())->show();
    ASSERT_TRUE(WaitActive(*Widget(form.get())));
    form->onGo = [] { throw EDivByZero(); };
    Widget(form->edtDigits)->setFocus();
    // Must exist before the click: the box opens inside it, and the click returns once the box is
    // answered.
    BoxAnswerer answerer;

    QTest::mouseClick(Widget(form->btnGo), Qt::LeftButton);
    ASSERT_EQ(answerer.Seen().size(), 1u);
    const SeenBox& box = answerer.Seen().front();
    EXPECT_EQ(box.text, QStringLiteral("Division by zero."));
    EXPECT_EQ(box.caption.toStdU16String(), Application->ApplicationTitle());
    EXPECT_TRUE(box.stopIcon);
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_FALSE(box.buttonsHaveIcons);
    EXPECT_EQ(box.owner, Widget(form.get()));

    // An exception from outside the layer's own classes gets a box too, with its text and a
    // closing full stop added.
    form->onGo = [] { throw std::runtime_error("not one of ours"); };
    QTest::mouseClick(Widget(form->btnGo), Qt::LeftButton);
    form->onGo = [] { throw EIntOverflow(); };
    QTest::mouseClick(Widget(form->btnGo), Qt::LeftButton);
    // Fatal, because the next lines read the second and third entries.
    ASSERT_EQ(answerer.Seen().size(), 3u) << "each error its own box";
    EXPECT_EQ(answerer.Seen()[1].text, QStringLiteral("not one of ours."));
    EXPECT_EQ(answerer.Seen()[2].text, QStringLiteral("Integer overflow."));
    // The click is counted even though onGo threw each time.
    EXPECT_EQ(form->goClicks, 3);

    // With no function set, the click is counted and nothing else happens, so the number of boxes
    // stays at three.
    form->onGo = nullptr;
    QTest::mouseClick(Widget(form->btnGo), Qt::LeftButton);
    EXPECT_EQ(form->goClicks, 4) << "the window still answers";
    EXPECT_EQ(answerer.Seen().size(), 3u);
}

TEST(ErrorBox, LongestFieldTextStillFitsOnTheScreen) {
    const auto form = LoadTestForm();
    Widget(form.get())->show();
    ASSERT_TRUE(WaitActive(*Widget(form.get())));
    // As long as the longest text a field holds, so this is about the longest message a conversion
    // error can produce.
    const std::u16string text(32767, u'7');
    form->onGo = [&] { throw EConvertError(u"'" + text + u"' is not a valid integer value"); };
    BoxAnswerer answerer;
    QTest::mouseClick(Widget(form->btnGo), Qt::LeftButton);
    ASSERT_EQ(answerer.Seen().size(), 1u);
    const SeenBox box = answerer.Seen().front(); // a copy: the next box grows the list
    EXPECT_EQ(box.text.toStdU16String(),
              ErrorMessageText(u"'" + text + u"' is not a valid integer value"));
    EXPECT_TRUE(box.screen.contains(box.geometry))
        << box.geometry.width() << "x" << box.geometry.height();
    // Checked apart from the box itself: a text that pushed the button off the screen would leave
    // the user no way to click it.
    EXPECT_TRUE(box.screen.contains(box.buttonOnScreen));
    EXPECT_TRUE(box.longTextView) << "a long message scrolls";

    // The same box shows the next, short message in its label again.
    form->onGo = [] { throw EDivByZero(); };
    QTest::mouseClick(Widget(form->btnGo), Qt::LeftButton);
    ASSERT_EQ(answerer.Seen().size(), 2u);
    EXPECT_EQ(answerer.Seen()[1].text, QStringLiteral("Division by zero."));
    EXPECT_FALSE(answerer.Seen()[1].longTextView);
    // The width must shrink again and not keep the size that the long message needed.
    EXPECT_LT(answerer.Seen()[1].geometry.width(), box.geometry.width());
}

TEST(ErrorBox, TextCanBeCopied) {
    const auto form = LoadTestForm();
    Widget(form.get())->show();
    ASSERT_TRUE(WaitActive(*Widget(form.get())));
    form->onGo = [] { throw EDivByZero(); };
    // Emptied first, so that text left by an earlier test cannot satisfy the check.
    QGuiApplication::clipboard()->clear();
    // Runs while the box is open, which is the one moment when its text can be copied.
    BoxAnswerer answerer(BoxAnswerer::Keep::Everything, [](TErrorBox& box) {
        // The focus can be null when the box has not become active, and the key then goes to the
        // dialog itself. The cast gives both branches the same type.
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : static_cast<QWidget*>(Dialog(box)), Qt::Key_C,
                        Qt::ControlModifier);
    });
    QTest::mouseClick(Widget(form->btnGo), Qt::LeftButton);
    ASSERT_EQ(answerer.Seen().size(), 1u);
    // Looks for the message within the copied text, because the copy may hold more than the
    // message.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("Division by zero.")))
        << QGuiApplication::clipboard()->text().toStdString();
}

TEST(ApplicationTitle, FollowsThePlatformsCaseRules) {
    // The title ends at the first dot, so my.tool.exe gives my and not my.tool. The first
    // character stays as it is, since the small m is not raised, and the rest becomes lower case,
    // in Greek and Cyrillic too.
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

TEST(Application, RunWithoutAMainWindowFailsAtOnce) {
    // This program embeds no description TTESTFORM, so creating the window fails; the error
    // is shown, and there is then nothing to run.
    BoxAnswerer boxes;
    // Stays null when the creation fails, and that null is what the test checks first. The main
    // form must be null as well, so no test before this one in the same program may leave one
    // behind.
    TTestForm* form = nullptr;
    Application->CreateForm(form);
    ASSERT_EQ(form, nullptr);
    ASSERT_EQ(Application->MainForm(), nullptr);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text.toStdString(), "form description not found: TTESTFORM.");

    // Turned true by a timer that fires as soon as an event loop runs, so it tells whether Run
    // started one.
    bool loopRan = false;
    QTimer probe;
    probe.setSingleShot(true);
    QObject::connect(&probe, &QTimer::timeout, [&loopRan] {
        loopRan = true;
        // Ends a loop that was started after all, so the test fails instead of hanging.
        QCoreApplication::exit(0);
    });
    probe.start(0);
    // The 1 also differs from the 0 that the probe would have made the loop return.
    EXPECT_EQ(Application->Run(), 1);
    EXPECT_FALSE(loopRan) << "Run entered the event loop with no window to show";
}

} // namespace
