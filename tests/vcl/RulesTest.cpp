// The layer's rules that are the same on every platform: the application title, the full
// stop of the error box, centring on the desktop, scaling for the screen's resolution, the
// name a label gives its control, '&' shown as written, system colours, the tab order, the
// areas inside group boxes and panels, and the text conversions the form reader relies on.
// No platform is linked: these are the rules alone.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vcl/Rules.h"

namespace {

// Case rules for the test: ASCII and Latin-1 capitals to small letters. The platforms bring
// their own; the title's rule is what is tested here.
UnicodeString LowerLatin1(const UnicodeString& text) {
    // The argument is const and shared with the caller, so the loop changes a copy in place
    // through a reference. An empty text comes back empty.
    UnicodeString lower = text;
    for (char16_t& c : lower) {
        // In Latin-1 the capitals lie 0x20 below their small letters: 'A' (0x41) gives 'a' (0x61),
        // and 'Ä' (0xC4) gives 'ä' (0xE4). The multiplication sign 0xD7 sits among the capitals
        // but is no letter; without the exception it would turn into the division sign 0xF7.
        if ((c >= u'A' && c <= u'Z') || (c >= u'\xC0' && c <= u'\xDE' && c != u'\xD7')) {
            c = static_cast<char16_t>(c + 0x20);
        }
    }
    return lower;
}

// The rows fix the order of the steps. The folder goes first, so the dot in "/a.b/Name" does not
// count; then the name is cut at its first dot, so "my.tool.exe" gives "my" and ".hidden" gives
// nothing. The first letter stays as it is and the rest is lowered: "TARNOVEX" becomes "Tarnovex",
// while "tarnovex" is not raised. A backslash or a drive's colon ends the folder only on Windows;
// elsewhere the backslash belongs to the name.
TEST(ApplicationTitle, FromTheExecutablesFileName) {
    const struct {
        std::u16string path, title;
    } rows[] = {
        {u"/usr/bin/Tarnovex", u"Tarnovex"},
        {u"TARNOVEX", u"Tarnovex"},
        {u"/opt/x/TARNOVEX.EXE", u"Tarnovex"},
        {u"my.tool", u"my"},
        {u"my.tool.exe", u"my"},
        {u"./tarnovex", u"tarnovex"},
        {u"/a.b/Name", u"Name"},
        {u".hidden", u""},
        {u"ÄRGER.exe", u"Ärger"},
#ifdef _WIN32
        {u"C:\\Program Files\\Tarnovex\\TARNOVEX.EXE", u"Tarnovex"},
        {u"C:my.tool.exe", u"my"},
        {u"\\\\server\\share\\a.b\\Tool.exe", u"Tool"},
#else
        {u"/srv/Back\\slash.exe", u"Back\\slash"},
#endif
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TitleFromFileName(row.path, LowerLatin1), row.title) << Utf16ToUtf8(row.path);
    }
}

// A start name that is not empty decides alone, even when the executable is called something else;
// only an empty one falls back to the executable's path. Both go through the same trimming:
// "./MY.TOOL" loses its folder and everything from the dot, then becomes "My".
TEST(ApplicationTitle, FollowsTheNameTheProgramWasStartedBy) {
    // The start name is argv[0]; the executable's path is what /proc/self/exe resolves to,
    // the target of any symbolic link.
    const struct {
        const char* name;
        std::u16string startName, executable, title;
    } rows[] = {
        {"SymbolicLink", u"/tmp/x/Foo.bar", u"/usr/bin/Tarnovex", u"Foo"},
        {"LinkFoundOnThePath", u"Foo.bar", u"/usr/bin/Tarnovex", u"Foo"},
        {"RelativeStart", u"./MY.TOOL", u"/opt/t/Tarnovex", u"My"},
        {"SameAsTheExecutable", u"/usr/bin/Tarnovex", u"/usr/bin/Tarnovex", u"Tarnovex"},
        {"NoStartName", u"", u"/usr/bin/Tarnovex", u"Tarnovex"},
        {"NoStartNameRenamedCopy", u"", u"/opt/TARNOVEX.EXE", u"Tarnovex"},
    };
    for (const auto& row : rows) {
        // Both sides are turned into UTF-8 so that a failure prints readable text instead of
        // UTF-16 code units.
        EXPECT_EQ(Utf16ToUtf8(TitleFromStartName(row.startName, row.executable, LowerLatin1)),
                  Utf16ToUtf8(row.title))
            << row.name;
    }
}

