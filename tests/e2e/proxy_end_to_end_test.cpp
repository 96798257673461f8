/*
 * Uploads files through a tinyproxy started by each test and checks that the links they produce
 * serve the same bytes. It does this with the command-line uploaders and with the window program.
 * Each uploader runs with every proxy variable cleared except the one under test, so the route
 * taken is the one being tested. Afterwards the proxy's log must show either a plain-HTTP POST or
 * a CONNECT to the host's port. Links are then checked straight from the host, bypassing the
 * proxy. Every test is skipped when tinyproxy is not installed.
 */
#include "tests/e2e/host_under_test.h"
#include "tests/e2e/window_uploads.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tiny_proxy.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::HostUnderTest;
using test::TestCertificates;
using test::TinyProxy;

// Every spelling of the proxy variables. uploadThrough passes all of them and then one assignment;
// the window test unsets all of them before setting one.
constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Reads the whole file into memory; a file that cannot be opened gives an empty string.
std::string contentsOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs an uploader on one file with one proxy variable set (and no other); the link it
// printed, empty when it failed.
std::string uploadThrough(std::vector<std::string> command, const std::string& url,
                          const std::string& variable, const std::string& proxy,
                          const std::filesystem::path& path)
{
    std::vector<std::string> environment(std::begin(kProxyVariables), std::end(kProxyVariables));
    environment.push_back(variable + "=" + proxy);
    command.insert(command.end(),
                   {"--url", url, "--cacert", TestCertificates::shared().caFile, path.string()});
    const test::CommandResult upload =
        test::runCommand(command, test::environmentWith(environment), 300s);
    // An exit code of -1 is reported on its own before the exit-code check, so a hang reads
    // differently from a failed upload.
    EXPECT_NE(upload.exitCode, -1) << "tovelin-upload did not finish";
    EXPECT_EQ(upload.exitCode, 0) << upload.err;
    std::string link = upload.out;
    while (!link.empty() && std::isspace(static_cast<unsigned char>(link.back())) != 0) {
        link.pop_back();
    }
    return link;
}

std::vector<std::vector<std::string>> commandLinePrograms()
{
    // The native uploader is always included; the Windows build under Wine is added only when
    // TOVELIN_WINDOWS_UPLOAD_BINARY is defined.
    std::vector<std::vector<std::string>> all = {{TOVELIN_UPLOAD_BINARY}};
#ifdef TOVELIN_WINDOWS_UPLOAD_BINARY
    all.push_back({TOVELIN_WINE_RUN, TOVELIN_WINE_PREFIX, TOVELIN_WINDOWS_UPLOAD_BINARY});
#endif
    return all;
}

// GETs an https link with curl, straight from the host and trusting only the test CA, and
// compares what arrives with the file.
void expectHttpsLinkServes(const HostUnderTest& host, const std::string& link,
                           const std::filesystem::path& file, const std::filesystem::path& into)
{
    ASSERT_EQ(link.rfind(host.linkPrefix(), 0), 0u) << link;
    // "--noproxy *" keeps curl off any proxy that variables in the environment might name, so the
    // check sees the host alone, trusting only the test CA.
    const test::CommandResult curl = test::runCommand(
        {"curl", "--silent", "--show-error", "--fail", "--noproxy", "*", "--max-time", "60",
         "--cacert", TestCertificates::shared().caFile, "--output", into.string(), link},
        test::environmentWith({}), 90s);
    ASSERT_EQ(curl.exitCode, 0) << curl.err;
    EXPECT_TRUE(contentsOf(into) == contentsOf(file)) << "the bytes differ for " << link;
}

class ProxyEndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp skips the test body as well.
        if (!TinyProxy::installed()) {
            GTEST_SKIP() << "tinyproxy is not installed";
        }
    }

    test::TempDir m_files;
};

TEST_F(ProxyEndToEnd, CommandLineUploadOverHttpThroughTheProxyComesBack)
{
    HostUnderTest host;
    TinyProxy proxy({});
    ASSERT_TRUE(proxy.waitUntilListening()) << proxy.log();
    const auto path = test::writeRandomFile(m_files.path() / "photo.jpg", 500 * 1024 + 3, 21);
    // The same file is uploaded once by each program; SCOPED_TRACE labels any failure with the
    // program's last argument.
    for (const std::vector<std::string>& program : commandLinePrograms()) {
        SCOPED_TRACE(program.back());
        const std::string link =
            uploadThrough(program, host.uploadUrl(), "http_proxy", proxy.url(), path);
        // fetch talks to the host directly over raw HTTP, not through the proxy.
        const test::Download download = test::fetch(host, link, path);
        EXPECT_EQ(download.status, 200) << link;
        EXPECT_TRUE(download.sameAsFile) << link;
    }
    // A proxy forwarding plain HTTP receives the absolute upload URL in the request line, so
    // finding it in the log shows the POST went through the proxy.
    EXPECT_NE(proxy.log().find("POST " + host.uploadUrl() + " HTTP/1.0"), std::string::npos)
        << proxy.log();
}

TEST_F(ProxyEndToEnd, CommandLineUploadOverHttpsThroughTheTunnelComesBack)
{
    HostUnderTest host({"--tls-cert", TestCertificates::shared().server.certificate, "--tls-key",
                        TestCertificates::shared().server.key});
    TinyProxy proxy({host.port()});
    ASSERT_TRUE(proxy.waitUntilListening()) << proxy.log();
    const auto path = test::writeRandomFile(m_files.path() / "notes.txt", 300 * 1024 + 7, 22);
    const std::string link =
        uploadThrough({TOVELIN_UPLOAD_BINARY}, host.uploadUrl(), "https_proxy", proxy.url(), path);
    expectHttpsLinkServes(host, link, path, m_files.path() / "fetched");
    // Over https the proxy sees only a CONNECT to the host's address and port, so the log is
    // checked for that line.
    EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(host.port())),
              std::string::npos)
        << proxy.log();
}

TEST_F(ProxyEndToEnd, WindowUploadOverHttpsThroughTheTunnelComesBack)
{
    HostUnderTest host({"--tls-cert", TestCertificates::shared().server.certificate, "--tls-key",
                        TestCertificates::shared().server.key});
    TinyProxy proxy({host.port()});
    ASSERT_TRUE(proxy.waitUntilListening()) << proxy.log();
    const auto path = test::writeRandomFile(m_files.path() / "report.pdf", 1024 * 1024 + 5, 23);
    // The window program reads this process's environment, as it would a user's.
    for (const char* name : kProxyVariables) {
        ::unsetenv(name);
    }
    ::setenv("https_proxy", proxy.url().c_str(), 1);
    ::setenv("SSL_CERT_FILE", TestCertificates::shared().caFile.c_str(), 1);
    // The environment is set before this call because the window program reads it while it runs.
    const std::vector<std::string> links = test::uploadThroughWindow(host.uploadUrl(), {path});
    ::unsetenv("https_proxy");
    ::unsetenv("SSL_CERT_FILE");
    // The single path gives a single link, taken with front().
    expectHttpsLinkServes(host, links.front(), path, m_files.path() / "fetched");
    EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(host.port())),
              std::string::npos)
        << proxy.log();
}

} // namespace
} // namespace tovelin
