// The Qt part of the form: a top-level widget, framed and placed as the form says.
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

#include "vcl/qt/FrameExtents.h"
#include "vcl/qt/QtControls.h"

TQtForm::TQtForm(TForm& owner) : TQtControl(owner), form_(owner) {
    setAttribute(Qt::WA_QuitOnClose);
}

void TQtForm::SetCaption(const UnicodeString& caption) {
    setWindowTitle(ToQString(caption));
}

void TQtForm::SetBounds(const TRect& b) {
    if (b.Left != x() || b.Top != y()) {
        move(b.Left, b.Top);
    }
    resize(b.Width(), b.Height());
}

void TQtForm::ColorChanged() {
    QPalette p = palette();
    p.setColor(QPalette::Window, ToQColor(form_.Color()));
    setPalette(p);
    setAutoFillBackground(true);
}

void TQtForm::FrameChanged() {
    if (form_.BorderStyle() == TFormBorderStyle::bsDialog) {
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        setFixedSize(size());
    }
}

void TQtForm::SetTabOrder(const std::vector<TControl*>& stops) {
    for (std::size_t i = 1; i < stops.size(); ++i) {
        QWidget::setTabOrder(Widget(*stops[i - 1]), Widget(*stops[i]));
    }
}

void TQtForm::showEvent(QShowEvent* event) {
    // Runs before the window is first mapped, so the window appears where it belongs. The
    // framed window is centred: under a window manager the frame's size is asked for, since
    // it is not known before the window is shown; without one, the window has no frame.
    if (!positioned_ && form_.Position() == TPosition::poDesktopCenter) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QMargins frame = RequestFrameExtents(*this).value_or(QMargins());
            const QRect desktop = screen->virtualGeometry();
            const QSize outer = size().grownBy(frame);
            const TPoint topLeft = DesktopCenter(
                TRect::FromBounds(desktop.x(), desktop.y(), desktop.width(), desktop.height()),
                {outer.width(), outer.height()});
            // Placed by the client area, which the window manager leaves where it is asked.
            setGeometry(QRect(QPoint(topLeft.X + frame.left(), topLeft.Y + frame.top()), size()));
        }
    }
    positioned_ = true;
    QWidget::showEvent(event);
}

std::unique_ptr<TFormPart> NewFormPart(TForm& owner, const std::string&) {
    return std::make_unique<TQtForm>(owner);
}
