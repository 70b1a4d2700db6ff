// The Qt part of the controls: how each one is drawn and takes its input.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>

#include "vcl/Forms.h"
#include "vcl/qt/FrameExtents.h"

namespace {

// The faces drawn when the requested one is missing: Latin, then Chinese. Pinned so the
// window looks the same whatever the locale or the other installed fonts.
const QStringList kFallbackFaces = {QStringLiteral("DejaVu Sans"),
                                    QStringLiteral("WenQuanYi Micro Hei")};

bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool AllDigits(const QString& text) {
    return std::all_of(text.begin(), text.end(), IsDigit);
}

// Returns whether a line edit would insert the key's text. It inserts whatever the key
// carries apart from control characters (Backspace, Delete, Tab and the like), with any
// modifiers held, Alt, AltGr and Meta included; only with Ctrl or Ctrl+Shift alone does it
// take the key for a shortcut (select all, copy, paste, undo) and insert nothing.
bool InsertsText(const QKeyEvent& event) {
    const Qt::KeyboardModifiers held = event.modifiers() & ~Qt::KeypadModifier;
    if (held == Qt::ControlModifier || held == (Qt::ControlModifier | Qt::ShiftModifier)) {
        return false;
    }
    const QString text = event.text();
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() != QChar::Other_Control; });
}

QString RemoveNonDigits(QString text) {
    text.removeIf([](QChar c) { return !IsDigit(c); });
    return text;
}

QString ToQString(const UnicodeString& text) {
    return QString::fromStdU16String(text);
}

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

QColor ToQColor(TColor color) {
    if (IsSystemColor(color)) {
        const QPalette palette = QApplication::palette();
        return color == clWindowText ? palette.color(QPalette::WindowText)
                                     : palette.color(QPalette::Button);
    }
    return QColor(RedOf(color), GreenOf(color), BlueOf(color));
}

QWidget* ParentWidget(TControl* parent) {
    return dynamic_cast<QWidget*>(parent);
}

void ApplyFontToWidget(QWidget& widget, const TFont& font) {
    QFont qfont = widget.font();
    if (font.Name) {
        qfont.setFamilies(QStringList{ToQString(*font.Name)} + kFallbackFaces);
    }
    if (font.Height) {
        // A negative height is the character height in pixels without internal leading,
        // which is what a pixel size means to Qt.
        qfont.setPixelSize(-*font.Height);
    }
    widget.setFont(qfont);
    if (font.Color) {
        QPalette palette = widget.palette();
        const QColor color = ToQColor(*font.Color);
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            palette.setColor(QPalette::Active, role, color);
            palette.setColor(QPalette::Inactive, role, color);
        }
        widget.setPalette(palette);
    }
}

// ---- TGroupBox

TRect TGroupBoxPlatform::ClientRect() const {
    const int top = QFontMetrics(font()).height() + 2;
    return TControl::ClientRect().Inset(2, top, 2, 2);
}

void TGroupBoxPlatform::ApplyCaption(const UnicodeString& caption) {
    setTitle(ToQString(caption));
    setAccessibleName(title()); // not the title of a group around it
}

void TGroupBoxPlatform::paintEvent(QPaintEvent*) {
    // An etched frame running at the caption's middle, and the caption a fixed inset from
    // the frame's left edge on a patch of background, so it stays whole even when the group
    // starts left of the window's edge.
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const QRect frame = rect().adjusted(0, metrics.height() / 2, -2, -2);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.translated(1, 1));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame);

    if (!title().isEmpty()) {
        constexpr int inset = 8;
        const QRect caption(inset, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
        painter.fillRect(caption, palette().color(backgroundRole()));
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::WindowText));
        painter.drawText(caption, Qt::AlignCenter | Qt::TextSingleLine, title());
    }
}

// ---- TLabel

TLabelPlatform::TLabelPlatform(TControl* parent) : TQtControl(parent) {
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(false);
    lower();
}

void TLabelPlatform::ApplyCaption(const UnicodeString& caption, bool announce) {
    const QString old = text();
    setText(ToQString(caption));
    if (announce) {
        // A screen reader announces the new text, also of a label named for what it shows.
        QAccessibleTextUpdateEvent changed(this, 0, old, text());
        QAccessible::updateAccessibility(&changed);
    }
}

void TLabelPlatform::AutoSize() {
    adjustSize();
    SetBounds(TRect::FromBounds(x(), y(), width(), height()));
}

void TLabelPlatform::ApplyFocusControl(TControl& control) {
    setBuddy(dynamic_cast<QWidget*>(&control));
}

// ---- TEdit

void TEditPlatform::ApplyText(const UnicodeString& text) {
    setText(ToQString(text));
}

UnicodeString TEditPlatform::ReadText() const {
    return text().toStdU16String();
}

