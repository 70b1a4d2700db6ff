// The Qt part of each control class: every part is the Qt widget that shows its control.
// The layer's own header: dependents see Native.h only.
#pragma once

#include <string>
#include <vector>

#include <QColor>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/qt/Native.h"

/// Sets what the font names on the widget; the rest it takes from its parent widget.
void ApplyFontToWidget(QWidget& widget, const TFont& font);

inline QString ToQString(const UnicodeString& text) {
    return QString::fromStdU16String(text);
}

/// What every part knows: the control it shows.
class TQtPart {
public:
    explicit TQtPart(TControl& owner) : owner_(owner) {}
    virtual ~TQtPart() = default;
    TQtPart(const TQtPart&) = delete;
    TQtPart& operator=(const TQtPart&) = delete;
    TControl& Owner() const { return owner_; }

private:
    TControl& owner_;
};

/// A part that is the Qt widget W: follows the control's place, size, font, enabled state and
/// name. Made inside the widget of the control's parent.
template <typename W, typename Part> class TQtControl : public W, public Part, public TQtPart {
public:
    explicit TQtControl(TControl& owner)
        : W(owner.Parent() ? Widget(*owner.Parent()) : nullptr), TQtPart(owner) {}

    void SetName(const std::string& name) override {
        W::setObjectName(QString::fromStdString(name));
    }
    void SetBounds(const TRect& b) override {
        W::move(b.Left, b.Top);
        W::resize(b.Width(), b.Height());
    }
    void SetEnabled(bool enabled) override { W::setEnabled(enabled); }
    void ColorChanged() override {} // the widget paints its own background
    void FontChanged() override { ApplyFontToWidget(*this, Owner().Font()); }
    void SetAccessibleName(const UnicodeString& name) override {
        W::setAccessibleName(ToQString(name));
    }
};

class TQtGroupBox : public TQtControl<QGroupBox, TGroupBoxPart> {
public:
    using TQtControl::TQtControl;
    void SetCaption(const UnicodeString& caption) override;
    int CaptionHeight() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TQtLabel : public TQtControl<QLabel, TLabelPart> {
public:
    explicit TQtLabel(TLabel& owner);
    void SetCaption(const UnicodeString& caption, bool announce) override;
    TSize TextSize() const override;
    void SetFocusControl(TControl& control) override;
};

/// With numbers only, a typed key is taken only when all its text is digits, whatever
/// modifier is held (Alt, AltGr and Meta included) and from an input method; Ctrl and
/// Ctrl+Shift shortcuts and editing keys pass.
class TQtEdit : public TQtControl<QLineEdit, TEditPart> {
public:
    explicit TQtEdit(TEdit& owner);
    void SetText(const UnicodeString& text) override;
    UnicodeString Text() const override;
    void NumbersOnlyChanged() override {} // read from the edit at each key

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    const TEdit& edit_;
};

class TQtButton : public TQtControl<QPushButton, TButtonPart> {
public:
    TQtButton(TButton& owner, TButtonEvents& events);
    void SetCaption(const UnicodeString& caption) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class TQtPanel : public TQtControl<QWidget, TPanelPart> {
public:
    explicit TQtPanel(TPanel& owner) : TQtControl(owner), panel_(owner) {}
    void BevelsChanged() override { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const TPanel& panel_;
};

class TQtImage : public TQtControl<QWidget, TImagePart> {
public:
    explicit TQtImage(TImage& owner) : TQtControl(owner), image_(owner) {}
    void PictureChanged() override { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const TImage& image_;
};

class TQtForm : public TQtControl<QWidget, TFormPart> {
public:
    explicit TQtForm(TForm& owner);
    void SetCaption(const UnicodeString& caption) override;
    /// Sizes the window; it is moved only when asked to be somewhere else.
    void SetBounds(const TRect& bounds) override;
    void ColorChanged() override;
    /// A dialog frame has a fixed size. The position is taken when shown.
    void FrameChanged() override;
    void SetTabOrder(const std::vector<TControl*>& stops) override;
    void Show() override { show(); }

protected:
    void showEvent(QShowEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    /// Places the window so that its frame, `frame` wide, is centred on the desktop.
    void Centre(const QMargins& frame);

    const TForm& form_;
    bool positioned_ = false;
    /// Where Centre put the client area, and the timer that waits for a late frame.
    QPoint placed_;
    int frameTimer_ = 0;
    int frameChecks_ = 0;
};
