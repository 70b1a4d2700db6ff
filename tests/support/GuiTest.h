// Shared helpers for tests that drive widgets: answering the error box as a user would.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QMessageBox>
#include <QString>
#include <QTimer>

/// Processes events until the condition holds or a second has passed; returns the condition.
bool WaitFor(const std::function<bool()>& condition);

/// What one modal box showed before it was answered.
struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool buttonsHaveIcons = false;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* owner = nullptr;
    QRect geometry;       ///< the box on the screen
    QRect buttonOnScreen; ///< its first button, in screen coordinates
    QRect screen;         ///< the available area of the box's screen
};

/// While it lives, answers every modal message box with the Return key, as a user would,
/// after recording what it showed (or, for long runs, only counting the boxes).
class BoxAnswerer {
public:
    enum class Keep { Everything, CountOnly };
    explicit BoxAnswerer(Keep keep = Keep::Everything);
    const std::vector<SeenBox>& Seen() const { return seen_; }
    std::size_t Count() const { return count_; }

private:
    std::unique_ptr<QTimer> timer_;
    std::vector<SeenBox> seen_;
    std::size_t count_ = 0;
};
