// The size of the frame a window manager will put around a window, known before it is shown.
#pragma once

#include <optional>

#include <QMargins>

class QWidget;

/// What a window manager said of the frame it puts around a window.
struct FrameAnswer {
    /// Left, top, right, bottom; nothing where none answered.
    std::optional<QMargins> margins;
    /// True when a window manager that answers such questions did not within the wait (a
    /// busy machine, a window manager held up): its answer may still come.
    bool late = false;
};

/// Asks the window manager, before the window is first shown, how wide the frame it will put
/// around it is. Answers nothing where no window manager answers such a question (no window
/// manager, or a platform without one); waits two seconds at most (window managers answer
/// within milliseconds, and one that has gone away may leave its list of what it answers
/// behind).
FrameAnswer RequestFrameExtents(QWidget& window);

/// The frame a window manager has put around a window, read without asking: nothing while it
/// has put none, or on a platform without one.
std::optional<QMargins> FrameExtentsNow(QWidget& window);
