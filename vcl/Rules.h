// The rules of the layer that every platform follows alike: how colours are named, how a
// title is made from a file name, how lengths scale with the screen's resolution, where a
// window is centred, what a label names, how '&' is shown, the order the Tab key visits, and
// the areas inside group boxes and panels. Standard library and rtl only: each platform's
// part computes these through here, and they are tested without any platform.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "rtl/SysUtils.h"
#include "vcl/Types.h"

// ---- Colours

/// A colour: 0x00BBGGRR, or a system colour (high byte 0xFF) that follows the platform's own.
using TColor = std::int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);
inline constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);

/// Returns whether the colour is a system colour rather than fixed red, green and blue.
constexpr bool IsSystemColor(TColor color) {
    return (static_cast<std::uint32_t>(color) >> 24) == 0xFF;
}
constexpr int RedOf(TColor color) {
    return static_cast<int>(static_cast<std::uint32_t>(color) & 0xFF);
}
constexpr int GreenOf(TColor color) {
    return static_cast<int>((static_cast<std::uint32_t>(color) >> 8) & 0xFF);
}
constexpr int BlueOf(TColor color) {
    return static_cast<int>((static_cast<std::uint32_t>(color) >> 16) & 0xFF);
}

/// The platform colours a system colour can follow.
enum class TSystemColor { WindowText, ButtonFace };

/// Returns the platform colour a system colour follows: clWindowText the text colour, every
/// other system colour the face of buttons and dialogs. Nothing for a fixed colour.
std::optional<TSystemColor> SystemColorOf(TColor color);

// ---- Sizes and places

/// Returns a length in pixels at `dpi` for one of `length` pixels at 96 dpi, rounded to the
/// nearest pixel.
int ScaleForDpi(int length, int dpi);

/// Returns a length in 96-dpi pixels for one of `length` pixels at `dpi`, rounded to the
/// nearest pixel: what a measured text takes in the description's units.
int UnscaleFromDpi(int length, int dpi);

/// Returns the top-left corner that centres a window of the given outer size on the desktop
/// (the rectangle spanning all monitors), never beyond the desktop's left or top edge.
TPoint DesktopCenter(const TRect& desktop, const TSize& window);

/// Returns the area a group box's children are aligned in: inside a two-pixel frame, below a
/// caption line `captionHeight` pixels high (in the group's own font, at 96 dpi).
TRect GroupBoxClientRect(const TSize& size, int captionHeight);

enum class TBevelCut { bvNone, bvLowered, bvRaised };

/// Returns the area inside a panel's bevels, each one pixel wide.
TRect PanelClientRect(const TSize& size, TBevelCut outer, TBevelCut inner);

// ---- Texts

/// The platform's rules for lower case.
using LowerCaseRule = std::function<UnicodeString(const UnicodeString&)>;

/// Returns the application title for an executable's path: the file name cut at its first
/// '.', its first character unchanged and the rest in lower case by `lower`.
UnicodeString TitleFromFileName(const UnicodeString& path, const LowerCaseRule& lower);

/// Returns the application title for the name the program was started by (argv[0]) and the
/// executable's own path: the start name decides, so that a program started through a
/// symbolic link takes the link's name; the executable's path serves only where the start
/// name is empty.
UnicodeString TitleFromStartName(const UnicodeString& startName,
                                 const UnicodeString& executablePath, const LowerCaseRule& lower);

/// Returns the name a label gives the control it is linked to: its text without blanks and
/// without the colons that end it.
UnicodeString AccessibleNameFromLabel(const UnicodeString& caption);

/// Returns the text with each '&' doubled, so that a control that takes '&' for the mark of
/// a keyboard accelerator shows it as written.
UnicodeString EscapeAmpersands(const UnicodeString& text);

// ---- Tab order

/// Returns which of a parent's children the Tab key visits, and in what order: the indices of
/// those with a tab order (zero or more), by their tab order, ties in the order they were made.
std::vector<std::size_t> TabOrderOf(const std::vector<int>& tabOrders);
