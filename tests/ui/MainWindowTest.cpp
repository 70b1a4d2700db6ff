// The main window as a user meets it: its layout, its initial state, the tab order, and the
// two commands driven by typing, pasting and clicking.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/calc/ParityPositionCases.h"
#include "tests/support/GuiTest.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/RAID.h"
#include "vcl/FormReader.h"
#include "vcl/qt/Native.h"

namespace {

using MainWindow = MainWindowFixture;

// One expected row of the layout table. The rectangle is relative to the direct parent, whose
// object name is in parent, and text is compared with whatever TextOf finds for that kind of
// control.
struct Placement {
    const char* name;
    const char* className;
    const char* parent;
    QRect rect; // labels: only the position binds, they size to their text
    const char16_t* text;
    int fontPixels;
    bool red;
};

// Goes from the Qt widget back to its control, since each kind keeps its visible text in a
// different Qt property: a group box has a title, the others a text. Panels and images give a null
// string, which compares equal to the empty text in their rows.
QString TextOf(QWidget* w) {
    const TControl* control = ControlOf(w);
    if (auto* label = dynamic_cast<const TLabel*>(control)) {
        return Widget(label)->text();
    }
    if (auto* edit = dynamic_cast<const TEdit*>(control)) {
        return Widget(edit)->text();
    }
    if (auto* button = dynamic_cast<const TButton*>(control)) {
        return Widget(button)->text();
    }
    if (auto* group = dynamic_cast<const TGroupBox*>(control)) {
        return Widget(group)->title();
    }
    return {};
}

// Names the control class by trying each cast in turn. A null control fails them all and gives
// "?", which matches no row, so an unknown widget shows up as a failed comparison.
std::string ClassOf(QWidget* w) {
    const TControl* control = ControlOf(w);
    if (dynamic_cast<const TLabel*>(control))
        return "TLabel";
    if (dynamic_cast<const TEdit*>(control))
        return "TEdit";
    if (dynamic_cast<const TButton*>(control))
        return "TButton";
    if (dynamic_cast<const TGroupBox*>(control))
        return "TGroupBox";
    if (dynamic_cast<const TPanel*>(control))
        return "TPanel";
    if (dynamic_cast<const TImage*>(control))
        return "TImage";
    return "?";
}

TEST_F(MainWindow, EveryComponentInItsPlace) {
    const Placement rows[] = {
        {"grp1", "TGroupBox", "Form1", {-3, 8, 465, 169}, u"参数", 16, false},
        {"lbl1", "TLabel", "grp1", {47, 24, 0, 0}, u" 块大小        :", 20, false},
        {"lbl2", "TLabel", "grp1", {42, 54, 0, 0}, u"盘      数       ：", 20, false},
        {"lbl3", "TLabel", "grp1", {44, 84, 0, 0}, u"校验扇区      ：", 20, false},
        {"lbl4", "TLabel", "grp1", {42, 124, 0, 0}, u"XOR开始扇区：", 20, false},
        {"lbl5", "TLabel", "grp1", {392, 27, 0, 0}, u"SEC", 16, false},
        {"lbl6", "TLabel", "grp1", {392, 58, 0, 0}, u"块", 24, false},
        {"lbl7", "TLabel", "grp1", {392, 93, 0, 0}, u"SEC", 16, false},
        {"lbl8", "TLabel", "grp1", {392, 126, 0, 0}, u"SEC", 16, false},
        {"edt1kuai", "TEdit", "grp1", {186, 24, 185, 27}, u"", 16, false},
        {"edtpan", "TEdit", "grp1", {186, 57, 185, 27}, u"", 16, false},
        {"edtjiaoyan", "TEdit", "grp1", {186, 91, 185, 27}, u"", 16, false},
        {"edtkishi", "TEdit", "grp1", {186, 123, 185, 27}, u"0", 16, false},
        {"grp2", "TGroupBox", "Form1", {0, 183, 456, 122}, u"计算", 16, false},
        {"lbl9", "TLabel", "grp2", {183, 16, 0, 0}, u"注：右0 ", 16, true},
        {"lblhpraid", "TLabel", "grp2", {130, 41, 0, 0}, u"", 27, true},
        {"lblputongraid", "TLabel", "grp2", {294, 41, 0, 0}, u"", 27, true},
        {"btn1", "TButton", "grp2", {19, 40, 105, 49}, u"HP-RAID计算", 16, false},
        {"btn2", "TButton", "grp2", {183, 41, 105, 49}, u"普通RAID计算", 16, false},
        {"grp3", "TGroupBox", "grp2", {351, 3, 105, 102}, u"微信", 16, false},
        {"pnl1", "TPanel", "grp3", {2, 21, 101, 79}, u"", 16, false},
        {"img1", "TImage", "pnl1", {1, 1, 99, 77}, u"", 16, false},
    };
    // Looking up by object name searches the whole tree below the form, so a control under the
    // wrong group is still found here; the parent check that follows is what catches it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto* w = Widget(form.get())->findChild<QWidget*>(row.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(ClassOf(w), row.className);
        EXPECT_EQ(w->parentWidget()->objectName().toStdString(), row.parent);
        if (ClassOf(w) == "TLabel") {
            EXPECT_EQ(w->pos(), row.rect.topLeft());
            // A label with no caption has no text to size to, so only its position is checked. In
            // the table these are the two result labels, lblhpraid and lblputongraid.
            if (!TextOf(w).isEmpty()) {
                EXPECT_EQ(w->size(), w->sizeHint()) << "sized to its text";
            }
        } else {
            EXPECT_EQ(w->geometry(), row.rect);
        }
        EXPECT_EQ(TextOf(w), QString::fromStdU16String(row.text));
        EXPECT_EQ(w->font().families().front(), QStringLiteral("Tahoma"));
        EXPECT_EQ(w->font().pixelSize(), row.fontPixels);
        EXPECT_FALSE(w->font().bold() || w->font().italic());
        const QColor ink = w->palette().color(QPalette::WindowText);
        // Comparing two booleans checks both directions: a red row must have red ink, and any
        // other row must not.
        EXPECT_EQ(ink == QColor(Qt::red), row.red) << ink.name().toStdString();
        EXPECT_EQ(w->isEnabled(), std::string(row.name) != "btn1");
    }
    EXPECT_EQ(form->lbl9->Color(), clRed) << "its own colour, though no background is drawn";
    EXPECT_FALSE(Widget(form->lbl9)->autoFillBackground());
}

