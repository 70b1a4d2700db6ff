/*
 * An event filter owned by the window it watches waits for the first paint event and queues a zero
 * timer, which prints the monotonic time and ends the event loop.
 */
#include "bench/probes/FirstPaint.h"

#include <cstdio>
#include <ctime>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace {

class FirstPaintFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // Queued, so the time is taken once this paint has been drawn and flushed.
            QTimer::singleShot(0, [] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("first-paint %lld\n",
                            static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        // False lets the event through: the window must still paint itself, since the time printed
        // is that of the finished paint.
        return false;
    }

private:
    bool seen_ = false;
};

} // namespace

void QuitAfterFirstPaint(QWidget* window) {
    window->installEventFilter(new FirstPaintFilter(window));
}
