// What code outside the layer may know of the Qt side: the widget that shows a control, the
// control a widget shows, the dialog behind the error box, and the colour Qt draws for a
// TColor. Tests and benchmarks reach the widgets through here.
#pragma once

#include <QColor>

#include "vcl/Rules.h"

class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QWidget;
class TButton;
class TControl;
class TEdit;
class TErrorBox;
class TGroupBox;
class TLabel;

/// Returns the widget that shows the control.
QWidget* Widget(const TControl& control);
QGroupBox* Widget(const TGroupBox& control);
QLabel* Widget(const TLabel& control);
QLineEdit* Widget(const TEdit& control);
QPushButton* Widget(const TButton& control);
template <typename C> auto Widget(const C* control) {
    return Widget(*control);
}

/// Returns the control the widget shows, or none for a widget of no control.
TControl* ControlOf(const QObject* widget);

/// Returns the dialog that is the error box.
QDialog* Dialog(TErrorBox& box);

/// Returns the colour to draw for a TColor, system colours taken from the current palette.
QColor ToQColor(TColor color);
