/*
 * Starts two host processes on one shared data folder behind an nginx proxy, uploads ten patterned
 * files through the proxy, and checks that both hosts took uploads. Each file is then downloaded
 * through the proxy and from each host directly, and the bytes are compared. The test is skipped
 * when nginx is not installed.
 */
#include "tests/host/host_process.h"
#include "tests/host/nginx_proxy.h"
#include "tests/host/raw_http.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace tovelin {
namespace {

using test::HostProcess;
using test::programUpload;
using test::RawReply;
using test::TempDir;

// Counts matches that may overlap, because each search resumes one past the last match: "aa"
// occurs 3 times in "aaaa". An empty `what` counts text.size() + 1.
std::size_t countOf(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

TEST(NginxProxy, TwoHostsOnOneFolderServeEveryUploadThroughEither)
{
    if (!test::NginxProxy::installed()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    TempDir dir;
    const std::string data = (dir.path() / "shared").string();
    // Behind a proxy every connection comes from the proxy's address.
    HostProcess first({"--listen", "127.0.0.1:0", "--data", data, "--max-per-address", "0"});
    ASSERT_TRUE(first.waitUntilListening()) << first.output();
    HostProcess second({"--listen", "127.0.0.1:0", "--data", data, "--max-per-address", "0"});
    ASSERT_TRUE(second.waitUntilListening()) << second.output();
    // Both hosts listen on port 0, so their real ports are read back from the first URL each one
    // reports.
    const std::vector<std::uint16_t> hosts = {
        static_cast<std::uint16_t>(test::portOf(first.urls().front())),
        static_cast<std::uint16_t>(test::portOf(second.urls().front()))};

    // The folder must exist before the constructor writes nginx.conf into it.
    std::filesystem::create_directories(dir.path() / "nginx");
    test::NginxProxy proxy(dir.path() / "nginx", hosts);
    ASSERT_TRUE(proxy.waitUntilServing()) << "nginx did not come up";
    const std::uint16_t port = proxy.port();

    std::map<std::string, std::string> stored;
    // Sizes run from 50,000 bytes to 50,000 + 37,000 × 9 = 383,000 bytes, all well under the
    // proxy's body limit; the second argument i makes each file's bytes differ.
    for (unsigned i = 0; i < 10; ++i) {
        const std::string bytes = test::patternedBytes(50'000 + 37'000 * i, i);
        // The window program's request, but without its keep-alive, which nginx would honour
        // and the exchange would sit out.
        std::string request = programUpload("/f" + std::to_string(i) + ".bin", bytes);
        const std::string keepAlive = "Connection: keep-alive\r\n";
        // programUpload always includes this line, so find never returns npos here.
        request.erase(request.find(keepAlive), keepAlive.size());
        const RawReply reply = test::exchange(port, request);
        // Each accepted upload answers 302 with Location "/upload/ID". The emplace fails on an id
        // already seen, so ids must be unique across both hosts.
        ASSERT_EQ(reply.status, 302) << i << ": " << reply.body;
        const std::string location = reply.header("location");
        ASSERT_TRUE(location.starts_with("/upload/")) << location;
        ASSERT_TRUE(stored.emplace(location, bytes).second) << "identifier repeated";
    }
    // The uploads went to both hosts.
    EXPECT_GE(countOf(first.output(), "\"POST /upload/ HTTP/1.1\" 302 "), 1u) << first.output();
    EXPECT_GE(countOf(second.output(), "\"POST /upload/ HTTP/1.1\" 302 "), 1u) << second.output();

    // Every link, through the proxy (which alternates) and from each host directly.
    for (const auto& [location, bytes] : stored) {
        // The proxy port appears twice because consecutive requests through it go to the hosts in
        // turn, so each file is also fetched via the other host. The bodies are compared with ==
        // so that a mismatch does not print hundreds of kilobytes.
        for (const std::uint16_t through : {port, port, hosts[0], hosts[1]}) {
            const RawReply download =
                test::exchange(through, "GET " + location + " HTTP/1.0\r\n\r\n");
            EXPECT_EQ(download.status, 200) << location << " via " << through;
            EXPECT_TRUE(download.body == bytes) << location << " via " << through;
        }
    }
}

} // namespace
} // namespace tovelin
