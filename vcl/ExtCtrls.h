// The panel with bevels, and the image that shows a picture held in the form description.
#pragma once

#include <QFrame>
#include <QImage>
#include <QWidget>

#include "vcl/Controls.h"

enum class TBevelCut { bvNone, bvLowered, bvRaised };

/// A plain area with an outer and an inner one-pixel bevel.
class TPanel : public QWidget, public TControl {
public:
    explicit TPanel(QWidget* parent);
    QWidget* Widget() override { return this; }
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    QRect ClientRect() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int BevelsWidth() const;

    TBevelCut bevelOuter_ = TBevelCut::bvRaised;
    TBevelCut bevelInner_ = TBevelCut::bvNone;
};

/// A JPEG picture, decoded from the bytes the description stores for it.
class TJPEGImage {
public:
    /// Decodes the bytes; raises EReadError when they are not a JPEG picture.
    static QImage Decode(const QByteArray& jpeg);
};

/// Shows a picture; with Stretch, scaled to fill its whole area without keeping proportions.
class TImage : public QWidget, public TControl {
public:
    explicit TImage(QWidget* parent);
    QWidget* Widget() override { return this; }
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
    bool stretch_ = false;
};
