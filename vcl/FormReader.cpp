/*
 * Turns the text of a form description into a tree of FormObject values by recursive descent,
 * without a separate token list. ReadFormDescription builds a Reader, whose ReadRoot reads the
 * single outermost object. ReadObject calls itself for nested objects and hands other words to
 * ReadProperty, which leaves the value to ReadValue and its readers. They share the position pos_
 * and the line counter line_, and code that passes a newline has to raise line_, or later messages
 * name the wrong line. Malformed text ends in Fail, which throws, so the caller gets a whole tree
 * or an exception.
 */
#include "vcl/FormReader.h"

#include <optional>
#include <utility>

#include "vcl/Classes.h"

namespace {

// A digit can't start a word, which lets ReadValue tell a number from an identifier by the first
// character alone.
bool IsWordStart(char c) {
    return IsAsciiLetter(c) || c == '_';
}
bool IsWordChar(char c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_';
}
// Expects a hex digit, which ReadBinary has checked. Setting bit 0x20 turns 'A' to 'F' into lower
// case, so 'B' and 'b' both give 11.
int HexValue(char c) {
    return IsAsciiDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
// Newline is left out because it ends a header or property line and has to be counted. '\r' is a
// blank, so lines ending in \r\n read like those ending in \n.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Holds views of the text and the name, so both must outlive the reader; the tree it returns owns
// its strings.
class Reader {
public:
    Reader(std::string_view text, std::string_view name) : text_(text), name_(name) {}

    FormObject ReadRoot() {
        SkipSpace();
        FormObject root = ReadObject();
        SkipSpace();
        if (pos_ < text_.size()) {
            Fail("unexpected text after the last 'end'", Word());
        }
        return root;
    }

private:
    [[noreturn]] void Fail(std::string_view what, std::string_view word) const {
        Fail(line_, what, word);
    }
    // Takes the line explicitly for errors that belong to an earlier place than line_, such as the
    // start of an object whose 'end' is missing.
    [[noreturn]] void Fail(int line, std::string_view what, std::string_view word) const {
        std::string message = std::string(name_) + " line " + std::to_string(line) + ": " +
                              std::string(what) + " '" + std::string(word) + "'";
        throw EReadError(Utf8ToUtf16Lossy(message));
    }

    // Skips blanks, newlines and // comments, counting lines.
    void SkipSpace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (IsBlank(c)) {
                ++pos_;
            } else if (text_.substr(pos_, 2) == "//") {
                // Stops at the newline, not after it, so that the next pass of the outer loop
                // counts the line.
                while (pos_ < text_.size() && text_[pos_] != '\n') {
                    ++pos_;
                }
            } else {
                break;
            }
        }
    }

    // Returns the next run of non-blank characters, for error messages; consumes nothing.
    std::string_view Word() const {
        std::size_t end = pos_;
        while (end < text_.size() && !IsBlank(text_[end]) && text_[end] != '\n') {
            ++end;
        }
        return end == pos_ ? std::string_view("end of text") : text_.substr(pos_, end - pos_);
    }

    std::string ReadWord(std::string_view what) {
        if (pos_ >= text_.size() || !IsWordStart(text_[pos_])) {
            Fail(what, Word());
        }
        const std::size_t start = pos_;
        while (pos_ < text_.size() && IsWordChar(text_[pos_])) {
            ++pos_;
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    void Expect(char c, std::string_view what) {
        SkipBlanks();
        if (pos_ >= text_.size() || text_[pos_] != c) {
            Fail(what, Word());
        }
        ++pos_;
    }

    void SkipBlanks() {
        while (pos_ < text_.size() && IsBlank(text_[pos_])) {
            ++pos_;
        }
    }

    // Consumes neither the newline nor a comment: both are left to SkipSpace, which counts the
    // line.
    void ExpectEndOfLine() {
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] != '\n' && text_.substr(pos_, 2) != "//") {
            Fail("unexpected text at end of line", Word());
        }
    }

    // Reads from the word 'object' through the matching 'end'. The header has to stay on one line,
    // since SkipBlanks doesn't cross a newline. Properties and nested objects may be mixed, and
    // each kind keeps the order in which it was written.
    FormObject ReadObject() {
        FormObject object;
        object.line = line_;
        if (const std::string word = ReadWord("'object' expected, found"); word != "object") {
            Fail(line_, "'object' expected, found", word);
        }
        SkipBlanks();
        object.name = ReadWord("component name expected, found");
        Expect(':', "':' expected, found");
        SkipBlanks();
        object.className = ReadWord("class name expected, found");
        ExpectEndOfLine();
        for (;;) {
            SkipSpace();
            if (pos_ >= text_.size()) {
                Fail(object.line, "'end' missing for object", object.name);
            }
            const std::size_t mark = pos_;
            const std::string word = ReadWord("property, 'object' or 'end' expected, found");
            if (word == "end") {
                ExpectEndOfLine();
                return object;
            }
            if (word == "object") {
                // Goes back to the start of the word, because the nested ReadObject reads 'object'
                // itself.
                pos_ = mark;
                object.children.push_back(ReadObject());
                continue;
            }
            object.properties.push_back(ReadProperty(word));
        }
    }

