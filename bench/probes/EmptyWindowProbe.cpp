// The baselines: an empty Qt 6 window of the same size, and with --text the same window
// showing one line of Chinese text in the fonts Tarnovex draws with, ending at first paint.
#include <cstring>

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "bench/probes/FirstPaint.h"

int main(int argc, char* argv[]) {
    const bool withText = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Empty"));
    window.resize(464, 291);
    if (withText) {
        auto* label = new QLabel(QStringLiteral("XOR开始扇区：0 SEC"), &window);
        QFont font(QStringLiteral("Tahoma"));
        font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                          QStringLiteral("WenQuanYi Micro Hei")});
        font.setPixelSize(20);
        label->setFont(font);
        label->move(40, 40);
    }
    QuitAfterFirstPaint(&window);
    window.show();
    return QApplication::exec();
}
