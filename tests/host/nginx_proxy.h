#pragma once

#include "tests/support/child_process.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tovelin::test {

// nginx in the foreground on a loopback port of its own, spreading requests over the
// upstream hosts in turn, with bodies passed on as they arrive. Its configuration and
// temporary folders live in `dir`; nothing of the system's nginx set-up is read or touched.
// Stopped and reaped when this object goes.
class NginxProxy
{
public:
    static constexpr const char* kProgram = "/usr/sbin/nginx";

    NginxProxy(const std::filesystem::path& dir, const std::vector<std::uint16_t>& upstreams);
    NginxProxy(const NginxProxy&) = delete;
    NginxProxy& operator=(const NginxProxy&) = delete;

    static bool installed();

    // Waits (bounded) until a request through the proxy gets a 200; false when nginx ended
    // or never answered so.
    bool waitUntilServing(std::chrono::milliseconds wait = std::chrono::seconds(10));
    std::uint16_t port() const { return m_port; }

private:
    std::uint16_t m_port;
    ChildProcess m_process;
};

} // namespace tovelin::test
