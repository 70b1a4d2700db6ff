#include "vcl/qt/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

#include "vcl/qt/ErrorBox.h"
#include "vcl/qt/QtControls.h"

namespace {

/// A label: named by its accessible name when it has one, else by its text, and readable as
/// text, so a label named for what it shows ("... 结果") still gives its value.
class LabelAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LabelAccessible(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText), label_(label) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            // Not the enclosing group's title, which is what an empty label would get.
            return label_->accessibleName().isEmpty() ? label_->text() : label_->accessibleName();
        }
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(t);
    }

    // A static text: no caret and no selection.
    void selection(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override {
        return label_->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(label_->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    QLabel* label_;
};

/// The error box: an alert named by its caption, whose description is the message.
class ErrorBoxAccessible : public QAccessibleWidget {
public:
    explicit ErrorBoxAccessible(TQtErrorBox* box)
        : QAccessibleWidget(box, QAccessible::AlertMessage), box_(box) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description) {
            return box_->Message();
        }
        return QAccessibleWidget::text(t);
    }

private:
    TQtErrorBox* box_;
};

QAccessibleInterface* ComponentAccessible(const QString&, QObject* object) {
    // Asked once per class of the object's ancestry, most derived first; the first answer
    // is kept for the object.
    if (auto* label = dynamic_cast<TQtLabel*>(object)) {
        return new LabelAccessible(label);
    }
    if (auto* image = dynamic_cast<TQtImage*>(object)) {
        return new QAccessibleWidget(image, QAccessible::Graphic);
    }
    if (auto* box = dynamic_cast<TQtErrorBox*>(object)) {
        return new ErrorBoxAccessible(box);
    }
    return nullptr;
}

} // namespace

void InstallAccessibility() {
    QAccessible::installFactory(ComponentAccessible);
}
