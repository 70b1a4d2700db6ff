#include "tests/support/GuiTest.h"

#include <algorithm>
#include <cstdlib>

#include <QApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "vcl/Forms.h"
#include "vcl/qt/ErrorBox.h"

double TimeoutScale() {
    const char* scale = std::getenv("TARNOVEX_TIMEOUT_SCALE");
    return scale ? std::max(1.0, std::atof(scale)) : 1.0;
}

std::chrono::milliseconds WaitLimit() {
    return std::chrono::milliseconds(static_cast<long long>(10'000 * TimeoutScale()));
}

testing::AssertionResult WaitFor(const std::function<bool()>& condition, const char* what,
                                 const std::function<QString()>& seen) {
    const QDeadlineTimer deadline(WaitLimit());
    while (!condition()) {
        if (deadline.hasExpired()) {
            auto failure = testing::AssertionFailure()
                           << "waited " << WaitLimit().count() << " ms for " << what;
            if (seen) {
                failure << "; saw " << seen().toStdString();
            }
            return failure;
        }
        QTest::qWait(5);
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult WaitActive(QWidget& window) {
    return WaitFor([&window] { return QApplication::activeWindow() == &window; },
                   "the window to become active",
                   [] {
                       const QWidget* active = QApplication::activeWindow();
                       return active ? active->objectName() : QStringLiteral("no active window");
                   });
}

QString FocusedName() {
    const QWidget* focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QStringLiteral("no widget");
}

namespace {

void CloseUnexpected(TErrorBox& box) {
    ADD_FAILURE() << "an error box nobody expected: " << box.Text().toStdString();
    box.reject();
}

} // namespace

void RefuseUnexpectedErrorBoxes() {
    Application->SetErrorBoxHook(CloseUnexpected);
}

BoxAnswerer::BoxAnswerer(Keep keep, std::function<void(TErrorBox&)> beforeAnswer)
    : keep_(keep), beforeAnswer_(std::move(beforeAnswer)) {
    Application->SetErrorBoxHook([this](TErrorBox& box) { Answer(box); });
}

BoxAnswerer::~BoxAnswerer() {
    RefuseUnexpectedErrorBoxes();
}

void BoxAnswerer::Answer(TErrorBox& box) {
    ++count_;
    if (keep_ == Keep::Everything) {
        // The box is shown by now; on some platforms it becomes the active window later.
        EXPECT_TRUE(WaitFor(
            [&box] {
                return QApplication::activeModalWidget() == &box &&
                       QApplication::activeWindow() == &box;
            },
            "the error box to be the active modal window",
            [] {
                const QWidget* active = QApplication::activeWindow();
                return active ? active->windowTitle() : QStringLiteral("no active window");
            }));
        SeenBox seen;
        seen.caption = box.windowTitle();
        seen.text = box.Text();
        seen.stopIcon = box.HasStopIcon();
        seen.longTextView = box.ShowsLongText();
        for (const QPushButton* button : box.findChildren<QPushButton*>()) {
            seen.buttons << button->text();
            seen.buttonsHaveIcons = seen.buttonsHaveIcons || !button->icon().isNull();
        }
        seen.modality = box.windowModality();
        seen.owner = box.parentWidget();
        seen.geometry = box.frameGeometry();
        seen.buttonOnScreen =
            QRect(box.OkButton()->mapToGlobal(QPoint(0, 0)), box.OkButton()->size());
        seen.screen = box.screen()->availableGeometry();
        seen_.push_back(seen);
    }
    if (beforeAnswer_) {
        beforeAnswer_(box);
    }
    QTest::keyClick(&box, Qt::Key_Return);
    if (!WaitFor([&box] { return !box.isVisible(); }, "the Return key to close the error box")) {
        ADD_FAILURE() << "the error box stayed open after Return: " << box.Text().toStdString();
        box.reject();
    }
}
