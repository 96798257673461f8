#pragma once

#include <cstdint>
#include <string>

namespace tovelin::test {

// Why this kernel takes no TLS on a connected loopback socket (its "tls" upper layer is
// missing); empty when it takes it.
std::string kernelTlsRefusal();

// TLS sessions whose sending the kernel has taken over since it started, as its TLS
// statistics count them; 0 while its TLS module was never loaded. Only ever grows.
std::int64_t kernelTlsSendSessions();

} // namespace tovelin::test
