// The Qt part of the pictures: JPEG decoded with Qt's image codecs.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <QImage>

#include "vcl/Classes.h"
#include "vcl/Graphics.h"

// Decodes in memory to rows packed top to bottom without gaps, one 32-bit ARGB value per pixel;
// throws EReadError when Qt cannot decode the data.
TBitmap TJPEGImage::Decode(std::string_view jpeg) {
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(jpeg.data()),
                            static_cast<int>(std::min<std::size_t>(jpeg.size(), INT_MAX)),
                            "JPEG")) {
        throw EReadError(u"picture data is not a JPEG image");
    }
    // A greyscale JPEG may decode to one byte per pixel; the copy below reads four.
    image.convertTo(QImage::Format_ARGB32);
    TBitmap bitmap{image.width(), image.height(), {}};
    bitmap.Pixels.resize(static_cast<std::size_t>(bitmap.Width) *
                         static_cast<std::size_t>(bitmap.Height));
    for (int row = 0; row < bitmap.Height; ++row) {
        // The offset counts pixels, the length bytes: at width 3, row 2 starts at pixel 6 and
        // copies 12 bytes.
        std::memcpy(bitmap.Pixels.data() +
                        static_cast<std::size_t>(row) * static_cast<std::size_t>(bitmap.Width),
                    image.constScanLine(row),
                    static_cast<std::size_t>(bitmap.Width) * sizeof(std::uint32_t));
    }
    return bitmap;
}
