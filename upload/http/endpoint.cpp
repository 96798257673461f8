/*
 * Parses an http or https URL into an Endpoint, then derives the Host line's value, the link root
 * and the name to resolve from its fields. parse matches the scheme without regard to letter case.
 * It cuts the authority off at the first '/', '?' or '#' and drops any fragment. It then reads the
 * host either as a bracketed IPv6 literal or as a run of host characters, with an optional
 * ":port". hostLine, linkPrefix and resolvableHost read only what parse filled in. linkPrefix is
 * built on hostLine, so both leave out a port equal to the scheme's own.
 */
#include "upload/http/endpoint.h"

#include "base/digits.h"
#include "base/text_pieces.h"
#include "upload/http/header_fields.h"

#include <cctype>

namespace tovelin {

namespace {

// hostLine compares a written port against these to decide whether the Host line carries it.
constexpr std::uint16_t kPlainPort = 80;
constexpr std::uint16_t kSecurePort = 443;

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// At most five digits reach parseDigits, so the number cannot overflow; 0 and anything above
// 65535, such as "65536", are refused.
std::optional<std::uint16_t> parsePort(std::string_view digits)
{
    const std::optional<unsigned> value =
        digits.size() > 5 ? std::nullopt : parseDigits<unsigned>(digits);
    if (!value || *value == 0 || *value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*value);
}

// Bytes from 0x80 up pass, so non-ASCII names go through as written; no punctuation other than
// '-', '.' and '_' is allowed.
bool isHostCharacter(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '-' || c == '.' || c == '_' || u >= 0x80;
}

} // namespace

std::optional<Endpoint> Endpoint::parse(std::string_view url)
{
    constexpr std::string_view kPlain = "http://";
    constexpr std::string_view kSecure = "https://";
    Endpoint endpoint;
    std::string_view rest;
    // https sets port 443 here, before any written port can override it; an http endpoint keeps
    // the struct's default of 80.
    if (startsWithIgnoringCase(url, kPlain)) {
        rest = url.substr(kPlain.size());
    } else if (startsWithIgnoringCase(url, kSecure)) {
        rest = url.substr(kSecure.size());
        endpoint.secure = true;
        endpoint.port = kSecurePort;
    } else {
        return std::nullopt;
    }
    const std::size_t slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    std::string_view path =
        slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // Only the fragment is dropped; a query stays part of the path.
    if (const std::size_t hash = path.find('#'); hash != std::string_view::npos) {
        path = path.substr(0, hash);
    }

    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    // A bracketed host may hold only hex digits, ':' and '.', must not be empty ("[]" gives close
    // == 1), keeps its brackets, and may be followed only by nothing or ":port".
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || close == 1) {
            return std::nullopt;
        }
        for (char c : authority.substr(1, close - 1)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
                return std::nullopt;
            }
        }
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            hasPort = true;
            port = after.substr(1);
        }
    } else {
        // The first colon splits host from port, and everything after it is handed to parsePort.
        if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            hasPort = true;
            port = authority.substr(colon + 1);
        }
        // An authority such as ":80" leaves no host and is refused.
        if (host.empty()) {
            return std::nullopt;
        }
        for (char c : host) {
            if (!isHostCharacter(c)) {
                return std::nullopt;
            }
        }
    }
    if (hasPort) {
        const std::optional<std::uint16_t> number = parsePort(port);
        if (!number) {
            return std::nullopt;
        }
        endpoint.port = *number;
        endpoint.portWritten = true;
    }
    endpoint.host = std::string(host);
    // An empty path becomes "/"; a path that starts with '?' gets a '/' put in front.
    endpoint.path = path.empty() ? std::string("/") : std::string(path);
    if (endpoint.path.front() != '/') {
        endpoint.path.insert(0, 1, '/');
    }
    // Any byte up to the space, and DEL, makes the whole URL unreadable, so the path can hold no
    // blank or line break.
    for (char c : endpoint.path) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
            return std::nullopt;
        }
    }
    return endpoint;
}

std::string_view Endpoint::scheme() const
{
    return secure ? "https" : "http";
}

std::string Endpoint::hostLine() const
{
    if (portWritten && port != (secure ? kSecurePort : kPlainPort)) {
        return host + ":" + std::to_string(port);
    }
    return host;
}

std::string Endpoint::linkPrefix() const
{
    return std::string(scheme()) + "://" + hostLine() + "/";
}

std::string Endpoint::resolvableHost() const
{
    // "[::1]" becomes "::1"; a name or an IPv4 address passes unchanged.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

} // namespace tovelin