// The rows bracket the rule at the code of '.': a last character up to 0x2E gets no stop (blank
// 0x20, ')' 0x29, '.' itself), and one above it does, starting with '/' at 0x2F. Digits, letters
// and Chinese characters all lie above. An empty message has no last character and stays empty.
TEST(ErrorBox, FullStopRule) {
    const struct {
        std::u16string message, shown;
    } rows[] = {{u"", u""},
                {u".", u"."},
                {u"ends.", u"ends."},
                {u" ", u" "},
                {u"(x)", u"(x)"},
                {u"a/", u"a/."},
                {u"0", u"0."},
                {u"中", u"中."},
                {u"'' is not a valid integer value", u"'' is not a valid integer value."},
                {u"Division by zero", u"Division by zero."},
                {u"Integer overflow", u"Integer overflow."}};
    for (const auto& row : rows) {
        EXPECT_EQ(ErrorMessageText(row.message), row.shown) << Utf16ToUtf8(row.shown);
    }
}

// FromBounds takes left, top, width and height. Each coordinate is the desktop's origin plus half
// the room left over: with a monitor to the left, -1920 + (3840 - 470) / 2 = -235. Where the
// window is larger than the desktop the room is negative, and the result stops at the desktop's
// own corner, which need not be 0, so that the window's top left stays reachable.
TEST(DesktopCenter, CentresOnTheRectangleSpanningAllMonitors) {
    const struct {
        const char* name;
        TRect desktop;
        TSize window;
        TPoint expected;
    } rows[] = {
        {"OneMonitor", TRect::FromBounds(0, 0, 1280, 1024), {470, 320}, {405, 352}},
        {"OddSizes", TRect::FromBounds(0, 0, 1281, 1025), {471, 321}, {405, 352}},
        {"TwoSideBySide", TRect::FromBounds(0, 0, 3840, 1080), {470, 320}, {1685, 380}},
        {"MonitorLeftOfPrimary", TRect::FromBounds(-1920, 0, 3840, 1080), {470, 320}, {-235, 380}},
        {"MonitorAbove", TRect::FromBounds(0, -1200, 1920, 2280), {470, 320}, {725, -220}},
        {"WindowWiderThanDesktop", TRect::FromBounds(0, 0, 400, 300), {470, 320}, {0, 0}},
        {"WiderAndOffset", TRect::FromBounds(-100, -50, 400, 300), {470, 320}, {-100, -50}},
    };
    for (const auto& row : rows) {
        const TPoint at = DesktopCenter(row.desktop, row.window);
        EXPECT_EQ(at, row.expected) << row.name << ": " << at.X << "," << at.Y;
    }
}

// The result is length * dpi / 96. Exact halves move away from zero on both sides: 291 at 144 dpi
// is 436.5 and gives 437, and -3 is -4.5 and gives -5. Adding a half and truncating would get the
// negative rows wrong.
TEST(ScaleForDpi, RoundsToTheNearestPixelHalfAwayFromZero) {
    const struct {
        int length, dpi, scaled;
    } rows[] = {{464, 96, 464}, {464, 144, 696}, {291, 144, 437}, {291, 120, 364},
                {1, 144, 2},    {-3, 144, -5},   {-11, 144, -17}, {-27, 144, -41},
                {0, 192, 0},    {465, 144, 698}, {7, 120, 9},     {2147483, 192, 4294966}};
    for (const auto& row : rows) {
        EXPECT_EQ(ScaleForDpi(row.length, row.dpi), row.scaled)
            << row.length << " at " << row.dpi << " dpi";
    }
}

TEST(AccessibleNameFromLabel, DropsBlanksAndTheClosingColons) {
    const struct {
        std::u16string caption, name;
    } rows[] = {{u" 块大小        :", u"块大小"},
                {u"盘      数       ：", u"盘数"},
                {u"XOR开始扇区：", u"XOR开始扇区"},
                {u"a:\u3000：:", u"a"},
                {u"a:b", u"a:b"},
                {u"\t\n", u""}};
    for (const auto& row : rows) {
        EXPECT_EQ(AccessibleNameFromLabel(row.caption), row.name) << Utf16ToUtf8(row.caption);
    }
}

