#include "vcl/Forms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include "vcl/Accessibility.h"
#include "vcl/ErrorBox.h"
#include "vcl/ExtCtrls.h"
#include "vcl/FrameExtents.h"
#include "vcl/StdCtrls.h"

TApplication* Application = nullptr;

namespace {

const std::map<std::string, std::function<TControl*(QWidget*)>> kComponentClasses = {
    {"TGroupBox", [](QWidget* parent) { return new TGroupBox(parent); }},
    {"TLabel", [](QWidget* parent) { return new TLabel(parent); }},
    {"TEdit", [](QWidget* parent) { return new TEdit(parent); }},
    {"TButton", [](QWidget* parent) { return new TButton(parent); }},
    {"TPanel", [](QWidget* parent) { return new TPanel(parent); }},
    {"TImage", [](QWidget* parent) { return new TImage(parent); }},
};

void ApplyProperties(TControl& control, const FormObject& object, TFormLoad& load) {
    for (const FormProperty& property : object.properties) {
        if (!control.SetProperty(property, load)) {
            load.Fail(property.line, "unknown property of " + object.className, property.name);
        }
    }
}

void CreateComponents(const FormObject& parentObject, QWidget* parent, TFormLoad& load,
                      TFormBindings& bindings) {
    for (const FormObject& object : parentObject.children) {
        const auto factory = kComponentClasses.find(object.className);
        if (factory == kComponentClasses.end()) {
            load.Fail(object.line, "unknown class", object.className);
        }
        TControl* control = factory->second(parent);
        control->Widget()->setObjectName(QString::fromStdString(object.name));
        load.AddComponent(object.name, object.line, *control);
        bindings.Assign(object, *control, load);
        ApplyProperties(*control, object, load);
        control->Loaded();
        CreateComponents(object, control->Widget(), load, bindings);
    }
}

// Appends the controls that take the focus, depth first, each parent's children in the
// order of their TabOrder.
void CollectTabStops(QWidget* parent, std::vector<QWidget*>& stops) {
    std::vector<TControl*> children;
    for (QObject* child : parent->children()) {
        if (auto* control = dynamic_cast<TControl*>(child); control && control->TabOrder() >= 0) {
            children.push_back(control);
        }
    }
    std::stable_sort(children.begin(), children.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (TControl* control : children) {
        QWidget* widget = control->Widget();
        if (widget->focusPolicy() & Qt::TabFocus) {
            stops.push_back(widget);
        }
        CollectTabStops(widget, stops);
    }
}

const std::map<std::string, TFormBorderStyle> kBorderStyles = {
    {"bsSizeable", TFormBorderStyle::bsSizeable}, {"bsDialog", TFormBorderStyle::bsDialog}};
const std::map<std::string, TPosition> kPositions = {
    {"poDesigned", TPosition::poDesigned}, {"poDesktopCenter", TPosition::poDesktopCenter}};

// Returns an error's message, or "unknown error" for one that is no std::exception. The text
// lives as long as the error does.
const char* MessageOf(const std::exception_ptr& error) noexcept {
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
        }
    }
    return "unknown error";
}

} // namespace

void CallHandler(const TNotifyEvent& handler, TObject* sender) noexcept {
    if (!handler) {
        return;
    }
    try {
        handler(sender);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        try {
            if (Application) {
                Application->HandleException(sender);
            }
        } catch (...) {
            // Showing the error failed too, most likely for want of memory. The last resort
            // builds nothing and cannot throw: the message goes to stderr with std::fputs, and
            // the loop carries on.
            const std::exception_ptr failure = std::current_exception();
            std::fputs("Error not shown: ", stderr);
            std::fputs(MessageOf(error), stderr);
            std::fputs(" (", stderr);
            std::fputs(MessageOf(failure), stderr);
            std::fputs(")\n", stderr);
        }
    }
}

// ---- TFormBindings

void TFormBindings::Assign(const FormObject& object, TControl& control, const TFormLoad& load) {
    const auto field = fields_.find(object.name);
    if (field == fields_.end()) {
        load.Fail(object.line, "no field of this name in the window class", object.name);
    }
    if (!field->second(control)) {
        load.Fail(object.line, "the field " + object.name + " has another class than",
                  object.className);
    }
    assigned_.push_back(object.name);
}

