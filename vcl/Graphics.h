// Colours, fonts, bevels and decoded pictures: what the description says about how things
// look, before any platform draws it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "rtl/SysUtils.h"
#include "vcl/Rules.h"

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
