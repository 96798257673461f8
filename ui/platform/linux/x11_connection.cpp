/*
 * Helpers over the toolkit's own X connection: finding it, the first screen's root window, and
 * atoms by name, with each reply freed after use.
 */
#include "ui/platform/linux/x11_connection.h"

#include <cstdint>
#include <cstdlib>

#include <QGuiApplication>

namespace tovelin::x11 {

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name, Missing missing)
{
    // only_if_exists is 1 for Missing::None, so an unknown name gives XCB_ATOM_NONE instead of a
    // new atom; a failed request gives it too.
    const auto cookie = xcb_intern_atom(c, missing == Missing::None ? 1 : 0,
                                        static_cast<std::uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return atom;
}

} // namespace tovelin::x11
