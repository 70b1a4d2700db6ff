/*
 * Builds a modal dialog that shows a short message in a label and a long one in a read-only view,
 * with SetMessage making exactly one of them visible. The widgets are made once, and SetMessage
 * refills them for each error before the dialog is shown. text_ holds the whole message whichever
 * widget displays it, so copying and reading back don't depend on the choice.
 */
#include "vcl/qt/ErrorBox.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int kIconSize = 32;

} // namespace

TQtErrorBox::TQtErrorBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      icon_(new QLabel(this)), label_(new QLabel(this)), view_(new QPlainTextEdit(this)),
      ok_(new QPushButton(QStringLiteral("OK"), this)) {
    setModal(true);

    icon_->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(kIconSize));
    icon_->setAlignment(Qt::AlignTop);

    // Without this, a message containing something like <b> could be taken for rich text and lose
    // characters.
    label_->setTextFormat(Qt::PlainText);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label_->setWordWrap(false);

    view_->setReadOnly(true);
    // A long run of digits has no space to break at, so lines may break between any two
    // characters.
    view_->setWordWrapMode(QTextOption::WrapAnywhere);
    view_->setFixedSize(420, 180);
    view_->hide();

    ok_->setDefault(true);
    ok_->setAutoDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

    auto* message = new QHBoxLayout;
    message->setSpacing(16);
    message->addWidget(icon_, 0, Qt::AlignTop);
    message->addWidget(label_, 1);
    message->addWidget(view_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    // Ties the dialog to its layout's size hint: it grows or shrinks when the label and the view
    // swap, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(16);
    layout->addLayout(message);
    layout->addLayout(buttons);
}

void TQtErrorBox::SetMessage(const QString& caption, const QString& text) {
    setWindowTitle(caption);
    text_ = text;
    // 299 characters still go into the label, 300 into the view.
    const bool isLong = text.size() >= kLongText;
    // The widget not in use is emptied, so no earlier message stays in it.
    label_->setText(isLong ? QString() : text);
    label_->setVisible(!isLong);
    view_->setPlainText(isLong ? text : QString());
    view_->setVisible(isLong);
    setAccessibleDescription(text);
}

// Takes the same path as a user's press: clicked, then accept, which ends the modal loop.
void TQtErrorBox::PressOk() {
    ok_->click();
}

bool TQtErrorBox::ShowsLongText() const {
    // isHidden tells whether the view itself was hidden; isVisible would also be false whenever
    // the dialog is not on screen.
    return !view_->isHidden();
}

bool TQtErrorBox::HasStopIcon() const {
    return !icon_->pixmap().isNull() && !icon_->isHidden();
}

void TQtErrorBox::keyPressEvent(QKeyEvent* event) {
    // Ctrl+C copies the whole message, wherever the focus is in the box.
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(text_);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TQtErrorBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The box is reused, so the focus may have been left elsewhere at its last showing.
    ok_->setFocus(Qt::OtherFocusReason);
    // A screen reader reads an alert out when it appears.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}
