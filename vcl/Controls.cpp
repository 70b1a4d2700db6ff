#include "vcl/Controls.h"

#include <algorithm>
#include <limits>
#include <variant>

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace {

// The faces drawn when the requested one is missing: Latin, then Chinese. Pinned so the
// window looks the same whatever the locale or the other installed fonts.
const QStringList kFallbackFaces = {QStringLiteral("DejaVu Sans"),
                                    QStringLiteral("WenQuanYi Micro Hei")};

const std::map<std::string, TColor> kColorNames = {{"clBlack", clBlack},
                                                   {"clRed", clRed},
                                                   {"clWhite", clWhite},
                                                   {"clWindowText", clWindowText},
                                                   {"clBtnFace", clBtnFace}};

const std::map<std::string, TAlign> kAlignNames = {{"alNone", TAlign::alNone},
                                                   {"alClient", TAlign::alClient}};

} // namespace

QColor ToQColor(TColor color) {
    const auto bits = static_cast<std::uint32_t>(color);
    if ((bits >> 24) == 0xFF) {
        const QPalette palette = QApplication::palette();
        return color == clWindowText ? palette.color(QPalette::WindowText)
                                     : palette.color(QPalette::Button);
    }
    return QColor(static_cast<int>(bits & 0xFF), static_cast<int>((bits >> 8) & 0xFF),
                  static_cast<int>((bits >> 16) & 0xFF));
}

void TControl::SetAccessibleName(const UnicodeString& name) {
    Widget()->setAccessibleName(QString::fromStdU16String(name));
}

TFormLoad::TFormLoad(std::string descriptionName, HandlerLookup handlers)
    : name_(std::move(descriptionName)), handlers_(std::move(handlers)) {}

void TFormLoad::Fail(int line, const std::string& what, const std::string& word) const {
    const std::string message =
        name_ + " line " + std::to_string(line) + ": " + what + " '" + word + "'";
    throw EReadError(QString::fromStdString(message).toStdU16String());
}

int TFormLoad::Integer(const FormProperty& p) const {
    const auto* value = std::get_if<std::int64_t>(&p.value);
    if (!value) {
        Fail(p.line, "number expected for " + p.name + ", found", p.text);
    }
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        Fail(p.line, "number out of range for " + p.name, p.text);
    }
    return static_cast<int>(*value);
}

bool TFormLoad::Boolean(const FormProperty& p) const {
    return Word(p, std::map<std::string, bool>{{"True", true}, {"False", false}});
}

QString TFormLoad::String(const FormProperty& p) const {
    if (const auto* value = std::get_if<QString>(&p.value)) {
        return *value;
    }
    Fail(p.line, "string expected for " + p.name + ", found", p.text);
}

const QByteArray& TFormLoad::Binary(const FormProperty& p) const {
    if (const auto* value = std::get_if<QByteArray>(&p.value)) {
        return *value;
    }
    Fail(p.line, "binary data expected for " + p.name + ", found", p.text);
}

const std::string& TFormLoad::WordOf(const FormProperty& p) const {
    if (const auto* value = std::get_if<FormIdentifier>(&p.value)) {
        return value->word;
    }
    Fail(p.line, "word expected for " + p.name + ", found", p.text);
}

std::vector<std::string> TFormLoad::Set(const FormProperty& p,
                                        const std::vector<std::string>& names) const {
    const auto* members = std::get_if<std::vector<std::string>>(&p.value);
    if (!members) {
        Fail(p.line, "set expected for " + p.name + ", found", p.text);
    }
    for (const auto& member : *members) {
        if (std::find(names.begin(), names.end(), member) == names.end()) {
            Fail(p.line, "unknown set member", member);
        }
    }
    return *members;
}

TColor TFormLoad::Color(const FormProperty& p) const {
    return Word(p, kColorNames);
}

TNotifyEvent TFormLoad::Handler(const FormProperty& p) const {
    const std::string& name = WordOf(p);
    if (const TNotifyEvent* handler = handlers_(name)) {
        return *handler;
    }
    Fail(p.line, "no handler of this name in the window class", name);
}

void TFormLoad::Reference(const FormProperty& p, std::function<void(TControl&)> use) {
    WordOf(p);
    references_.emplace_back(p, std::move(use));
}

void TFormLoad::AddComponent(const std::string& name, int line, TControl& control) {
    if (!components_.emplace(name, &control).second) {
        Fail(line, "a component of this name exists already", name);
    }
}

void TFormLoad::Finish() {
    for (auto& [property, use] : references_) {
        const auto it = components_.find(WordOf(property));
        if (it == components_.end()) {
            Fail(property.line, "no component of this name", WordOf(property));
        }
        use(*it->second);
    }
    references_.clear();
}

bool TControl::SetProperty(const FormProperty& p, TFormLoad& load) {
    QWidget* w = Widget();
    const std::string& n = p.name;
    if (n == "Left") {
        w->move(load.Integer(p), w->y());
    } else if (n == "Top") {
        w->move(w->x(), load.Integer(p));
    } else if (n == "Width") {
        w->resize(load.Integer(p), w->height());
    } else if (n == "Height") {
        w->resize(w->width(), load.Integer(p));
    } else if (n == "Enabled") {
        w->setEnabled(load.Boolean(p));
    } else if (n == "TabOrder") {
        tabOrder_ = load.Integer(p);
    } else if (n == "Align") {
        align_ = load.Word(p, kAlignNames);
    } else if (n == "Color") {
        color_ = load.Color(p);
        ApplyColor();
    } else if (n == "Font.Name") {
        QFont font = w->font();
        font.setFamilies(QStringList{load.String(p)} + kFallbackFaces);
        w->setFont(font);
    } else if (n == "Font.Height") {
        // A negative height is the character height in pixels without internal leading,
        // which is what a pixel size means to Qt; positive cell heights are not used.
        const int height = load.Integer(p);
        if (height >= 0) {
            load.Fail(p.line, "Font.Height must be negative (a pixel size), found", p.text);
        }
        QFont font = w->font();
        font.setPixelSize(-height);
        w->setFont(font);
    } else if (n == "Font.Color") {
        QPalette palette = w->palette();
        const QColor color = ToQColor(load.Color(p));
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            palette.setColor(QPalette::Active, role, color);
            palette.setColor(QPalette::Inactive, role, color);
        }
        w->setPalette(palette);
    } else {
        return false;
    }
    return true;
}

void TControl::Loaded() {
    if (align_ == TAlign::alClient) {
        QWidget* parent = Widget()->parentWidget();
        if (auto* control = dynamic_cast<TControl*>(parent)) {
            Widget()->setGeometry(control->ClientRect());
        }
    }
}

QRect TControl::ClientRect() {
    return Widget()->rect();
}

void TControl::ApplyColor() {}
