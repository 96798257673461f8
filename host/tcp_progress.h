#pragma once

#include <cstdint>
#include <optional>

namespace tovelin {

// Bytes the peer of a TCP socket has acknowledged plus bytes received from it, as the kernel
// counts them: what the peer has actually taken, not what sits in our send buffer. Nothing
// when the kernel does not tell.
std::optional<std::uint64_t> tcpBytesMoved(int fd);

} // namespace tovelin
