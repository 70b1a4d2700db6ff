// The Qt part of the application: QApplication, its look, the event loop and the error box.
#include <memory>
#include <string>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include "vcl/Forms.h"
#include "vcl/Platform.h"
#include "vcl/qt/Accessibility.h"
#include "vcl/qt/ErrorBox.h"

namespace {

class TQtApplication : public TApplicationPlatform {
public:
    TQtApplication(int& argc, char** argv)
        // argv[0] is read before Qt takes its own options out of argv. Qt's
        // applicationFilePath is no substitute: it resolves /proc/self/exe, the target of any
        // link started through.
        : startName_(argc > 0 && argv && argv[0] ? QFile::decodeName(argv[0]) : QString()),
          qt_(argc, argv) {}

    ~TQtApplication() override { delete errorBox_; }

    UnicodeString StartName() const override { return startName_.toStdU16String(); }
    UnicodeString ExecutablePath() const override {
        return QCoreApplication::applicationFilePath().toStdU16String();
    }

    void SetProductInfo(const std::string& name, const std::string& version) override {
        QCoreApplication::setApplicationName(QString::fromStdString(name));
        QCoreApplication::setApplicationVersion(QString::fromStdString(version));
    }

    void Initialize() override {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(QApplication::style()->standardPalette());
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
        font.setPixelSize(12);
        QApplication::setFont(font);

        QIcon icon;
        const QDir sizes(QStringLiteral(":/MAINICON"));
        for (const QString& file : sizes.entryList(QDir::Files)) {
            icon.addFile(sizes.filePath(file));
        }
        QApplication::setWindowIcon(icon);
        InstallAccessibility();
    }

    int Run(TFormPart& mainForm) override {
        mainForm.Show();
        return QApplication::exec();
    }

    void ShowErrorBox(TFormPart* mainForm, const UnicodeString& caption,
                      const UnicodeString& text) override {
        // Owned by the active window; while the box itself is still the active one, as it
        // can be right after it closed, by the window that owned it.
        QWidget* owner = QApplication::activeWindow();
        if (errorBox_ && owner == errorBox_) {
            owner = errorBox_->parentWidget();
        }
        if (!owner && mainForm) {
            owner = dynamic_cast<QWidget*>(mainForm);
        }
        if (!errorBox_ || errorBox_->parentWidget() != owner) {
            // Made once for an owner window; later errors show the same box again, since a
            // fresh box each time would rebuild its window, backing store and icon pixmap.
            delete errorBox_;
            errorBox_ = new TQtErrorBox(owner);
        }
        errorBox_->SetMessage(QString::fromStdU16String(caption), QString::fromStdU16String(text));
        if (hook_) {
            // Runs inside the box's modal loop, once the box is on the screen.
            QTimer::singleShot(0, errorBox_, [this, box = errorBox_] {
                try {
                    if (hook_ && box) {
                        hook_(*box);
                    }
                } catch (...) {
                    box->reject();
                }
            });
        }
        // Not every window system hands the focus back when a modal box closes.
        const QPointer<QWidget> focused = QApplication::focusWidget();
        errorBox_->exec();
        if (focused) {
            focused->activateWindow();
            focused->setFocus(Qt::ActiveWindowFocusReason);
        }
    }

    void SetErrorBoxHook(TErrorBoxHook hook) override { hook_ = std::move(hook); }

private:
    QString startName_;
    QApplication qt_;
    QPointer<TQtErrorBox> errorBox_; // made at the first error, owned by its owner window
    TErrorBoxHook hook_;
};

} // namespace

std::unique_ptr<TApplicationPlatform> TApplicationPlatform::Create(int& argc, char** argv) {
    return std::make_unique<TQtApplication>(argc, argv);
}
