#include "app/window_program.h"
#include "tests/e2e/host_under_test.h"
#include "tests/support/child_process.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "ui/Unit1.h"
#include "upload/http/endpoint.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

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
    std::vector<std::string> argv = {"curl",
                                     "--silent",
                                     "--show-error",
                                     "--max-time",
                                     "60",
                                     "--cacert",
                                     TestCertificates::shared().caFile};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runCommand(argv, test::environmentWith({}), 90s).exitCode;
}

// What a program printed, without the line end.
std::string trimmed(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.pop_back();
    }
    return text;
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

TEST_F(HttpsEndToEnd, CommandLineUploadComesBackOverTls)
{
    const auto path = test::writeRandomFile(m_files.path() / "photo.jpg", 300 * 1024 + 7, 11);
    const test::CommandResult upload =
        test::runCommand({TOVELIN_UPLOAD_BINARY, "--url", m_host.uploadUrl(), "--cacert",
                          TestCertificates::shared().caFile, path.string()},
                         test::environmentWith({}), 300s);
    ASSERT_NE(upload.exitCode, -1) << "tovelin-upload did not finish";
    EXPECT_EQ(upload.exitCode, 0) << upload.err;
    const std::string link = trimmed(upload.out);
    expectLinkServes(link, path);
}

TEST_F(HttpsEndToEnd, WindowUploadShowsAnHttpsLinkThatServesTheFile)
{
    const auto path = test::writeRandomFile(m_files.path() / "report.pdf", 2 * 1024 * 1024, 12);
    // The window program trusts what the system trusts; the test points that at its CA.
    ::setenv("SSL_CERT_FILE", TestCertificates::shared().caFile.c_str(), 1);
    std::string link;
    const int code =
        runWindowProgram(*Endpoint::parse(m_host.uploadUrl()), [&](TForm1& form1, TForm2&) {
            const QString chosen = QFile::decodeName(path.c_str());
            form1.OpenDialog1.setRunner(
                [chosen](QFileDialog&) -> std::optional<QString> { return chosen; });
            QSignalSpy ended(&form1, &TForm1::uploadEnded);
            form1.sButton1->click();
            EXPECT_TRUE(test::waitFor([&] { return ended.count() == 1; }, 300s));
            link = form1.Edit1->text().toStdString();
            QTimer::singleShot(0, &form1, [&form1] { form1.close(); });
        });
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(code, 0);
    expectLinkServes(link, path);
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