// The way back is length * 96 / dpi, rounded the same way: 17 at 144 dpi is 11.33 and gives 11,
// and 33 at 192 dpi is 16.5 and gives 17. A resolution of 0 returns the length unchanged instead
// of dividing by it.
TEST(ScaleForDpi, MeasuredLengthsBackTo96DpiRoundToTheNearestPixel) {
    const struct {
        int length, dpi, unscaled;
    } rows[] = {{696, 144, 464}, {437, 144, 291}, {17, 144, 11},   {16, 144, 11}, {15, 144, 10},
                {1, 144, 1},     {0, 144, 0},     {-17, 144, -11}, {9, 120, 7},   {20, 96, 20},
                {35, 192, 18},   {33, 192, 17},   {5, 0, 5}};
    for (const auto& row : rows) {
        EXPECT_EQ(UnscaleFromDpi(row.length, row.dpi), row.unscaled)
            << row.length << " at " << row.dpi << " dpi";
    }
    // Scaling up and back must return the length exactly. Rounding moves the scaled value by at
    // most half a pixel, and dividing by a factor above 1 shrinks that below a half, so the second
    // rounding lands on the start; at 96 dpi nothing moves. The other direction does not hold: 16
    // and 17 at 144 dpi both give 11.
    for (const int dpi : {96, 120, 144, 192}) {
        for (int length = -50; length <= 500; ++length) {
            ASSERT_EQ(UnscaleFromDpi(ScaleForDpi(length, dpi), dpi), length)
                << length << " " << dpi;
        }
    }
}

// The frame takes 2 pixels on each side and the caption's height is added at the top: with a
// caption of 19 the area starts at 2 + 19 = 21. The rectangles here are left, top, right, bottom.
// A box too small for its frame is not clamped: 3x3 gives right 1 left of left 2, so callers can
// meet an inverted rectangle.
TEST(GroupBox, ClientAreaIsInsideTheFrameBelowTheCaption) {
    const struct {
        TSize size;
        int captionHeight;
        TRect client;
    } rows[] = {{{465, 169}, 19, {2, 21, 463, 167}},
                {{105, 102}, 19, {2, 21, 103, 100}},
                {{105, 102}, 14, {2, 16, 103, 100}},
                {{200, 150}, 0, {2, 2, 198, 148}},
                {{3, 3}, 19, {2, 21, 1, 1}}};
    for (const auto& row : rows) {
        EXPECT_EQ(GroupBoxClientRect(row.size, row.captionHeight), row.client)
            << row.size.Width << "x" << row.size.Height << ", caption " << row.captionHeight;
    }
}

// Each bevel other than bvNone takes one pixel from every side, whether raised or lowered. Two of
// them turn 101x79 into 2, 2, 99, 77.
TEST(Panel, ClientAreaIsInsideItsBevels) {
    using enum TBevelCut;
    const struct {
        TBevelCut outer, inner;
        TRect client;
    } rows[] = {{bvNone, bvNone, {0, 0, 101, 79}},
                {bvRaised, bvNone, {1, 1, 100, 78}},
                {bvNone, bvLowered, {1, 1, 100, 78}},
                {bvLowered, bvLowered, {2, 2, 99, 77}},
                {bvRaised, bvRaised, {2, 2, 99, 77}}};
    for (const auto& row : rows) {
        EXPECT_EQ(PanelClientRect({101, 79}, row.outer, row.inner), row.client)
            << static_cast<int>(row.outer) << " " << static_cast<int>(row.inner);
    }
}

// Every '&' is doubled without regard to its neighbours, so "&&" becomes "&&&&". The function must
// therefore run once per text; a second run would double again.
TEST(Ampersands, AreDoubledToShowAsWritten) {
    const struct {
        std::u16string text, shown;
    } rows[] = {{u"", u""},       {u"Go", u"Go"},  {u"&Go", u"&&Go"},    {u"R&D", u"R&&D"},
                {u"&&", u"&&&&"}, {u"a&", u"a&&"}, {u"计算&", u"计算&&"}};
    for (const auto& row : rows) {
        EXPECT_EQ(EscapeAmpersands(row.text), row.shown) << Utf16ToUtf8(row.text);
    }
}

