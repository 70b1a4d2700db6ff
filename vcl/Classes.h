// The roots of the component model: objects, named components, events and load errors.
#pragma once

#include <functional>
#include <string>

#include "rtl/SysUtils.h"

/// Root of every class the form description can name; handlers receive their sender as one.
class TObject {
public:
    virtual ~TObject() = default;
};

/// An event handler: a method of the window class that takes the component that fired it.
using TNotifyEvent = std::function<void(TObject* Sender)>;

/// The form description is malformed or names something that does not exist.
class EReadError : public Exception {
public:
    using Exception::Exception;
};

/// Runs an event handler inside the guard: any error that escapes it goes to the
/// application's error display, so no exception ever unwinds through the platform's code. Should
/// showing the error fail in its turn, the message is written to stderr instead.
void CallHandler(const TNotifyEvent& handler, TObject* sender) noexcept;
