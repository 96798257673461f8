#pragma once

// The owner of one socket, in whatever form the system hands sockets out.
#ifdef _WIN32
#include "upload/platform/windows/winsock_handle.h"
namespace tovelin {
using SocketHandle = WinsockHandle;
}
#else
#include "base/file_handle.h"
namespace tovelin {
using SocketHandle = FileHandle;
}
#endif
