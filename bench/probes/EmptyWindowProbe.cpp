// The baseline: an empty Qt 6 window of the same size, ending at its first paint.
#include <QApplication>
#include <QWidget>

#include "bench/probes/FirstPaint.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Empty"));
    window.resize(464, 291);
    QuitAfterFirstPaint(&window);
    window.show();
    return QApplication::exec();
}
