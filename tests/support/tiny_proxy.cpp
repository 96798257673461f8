/*
 * Runs tinyproxy as a child process on a loopback port chosen in advance. Its configuration file
 * is written into this object's TempDir, and readiness is learned by reading the log it writes
 * there. The port is picked before the configuration is written, so the file names that port.
 * waitUntilListening polls the log, and log() rereads the file on each call.
 */
#include "tests/support/tiny_proxy.h"

#include "base/file_handle.h"

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tovelin::test {

namespace {

using namespace std::chrono_literals;

// The line tinyproxy logs once its listening socket is bound.
constexpr char kListening[] = "listening on fd";

} // namespace

std::uint16_t freeLoopbackPort()
{
    // Binding to port 0 lets the system choose a free port, which getsockname reads back. The
    // socket closes on return, so the port is only known to have been free at that moment.
    const FileHandle socket(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket.valid() ||
        ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // 0 when the socket, bind or getsockname fails.
        return 0;
    }
    return ntohs(address.sin_port);
}

bool TinyProxy::installed()
{
    // Only checks that the fixed path is executable for this process.
    return ::access(kProgram, X_OK) == 0;
}

TinyProxy::TinyProxy(const std::vector<std::uint16_t>& connectPorts) : m_port(freeLoopbackPort())
{
    const std::string folder = m_folder.path().string();
    std::ofstream conf(m_folder.path() / "tinyproxy.conf");
    // Listen and Allow keep it to loopback; the log and pid file stay inside the scratch folder.
    conf << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 32\n"
         << "LogFile \"" << folder << "/tinyproxy.log\"\nLogLevel Info\n"
         << "PidFile \"" << folder << "/tinyproxy.pid\"\nAllow 127.0.0.1\n";
    // Without ConnectPort lines tinyproxy tunnels to any port; with them, to those only.
    // An empty list still names one (the proxy's own, never an end host's), so that every
    // other port is refused.
    if (connectPorts.empty()) {
        conf << "ConnectPort " << m_port << "\n";
    }
    for (const std::uint16_t port : connectPorts) {
        conf << "ConnectPort " << port << "\n";
    }
    // Closed before the child starts, so the whole file is on disk when tinyproxy reads it.
    conf.close();
    m_process =
        ChildProcess({kProgram, "-d", "-c", folder + "/tinyproxy.conf"}, environmentWith({}));
}

bool TinyProxy::waitUntilListening()
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 10 ms for up to 10 seconds; a process that has ended returns false at once
    // rather than waiting out the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        if (!m_process.running()) {
            return false;
        }
        if (log().find(kListening) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string TinyProxy::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::string TinyProxy::log() const
{
    std::ifstream in(m_folder.path() / "tinyproxy.log", std::ios::binary);
    // Reads the whole file from the start each time; a log not yet created gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace tovelin::test
