// The Qt part of what the program carries and how it reads text: the form descriptions
// embedded as Qt resources, and Qt's case rules.
#include <optional>
#include <string>

#include <QFile>
#include <QString>

#include "vcl/Platform.h"

std::optional<std::string> LoadFormResource(const std::string& name) {
    QFile file(QStringLiteral(":/forms/") + QString::fromStdString(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll().toStdString();
}

UnicodeString LowerCaseText(const UnicodeString& text) {
    return QString::fromStdU16String(text).toLower().toStdU16String();
}
