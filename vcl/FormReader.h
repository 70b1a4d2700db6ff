// Reads the text form description into a tree of objects and property values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QString>

/// A bare word: True, clRed, bsDialog, a handler's or a component's name.
struct FormIdentifier {
    std::string word;
};

/// One property's value as written: a number, a 'string', a word, a [set] or {binary data}.
using FormValue =
    std::variant<std::int64_t, QString, FormIdentifier, std::vector<std::string>, QByteArray>;

struct FormProperty {
    std::string name; ///< possibly dotted, as Font.Height
    FormValue value;
    std::string text; ///< the value as written, for error messages
    int line = 0;
};

/// One `object Name: TClass ... end` block.
struct FormObject {
    std::string name;
    std::string className;
    int line = 0;
    std::vector<FormProperty> properties;
    std::vector<FormObject> children;
};

/// Parses a description (UTF-8). Raises EReadError naming the description, the line and the
/// offending word when it is malformed.
FormObject ReadFormDescription(std::string_view text, std::string_view descriptionName);
