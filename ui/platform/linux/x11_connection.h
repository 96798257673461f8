#pragma once

#include <xcb/xcb.h>

namespace tovelin::x11 {

// The toolkit's own connection to the X server; null on any other desktop.
xcb_connection_t* connection();

// The root window of the connection's first screen.
xcb_window_t rootOf(xcb_connection_t* c);

// Whether asking for an atom the server does not know yet creates it.
enum class Missing
{
    Create,
    None // XCB_ATOM_NONE: for atoms that only a running window manager would have made
};

// The atom for `name`; XCB_ATOM_NONE when the server gives none.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name, Missing missing = Missing::Create);

} // namespace tovelin::x11
