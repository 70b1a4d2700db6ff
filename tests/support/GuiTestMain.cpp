// Runs a GoogleTest program inside the application object, as the program itself runs.
#include <gtest/gtest.h>

#include "vcl/Forms.h"

namespace {

// The offscreen platform cannot pass a fixed size on to a window manager and says so for
// every fixed-size window; that note is all it would print.
QtMessageHandler defaultHandler = nullptr;
void QuietOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text != QLatin1String("This plugin does not support propagateSizeHints()")) {
        defaultHandler(type, context, text);
    }
}

} // namespace

int main(int argc, char** argv) {
    defaultHandler = qInstallMessageHandler(QuietOffscreenNotes);
    testing::InitGoogleTest(&argc, argv);
    // Offscreen unless a test run asks for a real display; listing the tests needs none.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TApplication application(argc, argv);
    Application->Initialize();
    return RUN_ALL_TESTS();
}
