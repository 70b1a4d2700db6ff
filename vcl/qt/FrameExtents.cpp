/*
 * Learns a window's frame margins from the X server over Qt's own xcb connection. FrameExtentsNow
 * reads the _NET_FRAME_EXTENTS property once, while RequestFrameExtents checks that the window
 * manager supports the question, sends it and polls that same property until a deadline. The
 * helpers wait for the server's reply and turn a failed one into an empty result, so callers test
 * values, not errors.
 */
#include "vcl/qt/FrameExtents.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

namespace {

// xcb allocates replies with malloc and leaves them to the caller, hence free as the deleter.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    // The 0 asks the server to create a name it doesn't know yet, so XCB_ATOM_NONE comes back only
    // when the request itself fails.
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Returns the 32-bit values of a window's property, empty when it has none.
std::vector<std::uint32_t> Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                    xcb_atom_t type, std::uint32_t maxValues) {
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, maxValues),
                               nullptr),
        &std::free);
    // A missing property has format 0; one of another type passes this test but carries no values,
    // so both end up empty.
    if (!reply || reply->format != 32) {
        return {};
    }
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 16 bytes make 4 values. They are copied out before the reply is
    // freed.
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

xcb_connection_t* Connection() {
    // The native interface is null when Qt runs on a platform other than X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The window's _NET_FRAME_EXTENTS (left, right, top, bottom), as margins.
std::optional<QMargins> ReadExtents(xcb_connection_t* c, xcb_window_t id, xcb_atom_t extents) {
    const auto values = Property(c, id, extents, XCB_ATOM_CARDINAL, 4);
    if (values.size() != 4) {
        return std::nullopt;
    }
    // QMargins takes left, top, right, bottom, so the middle two swap: property values 1, 2, 20, 3
    // become QMargins(1, 20, 2, 3).
    return QMargins(static_cast<int>(values[0]), static_cast<int>(values[2]),
                    static_cast<int>(values[1]), static_cast<int>(values[3]));
}

} // namespace

std::optional<QMargins> FrameExtentsNow(QWidget& window) {
    xcb_connection_t* c = Connection();
    if (c == nullptr) {
        return std::nullopt;
    }
    return ReadExtents(c, static_cast<xcb_window_t>(window.winId()), Atom(c, "_NET_FRAME_EXTENTS"));
}

FrameAnswer RequestFrameExtents(QWidget& window) {
    xcb_connection_t* c = Connection();
    if (c == nullptr) {
        return {};
    }
    // winId creates the native window if there is none yet, which gives a window not yet shown an
    // id to ask about.
    const auto id = static_cast<xcb_window_t>(window.winId());
    // The geometry is fetched only for the root window it names, which holds the supported list
    // and receives the request.
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr), &std::free);
    if (!geometry) {
        return {};
    }
    const xcb_window_t root = geometry->root;

    // Only a window manager that says it answers the question is asked.
    const xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const auto supported = Property(c, root, Atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 1024);
    if (request == xcb_atom_t{XCB_ATOM_NONE} ||
        std::find(supported.begin(), supported.end(), request) == supported.end()) {
        return {};
    }

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    // Window managers listen on the root with these masks; the window meant is named inside the
    // message.
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // xcb queues requests, so this sends the message before the wait begins.
    xcb_flush(c);

    // The answer is a property on the window: left, right, top, bottom. Polled, as Qt reads
    // the window's events only once this returns.
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    // A steady clock keeps the wait the same length if the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto margins = ReadExtents(c, id, extents)) {
            return {margins, false};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Sets a timeout apart from the empty answers above, where late stays false because nobody was
    // asked.
    return {std::nullopt, true};
}