    // The caller has already read the first word of the name; dotted parts are joined to it, so
    // Font followed by .Height becomes Font.Height.
    FormProperty ReadProperty(std::string name) {
        FormProperty property;
        // Taken before the value is read, since binary data can move line_ on.
        property.line = line_;
        while (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            name += '.' + ReadWord("property name expected after '.', found");
        }
        property.name = std::move(name);
        Expect('=', "'=' expected, found");
        SkipBlanks();
        const std::size_t start = pos_;
        property.value = ReadValue();
        // Cut before the end of the line is checked, so it holds the value's exact spelling,
        // quotes or brackets included, without trailing blanks or a comment.
        property.text = std::string(text_.substr(start, pos_ - start));
        ExpectEndOfLine();
        return property;
    }

    // The first character chooses the reader, and the type that reader returns selects the
    // alternative of FormValue.
    FormValue ReadValue() {
        if (pos_ >= text_.size()) {
            Fail("value expected, found", Word());
        }
        const char c = text_[pos_];
        if (c == '\'') {
            return ReadString();
        }
        if (c == '-' || IsAsciiDigit(c)) {
            return ReadInteger();
        }
        if (c == '[') {
            return ReadSet();
        }
        if (c == '{') {
            return ReadBinary();
        }
        if (IsWordStart(c)) {
            return FormIdentifier{ReadWord("value expected, found")};
        }
        Fail("malformed value", Word());
    }

    std::int64_t ReadInteger() {
        const std::size_t start = pos_;
        if (text_[pos_] == '-') {
            ++pos_;
        }
        std::int64_t value = 0;
        std::size_t digits = 0;
        while (pos_ < text_.size() && IsAsciiDigit(text_[pos_])) {
            value = value * 10 + (text_[pos_++] - '0');
            // Nine digits at most, leading zeros included, so the value stays within 999999999 and
            // fits in 32 bits. Going back to the start makes the message quote the number from its
            // first character.
            if (++digits > 9) {
                pos_ = start;
                Fail("number out of range", Word());
            }
        }
        // Refuses a lone '-' and a number that runs into letters, such as 12px.
        if (digits == 0 || (pos_ < text_.size() && IsWordChar(text_[pos_]))) {
            pos_ = start;
            Fail("malformed number", Word());
        }
        return text_[start] == '-' ? -value : value;
    }

    // 'text' with '' for an apostrophe; the text is UTF-8 and stays on one line.
    UnicodeString ReadString() {
        const std::size_t start = pos_;
        std::string bytes;
        ++pos_;
        for (;;) {
            if (pos_ >= text_.size() || text_[pos_] == '\n') {
                pos_ = start;
                Fail("unterminated string", Word());
            }
            if (text_[pos_] == '\'') {
                // Two apostrophes in a row stand for one and don't close the string: 'It''s' gives
                // It's.
                if (text_.substr(pos_, 2) == "''") {
                    bytes += '\'';
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            bytes += text_[pos_++];
        }
        std::optional<UnicodeString> decoded = Utf8ToUtf16(bytes);
        if (!decoded) {
            pos_ = start;
            Fail("string is not valid UTF-8", Word());
        }
        return std::move(*decoded);
    }

    // The set has to stay on one line. [] gives an empty list, while [a,] fails because a member
    // must follow each comma. Repeated members are kept.
    std::vector<std::string> ReadSet() {
        std::vector<std::string> members;
        ++pos_;
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return members;
        }
        for (;;) {
            SkipBlanks();
            members.push_back(ReadWord("set member expected, found"));
            SkipBlanks();
            if (pos_ < text_.size() && text_[pos_] == ']') {
                ++pos_;
                return members;
            }
            Expect(',', "',' or ']' expected in set, found");
        }
    }

    // {hex digits}, possibly over several lines. Pictures make this the bulk of a
    // description, so it is one tight pass.
    FormBinary ReadBinary() {
        const int startLine = line_;
        const std::size_t close = text_.find('}', pos_);
        if (close == std::string_view::npos) {
            Fail(startLine, "unterminated binary data", "{");
        }
        std::string hex;
        hex.reserve(close - pos_);
        for (++pos_; pos_ < close; ++pos_) {
            const char c = text_[pos_];
            if (IsAsciiHexDigit(c)) {
                hex += c;
            } else if (c == '\n') {
                ++line_;
            } else if (!IsBlank(c)) {
                Fail("malformed binary data", Word());
            }
        }
        ++pos_;
        // Counted over the whole block, so the two digits of a byte may be split by a blank or a
        // line break.
        if (hex.size() % 2 != 0) {
            Fail(startLine, "odd number of hex digits in binary data", "{");
        }
        FormBinary binary;
        binary.bytes.resize(hex.size() / 2);
        for (std::size_t i = 0; i < binary.bytes.size(); ++i) {
            // The first digit is the high half: 4A gives 4 * 16 + 10 = 74.
            binary.bytes[i] =
                static_cast<char>(HexValue(hex[2 * i]) * 16 + HexValue(hex[2 * i + 1]));
        }
        return binary;
    }

    std::string_view text_;
    std::string_view name_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

} // namespace

FormObject ReadFormDescription(std::string_view text, std::string_view descriptionName) {
    return Reader(text, descriptionName).ReadRoot();
}
