/*
 * Tests the pieces that build an HTTP upload request and read its result. Endpoint::parse turns a
 * URL into scheme, host, port and path, and its hostLine and linkPrefix feed the Host header and
 * the link shown to the user. buildRequestHead and buildTunnelRequest write the raw request text
 * for a direct connection, a forwarding proxy or a CONNECT tunnel, and foldHeaderLine splits
 * over-long header lines. postOutcome then maps a finished post to a link, a failure text, a
 * cancel or nothing.
 */
#include "upload/http/endpoint.h"
#include "upload/http/request_head.h"
#include "upload/upload_outcome.h"

#include <gtest/gtest.h>

namespace tovelin {
namespace {

TEST(Endpoint, ParsesHttpAndHttpsUrls)
{
    // The fields follow the table's reading order, not their sizes.
    const struct // NOLINT(clang-analyzer-optin.performance.Padding)
    {
        const char* url;
        // When false, parse must return no value, and the remaining fields are not checked.
        bool valid;
        bool secure;
        const char* host;
        int port;
        const char* path;
        // The expected Host header value: the host plus ":port" only when the port is not the
        // default.
        const char* hostLine;
        // The scheme, the host, any non-default port and a single slash; the path is never part of
        // it.
        const char* linkPrefix;
    } cases[] = {
        {"http://Files.Example.com/upload/", true, false, "Files.Example.com", 80, "/upload/",
         "Files.Example.com", "http://Files.Example.com/"},
        {"http://localhost:8080/upload/", true, false, "localhost", 8080, "/upload/",
         "localhost:8080", "http://localhost:8080/"},
        {"HTTP://h:80/up", true, false, "h", 80, "/up", "h", "http://h/"},
        {"http://h", true, false, "h", 80, "/", "h", "http://h/"},
        {"http://h?x=1", true, false, "h", 80, "/?x=1", "h", "http://h/"},
        {"http://[::1]:9000/upload/", true, false, "[::1]", 9000, "/upload/", "[::1]:9000",
         "http://[::1]:9000/"},
        {"http://h:443/upload/", true, false, "h", 443, "/upload/", "h:443", "http://h:443/"},
        {"https://Files.Example.com/upload/", true, true, "Files.Example.com", 443, "/upload/",
         "Files.Example.com", "https://Files.Example.com/"},
        {"HTTPS://h:443/up", true, true, "h", 443, "/up", "h", "https://h/"},
        {"https://h:80/upload/", true, true, "h", 80, "/upload/", "h:80", "https://h:80/"},
        {"https://127.0.0.1:8443/upload/", true, true, "127.0.0.1", 8443, "/upload/",
         "127.0.0.1:8443", "https://127.0.0.1:8443/"},
        {"https://[::1]/upload/", true, true, "[::1]", 443, "/upload/", "[::1]", "https://[::1]/"},
        {"https:///upload/", false, false, "", 0, "", "", ""},
        {"httpss://h/", false, false, "", 0, "", "", ""},
        {"https:/h/", false, false, "", 0, "", "", ""},
        {"ftp://h/", false, false, "", 0, "", "", ""},
        {"http:///upload/", false, false, "", 0, "", "", ""},
        {"http://h:0/", false, false, "", 0, "", "", ""},
        {"http://h:65536/", false, false, "", 0, "", "", ""},
        {"http://h:/", false, false, "", 0, "", "", ""},
        {"http://h:8x/", false, false, "", 0, "", "", ""},
        {"http://user@h/", false, false, "", 0, "", "", ""},
        {"http://h/a b", false, false, "", 0, "", "", ""},
        {"h/upload/", false, false, "", 0, "", "", ""},
        {"", false, false, "", 0, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<Endpoint> endpoint = Endpoint::parse(c.url);
        // ASSERT rather than EXPECT, so a wrong validity ends the test before the empty optional
        // is dereferenced below.
        ASSERT_EQ(endpoint.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(endpoint->secure, c.secure);
            EXPECT_EQ(endpoint->host, c.host);
            EXPECT_EQ(endpoint->port, c.port);
            EXPECT_EQ(endpoint->path, c.path);
            EXPECT_EQ(endpoint->hostLine(), c.hostLine);
            EXPECT_EQ(endpoint->linkPrefix(), c.linkPrefix);
        }
    }
    // host keeps the IPv6 brackets for use in URLs and headers, while resolvableHost strips them:
    // "[::1]" gives "::1".
    EXPECT_EQ(Endpoint::parse("http://[::1]:9000/")->resolvableHost(), "::1");
}

TEST(RequestHead, LinesInTheirOrder)
{
    const Endpoint endpoint = *Endpoint::parse("http://Files.Example.com/upload/");
    // An empty cookie adds no Cookie line. The content type and length are copied into their
    // headers as given, and the head ends with an empty CRLF line.
    EXPECT_EQ(buildRequestHead(endpoint, "multipart/form-data; boundary=--------061509143005123",
                               169, ""),
              "POST /upload/ HTTP/1.0\r\n"
              "Connection: keep-alive\r\n"
              "Content-Type: multipart/form-data; boundary=--------061509143005123\r\n"
              "Content-Length: 169\r\n"
              "Host: Files.Example.com\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.0.5) "
              "Gecko/2008120122 Firefox/3.0.5\r\n"
              "\r\n");
    const std::string withCookie = buildRequestHead(endpoint, "t", 1, "a=1; b=2");
    // A non-empty cookie gets its own line after User-Agent and before the closing blank line.
    EXPECT_NE(withCookie.find("Firefox/3.0.5\r\nCookie: a=1; b=2\r\n\r\n"), std::string::npos);
}

TEST(RequestHead, ThroughAForwardingProxyOnlyTheTargetDiffers)
{
    const ProxyRoute forward{ProxyRoute::Kind::Forward, "proxy", 3128, "", ""};
    // Even with credentials, a tunnel route leaves the head unchanged; the credentials belong to
    // the CONNECT request tested below.
    const ProxyRoute tunnel{ProxyRoute::Kind::Tunnel, "proxy", 3128, "Basic dTpw", ""};
    const struct
    {
        const char* url;
        const char* target;
    } cases[] = {
        {"http://Files.Example.com/upload/", "http://Files.Example.com/upload/"},
        {"http://h:8080/upload/?a=1", "http://h:8080/upload/?a=1"},
        {"http://h:80/x", "http://h/x"},
        {"http://[::1]:9000/", "http://[::1]:9000/"},
    };
    for (const auto& c : cases) {
        const Endpoint endpoint = *Endpoint::parse(c.url);
        std::string expected = buildRequestHead(endpoint, "t", 5, "a=1");
        expected.replace(5, endpoint.path.size(), c.target);
        EXPECT_EQ(buildRequestHead(endpoint, "t", 5, "a=1", forward), expected) << c.url;
        // Inside a tunnel the head is the direct one.
        EXPECT_EQ(buildRequestHead(endpoint, "t", 5, "a=1", tunnel),
                  buildRequestHead(endpoint, "t", 5, "a=1"))
            << c.url;
    }
    // The proxy's credentials go to the proxy, after every line the host would get.
    ProxyRoute withCredentials = forward;
    withCredentials.authorization = "Basic dTpw";
    const Endpoint endpoint = *Endpoint::parse("http://h/upload/");
    // Proxy-Authorization comes after Cookie, and the request line carries the absolute URL.
    EXPECT_EQ(buildRequestHead(endpoint, "t", 5, "a=1", withCredentials),
              "POST http://h/upload/ HTTP/1.0\r\n"
              "Connection: keep-alive\r\n"
              "Content-Type: t\r\n"
              "Content-Length: 5\r\n"
              "Host: h\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.0.5) "
              "Gecko/2008120122 Firefox/3.0.5\r\n"
              "Cookie: a=1\r\n"
              "Proxy-Authorization: Basic dTpw\r\n"
              "\r\n");
}

TEST(RequestHead, TunnelRequestNamesHostAndPort)
{
    const std::string agent = "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; "
                              "rv:1.9.0.5) Gecko/2008120122 Firefox/3.0.5\r\n";
    const ProxyRoute tunnel{ProxyRoute::Kind::Tunnel, "proxy", 3128, "", ""};
    // Unlike Host in the direct head, CONNECT always names the port, even the default 443. It uses
    // HTTP/1.1, and only Host, User-Agent and any Proxy-Authorization follow it.
    EXPECT_EQ(buildTunnelRequest(*Endpoint::parse("https://Files.Example.com/upload/"), tunnel),
              "CONNECT Files.Example.com:443 HTTP/1.1\r\nHost: Files.Example.com:443\r\n" + agent +
                  "\r\n");
    ProxyRoute withCredentials = tunnel;
    withCredentials.authorization = "Basic dTpw";
    // An IPv6 host keeps its brackets in both the CONNECT target and Host.
    EXPECT_EQ(buildTunnelRequest(*Endpoint::parse("https://[::1]:8443/"), withCredentials),
              "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n" + agent +
                  "Proxy-Authorization: Basic dTpw\r\n\r\n");
}

TEST(RequestHead, LongLinesAreFolded)
{
    std::string value;
    // Appends "nameN=valueN; " pairs until the value holds at least 3000 characters, enough to
    // force more than one fold.
    for (int i = 0; value.size() < 3000; ++i) {
        value += "name" + std::to_string(i) + "=value" + std::to_string(i) + "; ";
    }
    // Drops the trailing "; " so the value ends in a pair.
    value.resize(value.size() - 2);
    const std::string folded = foldHeaderLine("Cookie: " + value);

    std::vector<std::string> pieces;
    // Splits on CRLF. When find returns npos, substr takes the rest of the string, so the last
    // piece is kept before the loop stops.
    for (std::size_t start = 0;;) {
        const std::size_t end = folded.find("\r\n", start);
        pieces.push_back(folded.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 2;
    }
    // More than 3000 characters in pieces of at most 1024 need at least three pieces.
    ASSERT_GE(pieces.size(), 3u);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Every piece is at most 1024 characters, non-empty and ends without a space. Each
        // continuation piece starts with exactly one space.
        EXPECT_LE(pieces[i].size(), 1024u);
        EXPECT_FALSE(pieces[i].empty());
        EXPECT_NE(pieces[i].back(), ' ');
        if (i > 0) {
            EXPECT_EQ(pieces[i][0], ' ');
            EXPECT_NE(pieces[i][1], ' ');
        }
        joined += pieces[i];
    }
    // Each break fell after "; ", so unfolding gives back the pairs.
    std::string unfolded = "Cookie: " + value;
    // Both sides lose any space that follows a semicolon, so the match holds however many blanks a
    // break leaves at the spot it used.
    std::string compact;
    for (std::size_t i = 0; i < unfolded.size(); ++i) {
        if (!(unfolded[i] == ' ' && i > 0 && unfolded[i - 1] == ';')) {
            compact += unfolded[i];
        }
    }
    std::string joinedCompact;
    for (std::size_t i = 0; i < joined.size(); ++i) {
        if (!(joined[i] == ' ' && i > 0 && joined[i - 1] == ';')) {
            joinedCompact += joined[i];
        }
    }
    EXPECT_EQ(joinedCompact, compact);
}

TEST(RequestHead, FoldingKeepsQuotedTextAndUnbreakableLines)
{
    const std::string quoted =
        "X: \"" + std::string(600, 'a') + " " + std::string(600, 'b') + "\" tail";
    const std::string folded = foldHeaderLine(quoted);
    // The last break before the 1024th character is the one after "X:"; inside the quotes
    // there is none, so the second piece runs past the length to the first break after it.
    EXPECT_EQ(folded,
              "X:\r\n \"" + std::string(600, 'a') + " " + std::string(600, 'b') + "\"\r\n tail");
    // A line with no blank has nowhere to break, so it is returned whole even at 2002 characters.
    const std::string solid = "X:" + std::string(2000, 'z');
    EXPECT_EQ(foldHeaderLine(solid), solid);
    // A line under the limit is returned unchanged.
    EXPECT_EQ(foldHeaderLine("Short: line"), "Short: line");
}

// Blanks opening a value are no break the folder may use before the name: a Cookie value of
// 129 tabs and 910 other bytes folds after "Cookie:", its tabs dropped, and each piece fits.
// A line made of leading blanks and one long run has no usable break, since its first
// piece would hold nothing, and stays whole.
TEST(RequestHead, BlanksOpeningAValueFoldAfterTheName)
{
    const std::string solid(910, 'x');
    const struct
    {
        const char* name;
        std::string line;
        std::string folded;
    } cases[] = {
        {"tabs_opening_a_cookie_value", "Cookie: " + std::string(129, '\t') + solid,
         "Cookie:\r\n " + solid},
        {"spaces_opening_a_cookie_value", "Cookie:" + std::string(200, ' ') + solid,
         "Cookie:\r\n " + solid},
        {"blanks_then_a_run_without_a_name", std::string(129, '\t') + solid,
         std::string(129, '\t') + solid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In both Cookie cases the opening blanks are dropped and a single space starts the
        // continuation.
        EXPECT_EQ(foldHeaderLine(c.line), c.folded);
    }
}

// Only a 302 with a non-empty Location gives a link, even when the post is marked Failed after a
// read timeout. The link is the prefix plus the Location with its first case-sensitive "/upload/"
// removed. So "x/upload/y" gives "xy", and "/UPLOAD/abc" keeps its slash after the prefix. Control
// bytes and spaces become uppercase %XX escapes, while an existing '%' stays. A failure shows the
// result's text unchanged.
TEST(UploadOutcome, WhatThePostLeavesForTheUser)
{
    const std::string prefix = "http://files.example.com/";
    using Post = PostResult::Kind;
    using Shown = UploadOutcome::Kind;
    const struct
    {
        const char* name;
        // The brace order is kind, message, status code and Location; -1 stands for no HTTP status
        // at all.
        PostResult result;
        UploadOutcome outcome;
    } cases[] = {
        {"link",
         {Post::Redirected, "HTTP/1.1 302 Found", 302, "/upload/abc"},
         {Shown::Link, prefix + "abc"}},
        {"marker_case_counts",
         {Post::Redirected, "HTTP/1.1 302 Found", 302, "/UPLOAD/abc"},
         {Shown::Link, prefix + "/UPLOAD/abc"}},
        {"only_first_marker",
         {Post::Redirected, "HTTP/1.1 302 Found", 302, "/upload/a/upload/b"},
         {Shown::Link, prefix + "a/upload/b"}},
        {"marker_in_the_middle",
         {Post::Redirected, "HTTP/1.1 302 Found", 302, "x/upload/y"},
         {Shown::Link, prefix + "xy"}},
        {"no_marker",
         {Post::Redirected, "HTTP/1.1 302 Found", 302, "abc"},
         {Shown::Link, prefix + "abc"}},
        {"read_timeout_still_links",
         {Post::Failed, "Read Timeout", 302, "/upload/t"},
         {Shown::Link, prefix + "t"}},
        {"empty_location_is_no_link",
         {Post::Redirected, "HTTP/1.1 302 Found", 302, ""},
         {Shown::Failure, "HTTP/1.1 302 Found"}},
        // A hostile Location must not reach a terminal or the box as control bytes.
        {"control_bytes_and_space_escaped",
         {Post::Redirected, "HTTP/1.1 302 Found", 302, "/upload/a\x1b[2J b\r\n\x7f\tz"},
         {Shown::Link, prefix + "a%1B[2J%20b%0D%0A%7F%09z"}},
        {"existing_escapes_kept",
         {Post::Redirected, "HTTP/1.1 302 Found", 302, "/upload/a%20b%"},
         {Shown::Link, prefix + "a%20b%"}},
        {"head_cut_short",
         {Post::Failed, "Connection Closed Gracefully.", 302, ""},
         {Shown::Failure, "Connection Closed Gracefully."}},
        {"other_redirect",
         {Post::Redirected, "HTTP/1.1 301 Moved", 301, "/upload/x"},
         {Shown::Failure, "HTTP/1.1 301 Moved"}},
        {"success_with_location",
         {Post::Redirected, "HTTP/1.1 200 OK", 200, "/upload/x"},
         {Shown::Failure, "HTTP/1.1 200 OK"}},
        {"http_error",
         {Post::Failed, "HTTP/1.1 404 Not Found", 404, ""},
         {Shown::Failure, "HTTP/1.1 404 Not Found"}},
        {"transport",
         {Post::Failed, "Socket Error # 10061\r\nConnection refused.", -1, ""},
         {Shown::Failure, "Socket Error # 10061\r\nConnection refused."}},
        {"success", {Post::Returned, "", 200, ""}, {Shown::Nothing, ""}},
        {"cancelled", {Post::Cancelled, "", 302, "/upload/c"}, {Shown::Cancelled, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A Cancelled kind wins over a 302 with a Location, and a Returned 200 shows nothing.
        const UploadOutcome outcome = postOutcome(c.result, prefix);
        EXPECT_EQ(outcome.kind, c.outcome.kind);
        EXPECT_EQ(outcome.text, c.outcome.text);
    }
}

} // namespace
} // namespace tovelin