// A top byte of 0xFF marks a system colour; 0x7F does not, and such a value is read as a plain
// colour. Plain colours keep red in the lowest byte: 0x00123456 has red 0x56, green 0x34 and blue
// 0x12.
TEST(SystemColors, WindowTextAndEveryOtherSystemColourFollowThePlatform) {
    const struct {
        TColor color;
        std::optional<TSystemColor> follows;
        int red, green, blue;
    } rows[] = {{clWindowText, TSystemColor::WindowText, 0, 0, 0},
                {clBtnFace, TSystemColor::ButtonFace, 0, 0, 0x0F},
                {static_cast<TColor>(0xFF000005), TSystemColor::ButtonFace, 5, 0, 0},
                {clRed, std::nullopt, 255, 0, 0},
                {clBlack, std::nullopt, 0, 0, 0},
                {clWhite, std::nullopt, 255, 255, 255},
                {0x00123456, std::nullopt, 0x56, 0x34, 0x12},
                {static_cast<TColor>(0x7F0000FF), std::nullopt, 255, 0, 0}};
    for (const auto& row : rows) {
        EXPECT_EQ(SystemColorOf(row.color), row.follows) << std::hex << row.color;
        EXPECT_EQ(IsSystemColor(row.color), row.follows.has_value()) << std::hex << row.color;
        // The components are compared for plain colours only, so the numbers in the rows that
        // follow the platform play no part.
        if (!row.follows) {
            EXPECT_EQ(RedOf(row.color), row.red) << std::hex << row.color;
            EXPECT_EQ(GreenOf(row.color), row.green) << std::hex << row.color;
            EXPECT_EQ(BlueOf(row.color), row.blue) << std::hex << row.color;
        }
    }
}

// Equal orders keep the order of creation: {1, 0, 1, 0} visits 1 and 3, then 0 and 2. Entries of
// -1 are left out, and gaps between the orders do not matter.
TEST(TabOrder, VisitsByTabOrderTiesInTheOrderMadeAndSkipsTheUnordered) {
    const struct {
        const char* name;
        std::vector<int> tabOrders;
        // These are positions in tabOrders, not tab orders: {10, 3, 7} is visited as 1, 2, 0.
        std::vector<std::size_t> visited;
    } rows[] = {
        {"None", {}, {}},
        {"InOrder", {0, 1, 2}, {0, 1, 2}},
        {"Reversed", {2, 1, 0}, {2, 1, 0}},
        {"Unordered", {-1, 0, -1, 1}, {1, 3}},
        {"Ties", {1, 0, 1, 0}, {1, 3, 0, 2}},
        {"Gaps", {10, 3, 7}, {1, 2, 0}},
        // The main window's lower group: labels, then btn1 (0) and btn2 (1), then grp3 (2).
        {"LowerGroup", {-1, -1, -1, 0, 1, 2}, {3, 4, 5}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TabOrderOf(row.tabOrders), row.visited) << row.name;
    }
}

TEST(Utf8ToUtf16, AcceptsWellFormedTextOnly) {
    const struct {
        std::string bytes;
        bool valid;
        std::u16string text;
    } rows[] = {{"", true, u""},
                {"SEC", true, u"SEC"},
                {"\xE5\x9D\x97", true, u"块"},
                {"\xF0\x9F\x98\x80", true, u"\U0001F600"},
                {"\xC0\xAF", false, u""},         // overlong '/'
                {"\xED\xA0\x80", false, u""},     // a surrogate
                {"\xF4\x90\x80\x80", false, u""}, // beyond U+10FFFF
                {"\xE5\x9D", false, u""},         // cut short
                {"a\x80", false, u""},            // a stray continuation byte
                {"\xE5\x41\x97", false, u""}};    // a missing continuation byte
    for (const auto& row : rows) {
        const auto decoded = Utf8ToUtf16(row.bytes);
        // This stops at the first row whose verdict is wrong. Rows rightly rejected hold no text,
        // hence the check before the dereference below.
        ASSERT_EQ(decoded.has_value(), row.valid) << row.bytes;
        if (decoded) {
            EXPECT_EQ(*decoded, row.text);
        }
    }
    // The lossy form replaces the stray byte with one U+FFFD and picks up again at the next byte,
    // so the character after it survives.
    EXPECT_EQ(Utf8ToUtf16Lossy("a\x80\xE5\x9D\x97"), u"a\uFFFD块");
}

} // namespace
