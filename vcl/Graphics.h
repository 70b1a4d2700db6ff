// Colours, fonts, bevels and decoded pictures: what the description says about how things
// look, before any platform draws it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "rtl/SysUtils.h"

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

/// A font as far as a control sets it; what it leaves unset comes from its parent.
struct TFont {
    std::optional<UnicodeString> Name;
    /// Negative: the character height in pixels at 96 dpi, without internal leading.
    std::optional<int> Height;
    std::optional<TColor> Color;

    /// Returns this font with what it leaves unset taken from `parent`.
    TFont Over(const TFont& parent) const {
        return {Name ? Name : parent.Name, Height ? Height : parent.Height,
                Color ? Color : parent.Color};
    }
};

enum class TBevelCut { bvNone, bvLowered, bvRaised };

/// A decoded picture: rows top to bottom, each pixel 0xAARRGGBB.
struct TBitmap {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;

    bool Empty() const { return Width == 0 || Height == 0; }
};

/// A JPEG picture, decoded with the platform's own codecs.
class TJPEGImage {
public:
    /// Decodes the bytes of a JPEG file; raises EReadError when they are not one.
    static TBitmap Decode(std::string_view jpeg);
};
