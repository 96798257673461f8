#include "tests/e2e/host_under_test.h"
#include "tests/e2e/window_uploads.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include <QFile>

namespace tovelin {
namespace {

using namespace std::chrono_literals;

using test::HostUnderTest;
using test::TestCertificates;

std::string contentsOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs curl, an independent TLS client, trusting only the test CA; its exit code.
int curl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"curl",
                                  "--silent",
                                  "--show-error",
                                  "--max-time",
                                  "60",
                                  "--cacert",
                                  TestCertificates::shared().caFile};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runCommand(argv, test::environmentWith({}), 90s).exitCode;
}

// The reference host serving https with a certificate for the loopback names, signed by
// the test CA.
class HttpsEndToEnd : public testing::Test
{
protected:
    HttpsEndToEnd()
        : m_host({"--tls-cert", TestCertificates::shared().server.certificate, "--tls-key",
                  TestCertificates::shared().server.key})
    {
    }

    // GETs the link with curl and compares what arrives with the file, byte for byte.
    void expectLinkServes(const std::string& link, const std::filesystem::path& file)
    {
        ASSERT_EQ(link.rfind(m_host.linkPrefix(), 0), 0u) << link;
        EXPECT_EQ(link.size(), m_host.linkPrefix().size() + 16) << link;
        const std::filesystem::path fetched = m_files.path() / "fetched";
        ASSERT_EQ(curl({"--fail", "--output", fetched.string(), link}), 0);
        EXPECT_TRUE(contentsOf(fetched) == contentsOf(file)) << "the bytes differ for " << link;
    }

    HostUnderTest m_host;
    test::TempDir m_files;
};

TEST_F(HttpsEndToEnd, HostSpeaksHttps)
{
    EXPECT_EQ(m_host.uploadUrl().rfind("https://127.0.0.1:", 0), 0u) << m_host.uploadUrl();
}

// Runs `command` (a build of tovelin-upload and how it is started) to upload `path` to
// the host, trusting the test CA when asked; standard output without its line end.
test::CommandResult uploadWith(std::vector<std::string> command, const std::string& url,
                               const std::filesystem::path& path, bool trustTestCa)
{
    command.insert(command.end(), {"--url", url});
    if (trustTestCa) {
        command.insert(command.end(), {"--cacert", TestCertificates::shared().caFile});
    }
    command.push_back(path.string());
    // The first start under Wine makes its prefix, which takes a while.
    test::CommandResult run = test::runCommand(command, test::environmentWith({}), 300s);
    if (run.exitCode == -1) {
        ADD_FAILURE() << "tovelin-upload did not start or did not finish";
    }
    while (!run.out.empty() && (run.out.back() == '\n' || run.out.back() == '\r')) {
        run.out.pop_back();
    }
    return run;
}

TEST_F(HttpsEndToEnd, CommandLineUploadComesBackOverTls)
{
    const auto path =
        test::writeRandomFile(m_files.path() / "photo.jpg", std::uint64_t{300} * 1024 + 7, 11);
    const test::CommandResult run =
        uploadWith({TOVELIN_UPLOAD_BINARY}, m_host.uploadUrl(), path, true);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    expectLinkServes(run.out, path);
}

#ifdef TOVELIN_WINDOWS_UPLOAD_BINARY
// The Windows build under Wine, on the system's own TLS: with the test CA named the file
// comes back whole; without it the host is refused with the certificate's text.
TEST_F(HttpsEndToEnd, WindowsCommandLineTrustsOnlyTheCaNamed)
{
    const std::vector<std::string> windows = {TOVELIN_WINE_RUN, TOVELIN_WINE_PREFIX,
                                              TOVELIN_WINDOWS_UPLOAD_BINARY};
    const auto path =
        test::writeRandomFile(m_files.path() / "scan.png", std::uint64_t{300} * 1024 + 7, 14);
    const test::CommandResult trusted = uploadWith(windows, m_host.uploadUrl(), path, true);
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
    expectLinkServes(trusted.out, path);

    const test::CommandResult refused = uploadWith(windows, m_host.uploadUrl(), path, false);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "SSL: certificate verify failed (unable to get local issuer certificate)\n");
}
#endif

TEST_F(HttpsEndToEnd, WindowUploadShowsAnHttpsLinkThatServesTheFile)
{
    const auto path =
        test::writeRandomFile(m_files.path() / "report.pdf", std::uint64_t{2} * 1024 * 1024, 12);
    // The window program trusts what the system trusts; the test points that at its CA.
    ::setenv("SSL_CERT_FILE", TestCertificates::shared().caFile.c_str(), 1);
    const std::vector<std::string> links = test::uploadThroughWindow(m_host.uploadUrl(), {path});
    ::unsetenv("SSL_CERT_FILE");
    expectLinkServes(links.front(), path);
}

TEST_F(HttpsEndToEnd, CurlAsAnIndependentClientUploadsAndFetchesOverTls)
{
    // curl posts as a browser would; the host answers with its 302 to /upload/<id>.
    const auto path = test::writeRandomFile(m_files.path() / "notes.txt", 70000, 13);
    const std::filesystem::path headers = m_files.path() / "headers";
    ASSERT_EQ(curl({"--dump-header", headers.string(), "--output", "/dev/null", "-F",
                    "file=@" + path.string(), m_host.uploadUrl()}),
              0);
    const std::string head = contentsOf(headers);
    const std::size_t at = head.find("/upload/", head.find("ocation:"));
    ASSERT_NE(at, std::string::npos) << head;
    const std::string id = head.substr(at + 8, 16);
    expectLinkServes(m_host.linkPrefix() + id, path);
}

} // namespace
} // namespace tovelin
