#pragma once

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tovelin::test {

// A real HTTP proxy on loopback: Debian's tinyproxy in the foreground, with a configuration
// and a log of its own in a scratch folder (nothing of the system's set-up is read). It
// forwards plain requests and tunnels CONNECT to the ports it is told to allow, and
// refuses CONNECT to any other port. Stopped when this object goes.
class TinyProxy
{
public:
    static constexpr const char* kProgram = "/usr/bin/tinyproxy";

    explicit TinyProxy(const std::vector<std::uint16_t>& connectPorts);
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    static bool installed();

    // Waits (bounded) until it listens; false when it ended or never did.
    bool waitUntilListening();
    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:PORT", the value a proxy variable takes.
    std::string url() const;
    // What it logged so far: each request it handled is there with its request line.
    std::string log() const;

private:
    TempDir m_folder;
    std::uint16_t m_port = 0;
    ChildProcess m_process;
};

// A loopback TCP port that was free when this returned.
std::uint16_t freeLoopbackPort();

} // namespace tovelin::test