TEST_F(MainWindow, FixedDialogFrameWithItsCaption) {
    EXPECT_EQ(Widget(form.get())->windowTitle(),
              QStringLiteral("RAID辅助分析工具-Quenlor（12345678900）"));
    // Size, minimum and maximum all being equal is what stops the window from being resized;
    // checking the size alone would not show that.
    EXPECT_EQ(Widget(form.get())->size(), QSize(464, 291));
    EXPECT_EQ(Widget(form.get())->minimumSize(), QSize(464, 291));
    EXPECT_EQ(Widget(form.get())->maximumSize(), QSize(464, 291));
    const auto flags = Widget(form.get())->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(Widget(form.get())->font().pixelSize(), 11);
    EXPECT_EQ(Widget(form.get())->palette().color(QPalette::Window), ToQColor(clBtnFace));
}

TEST_F(MainWindow, StartsEmptyButForTheStartSector) {
    EXPECT_EQ(form->edt1kuai->Text(), u"");
    EXPECT_EQ(form->edtpan->Text(), u"");
    EXPECT_EQ(form->edtjiaoyan->Text(), u"");
    EXPECT_EQ(form->edtkishi->Text(), u"0");
    EXPECT_EQ(form->lblhpraid->Caption(), u"");
    EXPECT_EQ(form->lblputongraid->Caption(), u"");
    EXPECT_FALSE(Widget(form->btn1)->isEnabled());
    EXPECT_TRUE(Widget(form->btn2)->isEnabled());
    for (TEdit* field : {form->edt1kuai, form->edtpan, form->edtjiaoyan, form->edtkishi}) {
        EXPECT_TRUE(field->NumbersOnly());
    }
}

