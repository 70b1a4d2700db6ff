// The Qt part of each control class: every control is also the Qt widget that draws it.
// The shared classes (vcl/StdCtrls.h, vcl/ExtCtrls.h, vcl/Forms.h) derive from these.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "vcl/Controls.h"

/// Returns the colour to draw for a TColor, system colours taken from the current palette.
QColor ToQColor(TColor color);

/// Returns the widget of a control's parent, or none for a window.
QWidget* ParentWidget(TControl* parent);

/// Sets what the font names on the widget; the rest it takes from its parent widget.
void ApplyFontToWidget(QWidget& widget, const TFont& font);

/// A control that is the Qt widget W: follows the shared control's place, size, font,
/// enabled state and name.
template <typename W> class TQtControl : public W, public TControl {
public:
    explicit TQtControl(TControl* parent) : W(ParentWidget(parent)), TControl(parent) {}

    void Own(std::unique_ptr<TControl> child) override {
        child.release(); // owned by this widget, as its child widget
    }

protected:
    void ApplyName(const std::string& name) override {
        W::setObjectName(QString::fromStdString(name));
    }
    void ApplyBounds(const TRect& b) override {
        W::move(b.Left, b.Top);
        W::resize(b.Width(), b.Height());
    }
    void ApplyEnabled(bool enabled) override { W::setEnabled(enabled); }
    void ApplyColor(TColor) override {} // the widget paints its own background
    void ApplyFont(const TFont& font) override { ApplyFontToWidget(*this, font); }
    void ApplyAccessibleName(const UnicodeString& name) override {
        W::setAccessibleName(QString::fromStdU16String(name));
    }
};

class TGroupBoxPlatform : public TQtControl<QGroupBox> {
public:
    explicit TGroupBoxPlatform(TControl* parent) : TQtControl(parent) {}
    /// Inside a two-pixel frame, below a caption line in the group's own font.
    TRect ClientRect() const override;

protected:
    void ApplyCaption(const UnicodeString& caption);
    void paintEvent(QPaintEvent* event) override;
};

class TLabelPlatform : public TQtControl<QLabel> {
public:
    explicit TLabelPlatform(TControl* parent);

protected:
    /// Shows the text; with `announce`, assistive technology is told of the change.
    void ApplyCaption(const UnicodeString& caption, bool announce);
    /// Sizes the label to its text.
    void AutoSize();
    void ApplyFocusControl(TControl& control);
};

/// With numbers only, a typed key is taken only when all its text is digits, whatever
/// modifier is held (Alt, AltGr and Meta included) and from an input method; Ctrl and
/// Ctrl+Shift shortcuts and editing keys pass.
class TEditPlatform : public TQtControl<QLineEdit> {
public:
    explicit TEditPlatform(TControl* parent) : TQtControl(parent) {}

protected:
    void ApplyText(const UnicodeString& text);
    UnicodeString ReadText() const;
    void ApplyNumbersOnly(bool numbersOnly) { numbersOnly_ = numbersOnly; }
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    bool numbersOnly_ = false;
};

class TButtonPlatform : public TQtControl<QPushButton> {
public:
    explicit TButtonPlatform(TControl* parent);
    /// What a click does; the shared class runs the handler.
    virtual void Click() = 0;

protected:
    void ApplyCaption(const UnicodeString& caption);
    void keyPressEvent(QKeyEvent* event) override;
};

class TPanelPlatform : public TQtControl<QWidget> {
public:
    explicit TPanelPlatform(TControl* parent) : TQtControl(parent) {}

protected:
    void ApplyBevels(TBevelCut outer, TBevelCut inner);
    void paintEvent(QPaintEvent* event) override;

private:
    TBevelCut outer_ = TBevelCut::bvNone;
    TBevelCut inner_ = TBevelCut::bvNone;
};

class TImagePlatform : public TQtControl<QWidget> {
public:
    explicit TImagePlatform(TControl* parent) : TQtControl(parent) {}

protected:
    void ApplyPicture(const TBitmap& picture, bool stretch);
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    bool stretch_ = false;
};

class TFormPlatform : public TQtControl<QWidget> {
public:
    TFormPlatform();

protected:
    void ApplyCaption(const UnicodeString& caption);
    /// Sizes the window; it is moved only when asked to be somewhere else.
    void ApplyBounds(const TRect& bounds) override;
    void ApplyColor(TColor color) override;
    /// Sets the frame; a dialog frame has a fixed size. The position is taken when shown.
    void ApplyFrame(TFormBorderStyle borderStyle, TPosition position);
    /// Makes Tab visit the controls in this order.
    void ApplyTabOrder(const std::vector<TControl*>& stops);
    void showEvent(QShowEvent* event) override;

private:
    TPosition position_ = TPosition::poDesigned;
    bool positioned_ = false;
};
