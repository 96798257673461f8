// The TLS module is opened by the first https connection only: a program that speaks plain
// http never maps it, nor the TLS libraries behind it. This program links no TLS library
// of its own, so whatever of them is mapped was loaded by the core.
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/upload/exchange_test_parts.h"
#include "upload/body/form_data_body.h"
#include "upload/http_client.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace tovelin {
namespace {

using test::kRedirect;
using test::LoopbackServer;
using test::postTo;
using test::Step;

// Whether a file whose name holds `part` is mapped into this process.
bool mapped(const std::string& part)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(TlsModule, PlainHttpMapsNoTlsLibrary)
{
    test::TempDir folder;
    const std::string path = folder.write("a.txt", "abc");
    LoopbackServer plain({{Step::readRequest(), Step::send(kRedirect), Step::close()}});
    ASSERT_EQ(postTo(plain.url(), path).message, "HTTP/1.1 302 Found");
    EXPECT_FALSE(mapped("libtovelin-tls"));
    EXPECT_FALSE(mapped("libssl"));
    EXPECT_FALSE(mapped("libcrypto"));
}

TEST(TlsModule, HttpsOpensTheModule)
{
    test::TempDir folder;
    const std::string path = folder.write("a.txt", "abc");
    // Not a TLS server: the handshake fails, after the module was opened for it.
    LoopbackServer plain({{Step::send("HTTP/1.1 400 Bad Request\r\n\r\n"), Step::drain()}});
    const std::string url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/upload/";
    EXPECT_EQ(postTo(url, path).message, "SSL: handshake failed (wrong version number)");
    EXPECT_TRUE(mapped("libtovelin-tls"));
    EXPECT_TRUE(mapped("libssl"));
}

} // namespace
} // namespace tovelin
