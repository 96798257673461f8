/*
 * Checks TunnelReply, a reader that is fed a proxy's reply bytes, judges the final head and then
 * settles in Open, Refused or Broken. It reports how many bytes it took, so anything after the
 * head, such as a TLS stream, is left with the caller. Each case is fed whole, byte by byte and in
 * 7-byte slices, and a peer close can follow the feeding.
 */
#include "upload/http/tunnel_reply.h"

#include <gtest/gtest.h>

namespace tovelin {
namespace {

using State = TunnelReply::State;

// Feeds the bytes in pieces of `slice` (0: all at once) until the reader stops taking
// them; returns how many it took.
std::size_t feedAll(TunnelReply& reply, std::string_view bytes, std::size_t slice)
{
    std::size_t taken = 0;
    // The loop ends as soon as the reader leaves Reading, so bytes past the head are never offered
    // again. A slice that runs past the end is clamped by substr.
    while (taken < bytes.size() && reply.state() == State::Reading) {
        const std::size_t size = slice == 0 ? bytes.size() - taken : slice;
        taken += reply.feed(bytes.substr(taken, size));
    }
    return taken;
}

TEST(TunnelReply, JudgesTheFinalHeadAndTakesNothingPastIt)
{
    // In the "open" case, 35 status bytes plus CRLF CRLF make 39, which leaves "TLS" untaken. In
    // the bare-LF case, the 17-byte status line plus one LF that ends the head make 18.
    const struct
    {
        const char* name;
        std::string bytes;
        bool closedAfter;
        State state;
        // Empty for Open. For Refused it is the status line as received, without its line end; for
        // Broken it is the reason text.
        const char* failure;
        std::size_t taken; // of the bytes
    } cases[] = {
        {"open", "HTTP/1.1 200 Connection established\r\n\r\nTLS", false, State::Open, "", 39},
        {"open with headers, LF only", "HTTP/1.0 200 OK\nVia: p\n\nX", false, State::Open, "", 24},
        {"any 2xx", "HTTP/1.1 204 Fine\r\n\r\n", false, State::Open, "", 21},
        {"interim heads passed over", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", false,
         State::Open, "", 44},
        {"forbidden", "HTTP/1.0 403 Access violation\r\nContent-Length: 3\r\n\r\nabc", false,
         State::Refused, "HTTP/1.0 403 Access violation", 52},
        {"credentials wanted",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", false,
         State::Refused, "HTTP/1.1 407 Proxy Authentication Required", 73},
        {"a redirect is no tunnel", "HTTP/1.1 302 Found\r\nLocation: /\r\n\r\n", false,
         State::Refused, "HTTP/1.1 302 Found", 35},
        {"not http", "SSH-2.0-OpenSSH\r\n\r\n", false, State::Refused, "SSH-2.0-OpenSSH", 19},
        {"closed before any byte", "", true, State::Broken, "Connection Closed Gracefully.", 0},
        {"closed inside the head", "HTTP/1.1 200 OK\r\nVia: p\r\n", true, State::Broken,
         "Connection Closed Gracefully.", 25},
        {"line too long", "HTTP/1.1 200 " + std::string(20000, 'x') + "\r\n\r\n", false,
         State::Broken, "Max line length exceeded.", 16385},
        {"a bare LF ends the head", "HTTP/1.1 200 OK\r\n" + std::string(300000, '\n'), false,
         State::Open, "", 18},
        {"too many header lines",
         "HTTP/1.1 200 OK\r\n" +
             [] {
                 // Pads past 300000 bytes with 19-byte lines so the head outgrows its cap. The
                 // expected 17 + 256 * 1024 + 1 is the status line plus one byte beyond 256 KiB of
                 // header.
                 std::string lines;
                 while (lines.size() < 300000) {
                     lines += "X-Pad: 0123456789\r\n";
                 }
                 return lines;
             }(),
         false, State::Broken, "Max header size exceeded.", 17 + 256 * 1024 + 1},
    };
    for (const auto& c : cases) {
        // A slice of 0 feeds everything at once, 1 feeds byte by byte, and 7 splits line ends
        // across calls; state, failure and count must agree for all three.
        for (const std::size_t slice : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            TunnelReply reply(ExchangeLimits{});
            const std::size_t taken = feedAll(reply, c.bytes, slice);
            // The close comes only after feeding. In the empty case nothing is fed, so taken stays
            // 0.
            if (c.closedAfter) {
                reply.peerClosed();
            }
            EXPECT_EQ(reply.state(), c.state) << c.name << " in slices of " << slice;
            EXPECT_EQ(reply.failure(), c.failure) << c.name << " in slices of " << slice;
            // The count must not depend on slicing: in the long-line case the reader stops on the
            // same byte, 16385, whether fed whole or byte by byte.
            EXPECT_EQ(taken, c.taken) << c.name << " in slices of " << slice;
        }
    }
}

TEST(TunnelReply, StatusLineKeptAsReceived)
{
    TunnelReply reply(ExchangeLimits{});
    reply.feed("HTTP/1.1 200 Connection established\r\nProxy-agent: x\r\n\r\n");
    EXPECT_EQ(reply.state(), State::Open);
    // Kept without its CRLF and without the header lines that follow it.
    EXPECT_EQ(reply.statusLine(), "HTTP/1.1 200 Connection established");
    // A close after the head changes nothing.
    reply.peerClosed();
    EXPECT_EQ(reply.state(), State::Open);
}

} // namespace
} // namespace tovelin
