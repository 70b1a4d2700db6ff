#include "vcl/StdCtrls.h"

#include <algorithm>

#include <QAccessible>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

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

TGroupBox::TGroupBox(QWidget* parent) : QGroupBox(parent) {}

bool TGroupBox::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "Caption") {
        setTitle(load.String(p));
        setAccessibleName(title()); // not the title of a group around it
        return true;
    }
    return TControl::SetProperty(p, load);
}

QRect TGroupBox::ClientRect() {
    // Inside a two-pixel frame, below a caption line in the group's own font.
    const int top = QFontMetrics(font()).height() + 2;
    return rect().adjusted(2, top, -2, -2);
}

void TGroupBox::paintEvent(QPaintEvent*) {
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

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(false);
    lower();
}

bool TLabel::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "Caption") {
        setText(load.String(p));
        return true;
    }
    if (p.name == "FocusControl") {
        // The linked control takes the label's text as its name, as a screen reader says it.
        load.Reference(p, [this](TControl& control) {
            QWidget* target = control.Widget();
            setBuddy(target);
            QString name = text().simplified().remove(u' ');
            while (name.endsWith(u':') || name.endsWith(u'\uFF1A')) {
                name.chop(1);
            }
            target->setAccessibleName(name);
        });
        return true;
    }
    return TControl::SetProperty(p, load);
}

void TLabel::Loaded() {
    adjustSize();
    TControl::Loaded();
}

UnicodeString TLabel::Caption() const {
    return text().toStdU16String();
}

void TLabel::SetCaption(const UnicodeString& caption) {
    const QString old = text();
    setText(QString::fromStdU16String(caption));
    adjustSize();
    // A screen reader announces the new text, also of a label named for what it shows.
    QAccessibleTextUpdateEvent changed(this, 0, old, text());
    QAccessible::updateAccessibility(&changed);
}

// ---- TEdit

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

bool TEdit::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "Text") {
        setText(load.String(p));
    } else if (p.name == "NumbersOnly") {
        numbersOnly_ = load.Boolean(p);
    } else {
        return TControl::SetProperty(p, load);
    }
    return true;
}

UnicodeString TEdit::Text() const {
    return text().toStdU16String();
}

void TEdit::SetText(const UnicodeString& text) {
    setText(QString::fromStdU16String(text));
}

void TEdit::keyPressEvent(QKeyEvent* event) {
    if (numbersOnly_ && InsertsText(*event) && !AllDigits(event->text())) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TEdit::inputMethodEvent(QInputMethodEvent* event) {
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

TButton::TButton(QWidget* parent) : QPushButton(parent) {
    setAutoDefault(false);
    setDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { CallHandler(onClick_, this); });
}

void TButton::keyPressEvent(QKeyEvent* event) {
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

bool TButton::SetProperty(const FormProperty& p, TFormLoad& load) {
    if (p.name == "Caption") {
        // '&' would make the next letter an accelerator; the caption is shown as written.
        setText(load.String(p).replace(u'&', QStringLiteral("&&")));
    } else if (p.name == "OnClick") {
        onClick_ = load.Handler(p);
    } else {
        return TControl::SetProperty(p, load);
    }
    return true;
}
