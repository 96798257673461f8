// A program whose TLS module cannot be found (this one is built without the run path that
// leads to it) fails an https upload with a clear line, before anything is sent, and
// still uploads over plain http.
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/upload/exchange_test_parts.h"
#include "upload/body/form_data_body.h"
#include "upload/http_client.h"

#include <gtest/gtest.h>
#include <string>

namespace tovelin {
namespace {

using test::kRedirect;
using test::LoopbackServer;
using test::postTo;
using test::Step;

TEST(TlsModuleMissing, HttpsFailsWithAClearLineAndPlainHttpWorks)
{
    test::TempDir folder;
    const std::string path = folder.write("a.txt", "abc");
    LoopbackServer server(
        {{Step::readHead()}, {Step::readRequest(), Step::send(kRedirect), Step::close()}});

    const std::string secure = "https://127.0.0.1:" + std::to_string(server.port()) + "/upload/";
    const PostResult failed = postTo(secure, path);
    EXPECT_EQ(failed.kind, PostResult::Kind::Failed);
    EXPECT_EQ(failed.message, "SSL: cannot load the TLS module (libtovelin-tls.so: cannot open "
                              "shared object file: No such file or directory)");
    ASSERT_TRUE(server.waitFinished(1));
    EXPECT_EQ(server.records()[0].bytesReceived, 0U) << "something was sent";

    EXPECT_EQ(postTo(server.url(), path).message, "HTTP/1.1 302 Found");
}

} // namespace
} // namespace tovelin
