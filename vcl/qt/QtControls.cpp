// What every Qt part shares: fonts, colours, and the way between controls and widgets.
#include "vcl/qt/QtControls.h"

#include <QApplication>
#include <QDialog>
#include <QPalette>

#include "vcl/qt/ErrorBox.h"

namespace {

// The faces drawn when the requested one is missing: Latin, then Chinese. Pinned so the
// window looks the same whatever the locale or the other installed fonts.
const QStringList kFallbackFaces = {QStringLiteral("DejaVu Sans"),
                                    QStringLiteral("WenQuanYi Micro Hei")};

} // namespace

QColor ToQColor(TColor color) {
    if (const auto system = SystemColorOf(color)) {
        const QPalette palette = QApplication::palette();
        return palette.color(*system == TSystemColor::WindowText ? QPalette::WindowText
                                                                 : QPalette::Button);
    }
    return QColor(RedOf(color), GreenOf(color), BlueOf(color));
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

QWidget* Widget(const TControl& control) {
    return dynamic_cast<QWidget*>(&control.Part());
}

QGroupBox* Widget(const TGroupBox& control) {
    return dynamic_cast<QGroupBox*>(&control.Part());
}

QLabel* Widget(const TLabel& control) {
    return dynamic_cast<QLabel*>(&control.Part());
}

QLineEdit* Widget(const TEdit& control) {
    return dynamic_cast<QLineEdit*>(&control.Part());
}

QPushButton* Widget(const TButton& control) {
    return dynamic_cast<QPushButton*>(&control.Part());
}

TControl* ControlOf(const QObject* widget) {
    const auto* part = dynamic_cast<const TQtPart*>(widget);
    return part ? &part->Owner() : nullptr;
}

QDialog* Dialog(TErrorBox& box) {
    return dynamic_cast<QDialog*>(&box);
}
