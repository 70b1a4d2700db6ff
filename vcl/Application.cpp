#include "vcl/Application.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "vcl/Forms.h"
#include "vcl/Rules.h"

TApplication* Application = nullptr;

namespace {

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

void ShowCurrentException(TObject* sender) noexcept {
    const std::exception_ptr error = std::current_exception();
    try {
        if (!Application) {
            throw std::runtime_error("no application object");
        }
        Application->HandleException(sender);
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

void CallHandler(const TNotifyEvent& handler, TObject* sender) noexcept {
    if (!handler) {
        return;
    }
    try {
        handler(sender);
    } catch (...) {
        ShowCurrentException(sender);
    }
}

TApplication::TApplication(int& argc, char** argv)
    : platform_(TApplicationPlatform::Create(argc, argv)) {
    title_ = TitleFromStartName(platform_->StartName(), platform_->ExecutablePath(), LowerCaseText);
    Application = this;
}

TApplication::~TApplication() {
    forms_.clear();
    Application = nullptr;
}

void TApplication::SetProductInfo(const std::string& name, const std::string& version) {
    try {
        platform_->SetProductInfo(name, version);
    } catch (...) {
        ShowCurrentException(nullptr);
    }
}

void TApplication::Initialize() {
    try {
        platform_->Initialize();
    } catch (...) {
        ShowCurrentException(nullptr);
    }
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
    try {
        return platform_->Run(mainForm_->FormPart());
    } catch (...) {
        // The window could not be shown, or the loop failed outside any handler.
        ShowCurrentException(nullptr);
        return EXIT_FAILURE;
    }
}

void TApplication::HandleException(TObject*) {
    try {
        throw;
    } catch (const Exception& e) {
        ShowException(e);
    } catch (const std::exception& e) {
        ShowException(Exception(Utf8ToUtf16Lossy(e.what())));
    } catch (...) {
        ShowException(Exception(u"Unknown error"));
    }
}

void TApplication::ShowException(const Exception& e) {
    platform_->ShowErrorBox(mainForm_ ? &mainForm_->FormPart() : nullptr, title_,
                            ErrorMessageText(e.Message()));
}

void TApplication::SetErrorBoxHook(ErrorBoxHook hook) {
    platform_->SetErrorBoxHook(std::move(hook));
}
