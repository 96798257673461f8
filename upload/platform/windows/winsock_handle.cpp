/*
 * Closes the owned socket on reset and checks at compile time that the header's integer form and
 * invalid value match SOCKET.
 */
#include "upload/platform/windows/winsock_handle.h"

#include <type_traits>
#include <winsock2.h>

namespace tovelin {

static_assert(std::is_same_v<SOCKET, std::uintptr_t> && INVALID_SOCKET == WinsockHandle::kInvalid);

void WinsockHandle::reset(std::uintptr_t socket)
{
    if (m_socket != kInvalid) {
        ::closesocket(m_socket);
    }
    m_socket = socket;
}

} // namespace tovelin
