/*
 * Decides whether a no_proxy list exempts a host on a port. noProxyExempts first classifies the
 * host as a dotted IPv4 address, a bracketed IPv6 address or otherwise a name. It then walks the
 * list entry by entry. splitPort peels an optional port off each entry. The entry's pattern is
 * then compared either bit by bit as an address, through the same parsers, or as a domain suffix.
 * Both parsers fill a 16-byte array; IPv4 uses only its first four bytes. Nothing is kept between
 * calls.
 */
#include "upload/http/no_proxy.h"

#include "base/digits.h"
#include "base/text_pieces.h"
#include "upload/http/header_fields.h"

#include <array>
#include <optional>

namespace tovelin {

namespace {

using Address = std::array<std::uint8_t, 16>;

struct IpAddress
{
    Address bytes{};
    bool v6 = false;
};

// Exactly four parts of one to three digits, each at most 255, are needed: "1.2.3" fails looking
// for its third dot, and "1.2.3.1234" fails on its four-digit last part.
std::optional<IpAddress> parseIpv4(std::string_view text)
{
    IpAddress address;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || dot == 0 || dot > 3) {
            return std::nullopt;
        }
        const std::optional<unsigned> value = parseDigits<unsigned>(text.substr(0, dot));
        if (!value || *value > 255) {
            return std::nullopt;
        }
        address.bytes[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(*value);
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return address;
}

// Groups of up to four hexadecimal digits, at most one "::", an IPv4 tail allowed.
std::optional<IpAddress> parseIpv6(std::string_view text)
{
    // head holds the groups written before "::" and tail those after it; the zeros between them
    // are implied.
    std::array<std::uint16_t, 8> head{};
    std::array<std::uint16_t, 8> tail{};
    std::size_t headCount = 0;
    std::size_t tailCount = 0;
    bool gap = false;
    // A leading "::" opens the gap at once, so "::1" puts its one group into tail.
    if (text.starts_with("::")) {
        gap = true;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        auto& groups = gap ? tail : head;
        std::size_t& count = gap ? tailCount : headCount;
        const std::size_t end = text.find(':');
        const std::string_view group = text.substr(0, end);
        // A last group with a dot is an IPv4 tail worth two groups, so at most six groups may come
        // before it.
        if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
            const std::optional<IpAddress> v4 = parseIpv4(group);
            if (!v4 || headCount + tailCount > 6) {
                return std::nullopt;
            }
            groups[count++] = static_cast<std::uint16_t>(v4->bytes[0] << 8 | v4->bytes[1]);
            groups[count++] = static_cast<std::uint16_t>(v4->bytes[2] << 8 | v4->bytes[3]);
            break;
        }
        // A group has at most four hex digits, and at most eight groups fit.
        const std::optional<unsigned> value =
            group.size() > 4 ? std::nullopt : parseDigits<unsigned>(group, 16);
        if (!value || headCount + tailCount >= 8) {
            return std::nullopt;
        }
        groups[count++] = static_cast<std::uint16_t>(*value);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
        // A colon straight after a separator marks the gap; a second gap, or a single trailing
        // colon, is refused.
        if (text.starts_with(":")) {
            if (gap) {
                return std::nullopt;
            }
            gap = true;
            text.remove_prefix(1);
        } else if (text.empty()) {
            return std::nullopt;
        }
    }
    // With a gap, at most seven groups may be written, because "::" stands for at least one zero
    // group; without a gap, all eight must be written.
    if (gap ? headCount + tailCount > 7 : headCount != 8) {
        return std::nullopt;
    }
    IpAddress address;
    address.v6 = true;
    for (std::size_t i = 0; i < headCount; ++i) {
        address.bytes[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
        address.bytes[2 * i + 1] = static_cast<std::uint8_t>(head[i] & 0xff);
    }
    // The tail is aligned to the end, so "fe80::1" puts fe80 in bytes 0 and 1 and 0x0001 in bytes
    // 14 and 15, with zeros between.
    for (std::size_t i = 0; i < tailCount; ++i) {
        const std::size_t at = 8 - tailCount + i;
        address.bytes[2 * at] = static_cast<std::uint8_t>(tail[i] >> 8);
        address.bytes[2 * at + 1] = static_cast<std::uint8_t>(tail[i] & 0xff);
    }
    return address;
}

std::optional<IpAddress> parseAddress(std::string_view text, bool v6)
{
    return v6 ? parseIpv6(text) : parseIpv4(text);
}

// The entry's address (with optional "/bits") covers the host's address.
bool addressMatches(const IpAddress& host, std::string_view entry)
{
    // Without "/bits", every bit of the address must match.
    std::size_t bits = host.v6 ? 128 : 32;
    if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
        const std::optional<unsigned> written = parseDigits<unsigned>(entry.substr(slash + 1));
        // A prefix longer than the host's family allows, such as "/33" for IPv4, makes the entry
        // match nothing.
        if (!written || *written > bits) {
            return false;
        }
        // curl reads no prefix length as the whole address.
        if (*written != 0) {
            bits = *written;
        }
        entry = entry.substr(0, slash);
    }
    // The entry is read in the host's family only, so an IPv4 entry cannot match an IPv6 host, nor
    // the reverse.
    const std::optional<IpAddress> network = parseAddress(entry, host.v6);
    if (!network) {
        return false;
    }
    for (std::size_t bit = 0; bit < bits; ++bit) {
        const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        if ((host.bytes[bit / 8] & mask) != (network->bytes[bit / 8] & mask)) {
            return false;
        }
    }
    return true;
}

// With host "api.example.com", the entry ".example.com" loses its dot and matches, because the
// byte before the suffix is '.'; "badexample.com" fails since that byte is 'd'.
bool nameMatches(std::string_view host, std::string_view entry)
{
    if (entry.ends_with('.')) {
        entry.remove_suffix(1);
    }
    if (entry.starts_with('.')) {
        entry.remove_prefix(1);
    }
    if (entry.size() == host.size()) {
        return equalsIgnoringCase(entry, host);
    }
    return entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
           equalsIgnoringCase(host.substr(host.size() - entry.size()), entry);
}

// Splits ":port" off an entry: "[v6]:port", "name:port" and "v4:port"; an IPv6 address
// without brackets has no port. Nothing when the port is not a number.
struct Entry
{
    std::string_view pattern;
    std::optional<unsigned> port;
    bool valid = true;
};

Entry splitPort(std::string_view entry)
{
    // The pattern is the whole entry unless a port is split off.
    Entry split{entry, std::nullopt, true};
    std::string_view port;
    if (entry.starts_with('[')) {
        const std::size_t close = entry.find(']');
        if (close == std::string_view::npos) {
            split.valid = false;
            return split;
        }
        split.pattern = entry.substr(1, close - 1);
        const std::string_view after = entry.substr(close + 1);
        if (after.empty()) {
            return split;
        }
        if (!after.starts_with(':')) {
            split.valid = false;
            return split;
        }
        port = after.substr(1);
    } else {
        const std::size_t colon = entry.find(':');
        // An unbracketed entry with two or more colons is read as a bare IPv6 address and kept
        // whole, without a port.
        if (colon == std::string_view::npos ||
            entry.find(':', colon + 1) != std::string_view::npos) {
            return split;
        }
        split.pattern = entry.substr(0, colon);
        port = entry.substr(colon + 1);
    }
    // A port that is not a number marks the entry invalid, and the caller skips it.
    split.port = parseDigits<unsigned>(port);
    split.valid = split.port.has_value();
    return split;
}

} // namespace

