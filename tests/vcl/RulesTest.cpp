// The layer's rules that are the same on every platform: the application title, the full
// stop of the error box, centring on the desktop, scaling for the screen's resolution, the
// name a label gives its control, and the text conversions the form reader relies on.
#include <string>

#include <gtest/gtest.h>

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace {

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
        EXPECT_EQ(TitleFromFileName(row.path), row.title) << Utf16ToUtf8(row.path);
    }
}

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
        EXPECT_EQ(Utf16ToUtf8(TitleFromStartName(row.startName, row.executable)),
                  Utf16ToUtf8(row.title))
            << row.name;
    }
}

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
        ASSERT_EQ(decoded.has_value(), row.valid) << row.bytes;
        if (decoded) {
            EXPECT_EQ(*decoded, row.text);
        }
    }
    EXPECT_EQ(Utf8ToUtf16Lossy("a\x80\xE5\x9D\x97"), u"a\uFFFD块");
}

} // namespace
