// The Qt parts of the standard controls: how each one is drawn and takes its input.
#include <algorithm>
#include <memory>

#include <QAccessible>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

#include "vcl/qt/QtControls.h"

namespace {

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

} // namespace

// ---- TGroupBox

void TQtGroupBox::SetCaption(const UnicodeString& caption) {
    setTitle(ToQString(caption));
    setAccessibleName(title()); // not the title of a group around it
}

int TQtGroupBox::CaptionHeight() const {
    return QFontMetrics(font()).height();
}

void TQtGroupBox::paintEvent(QPaintEvent*) {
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

std::unique_ptr<TGroupBoxPart> NewGroupBoxPart(TGroupBox& owner) {
    return std::make_unique<TQtGroupBox>(owner);
}

// ---- TLabel

TQtLabel::TQtLabel(TLabel& owner) : TQtControl(owner) {
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(false);
    lower();
}

void TQtLabel::SetCaption(const UnicodeString& caption, bool announce) {
    const QString old = text();
    setText(ToQString(caption));
    if (announce) {
        // A screen reader announces the new text, also of a label named for what it shows.
        QAccessibleTextUpdateEvent changed(this, 0, old, text());
        QAccessible::updateAccessibility(&changed);
    }
}

TSize TQtLabel::TextSize() const {
    const QSize size = sizeHint();
    return {size.width(), size.height()};
}

void TQtLabel::SetFocusControl(TControl& control) {
    setBuddy(Widget(control));
}

std::unique_ptr<TLabelPart> NewLabelPart(TLabel& owner) {
    return std::make_unique<TQtLabel>(owner);
}

// ---- TEdit

TQtEdit::TQtEdit(TEdit& owner) : TQtControl(owner), edit_(owner) {
    setMaxLength(TEdit::kMaxLength);
}

void TQtEdit::SetText(const UnicodeString& text) {
    setText(ToQString(text));
}

UnicodeString TQtEdit::Text() const {
    return text().toStdU16String();
}

void TQtEdit::keyPressEvent(QKeyEvent* event) {
    if (edit_.NumbersOnly() && InsertsText(*event) && !AllDigits(event->text())) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TQtEdit::inputMethodEvent(QInputMethodEvent* event) {
    if (!edit_.NumbersOnly() || AllDigits(event->commitString())) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(RemoveNonDigits(event->commitString()), event->replacementStart(),
                             event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
}

std::unique_ptr<TEditPart> NewEditPart(TEdit& owner) {
    return std::make_unique<TQtEdit>(owner);
}

// ---- TButton

TQtButton::TQtButton(TButton& owner, TButtonEvents& events) : TQtControl(owner) {
    setAutoDefault(false);
    setDefault(false);
    connect(this, &QPushButton::clicked, this, [&events] { events.Clicked(); });
}

void TQtButton::SetCaption(const UnicodeString& caption) {
    // '&' would make the next letter an accelerator; the caption is shown as written.
    setText(ToQString(EscapeAmpersands(caption)));
}

void TQtButton::keyPressEvent(QKeyEvent* event) {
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

std::unique_ptr<TButtonPart> NewButtonPart(TButton& owner, TButtonEvents& events) {
    return std::make_unique<TQtButton>(owner, events);
}
