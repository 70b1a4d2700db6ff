// A fresh main window for each test, shown and active, with the ways a user fills it in.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "tests/support/GuiTest.h"
#include "ui/RAID.h"
#include "vcl/qt/Native.h"

class MainWindowFixture : public testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TForm1>();
        form->LoadFromResource();
        Widget(form.get())->show();
        ASSERT_TRUE(WaitActive(*Widget(form.get())));
    }

    /// The four entry fields, in their order.
    std::vector<TEdit*> Fields() const {
        return {form->edt1kuai, form->edtpan, form->edtjiaoyan, form->edtkishi};
    }

    /// Types into a field as a user would: click it, select all, delete, type.
    void Type(TEdit* field, const QString& text) {
        QTest::mouseClick(Widget(field), Qt::LeftButton);
        QTest::keyClick(Widget(field), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(Widget(field), Qt::Key_Delete);
        QTest::keyClicks(Widget(field), text);
    }

    /// Pastes into a field through the clipboard, replacing what it held.
    void Paste(TEdit* field, const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        QTest::mouseClick(Widget(field), Qt::LeftButton);
        QTest::keyClick(Widget(field), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(Widget(field), Qt::Key_V, Qt::ControlModifier);
    }

    /// Pastes the four texts into the four fields.
    void Fill(const QStringList& texts) {
        for (std::size_t i = 0; i < 4; ++i) {
            Paste(Fields()[i], texts[static_cast<qsizetype>(i)]);
        }
    }

    void PressPutong() { QTest::mouseClick(Widget(form->btn2), Qt::LeftButton); }

    std::unique_ptr<TForm1> form;
};
