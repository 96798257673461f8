// The taskbar rule's requests on an X11 desktop: the window manager's skip-taskbar state
// and the transient-for link.
#include "ui/platform/taskbar.h"

#include "ui/platform/linux/x11_connection.h"

#include <cstdint>
#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>

namespace tovelin {

// A window about to be mapped carries the state in its property (the toolkit keeps what
// it finds there); a mapped one asks the window manager.
void setSkipTaskbar(std::uintptr_t id, bool skip, bool mapped)
{
    xcb_connection_t* c = x11::connection();
    if (c == nullptr || id == 0) {
        return;
    }
    const auto window = static_cast<xcb_window_t>(id);
    const xcb_atom_t state = x11::internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = x11::internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE) {
        return;
    }

    if (mapped) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = state;
        message.data.data32[0] = skip ? 1 : 0; // add : remove
        message.data.data32[1] = skipTaskbar;
        message.data.data32[3] = 1; // from an application
        xcb_send_event(c, 0, x11::rootOf(c),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(c);
        return;
    }

    std::vector<xcb_atom_t> atoms;
    const auto cookie = xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 1024);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count; ++i) {
            if (data[i] != skipTaskbar) {
                atoms.push_back(data[i]);
            }
        }
        free(reply);
    }
    if (skip) {
        atoms.push_back(skipTaskbar);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    xcb_flush(c);
}

void setTransientFor(std::uintptr_t window, std::uintptr_t owner)
{
    xcb_connection_t* c = x11::connection();
    if (c == nullptr) {
        return;
    }
    const auto parent = static_cast<xcb_window_t>(owner);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window),
                        XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &parent);
    xcb_flush(c);
}

} // namespace tovelin