void TEditPlatform::keyPressEvent(QKeyEvent* event) {
    if (numbersOnly_ && InsertsText(*event) && !AllDigits(event->text())) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TEditPlatform::inputMethodEvent(QInputMethodEvent* event) {
    if (!numbersOnly_ || AllDigits(event->commitString())) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(RemoveNonDigits(event->commitString()), event->replacementStart(),
                             event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
}

// ---- TButton

TButtonPlatform::TButtonPlatform(TControl* parent) : TQtControl(parent) {
    setAutoDefault(false);
    setDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { Click(); });
}

void TButtonPlatform::ApplyCaption(const UnicodeString& caption) {
    // '&' would make the next letter an accelerator; the caption is shown as written.
    setText(ToQString(caption).replace(u'&', QStringLiteral("&&")));
}

void TButtonPlatform::keyPressEvent(QKeyEvent* event) {
    // Qt presses a button on Enter only when it is auto-default, which in a dialog also makes
    // it the default button and changes how it is drawn. These buttons stay plain and take
    // Enter (Return or the keypad's) here, only while focused; with Shift, Ctrl, Alt or Meta
    // held the key is passed on.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        if (isEnabled()) {
            click();
        }
        return;
    }
    QPushButton::keyPressEvent(event);
}

// ---- TPanel

void TPanelPlatform::ApplyBevels(TBevelCut outer, TBevelCut inner) {
    outer_ = outer;
    inner_ = inner;
    update();
}

void TPanelPlatform::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect inside = DrawBevel(painter, rect(), outer_, palette());
    DrawBevel(painter, inside, inner_, palette());
}

// ---- TImage

void TImagePlatform::ApplyPicture(const TBitmap& picture, bool stretch) {
    stretch_ = stretch;
    if (picture.Empty()) {
        image_ = QImage();
    } else {
        image_ = QImage(picture.Width, picture.Height, QImage::Format_ARGB32);
        for (int row = 0; row < picture.Height; ++row) {
            std::memcpy(image_.scanLine(row),
                        picture.Pixels.data() +
                            static_cast<std::size_t>(row) * static_cast<std::size_t>(picture.Width),
                        static_cast<std::size_t>(picture.Width) * sizeof(std::uint32_t));
        }
    }
    update();
}

void TImagePlatform::paintEvent(QPaintEvent*) {
    if (image_.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (stretch_) {
        painter.drawImage(rect(), image_);
    } else {
        painter.drawImage(QPoint(0, 0), image_);
    }
}

TBitmap TJPEGImage::Decode(std::string_view jpeg) {
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(jpeg.data()),
                            static_cast<int>(std::min<std::size_t>(jpeg.size(), INT_MAX)),
                            "JPEG")) {
        throw EReadError(u"picture data is not a JPEG image");
    }
    image.convertTo(QImage::Format_ARGB32);
    TBitmap bitmap{image.width(), image.height(), {}};
    bitmap.Pixels.resize(static_cast<std::size_t>(bitmap.Width) *
                         static_cast<std::size_t>(bitmap.Height));
    for (int row = 0; row < bitmap.Height; ++row) {
        std::memcpy(bitmap.Pixels.data() +
                        static_cast<std::size_t>(row) * static_cast<std::size_t>(bitmap.Width),
                    image.constScanLine(row),
                    static_cast<std::size_t>(bitmap.Width) * sizeof(std::uint32_t));
    }
    return bitmap;
}

// ---- TForm

TFormPlatform::TFormPlatform() : TQtControl(nullptr) {
    setAttribute(Qt::WA_QuitOnClose);
}

void TFormPlatform::ApplyCaption(const UnicodeString& caption) {
    setWindowTitle(ToQString(caption));
}

void TFormPlatform::ApplyBounds(const TRect& b) {
    if (b.Left != x() || b.Top != y()) {
        move(b.Left, b.Top);
    }
    resize(b.Width(), b.Height());
}

void TFormPlatform::ApplyColor(TColor color) {
    QPalette p = palette();
    p.setColor(QPalette::Window, ToQColor(color));
    setPalette(p);
    setAutoFillBackground(true);
}

void TFormPlatform::ApplyFrame(TFormBorderStyle borderStyle, TPosition position) {
    position_ = position;
    if (borderStyle == TFormBorderStyle::bsDialog) {
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        setFixedSize(size());
    }
}

void TFormPlatform::ApplyTabOrder(const std::vector<TControl*>& stops) {
    for (std::size_t i = 1; i < stops.size(); ++i) {
        QWidget::setTabOrder(dynamic_cast<QWidget*>(stops[i - 1]),
                             dynamic_cast<QWidget*>(stops[i]));
    }
}

void TFormPlatform::showEvent(QShowEvent* event) {
    // Runs before the window is first mapped, so the window appears where it belongs. The
    // framed window is centred: under a window manager the frame's size is asked for, since
    // it is not known before the window is shown; without one, the window has no frame.
    if (!positioned_ && position_ == TPosition::poDesktopCenter) {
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
