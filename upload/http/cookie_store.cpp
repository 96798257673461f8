/*
 * Keeps cookies from response headers in a list of domains, each holding its cookies oldest first,
 * and builds the Cookie line for a request. storeFromHeaderBlock parses each Set-cookie and then
 * each Set-cookie2 field and hands accepted cookies to store(), which replaces a cookie of the
 * same name or evicts the domain's oldest when full. cookieLine() purges expired cookies and empty
 * domains before choosing, so size() can count expired cookies until it runs.
 */
#include "upload/http/cookie_store.h"

#include "base/digits.h"
#include "base/text_pieces.h"
#include "upload/http/cookie_date.h"
#include "upload/http/header_fields.h"

#include <algorithm>
#include <string_view>

namespace tovelin {

namespace {

bool isDottedIpv4(std::string_view host)
{
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view piece = host.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (piece.size() > 3 || parseDigits<int>(piece).value_or(256) > 255) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return parts == 4;
}

bool domainFitsHost(const std::string& domain, const std::string& host)
{
    // A dotted IPv4 host, or a domain not starting with a dot, must equal the host exactly, case
    // included.
    if (isDottedIpv4(host) || domain.empty() || domain.front() != '.') {
        return domain == host;
    }
    const std::size_t dot = host.find('.');
    return dot != std::string::npos && host.compare(dot, std::string::npos, domain) == 0;
}

std::optional<long long> maxAgeOf(std::string_view value)
{
    value = trimBlanks(value);
    // More than 18 characters is refused so the digits stay within long long.
    if (value.empty() || value.size() > 18) {
        return std::nullopt;
    }
    const bool negative = value.front() == '-';
    if (negative || value.front() == '+') {
        value.remove_prefix(1);
    }
    const std::optional<long long> seconds = parseDigits<long long>(value);
    if (!seconds) {
        return std::nullopt;
    }
    return negative ? -*seconds : *seconds;
}

} // namespace

void CookieStore::storeFromHeaderBlock(const std::vector<std::string>& headerLines,
                                       const std::string& host, Clock::time_point now)
{
    // Set-cookie fields are stored before Set-cookie2 fields, so a Set-cookie2 cookie of the same
    // name replaces the other.
    for (const bool version2 : {false, true}) {
        for (const HeaderField& field :
             headerFields(headerLines, version2 ? "Set-cookie2" : "Set-cookie")) {
            // A control character anywhere in the line, attributes included, voids it whole:
            // in a name or value it would carry a CR, LF or NUL into the next request's head.
            if (field.rawLength > kMaxFieldLength || field.holdsControl) {
                continue;
            }
            std::vector<std::string_view> pieces;
            std::string_view rest = field.value;
            while (true) {
                const std::size_t semicolon = rest.find(';');
                pieces.push_back(trimBlanks(rest.substr(0, semicolon)));
                if (semicolon == std::string_view::npos) {
                    break;
                }
                rest.remove_prefix(semicolon + 1);
            }

            Cookie cookie;
            const std::string_view first = pieces.front();
            const std::size_t equals = first.find('=');
            cookie.name = std::string(first.substr(0, equals));
            // Without '=' the whole first piece becomes the name.
            if (equals != std::string_view::npos) {
                cookie.value = std::string(first.substr(equals + 1));
            }
            std::optional<std::string> domain;
            bool hasExpires = false;
            std::optional<long long> maxAge;
            for (std::size_t i = 1; i < pieces.size(); ++i) {
                const std::string_view piece = pieces[i];
                const std::size_t eq = piece.find('=');
                const std::string_view name = trimBlanks(piece.substr(0, eq));
                const std::string_view value = eq == std::string_view::npos
                                                   ? std::string_view{}
                                                   : trimBlanks(piece.substr(eq + 1));
                if (equalsIgnoringCase(name, "PATH")) {
                    std::string_view path = value;
                    if (!path.empty() && path.front() == '"') {
                        path.remove_prefix(1);
                    }
                    if (!path.empty() && path.back() == '"') {
                        path.remove_suffix(1);
                    }
                    cookie.path = std::string(path);
                } else if (equalsIgnoringCase(name, "DOMAIN")) {
                    domain = std::string(value);
                } else if (equalsIgnoringCase(name, "EXPIRES")) {
                    hasExpires = true;
                    // An Expires value that does not parse still counts as present: it leaves no
                    // expiry and any Max-Age is ignored.
                    cookie.expires = parseCookieDate(value);
                } else if (equalsIgnoringCase(name, "SECURE")) {
                    cookie.secure = true;
                } else if (equalsIgnoringCase(name, "MAX-AGE")) {
                    maxAge = maxAgeOf(value);
                }
            }
            // A negative or unparsable Max-Age sets no expiry here.
            if (!hasExpires && maxAge && *maxAge >= 0) {
                // A century is as good as forever and keeps the clock's range.
                constexpr long long kLongest = 100LL * 365 * 24 * 3600;
                cookie.expires = now + std::chrono::seconds(std::min(*maxAge, kLongest));
            }
            // Without a Domain attribute the host itself is the domain, which domainFitsHost
            // always accepts.
            cookie.domain = domain ? *domain : host;
            if (domainFitsHost(cookie.domain, host)) {
                store(std::move(cookie));
            }
        }
    }
}

void CookieStore::store(Cookie cookie)
{
    auto domain = std::find_if(m_domains.begin(), m_domains.end(), [&](const Domain& d) {
        return equalsIgnoringCase(d.name, cookie.domain);
    });
    if (domain == m_domains.end()) {
        m_domains.push_back(Domain{cookie.domain, {}});
        domain = std::prev(m_domains.end());
    }
    std::vector<Cookie>& cookies = domain->cookies;
    const auto same = std::find_if(cookies.begin(), cookies.end(), [&](const Cookie& c) {
        return equalsIgnoringCase(c.name, cookie.name);
    });
    if (same != cookies.end()) {
        // A cookie of the same name, matched ignoring case, is moved to the end as the newest
        // without evicting anything; a new name in a full domain evicts the front, the oldest.
        cookies.erase(same);
    } else if (cookies.size() >= kMaxPerDomain) {
        cookies.erase(cookies.begin());
    }
    cookies.push_back(std::move(cookie));
}

std::string CookieStore::cookieLine(const std::string& host, const std::string& path,
                                    Clock::time_point now, Channel channel)
{
    const std::string hostLowered = lowered(host);
    std::vector<const Cookie*> chosen;
    for (Domain& domain : m_domains) {
        // Expired cookies go before any pointer is taken below, as erasing afterwards would leave
        // those pointers dangling; cookies without an expiry stay.
        std::erase_if(domain.cookies,
                      [&](const Cookie& c) { return c.expires && *c.expires < now; });
    }
    std::erase_if(m_domains, [](const Domain& d) { return d.cookies.empty(); });
    for (const Domain& domain : m_domains) {
        for (const Cookie& cookie : domain.cookies) {
            const bool sent = hostLowered.find(lowered(cookie.domain)) != std::string::npos &&
                              cookie.path && path.starts_with(*cookie.path) &&
                              (!cookie.secure || channel == Channel::Secure) &&
                              !cookie.value.empty();
            if (sent) {
                chosen.push_back(&cookie);
            }
        }
    }
    // Descending order of lowered path text puts a longer path before any path it starts with,
    // /a/b before /a; equal paths keep domain and insertion order.
    std::stable_sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
        return lowered(*a->path) > lowered(*b->path);
    });
    std::string line;
    for (const Cookie* cookie : chosen) {
        if (!line.empty()) {
            line += "; ";
        }
        line += cookie->name;
        line += '=';
        line += cookie->value;
    }
    return line;
}

std::size_t CookieStore::size() const
{
    std::size_t count = 0;
    for (const Domain& domain : m_domains) {
        count += domain.cookies.size();
    }
    return count;
}

} // namespace tovelin
