#include "tests/support/GuiTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QTest>

BoxAnswerer::BoxAnswerer(Keep keep) : timer_(std::make_unique<QTimer>()) {
    QObject::connect(timer_.get(), &QTimer::timeout, [this, keep] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            return;
        }
        ++count_;
        if (keep == Keep::CountOnly) {
            QTest::keyClick(box, Qt::Key_Return);
            return;
        }
        SeenBox seen;
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* button : box->buttons()) {
            seen.buttons << button->text();
            seen.buttonsHaveIcons = seen.buttonsHaveIcons || !button->icon().isNull();
        }
        seen.modality = box->windowModality();
        seen.owner = box->parentWidget();
        seen.geometry = box->frameGeometry();
        if (!box->buttons().isEmpty()) {
            QAbstractButton* first = box->buttons().front();
            seen.buttonOnScreen = QRect(first->mapToGlobal(QPoint(0, 0)), first->size());
        }
        seen.screen = box->screen()->availableGeometry();
        seen_.push_back(seen);
        QTest::keyClick(box, Qt::Key_Return);
    });
    timer_->start(1);
}

bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 100 && !condition(); ++i) {
        QTest::qWait(10);
    }
    return condition();
}
