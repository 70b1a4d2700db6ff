// The handler guard's last resort: when showing an error fails in its turn (here because
// memory runs out), the error goes to stderr and the program carries on. To run out of memory
// on cue, this program replaces operator new, which is why it is a program of its own.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "tests/support/GuiTest.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/qt/Native.h"

namespace {

// Set on the thread that should see the next allocation fail; counts the failures.
thread_local bool failNextAllocation = false;
int failedAllocations = 0;

} // namespace

// The replacements come as a full set of the unaligned forms, all over malloc and free, so
// that no allocation meets a deallocation of another family (a sanitizer would object).
void* operator new(std::size_t size) {
    if (failNextAllocation) {
        failNextAllocation = false;
        ++failedAllocations;
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
    return operator new(size, nothrow);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

namespace {

// A window with one button whose handler does what the test says.
class TGuardForm : public TForm {
public:
    TButton* btnGo = nullptr;
    std::function<void()> onGo;

    void btnGoClick(TObject*) { onGo(); }
    std::string ClassName() const override { return "TGuardForm"; }

protected:
    void DeclareBindings(TFormBindings& b) override {
        b.Field("btnGo", btnGo);
        b.Handler("btnGoClick", this, &TGuardForm::btnGoClick);
    }
};

constexpr const char* kDescription = R"(object GuardForm: TGuardForm
  Caption = 'Guard'
  ClientHeight = 80
  ClientWidth = 160
  object btnGo: TButton
    Left = 40
    Top = 20
    Width = 80
    Height = 30
    Caption = 'Go'
    TabOrder = 0
    OnClick = btnGoClick
  end
end
)";

// Sends what is written to stderr (file descriptor 2) to a file while it lives.
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
        if (file_ && saved_ >= 0) {
            std::fflush(stderr);
            dup2(fileno(file_), STDERR_FILENO);
        }
    }
    ~StderrCapture() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
        if (file_) {
            std::fclose(file_);
        }
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    bool Active() const { return file_ && saved_ >= 0; }
    std::string Text() const {
        std::fflush(stderr);
        std::string text;
        std::rewind(file_);
        for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) {
            text += static_cast<char>(c);
        }
        return text;
    }

private:
    std::FILE* file_;
    int saved_;
};

TEST(HandlerGuard, AnErrorThatCannotBeShownGoesToStderrAndTheLoopGoesOn) {
    auto form = std::make_unique<TGuardForm>();
    form->LoadFromDescription(kDescription, "TGUARDFORM");
    Widget(form.get())->show();
    ASSERT_TRUE(WaitActive(*Widget(form.get())));

    const struct {
        const char* name;
        std::exception_ptr error;
        std::string written;
    } rows[] = {
        {"StandardError", std::make_exception_ptr(std::runtime_error("not one of ours")),
         "Error not shown: not one of ours (std::bad_alloc)\n"},
        {"ErrorOfNoKnownKind", std::make_exception_ptr(42),
         "Error not shown: unknown error (std::bad_alloc)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        failedAllocations = 0;
        // The error is made beforehand; the first allocation after it is thrown, which is
        // the error display's, fails.
        form->onGo = [&row] {
            failNextAllocation = true;
            std::rethrow_exception(row.error);
        };
        StderrCapture captured;
        ASSERT_TRUE(captured.Active());
        QTest::mouseClick(Widget(form->btnGo), Qt::LeftButton);
        EXPECT_EQ(failedAllocations, 1) << "the error display allocated nothing";
        EXPECT_EQ(captured.Text(), row.written);
    }

    // The window and the error display still work.
    form->onGo = [] { throw EDivByZero(); };
    BoxAnswerer boxes;
    QTest::mouseClick(Widget(form->btnGo), Qt::LeftButton);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text.toStdString(), "Division by zero.");
}

} // namespace