TEST_F(MainWindow, TabVisitsTheFieldsThenTheButtonAndComesRound) {
    Widget(form->edt1kuai)->setFocus();
    std::vector<QString> visited;
    // The name is recorded before each Tab, so six rounds give five stops and the return to the
    // first field. The disabled btn1 takes no focus, which is why it is missing from the expected
    // list.
    for (int i = 0; i < 6; ++i) {
        visited.push_back(QApplication::focusWidget()->objectName());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(visited, (std::vector<QString>{"edt1kuai", "edtpan", "edtjiaoyan", "edtkishi", "btn2",
                                             "edt1kuai"}));
}

TEST_F(MainWindow, PlacesThatRunPastTheEdges) {
    // The upper group starts left of the window's edge; the lower group's bottom is cut off.
    EXPECT_EQ(Widget(form->grp1)->geometry().left(), -3);
    // QRect::right() is the last column inside the rectangle, left + width - 1: here -3 + 465 - 1
    // = 461.
    EXPECT_EQ(Widget(form->grp1)->geometry().right(), 461);
    // bottom() is also inclusive, hence the + 1: the group ends at 183 + 122 = 305, and 305 - 291
    // leaves 14 rows below the window's edge.
    EXPECT_EQ(Widget(form->grp2)->geometry().bottom() + 1 - Widget(form.get())->height(), 14);

    // A long result goes under the WeChat group, which lies above it.
    form->lblputongraid->SetCaption(u"-2147483648");
    // The geometry is read after the caption is set because the label grows with its text. The
    // assertion that follows makes sure the two really overlap, or the stacking check would prove
    // nothing.
    const QRect label = Widget(form->lblputongraid)->geometry();
    ASSERT_GT(label.right(), Widget(form->grp3)->geometry().left()) << "the text reaches the group";
    // Both the label and grp3 are children of grp2, so their geometries share its coordinates.
    // With grp3 starting at 351, the probe is at x = 356, on the label's middle row.
    const QPoint underGroup(Widget(form->grp3)->geometry().left() + 5, label.center().y());
    QWidget* top = Widget(form->grp2)->childAt(underGroup);
    ASSERT_NE(top, nullptr);
    EXPECT_NE(top, Widget(form->lblputongraid));
    // childAt returns the innermost widget at the point, which may be the panel or the picture
    // inside grp3, so descendants of the group count as well.
    EXPECT_TRUE(top == Widget(form->grp3) || Widget(form->grp3)->isAncestorOf(top));
}

TEST_F(MainWindow, EmbeddedPictureIsTheContactJpeg) {
    EXPECT_EQ(form->img1->Picture().Width, 140);
    EXPECT_EQ(form->img1->Picture().Height, 140);

    // Read the picture's bytes from the description and walk its markers.
    QFile file(QStringLiteral(":/forms/TFORM1"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const FormObject root = ReadFormDescription(
        std::string_view(text.constData(), static_cast<std::size_t>(text.size())), "TFORM1");
    const FormObject* node = &root;
    // Follows the nesting one level at a time, searching direct children only, so the picture must
    // sit at exactly this path in the description.
    for (const char* name : {"grp2", "grp3", "pnl1", "img1"}) {
        const auto it = std::find_if(node->children.begin(), node->children.end(),
                                     [&](const FormObject& o) { return o.name == name; });
        ASSERT_NE(it, node->children.end()) << name;
        node = &*it;
    }
    const auto data = std::find_if(node->properties.begin(), node->properties.end(),
                                   [](const FormProperty& p) { return p.name == "Picture.Data"; });
    ASSERT_NE(data, node->properties.end());
    const QByteArray stored = QByteArray::fromStdString(std::get<FormBinary>(data->value).bytes);
    // The leading byte 0x0A is 10, the length of the class name after it. Those 11 bytes and four
    // more come before the picture, so mid(15) has to begin with the JPEG start marker, which is
    // asserted next.
    ASSERT_TRUE(stored.startsWith(QByteArray("\x0ATJPEGImage")));
    const QByteArray jpeg = stored.mid(15);
    // char may be signed, so a byte such as 0xFF has to become unsigned before it is compared or
    // shifted. u16 puts the high byte first, as JPEG does: 0xFF and 0xD8 give 0xFFD8.
    auto u8 = [&](qsizetype i) { return static_cast<unsigned char>(jpeg[i]); };
    auto u16 = [&](qsizetype i) { return u8(i) << 8 | u8(i + 1); };

    ASSERT_EQ(u16(0), 0xFFD8) << "SOI";
    bool jfif = false, exif = false, sof0 = false;
    // Each turn needs four readable bytes: 0xFF, the marker and a two-byte length. The walk starts
    // at 2, just past the start marker, which has no length of its own.
    for (qsizetype at = 2; at + 4 <= jpeg.size() && u8(at) == 0xFF;) {
        const int marker = u8(at + 1);
        const int length = u16(at + 2);
        // The stored length counts its own two bytes but not the marker. With a length of 16 the
        // payload is 14 bytes, and the next marker is 18 bytes further on.
        const QByteArray segment = jpeg.mid(at + 4, length - 2);
        // The explicit size 5 keeps the terminating zero in the comparison; without it the literal
        // would end at "JFIF" and a longer identifier would match too.
        if (marker == 0xE0 && segment.startsWith(QByteArray("JFIF\0", 5))) {
            jfif = true;
            EXPECT_EQ(segment[5], 1);
            EXPECT_EQ(segment[6], 1) << "JFIF 1.01";
            EXPECT_EQ(segment[7], 1) << "density in dots per inch";
            EXPECT_EQ((static_cast<unsigned char>(segment[8]) << 8) |
                          static_cast<unsigned char>(segment[9]),
                      120);
        } else if (marker == 0xE1 && segment.startsWith(QByteArray("Exif\0", 5))) {
            exif = true;
        } else if (marker == 0xC0) {
            sof0 = true;
            EXPECT_EQ(segment[0], 8) << "8-bit samples";
            // Offsets here count from the marker, while segment starts four bytes later: at + 5 is
            // segment[1], the height, at + 7 is segment[3], the width, and segment[5] is the
            // component count.
            EXPECT_EQ(u16(at + 5), 140) << "height";
            EXPECT_EQ(u16(at + 7), 140) << "width";
            EXPECT_EQ(segment[5], 3) << "three components";
        } else if (marker == 0xC1 || marker == 0xC2) {
            ADD_FAILURE() << "not baseline";
        }
        // After the start-of-scan marker comes compressed data that is not divided into segments
        // with lengths, so the walk cannot go on past it.
        if (marker == 0xDA) {
            break;
        }
        at += 2 + length;
    }
    EXPECT_TRUE(jfif && exif && sof0) << jfif << exif << sof0;
}

TEST_F(MainWindow, HighResolutionScalesEverything) {
    // Run a second time by CTest with QT_SCALE_FACTOR=1.5.
    const qreal scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                            ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                            : 1.0;
    EXPECT_DOUBLE_EQ(Widget(form.get())->devicePixelRatio(), scale);
    const QSize device = Widget(form.get())->grab().size();
    // A grabbed pixmap reports its size in device pixels. At 1.5 that is 696 by 437, as 291 * 1.5
    // = 436.5 rounds up, while the widget's own size stays 464 by 291.
    EXPECT_EQ(device, QSize(qRound(464 * scale), qRound(291 * scale)));
    EXPECT_EQ(Widget(form.get())->size(), QSize(464, 291)) << "logical size stays";
}

// ---- The commands

TEST_F(MainWindow, LettersTypedIntoTheFieldsAreRefused) {
    Type(form->edt1kuai, "12ab8");
    Type(form->edtpan, "4-");
    EXPECT_EQ(form->edt1kuai->Text(), u"128");
    EXPECT_EQ(form->edtpan->Text(), u"4");
}

TEST_F(MainWindow, PressedAtStartFailsOnTheEmptyBlockSize) {
    // The answerer has to exist before the click: without it the default hook would count the
    // expected box as a failure.
    BoxAnswerer boxes;
    PressPutong();
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text, QStringLiteral("'' is not a valid integer value."));
    EXPECT_EQ(boxes.Seen()[0].caption.toStdU16String(), Application->ApplicationTitle());
    EXPECT_TRUE(boxes.Seen()[0].stopIcon);
    EXPECT_EQ(boxes.Seen()[0].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(boxes.Seen()[0].owner, Widget(form.get()));
    EXPECT_EQ(form->lblputongraid->Caption(), u"");
    // Focus may come back only after further events once the box has closed, so it is awaited, not
    // read at once.
    EXPECT_TRUE(WaitFor([this] { return QApplication::focusWidget() == Widget(form->btn2); },
                        "the focus back on the button", FocusedName));
}

TEST_F(MainWindow, TypedValuesGiveTheOrdinaryPosition) {
    Type(form->edt1kuai, "128");
    Type(form->edtpan, "4");
    Type(form->edtjiaoyan, "1000");
    PressPutong();
    EXPECT_EQ(form->lblputongraid->Caption(), u"3");
    EXPECT_EQ(Widget(form->lblputongraid)->size(), Widget(form->lblputongraid)->sizeHint());

    // Here the start sector lies beyond the parity sector, and the expected result is negative: it
    // is shown as it is, neither clamped nor reported as an error.
    Type(form->edtjiaoyan, "0");
    Type(form->edtkishi, "200");
    PressPutong();
    EXPECT_EQ(form->lblputongraid->Caption(), u"-1");
    EXPECT_EQ(form->lblhpraid->Caption(), u"") << "the other label is untouched";
    EXPECT_EQ(form->edtkishi->Text(), u"200") << "fields keep what was typed";
}

TEST_F(MainWindow, AnErrorKeepsTheEarlierResult) {
    Fill({"128", "4", "1000", "0"});
    PressPutong();
    ASSERT_EQ(form->lblputongraid->Caption(), u"3");

    // Created only after the first calculation, so a box during that one would still fail the
    // test.
    BoxAnswerer boxes;
    Type(form->edt1kuai, "0");
    PressPutong();
    // The block size is still 0 at this point, so the second message also shows that the empty
    // disk count is reported ahead of the division by zero.
    Paste(form->edtpan, "");
    PressPutong();
    ASSERT_EQ(boxes.Seen().size(), 2u) << "two errors, two boxes";
    EXPECT_EQ(boxes.Seen()[0].text, QStringLiteral("Division by zero."));
    EXPECT_EQ(boxes.Seen()[1].text, QStringLiteral("'' is not a valid integer value."));
    EXPECT_EQ(form->lblputongraid->Caption(), u"3");
    EXPECT_EQ(form->edt1kuai->Text(), u"0");

    Type(form->edt1kuai, "128");
    Type(form->edtpan, "4");
    PressPutong();
    EXPECT_EQ(form->lblputongraid->Caption(), u"3") << "the window works on after the boxes";
}

// Values are pasted because typed letters are refused by the number-only fields. The first row has
// two bad fields and expects the earlier one to be named; 2147483648 is one more than a 32-bit
// signed integer can hold.
TEST_F(MainWindow, ErrorQuotesTheFirstBadFieldExactly) {
    const struct {
        const char* name;
        QString kuai, pan, jiaoyan, kishi, message;
    } rows[] = {
        {"PastedLettersBeforeEmptyDisks", "abc", "", "1", "0",
         "'abc' is not a valid integer value."},
        {"BlanksStayInside", "128", " 12 ", "1", "0", "' 12 ' is not a valid integer value."},
        {"StartSector", "128", "4", "1000", "1e3", "'1e3' is not a valid integer value."},
        {"TooLarge", "2147483648", "4", "1", "0", "'2147483648' is not a valid integer value."},
        {"CycleWrapsToMinusOne", "3", "1431655765", "-2147483648", "0", "Integer overflow."},
    };
    for (const auto& row : rows) {
        Fill({row.kuai, row.pan, row.jiaoyan, row.kishi});
        // A new answerer for each row starts with an empty list, so Seen()[0] is this row's box.
        BoxAnswerer boxes;
        PressPutong();
        ASSERT_EQ(boxes.Seen().size(), 1u) << row.name;
        EXPECT_EQ(boxes.Seen()[0].text, row.message) << row.name;
    }
    EXPECT_EQ(form->lblputongraid->Caption(), u"");
}

// What the window shows for an outcome of the shared table: the position, or the box's text.
QString Shown(const Outcome& outcome) {
    if (const auto* position = std::get_if<std::int32_t>(&outcome)) {
        return QString::number(*position);
    }
    return QString::fromStdU16String(ErrorMessageText(std::get<std::u16string>(outcome)));
}

TEST_F(MainWindow, WorkedValuesThroughTheWindow) {
    struct Row {
        std::string name;
        QStringList fields;
        QString putong, hp; // a result, or the box's text
    };
    // The worked cases the calculation's and the command line's tests share, and one read
    // from hexadecimal and signed texts.
    std::vector<Row> rows;
    for (const WorkedCase& row : kWorkedCases) {
        const RaidParams& p = row.params;
        rows.push_back({row.name,
                        {QString::number(p.kuai), QString::number(p.pan),
                         QString::number(p.jiaoyan), QString::number(p.kishi)},
                        Shown(row.putong),
                        Shown(row.hp)});
    }
    // $80 is 128 and 0x3E8 is 1000, and " +0" reads as 0 in spite of the blank and the sign, so
    // this row must give 3, the same as typing 128, 4, 1000 and 0.
    rows.push_back({"HexadecimalAndSigned", {"$80", "4", "0x3E8", " +0"}, "3", "0"});
    for (const Row& row : rows) {
        Fill(row.fields);
        // An error leaves the earlier caption in place, so both are cleared first; a caption still
        // empty afterwards means the command put up a box instead.
        form->lblputongraid->SetCaption(u"");
        form->lblhpraid->SetCaption(u"");
        BoxAnswerer boxes;
        PressPutong();
        // The HP-RAID button stays disabled, so its handler is invoked as the click would.
        CallHandler([this](TObject* sender) { form->btn1Click(sender); }, form->btn1);
        QStringList shown;
        for (const SeenBox& box : boxes.Seen()) {
            shown << box.text;
        }
        // The ordinary command runs first, so its box is the first in the list and the HP one's is
        // the last; with a single box both indexes name the same entry. value() gives an empty
        // string outside the list, so a command that showed nothing fails the comparison instead
        // of crashing.
        const QString putong = form->lblputongraid->Caption().empty()
                                   ? shown.value(0)
                                   : QString::fromStdU16String(form->lblputongraid->Caption());
        const QString hp = form->lblhpraid->Caption().empty()
                               ? shown.value(shown.size() - 1)
                               : QString::fromStdU16String(form->lblhpraid->Caption());
        EXPECT_EQ(putong, row.putong) << row.name;
        EXPECT_EQ(hp, row.hp) << row.name;
    }
}

TEST_F(MainWindow, EnterOnTheFocusedButtonComputesAndInAFieldDoesNothing) {
    Type(form->edt1kuai, "128");
    Type(form->edtpan, "4");
    Type(form->edtjiaoyan, "1000");
    QTest::keyClick(Widget(form->edtjiaoyan), Qt::Key_Return);
    EXPECT_EQ(form->lblputongraid->Caption(), u"") << "Enter in a field presses no button";

    // Two Tabs lead from edtjiaoyan through edtkishi to btn2.
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), Widget(form->btn2));
    QTest::keyClick(Widget(form->btn2), Qt::Key_Return);
    EXPECT_EQ(form->lblputongraid->Caption(), u"3");

    BoxAnswerer boxes;
    Type(form->edt1kuai, "0");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_TRUE(WaitFor([this] { return QApplication::focusWidget() == Widget(form->btn2); },
                        "Shift+Tab from the first field to come round to the button", FocusedName));
    // The keypad's Enter is a separate key code from Return, so it is tried as well. The block
    // size is now 0, and the resulting box proves the key pressed the button.
    QTest::keyClick(Widget(form->btn2), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text, QStringLiteral("Division by zero."));
    EXPECT_EQ(form->lblputongraid->Caption(), u"3");
}

TEST_F(MainWindow, DisabledHpButtonIgnoresClicks) {
    Fill({"8", "5", "1000", "0"});
    // The fields hold usable values, so an empty label afterwards is due to the disabled button
    // and not to bad input.
    QTest::mouseClick(Widget(form->btn1), Qt::LeftButton);
    EXPECT_EQ(form->lblhpraid->Caption(), u"");
}

TEST(Startup, CreateFormMakesTheMainWindow) {
    // Form1 must still be null, so this has to run before any other test in the process that
    // creates it. The fixture's tests do not get in the way: they keep their windows in form.
    ASSERT_EQ(Form1, nullptr);
    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    EXPECT_EQ(Application->MainForm(), Form1);
    EXPECT_EQ(Widget(Form1)->objectName(), QStringLiteral("Form1"));
    TForm1* second = nullptr;
    Application->CreateForm(second);
    EXPECT_EQ(Application->MainForm(), Form1) << "only the first window is the main one";
}

TEST(Startup, RunReturnsTheExitCodeOfTheEventLoop) {
    // Makes the test work on its own as well as after the one above, which has already created the
    // main window.
    if (!Application->MainForm()) {
        Application->CreateForm(Form1);
    }
    TForm* main = Application->MainForm();
    ASSERT_NE(main, nullptr);
    const struct {
        const char* name;
        std::function<void()> end;
        int code;
    } rows[] = {
        {"WindowClosed", [main] { Widget(main)->close(); }, 0},
        {"LoopEndedWithACode", [] { QCoreApplication::exit(3); }, 3},
    };
    for (const auto& row : rows) {
        // Ends the loop once the window shows; gives up after the wait limit with -1.
        QTimer poll;
        // Polling starts before Run, and the action waits until the window is visible. The second
        // row depends on that too: the first row closed the window, so Run has to show it again.
        QObject::connect(&poll, &QTimer::timeout, [&poll, &row, main] {
            if (Widget(main)->isVisible()) {
                // Stopped before the action, so that a later tick cannot end the loop a second
                // time.
                poll.stop();
                row.end();
            }
        });
        QTimer giveUp;
        giveUp.setSingleShot(true);
        // -1 differs from both expected codes, so a window that never appears is reported as a
        // mismatch and does not hang the run.
        QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        poll.start(10);
        giveUp.start(WaitLimit());
        EXPECT_EQ(Application->Run(), row.code) << row.name;
    }
}

} // namespace
