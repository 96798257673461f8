/*
 * Follows a proxy's answer to CONNECT line by line until a final head sets Open or Refused, or a
 * read problem sets Broken. feed returns how many bytes it used, so the caller keeps the rest for
 * the tunnel. onLine takes the first line of each head as its status line and passes over header
 * lines until the empty one, where the code decides.
 */
#include "upload/http/tunnel_reply.h"

#include "upload/http/header_fields.h"

#include <utility>

namespace tovelin {

TunnelReply::TunnelReply(const ExchangeLimits& limits) : m_limits(limits.validated()) {}

std::size_t TunnelReply::feed(std::string_view bytes)
{
    std::size_t taken = 0;
    // The loop stops right after the byte that ends the final head or breaks the read, so taken
    // never includes a later byte.
    while (taken < bytes.size() && m_state == State::Reading) {
        const char c = bytes[taken++];
        // The status line is bounded only by maxLineLength; this count covers the header lines
        // after it.
        if (m_inHead && ++m_headBytes > m_limits.maxHeaderBlock) {
            breakWith("Max header size exceeded.");
            break;
        }
        if (c == '\n') {
            if (!m_line.empty() && m_line.back() == '\r') {
                m_line.pop_back();
            }
            onLine();
            m_line.clear();
            continue;
        }
        if (m_line.size() >= m_limits.maxLineLength) {
            breakWith("Max line length exceeded.");
            break;
        }
        m_line += c;
    }
    return taken;
}

void TunnelReply::peerClosed()
{
    if (m_state == State::Reading) {
        breakWith("Connection Closed Gracefully.");
    }
}

void TunnelReply::onLine()
{
    if (!m_inHead) {
        m_statusLine = m_line;
        m_inHead = true;
        m_headBytes = 0;
        return;
    }
    if (!m_line.empty()) {
        return;
    }
    const int code = statusCodeOf(m_statusLine);
    m_inHead = false;
    // An interim head leaves m_inHead false, so the next line starts a new head.
    if (code >= 100 && code <= 199) {
        return;
    }
    if (code >= 200 && code <= 299) {
        m_state = State::Open;
        return;
    }
    m_state = State::Refused;
    m_failure = m_statusLine;
}

void TunnelReply::breakWith(std::string text)
{
    m_state = State::Broken;
    m_failure = std::move(text);
}

} // namespace tovelin
