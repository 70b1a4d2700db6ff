#include "vcl/ExtCtrls.h"

#include <cstdint>
#include <map>
#include <string>

#include <QPainter>

namespace {

const std::map<std::string, TBevelCut> kBevelNames = {{"bvNone", TBevelCut::bvNone},
                                                      {"bvLowered", TBevelCut::bvLowered},
                                                      {"bvRaised", TBevelCut::bvRaised}};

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

// The graphic class named at the head of picture data: a length byte and the class name.
const QByteArray kJpegClass = "TJPEGImage";

} // namespace

TPanel::TPanel(QWidget* parent) : QWidget(parent) {}

bool TPanel::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "BevelOuter") {
        bevelOuter_ = load.Word(p, kBevelNames);
    } else if (p.name == "BevelInner") {
        bevelInner_ = load.Word(p, kBevelNames);
    } else {
        return TControl::SetProperty(p, load);
    }
    return true;
}

int TPanel::BevelsWidth() const {
    return (bevelOuter_ != TBevelCut::bvNone ? 1 : 0) + (bevelInner_ != TBevelCut::bvNone ? 1 : 0);
}

QRect TPanel::ClientRect() {
    const int inset = BevelsWidth();
    return rect().adjusted(inset, inset, -inset, -inset);
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect inner = DrawBevel(painter, rect(), bevelOuter_, palette());
    DrawBevel(painter, inner, bevelInner_, palette());
}

QImage TJPEGImage::Decode(const QByteArray& jpeg) {
    QImage image;
    if (!image.loadFromData(jpeg, "JPEG")) {
        throw EReadError(u"picture data is not a JPEG image");
    }
    return image;
}

TImage::TImage(QWidget* parent) : QWidget(parent) {}

bool TImage::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "Stretch") {
        stretch_ = load.Boolean(p);
    } else if (p.name == "Picture.Data") {
        // Length byte, graphic class name, 32-bit little-endian size, then the file's bytes.
        const QByteArray& stored = load.Binary(p);
        const QByteArray head = char(kJpegClass.size()) + kJpegClass;
        if (!stored.startsWith(head)) {
            load.Fail(p.line, "picture data must start with the graphic class", "TJPEGImage");
        }
        const QByteArray sizeBytes = stored.mid(head.size(), 4);
        const QByteArray file = stored.mid(head.size() + 4);
        std::uint32_t size = 0;
        for (qsizetype i = sizeBytes.size() - 1; i >= 0; --i) {
            size = (size << 8) | static_cast<std::uint8_t>(sizeBytes[i]);
        }
        if (sizeBytes.size() != 4 || size != static_cast<std::uint32_t>(file.size())) {
            load.Fail(p.line, "picture data size does not match its bytes", "Picture.Data");
        }
        try {
            picture_ = TJPEGImage::Decode(file);
        } catch (const EReadError&) {
            load.Fail(p.line, "picture data is not a JPEG image", "Picture.Data");
        }
    } else {
        return TControl::SetProperty(p, load);
    }
    return true;
}

void TImage::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (stretch_) {
        painter.drawImage(rect(), picture_);
    } else {
        painter.drawImage(QPoint(0, 0), picture_);
    }
}
