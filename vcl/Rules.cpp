/*
 * Computes the layer's shared rules for colours, lengths, places, texts and tab order. The
 * functions are independent of one another, apart from TitleFromStartName, which picks a path and
 * leaves the rest to TitleFromFileName. They keep no state between calls, and what depends on the
 * platform, such as the lower-case rule or a caption's height, comes in as an argument.
 */
#include "vcl/Rules.h"

#include <algorithm>
#include <numeric>

std::optional<TSystemColor> SystemColorOf(TColor color) {
    if (!IsSystemColor(color)) {
        return std::nullopt;
    }
    return color == clWindowText ? TSystemColor::WindowText : TSystemColor::ButtonFace;
}

int ScaleForDpi(int length, int dpi) {
    // Rounded half away from zero, in 64 bits so that no length overflows on the way.
    const long long scaled = static_cast<long long>(length) * dpi;
    // The half carries the sign because integer division cuts towards zero. 13 pixels at 144 dpi
    // give (1872 + 48) / 96 = 20, and -13 gives -20.
    const long long half = scaled >= 0 ? 48 : -48;
    return static_cast<int>((scaled + half) / 96);
}

int UnscaleFromDpi(int length, int dpi) {
    // Avoids dividing by zero when no usable resolution is given.
    if (dpi <= 0) {
        return length;
    }
    // Rounded half away from zero, as the system's MulDiv does.
    const long long scaled = static_cast<long long>(length) * 96;
    const long long half = (scaled >= 0 ? dpi : -dpi) / 2;
    return static_cast<int>((scaled + half) / dpi);
}

// A window of height 1200 on a desktop from 0 to 1080 would start at 540 - 600 = -60 and is moved
// to 0.
TPoint DesktopCenter(const TRect& desktop, const TSize& window) {
    const int left = desktop.Left + desktop.Width() / 2 - window.Width / 2;
    const int top = desktop.Top + desktop.Height() / 2 - window.Height / 2;
    return {std::max(left, desktop.Left), std::max(top, desktop.Top)};
}

TRect GroupBoxClientRect(const TSize& size, int captionHeight) {
    return TRect{0, 0, size.Width, size.Height}.Inset(2, captionHeight + 2, 2, 2);
}

TRect PanelClientRect(const TSize& size, TBevelCut outer, TBevelCut inner) {
    // The inset is 0, 1 or 2 pixels; with both bevels, a panel of 100 by 50 leaves 96 by 46.
    const int inset = (outer != TBevelCut::bvNone ? 1 : 0) + (inner != TBevelCut::bvNone ? 1 : 0);
    return TRect{0, 0, size.Width, size.Height}.Inset(inset, inset, inset, inset);
}

UnicodeString TitleFromFileName(const UnicodeString& path, const LowerCaseRule& lower) {
    UnicodeString name = ExtractFileName(path);
    if (const auto dot = name.find(u'.'); dot != UnicodeString::npos) {
        name.resize(dot);
    }
    // A name that begins with '.' is empty by now, and substr(1) would throw on it.
    if (name.empty()) {
        return name;
    }
    return name.substr(0, 1) + lower(name.substr(1));
}

UnicodeString TitleFromStartName(const UnicodeString& startName,
                                 const UnicodeString& executablePath, const LowerCaseRule& lower) {
    return TitleFromFileName(startName.empty() ? executablePath : startName, lower);
}

namespace {

// The white space a label's text may hold: ASCII blanks and the Unicode spaces, the
// ideographic one included.
bool IsSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'\x85' || c == u'\xA0' ||
           c == u'\x1680' || (c >= u'\x2000' && c <= u'\x200A') || c == u'\x2028' ||
           c == u'\x2029' || c == u'\x202F' || c == u'\x205F' || c == u'\x3000';
}

} // namespace

UnicodeString AccessibleNameFromLabel(const UnicodeString& caption) {
    UnicodeString name = caption;
    // Blanks go first, inner ones too, so that none hides a final colon: "First name : " becomes
    // "Firstname". U+FF1A below is the full-width colon; colons inside the text stay.
    std::erase_if(name, IsSpace);
    while (!name.empty() && (name.back() == u':' || name.back() == u'\xFF1A')) {
        name.pop_back();
    }
    return name;
}

UnicodeString EscapeAmpersands(const UnicodeString& text) {
    UnicodeString shown;
    shown.reserve(text.size());
    for (const char16_t c : text) {
        shown += c;
        if (c == u'&') {
            shown += u'&';
        }
    }
    return shown;
}

// Tab orders 2, -1, 0, 2 give the indices 2, 0, 3. Indices are collected in ascending order, and
// the stable sort keeps ties that way.
std::vector<std::size_t> TabOrderOf(const std::vector<int>& tabOrders) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < tabOrders.size(); ++i) {
        if (tabOrders[i] >= 0) {
            order.push_back(i);
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return tabOrders[a] < tabOrders[b]; });
    return order;
}
