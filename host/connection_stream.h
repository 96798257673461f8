#pragma once

#include "host/connection_rules.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <httplib.h>
#include <memory>
#include <openssl/ssl.h>
#include <vector>

namespace tovelin {

// One accepted connection as the HTTP library reads and writes it, plain or over TLS, with
// ConnectionRules enforced on every wait: the library's own stream resets its timeout with
// every byte, so a trickle could hold it forever. Writes succeed while the peer still takes
// bytes, also after it has half-closed its side.
class ConnectionStream final : public httplib::Stream
{
public:
    struct SslFree
    {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    using SslPointer = std::unique_ptr<SSL, SslFree>;

    // `fd` is a non-blocking socket the caller owns; `ssl`, when given, is set on it.
    ConnectionStream(int fd, SslPointer ssl, const ConnectionRules& rules);

    // The TLS handshake, under the head's deadline; true at once for plain HTTP.
    bool handshake();
    // The head has arrived: from now on the minimum data rate applies.
    void headDone();
    // An orderly end: TLS close_notify, end of our side, then the client's unread bytes
    // drained for a moment.
    void finish();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, std::size_t size) override;
    ssize_t write(const char* ptr, std::size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return m_fd; }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kSlots = 20;

    // Waits for the socket to become ready; false when a rule ends the connection.
    bool wait(short events);
    bool rateHolds(Clock::time_point now) const;
    void account(std::size_t bytes);
    std::int64_t slotAt(Clock::time_point now) const;
    // One read from the socket or TLS; > 0 bytes, 0 at the end, -1 on failure.
    ssize_t receive(char* ptr, std::size_t size);

    int m_fd;
    SslPointer m_ssl;
    ConnectionRules m_rules;
    Clock::time_point m_headDeadline;
    bool m_inHead = true;
    Clock::time_point m_transferStart;
    std::array<std::uint64_t, kSlots> m_moved{};
    std::array<std::int64_t, kSlots> m_slotIndex{};
    std::vector<char> m_buffer;
    std::size_t m_bufferStart = 0;
    std::size_t m_bufferEnd = 0;
    bool m_broken = false;
};

} // namespace tovelin
