// Draws the main window with a worked example on the offscreen platform and saves it as a
// PNG: `./build.sh screenshot` refreshes the picture in the README with it.
#include <cstdio>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ui/RAID.h"
#include "vcl/qt/Native.h"

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_screenshot OUTPUT.png\n");
        return 2;
    }
    TApplication application(argc, argv);
    Application->Initialize();
    Application->CreateForm(Form1);
    if (!Form1) {
        return 1;
    }
    Widget(Form1)->show();
    // Block size 128 sectors, 4 disks, parity found at sector 1000, striping from sector 0.
    QTest::keyClicks(Widget(Form1->edt1kuai), "128");
    QTest::keyClicks(Widget(Form1->edtpan), "4");
    QTest::keyClicks(Widget(Form1->edtjiaoyan), "1000");
    QTest::mouseClick(Widget(Form1->btn2), Qt::LeftButton);
    if (!Widget(Form1)->grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "window_screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
