// Shared helpers for tests that drive widgets: waiting for a state with a limit, and
// answering the error box as a user would.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;
class TErrorBox;

/// How many times longer than usual every wait may take: TARNOVEX_TIMEOUT_SCALE (the
/// sanitizer build sets it), at least 1.
double TimeoutScale();
/// The limit of one wait: ten seconds, times the scale.
std::chrono::milliseconds WaitLimit();

/// Processes events until the condition holds or the wait limit passes. On failure it says
/// what was awaited and, when `seen` is given, what there was instead.
testing::AssertionResult WaitFor(const std::function<bool()>& condition, const char* what,
                                 const std::function<QString()>& seen = {});

/// Waits until the window is the active one.
testing::AssertionResult WaitActive(QWidget& window);

/// Returns the object name of the widget with the keyboard focus, for failure messages.
QString FocusedName();

/// What one error box showed before it was answered.
struct SeenBox {
    QString caption;
    QString text;
    bool stopIcon = false;
    bool longTextView = false;
    QStringList buttons;
    bool buttonsHaveIcons = false;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* owner = nullptr;
    QRect geometry;       ///< the box on the screen
    QRect buttonOnScreen; ///< its OK button, in screen coordinates
    QRect screen;         ///< the available area of the box's screen
};

/// While it lives, answers every error box with the Return key, as a user would, after
/// recording what it showed (or, for long runs, only counting the boxes). It works through the
/// application object's error-box hook, so it sees each box once it is on the screen; a box
/// that the Return key does not close within the wait limit fails the test and is closed.
/// Outside any BoxAnswerer an error box fails the test and is closed at once.
class BoxAnswerer {
public:
    enum class Keep { Everything, CountOnly };
    /// `beforeAnswer` runs on each box before the Return key, as a user's other keys would.
    explicit BoxAnswerer(Keep keep = Keep::Everything,
                         std::function<void(TErrorBox&)> beforeAnswer = {});
    ~BoxAnswerer();
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;

    const std::vector<SeenBox>& Seen() const { return seen_; }
    std::size_t Count() const { return count_; }

private:
    void Answer(TErrorBox& view);

    Keep keep_;
    std::function<void(TErrorBox&)> beforeAnswer_;
    std::vector<SeenBox> seen_;
    std::size_t count_ = 0;
};

/// Installs the hook that fails a test at any error box no BoxAnswerer expects.
void RefuseUnexpectedErrorBoxes();
