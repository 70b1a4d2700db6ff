// Click to result: from a click on the ordinary button to the repainted result label, for
// valid input and for input whose error box is answered at once, against a click on a plain
// button that repaints a plain label. Offscreen; medians of many clicks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "ui/RAID.h"
#include "vcl/qt/Native.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Times `clicks` clicks; before each one `prepare(i)` sets the input, after it the pending
// repaints are drawn.
template <typename Prepare> double MedianClick(QWidget* button, int clicks, Prepare prepare) {
    std::vector<double> micros;
    for (int i = 0; i < clicks; ++i) {
        prepare(i);
        QApplication::processEvents();
        const auto start = Clock::now();
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents(); // the label's repaint
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return Median(micros);
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int clicks = argc > 1 ? std::atoi(argv[1]) : 2000;
    TApplication application(argc, argv);
    Application->Initialize();
    Application->CreateForm(Form1);
    Widget(Form1)->show();
    if (!QTest::qWaitForWindowExposed(Widget(Form1))) {
        return 1;
    }

    // The baseline: a button whose click sets a label's text, as plain Qt.
    QWidget plain;
    auto* plainButton = new QPushButton(QStringLiteral("Go"), &plain);
    auto* plainLabel = new QLabel(&plain);
    plainLabel->move(0, 40);
    int counter = 0;
    QObject::connect(plainButton, &QPushButton::clicked,
                     [&] { plainLabel->setText(QString::number(++counter % 2 ? 3 : 0)); });
    plain.show();
    if (!QTest::qWaitForWindowExposed(&plain)) {
        return 1;
    }

    const double baseline = MedianClick(plainButton, clicks, [](int) {});

    Widget(Form1)->activateWindow();
    Form1->edt1kuai->SetText(u"128");
    Form1->edtpan->SetText(u"4");
    // Two parity sectors, so that each click changes the result and the label repaints.
    const double valid = MedianClick(Widget(Form1->btn2), clicks, [](int i) {
        Form1->edtjiaoyan->SetText(i % 2 ? u"1000" : u"1128");
    });

    // The box is answered with the Return key the moment it is on the screen.
    Form1->edt1kuai->SetText(u"0");
    Application->SetErrorBoxHook(
        [](TErrorBox& box) { QTest::keyClick(Dialog(box), Qt::Key_Return); });
    const double failing = MedianClick(Widget(Form1->btn2), clicks / 4, [](int) {});
    Application->SetErrorBoxHook(nullptr);

    std::printf("Click to repainted result, medians of %d clicks (%d for errors)\n", clicks,
                clicks / 4);
    std::printf("%-34s %10s %8s\n", "case", "us", "ratio");
    std::printf("%-34s %10.1f %8s\n", "plain Qt button and label", baseline, "1.00x");
    std::printf("%-34s %10.1f %7.2fx\n", "valid input (target under 1000 us)", valid,
                valid / baseline);
    std::printf("%-34s %10.1f %7.2fx\n", "error, box answered at once", failing,
                failing / baseline);
    return 0;
}
