#pragma once

#include "upload/http/exchange_limits.h"

#include <string>
#include <string_view>

namespace tovelin {

// Reads a proxy's answer to CONNECT from the bytes it is fed, without touching a socket:
// interim 1xx heads are passed over, and the first final head opens the tunnel (2xx) or
// refuses it. It takes no byte past that head, since what follows belongs to the tunnel.
class TunnelReply
{
public:
    enum class State
    {
        Reading,
        Open,
        Refused, // the proxy answered something else than 2xx
        Broken   // the answer could not be read: see failure()
    };

    explicit TunnelReply(const ExchangeLimits& limits);

    // Takes bytes up to the end of the final head; returns how many it took.
    std::size_t feed(std::string_view bytes);
    // The proxy closed the connection.
    void peerClosed();

    State state() const { return m_state; }
    // The final head's status line, as received.
    const std::string& statusLine() const { return m_statusLine; }
    // Refused: the status line; Broken: why the answer could not be read.
    const std::string& failure() const { return m_failure; }

private:
    void onLine();
    void breakWith(std::string text);

    ExchangeLimits m_limits;
    State m_state = State::Reading;
    std::string m_line;
    std::string m_statusLine;
    std::string m_failure;
    std::size_t m_headBytes = 0;
    bool m_inHead = false; // past the status line of the head being read
};

} // namespace tovelin
