// The Qt part of the form: a top-level widget, framed and placed as the form says.
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTimerEvent>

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

namespace {

// A late frame is looked for this often, this many times (half a minute in all).
constexpr int kFrameCheckMs = 50;
constexpr int kFrameChecks = 600;

} // namespace

void TQtForm::showEvent(QShowEvent* event) {
    // Runs before the window is first mapped, so the window appears where it belongs. The
    // framed window is centred: under a window manager the frame's size is asked for, since
    // it is not known before the window is shown; without one, the window has no frame.
    if (!positioned_ && form_.Position() == TPosition::poDesktopCenter) {
        const FrameAnswer answer = RequestFrameExtents(*this);
        Centre(answer.margins.value_or(QMargins()));
        if (answer.late) {
            // A window manager held up answers when it frames the window: it is placed again
            // then, unless it has been moved meanwhile.
            frameTimer_ = startTimer(kFrameCheckMs);
        }
    }
    positioned_ = true;
    QWidget::showEvent(event);
}

void TQtForm::timerEvent(QTimerEvent* event) {
    if (event->timerId() != frameTimer_) {
        QWidget::timerEvent(event);
        return;
    }
    const std::optional<QMargins> frame = FrameExtentsNow(*this);
    const bool moved = geometry().topLeft() != placed_;
    if (frame || moved || ++frameChecks_ >= kFrameChecks) {
        killTimer(frameTimer_);
        frameTimer_ = 0;
        if (frame && !moved) {
            Centre(*frame);
        }
    }
}

void TQtForm::Centre(const QMargins& frame) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect desktop = screen->virtualGeometry();
    const QSize outer = size().grownBy(frame);
    const TPoint topLeft = DesktopCenter(
        TRect::FromBounds(desktop.x(), desktop.y(), desktop.width(), desktop.height()),
        {outer.width(), outer.height()});
    // Placed by the client area, which the window manager leaves where it is asked.
    placed_ = QPoint(topLeft.X + frame.left(), topLeft.Y + frame.top());
    setGeometry(QRect(placed_, size()));
}

std::unique_ptr<TFormPart> NewFormPart(TForm& owner, const std::string&) {
    return std::make_unique<TQtForm>(owner);
}
