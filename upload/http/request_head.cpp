/*
 * Builds the bytes of a POST head and of a CONNECT request. buildRequestHead passes every header
 * line through foldHeaderLine, which repeatedly asks breakPosition where the remainder may split
 * and joins the pieces with CR LF continuation lines. buildTunnelRequest writes its lines
 * unfolded.
 */
#include "upload/http/request_head.h"

#include "base/text_pieces.h"

namespace tovelin {

namespace {

// Both the length above which a line is folded and the bound on where a preferred break may fall.
constexpr std::size_t kFoldLength = 1024;

bool isBreak(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}

std::string_view withoutTrailingBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Where the first piece of the line ends (just after a break character), or npos when
// the line cannot be broken. Prefers the last break at or before the fold length; a line
// without one there breaks at the first break after it.
std::size_t breakPosition(std::string_view line)
{
    // Leading blanks are skipped so a continuation piece, which starts with a space, cannot break
    // at that space.
    std::size_t firstContent = 0;
    while (firstContent < line.size() && isBlank(line[firstContent])) {
        ++firstContent;
    }
    // Each double quote toggles, so breaks inside quotes are skipped, and an unclosed quote hides
    // every later break.
    bool quoted = false;
    std::size_t best = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        // A piece must keep some content, or the empty line would end the head.
        if (quoted || !isBreak(c) || i < firstContent ||
            withoutTrailingBlanks(line.substr(0, i + 1)).size() <= firstContent) {
            continue;
        }
        // With commas at indexes 800 and 1100 in a 1500-byte line, best becomes 801 and is
        // returned at 1100; without the comma at 800, 1101 is returned.
        if (i < kFoldLength) {
            best = i + 1;
        } else {
            return best != std::string_view::npos ? best : i + 1;
        }
    }
    return best;
}

} // namespace

std::string foldHeaderLine(std::string_view line)
{
    std::string out;
    std::string rest(line);
    // Each pass cuts one piece off rest; folding stops, leaving the remainder on one line, when
    // rest fits, when no break exists, when the break is the last character, or when only blanks
    // follow it.
    while (rest.size() > kFoldLength) {
        const std::size_t at = breakPosition(rest);
        if (at == std::string_view::npos || at >= rest.size()) {
            break;
        }
        std::string_view tail = std::string_view(rest).substr(at);
        while (!tail.empty() && isBlank(tail.front())) {
            tail.remove_prefix(1);
        }
        if (tail.empty()) {
            break;
        }
        out += withoutTrailingBlanks(std::string_view(rest).substr(0, at));
        out += "\r\n";
        // The blanks after the break were dropped, so each continuation starts with exactly one
        // space.
        rest = " " + std::string(tail);
    }
    out += withoutTrailingBlanks(rest);
    return out;
}

// Every line, Host and Cookie included, goes through foldHeaderLine by way of line, so a long
// Cookie value may span several lines.
std::string buildRequestHead(const Endpoint& endpoint, std::string_view contentType,
                             std::int64_t contentLength, std::string_view cookieValue,
                             const ProxyRoute& route)
{
    const bool forwarded = route.kind == ProxyRoute::Kind::Forward;
    std::string head;
    head.reserve(512 + cookieValue.size());
    const auto line = [&head](std::string_view name, std::string_view value) {
        std::string text(name);
        text += ": ";
        text += value;
        head += foldHeaderLine(text);
        head += "\r\n";
    };
    head += "POST ";
    if (forwarded) {
        head += endpoint.scheme();
        head += "://";
        head += endpoint.hostLine();
    }
    head += endpoint.path;
    head += " HTTP/1.0\r\n";
    line("Connection", "keep-alive");
    line("Content-Type", contentType);
    line("Content-Length", std::to_string(contentLength));
    line("Host", endpoint.hostLine());
    line("Accept", kAccept);
    line("User-Agent", kUserAgent);
    if (!cookieValue.empty()) {
        line("Cookie", cookieValue);
    }
    if (forwarded && !route.authorization.empty()) {
        line("Proxy-Authorization", route.authorization);
    }
    head += "\r\n";
    return head;
}

// The target always writes the port, and this request says HTTP/1.1 where the POST says HTTP/1.0.
std::string buildTunnelRequest(const Endpoint& endpoint, const ProxyRoute& route)
{
    const std::string target = endpoint.host + ":" + std::to_string(endpoint.port);
    std::string head = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                       "\r\nUser-Agent: " + std::string(kUserAgent) + "\r\n";
    if (!route.authorization.empty()) {
        head += "Proxy-Authorization: " + route.authorization + "\r\n";
    }
    head += "\r\n";
    return head;
}

} // namespace tovelin
