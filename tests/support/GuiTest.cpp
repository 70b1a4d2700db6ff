/*
 * Waits for GUI states and answers error boxes on behalf of the tests. Each wait goes through
 * WaitFor, which polls a condition under one scaled time limit and describes what it saw on
 * failure. The application object holds one error-box hook: by default it fails the test and
 * rejects the box, and a BoxAnswerer puts its own handler there for as long as it lives. That
 * handler records what the box shows, runs the caller's step, presses Return and then waits for
 * the box to vanish.
 */
#include "tests/support/GuiTest.h"

#include <algorithm>
#include <cstdlib>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "vcl/Forms.h"
#include "vcl/qt/Native.h"

double TimeoutScale() {
    const char* scale = std::getenv("TARNOVEX_TIMEOUT_SCALE");
    // atof gives 0 for text it cannot read, so max turns such a value, like one below 1, into 1:
    // the variable can lengthen waits but not shorten them.
    return scale ? std::max(1.0, std::atof(scale)) : 1.0;
}

std::chrono::milliseconds WaitLimit() {
    return std::chrono::milliseconds(static_cast<long long>(10'000 * TimeoutScale()));
}

testing::AssertionResult WaitFor(const std::function<bool()>& condition, const char* what,
                                 const std::function<QString()>& seen) {
    const QDeadlineTimer deadline(WaitLimit());
    // The condition is tested before the deadline, so a state that already holds succeeds without
    // any event being processed, and one that comes true during the last pause still counts.
    while (!condition()) {
        if (deadline.hasExpired()) {
            auto failure = testing::AssertionFailure()
                           << "waited " << WaitLimit().count() << " ms for " << what;
            if (seen) {
                failure << "; saw " << seen().toStdString();
            }
            return failure;
        }
        // qWait runs the event loop while it pauses; a plain sleep would hold up the very events
        // the condition depends on.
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
    ADD_FAILURE() << "an error box nobody expected: " << Utf16ToUtf8(box.Text());
    Dialog(box)->reject();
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
    // The installed hook captures this, so it must be replaced before the object goes. The
    // refusing hook is put back, not whichever one was there before, so answerers do not nest.
    RefuseUnexpectedErrorBoxes();
}

void BoxAnswerer::Answer(TErrorBox& view) {
    ++count_;
    QDialog& box = *Dialog(view);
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
        seen.caption = QString::fromStdU16String(view.Caption());
        seen.text = QString::fromStdU16String(view.Text());
        seen.stopIcon = view.Icon() == TErrorBoxIcon::Stop;
        const auto* longView = box.findChild<QPlainTextEdit*>();
        seen.longTextView = longView && !longView->isHidden();
        for (const QPushButton* button : box.findChildren<QPushButton*>()) {
            seen.buttons << button->text();
            seen.buttonsHaveIcons = seen.buttonsHaveIcons || !button->icon().isNull();
        }
        seen.modality = box.windowModality();
        seen.owner = box.parentWidget();
        seen.geometry = box.frameGeometry();
        const auto* ok = box.findChild<QPushButton*>();
        seen.buttonOnScreen = ok ? QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size()) : QRect();
        seen.screen = box.screen()->availableGeometry();
        seen_.push_back(seen);
    }
    if (beforeAnswer_) {
        beforeAnswer_(view);
    }
    QTest::keyClick(&box, Qt::Key_Return);
    if (!WaitFor([&box] { return !box.isVisible(); }, "the Return key to close the error box")) {
        ADD_FAILURE() << "the error box stayed open after Return: " << Utf16ToUtf8(view.Text());
        // Without this the box would stay open after the failure is recorded.
        box.reject();
    }
}
