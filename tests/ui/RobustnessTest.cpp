// Strange pastes and long use: the exact message in a box on the screen, nothing the user
// typed lost, no crash, and no growth in memory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTest>

#include "tests/support/GuiTest.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/RAID.h"
#include "vcl/qt/Native.h"

namespace {

// Drives the main window's four fields and its button with extreme texts and long runs, then
// checks the error box, the fields and the result caption. Set writes straight into the fields,
// while the paste tests go through Paste and build their expectations from what the field holds
// afterwards. Where a click may fail, an answerer stands ready beforehand, because the error box
// opens during the click. The soak compares two readings of PeakRssKb, one after a warm-up and one
// at the end.
class Robustness : public MainWindowFixture {
protected:
    /// Sets the four fields' texts directly, as fast as a long run needs.
    void Set(const QStringList& texts) {
        for (std::size_t i = 0; i < 4; ++i) {
            Fields()[i]->SetText(texts[static_cast<qsizetype>(i)].toStdU16String());
        }
    }
};

// AddressSanitizer holds freed memory back on purpose, so memory figures mean nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The call sits in a nested #if because a preprocessor without __has_feature would reject it even
// behind a defined check on the same line.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Peak resident memory of this process, in kilobytes.
long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Skips the six characters of the label; strtol then passes the blanks and stops
            // before the unit.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

TEST_F(Robustness, StrangePastesGiveTheExactMessageAndKeepTheText) {
    // Literals are split where a following digit would join the escape before it. Explicit lengths
    // carry the text past an embedded NUL: 1, 2, NUL and 3 make 4 units.
    const struct {
        const char* name;
        QString text;
    } rows[] = {
        {"LongestDigits", QString(32767, u'9')},
        {"LongestLetters", QString(32767, u'z')},
        {"Nul", QString::fromUtf16(u"12\0"
                                   "3",
                                   4)},
        {"LoneHighSurrogate", QString::fromUtf16(u"12\xD800", 3)},
        {"LoneLowSurrogate", QString::fromUtf16(u"\xDC00"
                                                "5",
                                                2)},
        {"RightToLeftMark", QStringLiteral("\u200F128")},
        {"Emoji", QStringLiteral("12\U0001F600")},
        {"FullWidthDigits", QStringLiteral("１２８")},
        {"Newline", QStringLiteral("12\n3")},
    };
    const QStringList valid = {"128", "4", "1000", "0"};
    Set(valid);
    Widget(form->btn2)->click();
    ASSERT_EQ(form->lblputongraid->Caption(), u"3");

    for (const auto& row : rows) {
        for (std::size_t f = 0; f < 4; ++f) {
            SCOPED_TRACE(std::string(row.name) + " in field " + std::to_string(f));
            // Resets all four fields, so that field f alone can cause the error.
            Set(valid);
            TEdit* field = Fields()[f];
            Paste(field, row.text);
            const UnicodeString held = field->Text();
            ASSERT_FALSE(held.empty());
            BoxAnswerer boxes;
            QTest::mouseClick(Widget(form->btn2), Qt::LeftButton);
            ASSERT_EQ(boxes.Seen().size(), 1u);
            const SeenBox& box = boxes.Seen().front();
            EXPECT_EQ(box.text.toStdU16String(),
                      ErrorMessageText(u"'" + held + u"' is not a valid integer value"));
            EXPECT_TRUE(box.screen.contains(box.geometry));
            EXPECT_TRUE(box.screen.contains(box.buttonOnScreen));
            EXPECT_EQ(field->Text(), held) << "nothing the user typed is lost";
            EXPECT_EQ(form->lblputongraid->Caption(), u"3");
        }
    }
}

TEST_F(Robustness, ThePasteOfTheLongestTextIsKeptWhole) {
    // The paste is cut at the limit, not refused: 40,000 sevens leave 32,767.
    Paste(form->edt1kuai, QString(40000, u'7'));
    EXPECT_EQ(form->edt1kuai->Text().size(), 32767u) << "a field holds 32,767 characters";
}

// Commands mixing every outcome, the boxes answered as they come. CTest runs a short soak;
// TARNOVEX_SOAK_COMMANDS=10000 (./build.sh soak) runs the full one.
TEST_F(Robustness, SoakKeepsMemoryFlat) {
    const char* configured = std::getenv("TARNOVEX_SOAK_COMMANDS");
    const int commands = configured ? std::atoi(configured) : 1000;
    // A tenth of the run, at most 1000: 1000 commands warm up for 100, 10000 for 1000. A run needs
    // at least 10 commands for the first reading to be taken.
    const int warmUp = std::min(1000, commands / 10);
    // In 32 bits 65536 * 65536 is 0 and 3 * 1431655765 is -1. The count of failing rows below
    // depends on the order of this table.
    const QStringList inputs[] = {
        {"128", "4", "1000", "0"},
        {"64", "6", "123456", "2048"},
        {"", "4", "1000", "0"},
        {"abc", "", "1", "0"},
        {"0", "4", "10", "0"},
        {"65536", "65536", "10", "0"},
        {"3", "1431655765", "-2147483648", "0"},
        {"$80", "4", "0x3E8", "-5"},
        {"128", "4", "1000", QString(500, u'9')},
    };
    BoxAnswerer boxes(BoxAnswerer::Keep::CountOnly);
    long afterWarmUp = 0;
    for (int i = 0; i < commands; ++i) {
        Set(inputs[static_cast<std::size_t>(i) % std::size(inputs)]);
        Widget(form->btn2)->click();
        if (i + 1 == warmUp) {
            afterWarmUp = PeakRssKb();
        }
    }
    const long atEnd = PeakRssKb();
    std::printf("soak: %d commands, %zu error boxes, peak RSS %ld kB after %d, %ld kB at the end\n",
                commands, boxes.Count(), afterWarmUp, warmUp, atEnd);
    std::size_t failing = 0;
    for (int i = 0; i < commands; ++i) {
        const std::size_t row = static_cast<std::size_t>(i) % std::size(inputs);
        // Six of the nine rows fail, so 1000 commands make 111 full rounds and one good command
        // more: 666 boxes.
        failing += row >= 2 && row != 7 ? 1 : 0; // rows 2 to 6 and 8 fail
    }
    EXPECT_EQ(boxes.Count(), failing) << "one box for each failing command";
    if (!kAddressSanitizer) {
        EXPECT_LT(atEnd - afterWarmUp, 2048) << "peak RSS grew by " << atEnd - afterWarmUp << " kB";
    }

    Set({"128", "4", "1000", "0"});
    // Cleared first, so that the 3 can come only from the click that follows.
    form->lblputongraid->SetCaption(u"");
    QTest::mouseClick(Widget(form->btn2), Qt::LeftButton);
    EXPECT_EQ(form->lblputongraid->Caption(), u"3") << "the window still answers";
}

} // namespace
