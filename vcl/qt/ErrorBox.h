// The modal box that shows an error's message: a stop icon, the message and one OK button.
#pragma once

#include <QDialog>
#include <QString>

#include "vcl/Application.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

/// The error box, made from plain widgets. One box is made per owner window and shown again
/// for each error. A message too long for a label (one quoting a whole field of digits) is
/// shown in a scrolling, wrapping view, so that the box and its OK button stay on the screen.
class TQtErrorBox : public QDialog, public TErrorBox {
public:
    explicit TQtErrorBox(QWidget* owner);

    /// Sets the caption and the message shown.
    void SetMessage(const QString& caption, const QString& text);
    /// Returns the message shown.
    const QString& Message() const { return text_; }

    UnicodeString Caption() const override { return windowTitle().toStdU16String(); }
    UnicodeString Text() const override { return text_.toStdU16String(); }
    TErrorBoxIcon Icon() const override {
        return HasStopIcon() ? TErrorBoxIcon::Stop : TErrorBoxIcon::None;
    }
    void PressOk() override;
    /// Returns true when the message is shown in the scrolling view rather than the label.
    bool ShowsLongText() const;
    /// Returns true when the system's stop icon is drawn beside the message.
    bool HasStopIcon() const;

    /// Messages of at least this many characters go into the scrolling view.
    static constexpr int kLongText = 300;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString text_;
    QLabel* icon_;
    QLabel* label_;
    QPlainTextEdit* view_;
    QPushButton* ok_;
};
