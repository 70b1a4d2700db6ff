// The Qt parts of the panel and the image.
#include <memory>

#include <QImage>
#include <QPainter>
#include <QPalette>

#include "vcl/qt/QtControls.h"

namespace {

// Draws a one-pixel bevel just inside the rectangle and returns the rectangle within it.
QRect DrawBevel(QPainter& painter, QRect r, TBevelCut cut, const QPalette& palette) {
    if (cut == TBevelCut::bvNone) {
        return r;
    }
    const QColor light = palette.color(QPalette::Light);
    const QColor dark = palette.color(QPalette::Dark);
    const QColor& topLeft = cut == TBevelCut::bvLowered ? dark : light;
    const QColor& bottomRight = cut == TBevelCut::bvLowered ? light : dark;
    painter.setPen(topLeft);
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(bottomRight);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
    return r.adjusted(1, 1, -1, -1);
}

} // namespace

// ---- TPanel

void TQtPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect inside = DrawBevel(painter, rect(), panel_.BevelOuter(), palette());
    DrawBevel(painter, inside, panel_.BevelInner(), palette());
}

std::unique_ptr<TPanelPart> NewPanelPart(TPanel& owner) {
    return std::make_unique<TQtPanel>(owner);
}

// ---- TImage

void TQtImage::paintEvent(QPaintEvent*) {
    const TBitmap& picture = image_.Picture();
    if (picture.Empty()) {
        return;
    }
    // Drawn straight from the image's own pixels, which outlive the painting.
    const QImage shown(reinterpret_cast<const uchar*>(picture.Pixels.data()), picture.Width,
                       picture.Height, picture.Width * 4, QImage::Format_ARGB32);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (image_.Stretch()) {
        painter.drawImage(rect(), shown);
    } else {
        painter.drawImage(QPoint(0, 0), shown);
    }
}

std::unique_ptr<TImagePart> NewImagePart(TImage& owner) {
    return std::make_unique<TQtImage>(owner);
}
