#include "ui/platform/system_move.h"

#include "ui/platform/linux/x11_connection.h"

#include <cstdlib>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>

namespace tovelin {

namespace {

constexpr std::uint32_t kMoveResizeMove = 8;
constexpr std::uint32_t kFromApplication = 1;

// Whether a window manager runs that takes move requests.
bool supported(xcb_connection_t* c, xcb_window_t root, xcb_atom_t request)
{
    const xcb_atom_t list = x11::internAtom(c, "_NET_SUPPORTED", x11::Missing::None);
    if (list == XCB_ATOM_NONE) {
        return false;
    }
    bool found = false;
    const auto cookie = xcb_get_property(c, 0, root, list, XCB_ATOM_ATOM, 0, 4096);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count && !found; ++i) {
            found = atoms[i] == request;
        }
        free(reply);
    }
    return found;
}

// The window manager's move request with the pointer's true position. The toolkit sends
// this request too, but with the press position offset once more by the window's own
// position, so the window jumps away from the pointer.
bool startX11Move(xcb_connection_t* c, xcb_window_t window)
{
    const xcb_window_t root = x11::rootOf(c);
    const xcb_atom_t moveResize = x11::internAtom(c, "_NET_WM_MOVERESIZE", x11::Missing::None);
    if (moveResize == XCB_ATOM_NONE || !supported(c, root, moveResize)) {
        return false;
    }
    xcb_query_pointer_reply_t* pointer =
        xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    if (pointer == nullptr) {
        return false;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = moveResize;
    message.data.data32[0] = static_cast<std::uint32_t>(pointer->root_x);
    message.data.data32[1] = static_cast<std::uint32_t>(pointer->root_y);
    message.data.data32[2] = kMoveResizeMove;
    message.data.data32[3] = XCB_BUTTON_INDEX_1;
    message.data.data32[4] = kFromApplication;
    free(pointer);
    // The window manager grabs the pointer itself; the press gave it to this program.
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    return true;
}

} // namespace

bool startSystemMove(QWindow* window)
{
    if (window == nullptr) {
        return false;
    }
    if (xcb_connection_t* c = x11::connection(); c != nullptr) {
        return startX11Move(c, static_cast<xcb_window_t>(window->winId()));
    }
    return window->startSystemMove();
}

} // namespace tovelin
