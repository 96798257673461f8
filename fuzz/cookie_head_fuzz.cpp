// What a hostile host's Set-Cookie lines can do to the next request: the store's caps
// hold, a Set-Cookie line holding a control byte anywhere changes nothing (the same
// replies without such lines leave the same cookies), and the request head it leads to has
// no control byte in its Cookie line, no CR, LF or NUL out of place, and exactly one empty
// line, at its end.
//
// Input: byte 0 = the request's host (one of four). The rest are header lines separated by
// LF; an empty line starts the next reply, a quarter of an hour later.
#include "base/text_pieces.h"
#include "fuzz/fuzz_check.h"
#include "upload/http/cookie_store.h"
#include "upload/http/endpoint.h"
#include "upload/http/header_fields.h"
#include "upload/http/request_head.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin::fuzz {
namespace {

constexpr std::array<const char*, 4> kUrls = {"http://files.example.com/upload/",
                                              "http://127.0.0.1:8080/upload/", "http://h/upload/",
                                              "http://[::1]/upload/"};
constexpr std::string_view kContentType = "multipart/form-data; boundary=--------121212121212123";

std::string withoutBlanks(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '\t') {
            out += c;
        }
    }
    return out;
}

bool isSetCookie(std::string_view line)
{
    const std::size_t colon = line.find(':');
    return colon != std::string_view::npos &&
           (equalsIgnoringCase(line.substr(0, colon), "Set-Cookie") ||
            equalsIgnoringCase(line.substr(0, colon), "Set-Cookie2"));
}

// The header block without its Set-Cookie fields (a line and the lines continuing it) that
// hold a control character other than the tab after the colon.
std::vector<std::string> withoutControlCookies(const std::vector<std::string>& block)
{
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < block.size();) {
        std::size_t end = i + 1;
        while (end < block.size() &&
               (block[end].starts_with(' ') || block[end].starts_with('\t'))) {
            ++end;
        }
        bool holdsControl = false;
        for (std::size_t j = i; j < end; ++j) {
            const std::string_view line = block[j];
            holdsControl = holdsControl ||
                           !freeOfControls(j == i ? line.substr(line.find(':') + 1) : line, true);
        }
        if (!(isSetCookie(block[i]) && holdsControl)) {
            kept.insert(kept.end(), block.begin() + static_cast<std::ptrdiff_t>(i),
                        block.begin() + static_cast<std::ptrdiff_t>(end));
        }
        i = end;
    }
    return kept;
}

void checkHead(const std::string& head, const std::string& cookieValue)
{
    FUZZ_CHECK(head.find('\0') == std::string::npos);
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r') {
            FUZZ_CHECK(i + 1 < head.size() && head[i + 1] == '\n');
        }
        if (head[i] == '\n') {
            FUZZ_CHECK(i > 0 && head[i - 1] == '\r');
        }
    }
    FUZZ_CHECK(head.size() >= 4 && head.find("\r\n\r\n") == head.size() - 4);

    std::vector<std::string_view> lines;
    std::string_view rest(head.data(), head.size() - 4);
    while (true) {
        const std::size_t end = rest.find("\r\n");
        lines.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 2);
    }
    FUZZ_CHECK(lines.front() == "POST /upload/ HTTP/1.0");
    std::string cookieField;
    bool inCookie = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        FUZZ_CHECK(!line.empty());
        if (line.front() == ' ') {
            // A continuation: one space, then content, never a line of blanks.
            FUZZ_CHECK(inCookie && line.size() > 1 && line[1] != ' ' && line[1] != '\t');
            cookieField += line;
            continue;
        }
        // "Name: value", or "Name:" alone when the value was folded whole onto the next
        // line (its only break outside quotes was the space after the colon).
        const bool nameAlone =
            line.ends_with(':') && i + 1 < lines.size() && lines[i + 1].starts_with(' ');
        FUZZ_CHECK(line.find(": ") != std::string_view::npos || nameAlone);
        inCookie = line.starts_with("Cookie:");
        if (inCookie) {
            FUZZ_CHECK(cookieField.empty());
            cookieField = line;
        }
        FUZZ_CHECK(freeOfControls(line, true));
    }
    FUZZ_CHECK(cookieField.empty() == cookieValue.empty());
    if (!cookieValue.empty()) {
        FUZZ_CHECK(freeOfControls(cookieField, true));
        FUZZ_CHECK(withoutBlanks(cookieField) == withoutBlanks("Cookie: " + cookieValue));
        // The Cookie line is the last header line.
        FUZZ_CHECK(lines.back().front() == ' ' || lines.back().starts_with("Cookie:"));
    }
}

} // namespace
} // namespace tovelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovelin;
    using namespace tovelin::fuzz;
    if (size < 1) {
        return 0;
    }
    const std::optional<Endpoint> endpoint = Endpoint::parse(kUrls[data[0] % kUrls.size()]);
    FUZZ_CHECK(endpoint.has_value());
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    CookieStore store;
    CookieStore screened;
    auto now = CookieStore::Clock::time_point(std::chrono::seconds(1700000000));
    std::vector<std::string> block;
    const auto storeBlock = [&] {
        store.storeFromHeaderBlock(block, endpoint->host, now);
        screened.storeFromHeaderBlock(withoutControlCookies(block), endpoint->host, now);
        block.clear();
        now += std::chrono::minutes(15);
        // Only two domains fit one host: its own name and its tail from the first dot.
        FUZZ_CHECK(store.size() <= 2 * CookieStore::kMaxPerDomain);
    };
    while (!input.empty()) {
        const std::size_t lf = input.find('\n');
        const std::string_view line = input.substr(0, lf);
        input.remove_prefix(lf == std::string_view::npos ? input.size() : lf + 1);
        if (line.empty()) {
            storeBlock();
        } else {
            block.emplace_back(line);
        }
    }
    storeBlock();

    const std::string value = store.cookieLine(endpoint->host, endpoint->path, now);
    FUZZ_CHECK(value == screened.cookieLine(endpoint->host, endpoint->path, now));
    FUZZ_CHECK(freeOfControls(value, true));
    FUZZ_CHECK(value.size() <= 2 * CookieStore::kMaxPerDomain * (CookieStore::kMaxFieldLength + 2));
    checkHead(buildRequestHead(*endpoint, kContentType, 169, value), value);
    return 0;
}
