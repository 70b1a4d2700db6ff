// Runs a GoogleTest program inside the application object, as the program itself runs.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "tests/support/GuiTest.h"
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
    // A private runtime folder where none is given, as when CTest lists the tests.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid()) {
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    TApplication application(argc, argv);
    Application->Initialize();
    RefuseUnexpectedErrorBoxes();
    return RUN_ALL_TESTS();
}
