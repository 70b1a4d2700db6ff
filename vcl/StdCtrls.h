// The standard controls: group box, label, single-line edit and push button.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "vcl/Controls.h"

/// A framed group with a caption; its client area starts below the caption.
class TGroupBox : public QGroupBox, public TControl {
public:
    explicit TGroupBox(QWidget* parent);
    QWidget* Widget() override { return this; }
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    QRect ClientRect() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A static text that sizes itself to its text, draws no background and stays beneath the
/// windowed controls beside it, so an overlapping group covers it.
class TLabel : public QLabel, public TControl {
public:
    explicit TLabel(QWidget* parent);
    QWidget* Widget() override { return this; }
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;
    void Loaded() override;

    UnicodeString Caption() const;
    /// Replaces the text and resizes the label to it.
    void SetCaption(const UnicodeString& caption);
};

/// A single-line entry field. With NumbersOnly, typed characters other than 0 to 9 are
/// refused, from the keyboard with any modifier held or from an input method; editing keys and
/// shortcuts work as usual, and pasting, dropping and SetText still put in any text.
class TEdit : public QLineEdit, public TControl {
public:
    explicit TEdit(QWidget* parent);
    QWidget* Widget() override { return this; }
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;

    UnicodeString Text() const;
    void SetText(const UnicodeString& text);
    bool NumbersOnly() const { return numbersOnly_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    bool numbersOnly_ = false;
};

/// A push button: never a default button, no keyboard accelerator in its caption. While it
/// has the focus it is the active button: Enter presses it, as Space does.
class TButton : public QPushButton, public TControl {
public:
    explicit TButton(QWidget* parent);
    QWidget* Widget() override { return this; }
    bool SetProperty(const FormProperty& p, TFormLoad& load) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TNotifyEvent onClick_;
};
