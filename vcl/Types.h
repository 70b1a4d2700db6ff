// Points, sizes and rectangles in pixels, as the layer and both platforms measure them.
#pragma once

struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TSize {
    int Width = 0;
    int Height = 0;
    friend bool operator==(const TSize&, const TSize&) = default;
};

/// A rectangle by its edges: Right and Bottom lie just outside it.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    static TRect FromBounds(int left, int top, int width, int height) {
        return {left, top, left + width, top + height};
    }
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    /// Returns the rectangle moved in by the given amounts on each side.
    TRect Inset(int left, int top, int right, int bottom) const {
        return {Left + left, Top + top, Right - right, Bottom - bottom};
    }
    friend bool operator==(const TRect&, const TRect&) = default;
};
