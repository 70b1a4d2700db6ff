// The size of the frame a window manager will put around a window, known before it is shown.
#pragma once

#include <optional>

#include <QMargins>

class QWidget;

/// Asks the window manager, before the window is first shown, how wide the frame it will put
/// around it is (left, top, right, bottom). Returns nothing where no window manager answers
/// such a question (no window manager, or a platform without one), or none answers within two
/// seconds (a busy machine; window managers answer within milliseconds).
std::optional<QMargins> RequestFrameExtents(QWidget& window);
