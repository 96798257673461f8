// The upload address and the link taken from a Location. An address that parses gives a
// request line of exactly three words and a link prefix that parses back to the same host;
// a Location gives a link free of control bytes and spaces that still names the same file.
//
// Input: the address, a NUL, then the Location.
#include "base/text_pieces.h"
#include "fuzz/fuzz_check.h"
#include "upload/http/endpoint.h"
#include "upload/http/request_head.h"
#include "upload/upload_outcome.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovelin::fuzz {
namespace {

void checkEndpoint(const Endpoint& endpoint)
{
    FUZZ_CHECK(!endpoint.host.empty());
    FUZZ_CHECK(!endpoint.path.empty() && endpoint.path.front() == '/');
    FUZZ_CHECK(freeOfControls(endpoint.hostLine()));
    FUZZ_CHECK(endpoint.hostLine().find(' ') == std::string::npos);

    const std::string head = buildRequestHead(endpoint, "multipart/form-data; boundary=b", 1, "");
    const std::string requestLine = head.substr(0, head.find("\r\n"));
    FUZZ_CHECK(freeOfControls(requestLine));
    FUZZ_CHECK(requestLine == "POST " + endpoint.path + " HTTP/1.0");
    FUZZ_CHECK(endpoint.path.find(' ') == std::string::npos);

    const std::optional<Endpoint> root = Endpoint::parse(endpoint.linkPrefix());
    FUZZ_CHECK(root.has_value());
    FUZZ_CHECK(root->host == endpoint.host);
    FUZZ_CHECK(root->port == endpoint.port);
    FUZZ_CHECK(root->path == "/");
    FUZZ_CHECK(root->linkPrefix() == endpoint.linkPrefix());
}

void checkLink(std::string_view prefix, const std::string& location)
{
    const PostResult redirected{PostResult::Kind::Redirected, "HTTP/1.1 302 Found", 302, location};
    const UploadOutcome outcome = postOutcome(redirected, prefix);
    if (location.empty()) {
        FUZZ_CHECK(outcome.kind == UploadOutcome::Kind::Failure);
        return;
    }
    FUZZ_CHECK(outcome.kind == UploadOutcome::Kind::Link);
    FUZZ_CHECK(outcome.text.starts_with(prefix));
    const std::string_view tail = std::string_view(outcome.text).substr(prefix.size());
    FUZZ_CHECK(freeOfControls(tail));
    FUZZ_CHECK(tail.find(' ') == std::string_view::npos);
    std::string identifier = location;
    if (const std::size_t at = identifier.find("/upload/"); at != std::string::npos) {
        identifier.erase(at, 8);
    }
    // Escaping a byte must not change what the link decodes to.
    FUZZ_CHECK(percentDecoded(tail) == percentDecoded(identifier));
}

} // namespace
} // namespace tovelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovelin;
    using namespace tovelin::fuzz;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view url = input.substr(0, nul);
    const std::string location(nul == std::string_view::npos ? std::string_view{}
                                                             : input.substr(nul + 1));

    const std::optional<Endpoint> endpoint = Endpoint::parse(url);
    if (endpoint) {
        checkEndpoint(*endpoint);
        checkLink(endpoint->linkPrefix(), location);
    } else {
        checkLink("http://files.example.com/", location);
    }
    return 0;
}