const TNotifyEvent* TFormBindings::FindHandler(const std::string& name) const {
    const auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> TFormBindings::Unassigned() const {
    std::vector<std::string> missing;
    for (const auto& [name, assign] : fields_) {
        if (std::find(assigned_.begin(), assigned_.end(), name) == assigned_.end()) {
            missing.push_back(name);
        }
    }
    return missing;
}

// ---- TForm

TForm::TForm() {
    setAttribute(Qt::WA_QuitOnClose);
}

bool TForm::SetProperty(const FormProperty& p, TFormLoad& load) {
    const std::string& n = p.name;
    if (n == "Caption") {
        setWindowTitle(load.String(p));
    } else if (n == "ClientWidth") {
        resize(load.Integer(p), height());
    } else if (n == "ClientHeight") {
        resize(width(), load.Integer(p));
    } else if (n == "BorderStyle") {
        borderStyle_ = load.Word(p, kBorderStyles);
    } else if (n == "BorderIcons") {
        // A dialog frame has a close box and a system menu only, whatever is asked for.
        load.Set(p, {"biSystemMenu", "biMinimize", "biMaximize"});
    } else if (n == "Position") {
        position_ = load.Word(p, kPositions);
    } else {
        return TControl::SetProperty(p, load);
    }
    return true;
}

void TForm::Loaded() {
    if (borderStyle_ == TFormBorderStyle::bsDialog) {
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        setFixedSize(size());
    }
    std::vector<QWidget*> stops;
    CollectTabStops(this, stops);
    for (std::size_t i = 1; i < stops.size(); ++i) {
        QWidget::setTabOrder(stops[i - 1], stops[i]);
    }
}

void TForm::ApplyColor() {
    QPalette p = palette();
    p.setColor(QPalette::Window, ToQColor(Color()));
    setPalette(p);
    setAutoFillBackground(true);
}

void TForm::LoadFromDescription(std::string_view text, std::string_view descriptionName) {
    const FormObject root = ReadFormDescription(text, descriptionName);
    TFormBindings bindings;
    DeclareBindings(bindings);
    TFormLoad load(std::string(descriptionName),
                   [&bindings](const std::string& name) { return bindings.FindHandler(name); });
    if (root.className != ClassName()) {
        load.Fail(root.line, "the description is for another class than " + ClassName() + ":",
                  root.className);
    }
    setObjectName(QString::fromStdString(root.name));
    load.AddComponent(root.name, root.line, *this);
    ApplyProperties(*this, root, load);
    CreateComponents(root, this, load, bindings);
    load.Finish();
    if (const auto missing = bindings.Unassigned(); !missing.empty()) {
        load.Fail(root.line, "no component in the description for the field", missing.front());
    }
    Loaded();
}

void TForm::LoadFromResource() {
    const QString name = QString::fromStdString(ClassName()).toUpper();
    QFile file(QStringLiteral(":/forms/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EReadError((QStringLiteral("form description not found: ") + name).toStdU16String());
    }
    const QByteArray text = file.readAll();
    LoadFromDescription(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                        name.toStdString());
}

void TForm::showEvent(QShowEvent* event) {
    // Runs before the window is first mapped, so the window appears where it belongs. The
    // framed window is centred: under a window manager the frame's size is asked for, since
    // it is not known before the window is shown; without one, the window has no frame.
    if (!positioned_ && position_ == TPosition::poDesktopCenter) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QMargins frame = RequestFrameExtents(*this).value_or(QMargins());
            const QPoint topLeft = DesktopCenter(screen->virtualGeometry(), size().grownBy(frame));
            // Placed by the client area, which the window manager leaves where it is asked.
            setGeometry(QRect(topLeft + QPoint(frame.left(), frame.top()), size()));
        }
    }
    positioned_ = true;
    QWidget::showEvent(event);
}

QPoint DesktopCenter(const QRect& desktop, const QSize& window) {
    const int left = desktop.left() + desktop.width() / 2 - window.width() / 2;
    const int top = desktop.top() + desktop.height() / 2 - window.height() / 2;
    return {std::max(left, desktop.left()), std::max(top, desktop.top())};
}

QString TitleFromFileName(const QString& path) {
    QString name = QFileInfo(path).fileName();
    if (const auto dot = name.indexOf(u'.'); dot >= 0) {
        name.truncate(dot);
    }
    return name.left(1) + name.mid(1).toLower();
}

QString TitleFromStartName(const QString& startName, const QString& executablePath) {
    return TitleFromFileName(startName.isEmpty() ? executablePath : startName);
}

QString ErrorMessageText(const UnicodeString& message) {
    QString text = QString::fromStdU16String(message);
    if (!text.isEmpty() && text.back().unicode() > u'.') {
        text += u'.';
    }
    return text;
}

// ---- TApplication

TApplication::TApplication(int& argc, char** argv) {
    // argv[0] is read before Qt takes its own options out of argv. Qt's applicationFilePath
    // is no substitute: it resolves /proc/self/exe, the target of any link started through.
    const QString startName = argc > 0 && argv && argv[0] ? QFile::decodeName(argv[0]) : QString();
    qt_ = std::make_unique<QApplication>(argc, argv);
    title_ = TitleFromStartName(startName, QCoreApplication::applicationFilePath());
    Application = this;
}

TApplication::~TApplication() {
    delete errorBox_;
    forms_.clear();
    Application = nullptr;
}

void TApplication::Initialize() {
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

void TApplication::Adopt(std::unique_ptr<TForm> form) {
    if (!mainForm_) {
        mainForm_ = form.get();
    }
    forms_.push_back(std::move(form));
}

int TApplication::Run() {
    if (!mainForm_) {
        return EXIT_FAILURE;
    }
    mainForm_->show();
    return QApplication::exec();
}

void TApplication::HandleException(TObject*) {
    try {
        throw;
    } catch (const Exception& e) {
        ShowException(e);
    } catch (const std::exception& e) {
        ShowException(Exception(QString::fromUtf8(e.what()).toStdU16String()));
    } catch (...) {
        ShowException(Exception(u"Unknown error"));
    }
}

void TApplication::ShowException(const Exception& e) {
    // Owned by the active window; while the box itself is still the active one, as it can be
    // right after it closed, by the window that owned it.
    QWidget* owner = QApplication::activeWindow();
    if (errorBox_ && owner == errorBox_) {
        owner = errorBox_->parentWidget();
    }
    if (!owner) {
        owner = mainForm_;
    }
    if (!errorBox_ || errorBox_->parentWidget() != owner) {
        // Made once for an owner window; later errors show the same box again, since a fresh
        // box each time would rebuild its window, backing store and icon pixmap.
        delete errorBox_;
        errorBox_ = new TErrorBox(owner);
    }
    errorBox_->SetMessage(title_, ErrorMessageText(e.Message()));
    if (errorBoxHook_) {
        // Runs inside the box's modal loop, once the box is on the screen.
        QTimer::singleShot(0, errorBox_, [this, box = errorBox_] {
            try {
                if (errorBoxHook_ && box) {
                    errorBoxHook_(*box);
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

void TApplication::SetErrorBoxHook(ErrorBoxHook hook) {
    errorBoxHook_ = std::move(hook);
}
