/*
 * Opens a loopback connection that is never accepted: connect completes against the listen queue
 * alone. It then asks the kernel to attach its "tls" upper layer to the client end, and reports
 * the error text if it refuses. It also sums the kernel's transmit TLS session counters from
 * /proc/net/tls_stat.
 */
#include "tests/support/kernel_tls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovelin::test {

std::string kernelTlsRefusal()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::string refusal = "no loopback connection to try it on";
    // If socket() failed, the -1 makes bind fail too. Any failure in this chain leaves the default
    // message in place. Binding to port 0 and calling getsockname supplies the port to connect to.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        static constexpr char kLayer[] = "tls";
        // sizeof kLayer counts the terminating NUL. errno here is the one setsockopt left.
        refusal = ::setsockopt(client, IPPROTO_TCP, TCP_ULP, kLayer, sizeof kLayer) == 0
                      ? ""
                      : std::string("the kernel offers no TLS: ") + std::strerror(errno);
    }
    ::close(client);
    ::close(listener);
    return refusal;
}

std::int64_t kernelTlsSendSessions()
{
    // If the file is missing, the stream fails, the loop never runs and the result is 0. The file
    // is read as whitespace-separated name and value pairs.
    std::ifstream statistics("/proc/net/tls_stat");
    std::int64_t sessions = 0;
    std::string name;
    std::int64_t value = 0;
    while (statistics >> name >> value) {
        if (name == "TlsTxSw" || name == "TlsTxDevice") {
            sessions += value;
        }
    }
    return sessions;
}

} // namespace tovelin::test