bool noProxyExempts(std::string_view noProxy, std::string_view host, std::uint16_t port)
{
    // Only the list made of "*" alone exempts everything; "*,example.com" is read entry by entry,
    // where "*" matches no host.
    if (noProxy == "*") {
        return true;
    }
    std::optional<IpAddress> address;
    // A bracketed host is read as IPv6 without its brackets, and any other host as IPv4. A host
    // that parses as neither is matched as a name.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        address = parseIpv6(host);
    } else {
        address = parseIpv4(host);
    }
    // The trailing dot is dropped only from names, so "example.com." compares like "example.com".
    if (!address && host.ends_with('.')) {
        host.remove_suffix(1);
    }
    while (!noProxy.empty()) {
        // Commas, spaces and tabs all separate entries; the empty pieces left by doubled
        // separators are skipped.
        const std::size_t end = noProxy.find_first_of(", \t");
        const std::string_view raw = noProxy.substr(0, end);
        noProxy = end == std::string_view::npos ? std::string_view{} : noProxy.substr(end + 1);
        if (raw.empty()) {
            continue;
        }
        const Entry entry = splitPort(raw);
        // Entries that split badly or leave an empty pattern, such as "[]:80", are skipped. So is
        // an entry whose port differs from the request's port, which includes the scheme's default
        // when none was written.
        if (!entry.valid || entry.pattern.empty() || (entry.port && *entry.port != port)) {
            continue;
        }
        if (address ? addressMatches(*address, entry.pattern) : nameMatches(host, entry.pattern)) {
            return true;
        }
    }
    return false;
}

} // namespace tovelin
