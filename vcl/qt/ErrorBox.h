// The modal box that shows an error's message: a stop icon, the message and one OK button.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

/// The error box, made from plain widgets. One box is made per owner window and shown again
/// for each error. A message too long for a label (one quoting a whole field of digits) is
/// shown in a scrolling, wrapping view, so that the box and its OK button stay on the screen.
class TErrorBox : public QDialog {
public:
    explicit TErrorBox(QWidget* owner);

    /// Sets the caption and the message shown.
    void SetMessage(const QString& caption, const QString& text);
    /// Returns the message shown.
    const QString& Text() const { return text_; }
    /// Returns the box's one button.
    QPushButton* OkButton() const { return ok_; }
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
