/*
 * Runs the built tovelin-upload as a child process against scripted loopback or TLS servers and
 * checks its exit status, stdout and stderr byte for byte. Each case runs on the Linux build and,
 * when configured, on a Windows build under Wine. Every run starts without proxy variables; tests
 * then add the environment changes they need. The statuses checked are 0, 1, 2, 3, 64 and 78. The
 * blocked-send tests end an upload stuck in a full socket, once by signal in a child process and
 * once by Cancellation with uploadFiles called in this process.
 */
#include "base/file_handle.h"
#include "cli/upload_run.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_test_server.h"
#include "upload/http_client.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::Step;

// One build of tovelin-upload and how it is started: the Linux one directly, the Windows
// one under Wine when the build was given it.
struct Program
{
    // Used as the test-name suffix and as gtest's printed parameter.
    const char* name;
    std::vector<std::string> command;
};

void PrintTo(const Program& program, std::ostream* out)
{
    *out << program.name;
}

std::vector<Program> programs()
{
    // The Linux build is always present; the Windows entry exists only when its macro is defined.
    std::vector<Program> all = {{"linux", {TOVELIN_UPLOAD_BINARY}}};
#ifdef TOVELIN_WINDOWS_UPLOAD_BINARY
    all.push_back(
        {"windows", {TOVELIN_WINE_RUN, TOVELIN_WINE_PREFIX, TOVELIN_WINDOWS_UPLOAD_BINARY}});
#endif
    return all;
}

struct CommandRun
{
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program with the arguments, in this environment without its proxy variables
// but with the changes given; bounded in time.
CommandRun runProgram(const Program& program, const std::vector<std::string>& arguments,
                      std::chrono::seconds limit = 30s,
                      const std::vector<std::string>& environment = {})
{
    // For Windows the arguments follow the Wine runner, the prefix and the binary.
    std::vector<std::string> argv = program.command;
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // A bare name removes the variable, as "NAME=value" sets it. The caller's changes come later
    // in the list and win, which is how the proxy tests set http_proxy again.
    std::vector<std::string> changes = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                        "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    changes.insert(changes.end(), environment.begin(), environment.end());
    const test::CommandResult result =
        test::runCommand(argv, test::environmentWith(changes), limit);
    // A negative exit code is taken as a run that outlived its limit; the result is still
    // returned, so the caller's checks fail as well.
    if (result.exitCode < 0) {
        ADD_FAILURE() << "tovelin-upload did not end";
    }
    return {result.exitCode, result.out, result.err};
}

// Each header passed in must end with \r\n, since the headers are glued directly before
// Content-Length.
std::string reply(const std::string& statusLine, const std::string& headers = "")
{
    return statusLine + "\r\n" + headers + "Content-Length: 0\r\n\r\n";
}

class UploadCommand : public testing::TestWithParam<Program>
{
protected:
    // The first start under Wine makes its prefix, which takes a while.
    static void SetUpTestSuite()
    {
        // The output of these runs is ignored; they only take the slow first start out of every
        // test's 30 s limit.
        for (const Program& program : programs()) {
            runProgram(program, {"--help"}, 300s);
        }
    }

    CommandRun runUploader(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment = {})
    {
        return runProgram(GetParam(), arguments, 30s, environment);
    }

    // A fresh folder for each test, because gtest builds the fixture anew per test.
    test::TempDir m_folder;
};

TEST_P(UploadCommand, PrintsTheLinkOnly)
{
    LoopbackServer server(
        {{Step::readRequest(), Step::send(reply("HTTP/1.1 302 Found", "Location: /upload/x1\r\n")),
          Step::close()}});
    const CommandRun run = runUploader({"--url", server.url(), m_folder.write("a.txt", "abc")});
    EXPECT_EQ(run.status, 0);
    // The link is the Location with its /upload part dropped.
    EXPECT_EQ(run.out, "http://127.0.0.1:" + std::to_string(server.port()) + "/x1\n");
    // Not a terminal: no progress bar either.
    EXPECT_EQ(run.err, "");
}

// A hostile host's bytes reach the output shown, never obeyed: no raw control byte is
// written, whether the text is the link or a failure's status line.
TEST_P(UploadCommand, ControlBytesFromTheHostAreNeverPrinted)
{
    const auto hasRawControl = [](const std::string& text) {
        for (const char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            // Flags C0 bytes other than newline, plus DEL; multibyte C1 sequences are not checked
            // here.
            if ((c < 0x20 && c != '\n') || c == 0x7f) {
                return true;
            }
        }
        return false;
    };
    // One scripted connection per file: the same file is uploaded twice, first meeting the
    // redirect, then the 500.
    LoopbackServer server(
        {{Step::readRequest(),
          Step::send(
              reply("HTTP/1.1 302 Found", "Location: /upload/x\x1b[2J\x1b]0;owned\x07 y\r\n")),
          Step::close()},
         {Step::readRequest(), Step::send(reply("HTTP/1.1 500 \x1b[31mBroken\rAgain")),
          Step::close()}});
    const std::string file = m_folder.write("a.txt", "abc");
    const CommandRun run = runUploader({"--url", server.url(), file, file});
    // 1 because the second file failed; the first file's link is still printed.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "http://127.0.0.1:" + std::to_string(server.port()) + "/x%1B[2J%1B]0;owned%07%20y\n");
    // The failing status line goes to stderr escaped by terminalText's rules.
    EXPECT_EQ(run.err, "HTTP/1.1 500 \\x1B[31mBroken\\x0DAgain\n");
    EXPECT_FALSE(hasRawControl(run.out));
    EXPECT_FALSE(hasRawControl(run.err));
}

TEST_P(UploadCommand, OutcomesAndExitStatuses)
{
    const struct
    {
        const char* name;
        std::string reply;
        std::string fileBytes;
        bool fileExists;
        int status;
        std::string err;
        // sends: whether the server should see a connection at all.
        bool sends;
    } cases[] = {
        {"http_error", reply("HTTP/1.1 404 Not Found"), "abc", true, 1, "HTTP/1.1 404 Not Found\n",
         true},
        {"redirect_without_location", reply("HTTP/1.1 302 Found"), "abc", true, 1,
         "HTTP/1.1 302 Found\n", true},
        {"success_without_link", reply("HTTP/1.1 200 OK"), "abc", true, 3, "", true},
        {"empty_file", reply("HTTP/1.1 302 Found", "Location: /upload/no\r\n"), "", true, 2,
         "Недопустимый размер файла\n", false},
        {"missing_file", reply("HTTP/1.1 302 Found", "Location: /upload/no\r\n"), "", false, 2,
         "Cannot open file \"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server({{Step::readRequest(), Step::send(c.reply), Step::close()}});
        const std::string path = c.fileExists ? m_folder.write("f.bin", c.fileBytes)
                                              : (m_folder.path() / "missing.bin").string();
        const CommandRun run = runUploader({"--url=" + server.url(), path});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        // A status-3 message is matched by substring; the others only by prefix, because the
        // missing-file message goes on with the path.
        if (c.status == 3) {
            EXPECT_NE(run.err.find("without giving a link"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        }
        // Gives the server time to count an accept that came late, so a stray connection cannot
        // slip past the count of 0.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(server.accepted(), c.sends ? 1u : 0u);
    }
}

TEST_P(UploadCommand, FilesGoInOrderWithCookiesCarriedAndTheFirstMissStatus)
{
    // Only three connections for four files: the empty file is refused before any connection, so
    // 2.txt meets the 500 and 3.txt the third reply.
    LoopbackServer server(
        {{Step::readRequest(),
          Step::send(
              reply("HTTP/1.1 302 Found", "Set-Cookie: s=42; path=/\r\nLocation: /upload/one\r\n")),
          Step::close()},
         {Step::readRequest(), Step::send(reply("HTTP/1.1 500 Broken")), Step::close()},
         {Step::readRequest(),
          Step::send(reply("HTTP/1.1 302 Found", "Location: /upload/three\r\n")), Step::close()}});
    const CommandRun run = runUploader(
        {"--url", server.url(), m_folder.write("1.txt", "one"), m_folder.write("empty.txt", ""),
         m_folder.write("2.txt", "two"), m_folder.write("3.txt", "three")});
    const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    // 2, the empty file's status, comes before the later HTTP failure's 1: the first failure's
    // status is the one returned.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, prefix + "one\n" + prefix + "three\n");
    EXPECT_EQ(run.err, "Недопустимый размер файла\nHTTP/1.1 500 Broken\n");
    ASSERT_TRUE(server.waitFinished(3));
    const auto records = server.records();
    // The cookie set by the first reply must be the last head line of the next request.
    EXPECT_EQ(test::headLines(records[1].received).back(), "Cookie: s=42");
    // Record 2 is 3.txt's request, the third connection.
    EXPECT_NE(test::bodyOf(records[2].received).find("three"), std::string::npos);
}

TEST_P(UploadCommand, CommandLineMistakes)
{
    const struct
    {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"--bogus", "a"}, "tovelin-upload: unknown option --bogus\n"},
        {{}, "tovelin-upload: no file given\n"},
        {{"--url"}, "tovelin-upload: option --url needs a URL\n"},
        {{"--url", "ftp://h/upload/", "a"},
         "tovelin-upload: not an http or https URL with a host: ftp://h/upload/\n"},
        {{"--url", "https:///upload/", "a"},
         "tovelin-upload: not an http or https URL with a host: https:///upload/\n"},
        {{"a", "--cacert"}, "tovelin-upload: option --cacert needs a file\n"},
    };
    for (const auto& c : cases) {
        const CommandRun run = runUploader(c.arguments);
        // Every command-line mistake gives 64, a message, and the hint line after it.
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err + "Try 'tovelin-upload --help' for more information.\n");
    }
}

TEST_P(UploadCommand, Help)
{
    const CommandRun run = runUploader({"--help"});
    EXPECT_EQ(run.status, 0);
    // rfind(prefix, 0) == 0 tests that the output starts with the usage line.
    EXPECT_EQ(run.out.rfind("Usage: tovelin-upload [--url URL] [--cacert FILE] FILE...\n", 0), 0u);
    // The default URL is pasted in by string-literal concatenation with the build's macro.
    EXPECT_NE(run.out.find("default " TOVELIN_DEFAULT_URL), std::string::npos);
    EXPECT_EQ(run.err, "");
}

TEST_P(UploadCommand, FileNamedLikeAnOptionAfterTheEnd)
{
    LoopbackServer server(
        {{Step::readRequest(),
          Step::send(reply("HTTP/1.1 302 Found", "Location: /upload/dash\r\n")), Step::close()}});
    m_folder.write("-odd", "x");
    const std::string cwdBefore = std::filesystem::current_path();
    // Run from the folder, so "-odd" names the file there; "--" makes the uploader take it as a
    // file, not an option.
    std::filesystem::current_path(m_folder.path());
    const CommandRun run = runUploader({"--url", server.url(), "--", "-odd"});
    std::filesystem::current_path(cwdBefore);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "http://127.0.0.1:" + std::to_string(server.port()) + "/dash\n");
}

TEST_P(UploadCommand, ConnectionFailuresSpeakTheSocketErrorTable)
{
    // A port that was just free and is closed again refuses.
    std::uint16_t closedPort = 0;
    {
        // A server with no steps exists only to take a free port, which is freed when it goes out
        // of scope.
        LoopbackServer server({});
        closedPort = server.port();
    }
    const struct
    {
        std::string url;
        std::string err;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/upload/",
         "Socket Error # 10061\r\nConnection refused.\n"},
        {"http://no-such-host.invalid/upload/", "Socket Error # 11001\r\nHost not found.\n"},
    };
    for (const auto& c : cases) {
        const CommandRun run = runUploader({"--url", c.url, m_folder.write("a.txt", "abc")});
        EXPECT_EQ(run.status, 1) << c.url;
        EXPECT_EQ(run.out, "") << c.url;
        // Both texts are Socket Error table entries, with a CR LF inside the message.
        EXPECT_EQ(run.err, c.err) << c.url;
    }
}

TEST_P(UploadCommand, GoesThroughTheProxyTheEnvironmentNames)
{
    LoopbackServer proxy(
        {{Step::readRequest(), Step::send(reply("HTTP/1.1 302 Found", "Location: /upload/p1\r\n")),
          Step::close()}});
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    // The host's name is the proxy's to resolve: this one exists nowhere.
    const CommandRun run =
        runUploader({"--url", "http://files.invalid/upload/", m_folder.write("a.txt", "abc")},
                    {"http_proxy=http://" + address, "no_proxy=localhost"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "http://files.invalid/p1\n");
    ASSERT_TRUE(proxy.waitFinished(1));
    // The proxy must receive the full URL in the request line, and HTTP/1.0.
    EXPECT_EQ(test::headLines(proxy.records()[0].received).front(),
              "POST http://files.invalid/upload/ HTTP/1.0");
}

TEST_P(UploadCommand, ProxyFailuresNameTheProxy)
{
    LoopbackServer refusing(
        {{Step::readHead(), Step::send(reply("HTTP/1.1 403 Forbidden")), Step::close()}});
    const std::string refusingAddress = "127.0.0.1:" + std::to_string(refusing.port());
    std::uint16_t closedPort = 0;
    {
        LoopbackServer gone({});
        closedPort = gone.port();
    }
    const std::string closedAddress = "127.0.0.1:" + std::to_string(closedPort);
    const struct
    {
        std::string url;
        std::string variable;
        std::string err;
    } cases[] = {
        {"https://files.invalid/upload/", "https_proxy=" + refusingAddress,
         "Proxy " + refusingAddress + ": HTTP/1.1 403 Forbidden\n"},
        {"http://files.invalid/upload/", "http_proxy=" + closedAddress,
         "Proxy " + closedAddress + ": Socket Error # 10061\r\nConnection refused.\n"},
        {"http://files.invalid/upload/", "http_proxy=socks5h://" + closedAddress,
         "Proxy: unsupported scheme socks5h in http_proxy\n"},
    };
    for (const auto& c : cases) {
        const CommandRun run =
            runUploader({"--url", c.url, m_folder.write("a.txt", "abc")}, {c.variable});
        EXPECT_EQ(run.status, 1) << c.variable;
        EXPECT_EQ(run.out, "") << c.variable;
        EXPECT_EQ(run.err, c.err) << c.variable;
    }
}

// The settings files and the variable choose the host when --url is not given; a bad value
// stops the run before anything is sent. Windows has no settings files: only the variable.
TEST_P(UploadCommand, SettingsChooseTheHostAndABadValueStops)
{
    const std::string settingsFile = (m_folder.path() / "tovelin" / "tovelin.conf").string();
    std::filesystem::create_directories(m_folder.path() / "tovelin");
    const struct
    {
        const char* name;
        std::string settings; // the user's file; "@" stands for the server's address
        std::string variable; // TOVELIN_UPLOAD_URL; "@" likewise, empty for unset
        int status;
        std::string err;
    } cases[] = {
        {"user file", "url=@\n", "", 0, ""},
        {"variable over a bad file url", "url=nonsense\n", "@", 0, ""},
        {"bad variable", "url=@\n", "http//x", 78,
         "tovelin-upload: TOVELIN_UPLOAD_URL is not an http or https URL with a host: "
         "\"http//x\"\n"},
        {"bad copy-link", "url=@\ncopy-link=sometimes\n", "", 78,
         "tovelin-upload: " + settingsFile +
             ":2: copy-link is neither true nor false: \"sometimes\"\n"},
    };
    // Cases with an empty variable depend on the settings file alone, so the Windows build skips
    // them.
    const bool settingsFiles = GetParam().name == std::string("linux");
    for (const auto& c : cases) {
        if (!settingsFiles && c.variable.empty()) {
            continue;
        }
        SCOPED_TRACE(c.name);
        LoopbackServer server(
            {{Step::readRequest(),
              Step::send(reply("HTTP/1.1 302 Found", "Location: /upload/s\r\n")), Step::close()}});
        // Replaces the first "@" with this case's server URL.
        const auto address = [&](std::string text) {
            if (const auto at = text.find('@'); at != std::string::npos) {
                text.replace(at, 1, server.url());
            }
            return text;
        };
        m_folder.write("tovelin/tovelin.conf", address(c.settings));
        const std::string variable =
            c.variable.empty() ? "TOVELIN_UPLOAD_URL" : "TOVELIN_UPLOAD_URL=" + address(c.variable);
        const CommandRun run =
            runProgram(GetParam(), {m_folder.write("a.txt", "abc")}, 30s,
                       {"XDG_CONFIG_HOME=" + m_folder.path().string(),
                        "XDG_CONFIG_DIRS=" + m_folder.path().string() + "/none", variable});
        // A bad setting gives 78, and the run ends before any connection.
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, c.status == 0
                               ? "http://127.0.0.1:" + std::to_string(server.port()) + "/s\n"
                               : "");
    }
}

// https in each build: Linux's on OpenSSL, Windows' on the system's own TLS (under Wine,
// whose TLS runs on GnuTLS). The anchor named with --cacert is trusted beside the system's
// roots; a certificate that is not, or that names another host, is refused with the same
// text in both, as is a peer that closes or answers in plain text mid-handshake. The body
// spans many TLS records and arrives whole.
TEST_P(UploadCommand, HttpsTrustsTheAnchorNamedAndRefusesTheRest)
{
    using Behaviour = test::TlsTestServer::Behaviour;
    const test::TestCertificates& certificates = test::TestCertificates::shared();
    const std::string redirect =
        "HTTP/1.1 302 Found\r\nLocation: /upload/tls\r\nContent-Length: 0\r\n\r\n";
    const bool onLinux = std::string(GetParam().name) == "linux";
    const std::string missing = (m_folder.path() / "missing.pem").string();
    const std::string unknownIssuer =
        "SSL: certificate verify failed (unable to get local issuer certificate)\n";
    const struct
    {
        const char* name;
        test::TestCertificates::Pair served;
        const char* host;
        std::vector<std::string> options;
        std::vector<std::string> environment; // changes for the run: "NAME=value"
        std::string err;                      // empty: the upload goes through
        bool linuxOnly;                       // OpenSSL's own variables
        // Serve unless a case names a failing handshake.
        Behaviour behaviour = Behaviour::Serve;
    } cases[] = {
        {"cacert",
         certificates.server,
         "127.0.0.1",
         {"--cacert", certificates.caFile},
         {},
         "",
         false},
        {"cacert_joined",
         certificates.server,
         "localhost",
         {"--cacert=" + certificates.caFile},
         {},
         "",
         false},
        {"ssl_cert_file",
         certificates.server,
         "127.0.0.1",
         {},
         {"SSL_CERT_FILE=" + certificates.caFile},
         "",
         true},
        {"ssl_cert_dir",
         certificates.server,
         "127.0.0.1",
         {},
         {"SSL_CERT_DIR=" + certificates.caFolder},
         "",
         true},
        {"no_anchor",
         certificates.server,
         "127.0.0.1",
         {},
         {"SSL_CERT_FILE", "SSL_CERT_DIR"},
         unknownIssuer,
         false},
        {"unknown_issuer",
         certificates.untrusted,
         "127.0.0.1",
         {"--cacert", certificates.caFile},
         {},
         unknownIssuer,
         false},
        {"self_signed",
         certificates.selfSigned,
         "127.0.0.1",
         {"--cacert", certificates.caFile},
         {},
         "SSL: certificate verify failed (self-signed certificate)\n",
         false},
        {"expired",
         certificates.expired,
         "127.0.0.1",
         {"--cacert", certificates.caFile},
         {},
         "SSL: certificate verify failed (certificate has expired)\n",
         false},
        {"wrong_name",
         certificates.wrongName,
         "localhost",
         {"--cacert", certificates.caFile},
         {},
         "SSL: certificate name mismatch\n",
         false},
        {"wrong_address",
         certificates.wrongName,
         "127.0.0.1",
         {"--cacert", certificates.caFile},
         {},
         "SSL: certificate name mismatch\n",
         false},
        {"missing_anchor_file",
         certificates.server,
         "127.0.0.1",
         {"--cacert", missing},
         {},
         "SSL: cannot read CA file " + missing + "\n",
         false},
        {"closed_mid_handshake",
         {},
         "127.0.0.1",
         {"--cacert", certificates.caFile},
         {},
         "Connection Closed Gracefully.\n",
         false,
         Behaviour::CloseMidHandshake},
        {"plain_http_answer",
         {},
         "127.0.0.1",
         {"--cacert", certificates.caFile},
         {},
         "SSL: handshake failed (wrong version number)\n",
         false,
         Behaviour::AnswerInPlainText},
    };
    std::string contents;
    // The loop stops at the first size of at least 100000 bytes. Numbered lines make any lost or
    // reordered record break the whole-body match.
    for (int i = 0; contents.size() < 100000; ++i) {
        contents += "line " + std::to_string(i) + " of the body\n";
    }
    const std::string file = m_folder.write("a.txt", contents);
    for (const auto& c : cases) {
        if (c.linuxOnly && !onLinux) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const bool serves = c.behaviour == Behaviour::Serve;
        test::TlsTestServer server({{c.behaviour, c.served.certificate, c.served.key,
                                     serves ? redirect : "HTTP/1.1 400 Bad Request\r\n\r\n", 0}});
        std::vector<std::string> arguments = c.options;
        // Options such as --cacert come before --url and the file.
        arguments.insert(arguments.end(), {"--url", server.url("/upload/", c.host), file});
        const CommandRun run = runUploader(arguments, c.environment);
        EXPECT_EQ(run.err, c.err);
        if (c.err.empty()) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, "https://" + std::string(c.host) + ":" +
                                   std::to_string(server.port()) + "/tls\n");
            ASSERT_TRUE(server.waitFinished(1));
            // handshakeDone confirms the bytes came through TLS, not plain text.
            EXPECT_TRUE(server.records()[0].handshakeDone);
            EXPECT_NE(server.records()[0].received.find(contents), std::string::npos);
        } else {
            // Every TLS failure, from verification or from the handshake, gives status 1 and no
            // link.
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, UploadCommand, testing::ValuesIn(programs()),
                         [](const testing::TestParamInfo<Program>& info) {
                             return std::string(info.param.name);
                         });

// A host that takes the head and then reads nothing more, its receive buffer small: the
// uploader's send fills every buffer and blocks.
test::ServerOptions blockingHost()
{
    test::ServerOptions options;
    options.receiveBuffer = 4096;
    return options;
}

// Interrupted while its send is blocked, the uploader stops at once with the interrupted
// status, prints no link and drops the connection.
TEST(BlockedUploadCommand, SignalsEndTheBlockedSendAtOnce)
{
    // Each signal gets its own folder and server, so one signal's connection cannot leak into the
    // other's checks.
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const test::TempDir folder;
        LoopbackServer server({{Step::readHead(), Step::hold()}}, blockingHost());
        const std::string outPath = (folder.path() / "stdout").string();
        // The child's stdout goes to a file, so that no printed link can be checked as an empty
        // file afterward.
        FileHandle out(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(out.valid());
        test::ChildProcess uploader(
            {TOVELIN_UPLOAD_BINARY, "--url", server.url(), folder.sized("big.bin", 40 << 20)},
            test::environmentWith({}), {{out.get(), STDOUT_FILENO}});
        // The parent's copy of the file is closed once the child holds its own.
        out.reset();
        ASSERT_TRUE(uploader.started());
        ASSERT_TRUE(server.waitSendBlocked(0, 10s)) << "the send never blocked";
        // The uploader must still be running, or the time after kill would measure nothing.
        ASSERT_TRUE(uploader.running());
        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(uploader.pid(), signal), 0);
        const std::optional<int> status = uploader.waitForExit(10s);
        ASSERT_TRUE(status.has_value()) << "tovelin-upload did not end";
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s);
        // The uploader handles the signal and exits with kExitInterrupted rather than dying from
        // it.
        EXPECT_FALSE(uploader.signalled());
        EXPECT_EQ(*status, kExitInterrupted);
        EXPECT_EQ(std::filesystem::file_size(outPath), 0u);
        EXPECT_TRUE(server.waitPeerClosed(0, 5s));
    }
}

// Cancelled from another thread while its send is blocked, the upload returns at once with
// the interrupted status and drops the connection.
TEST(BlockedUploadCommand, CancelEndsTheBlockedSendAtOnce)
{
    const test::TempDir folder;
    LoopbackServer server({{Step::readHead(), Step::hold()}}, blockingHost());
    HttpClient client(*Endpoint::parse(server.url()));
    Cancellation cancel;
    std::ostringstream out;
    std::ostringstream err;
    int status = -1;
    // uploadFiles blocks in the full send, so it runs on its own thread while this one cancels.
    std::thread upload([&] {
        status =
            uploadFiles(client, {folder.sized("big.bin", 40 << 20)}, out, err, nullptr, cancel);
    });
    // The result is kept and asserted only after join. An ASSERT that returns while the thread is
    // joinable would call std::terminate.
    const bool blocked = server.waitSendBlocked(0, 10s);
    const auto cancelled = std::chrono::steady_clock::now();
    cancel.cancel();
    upload.join();
    ASSERT_TRUE(blocked) << "the send never blocked";
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
    EXPECT_EQ(status, kExitInterrupted);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(server.waitPeerClosed(0, 5s));
}

#ifdef TOVELIN_WINDOWS_UPLOAD_BINARY
// The request of the Windows build, byte for byte the Linux build's but for the boundary's
// time digits.
TEST(WindowsUploadCommand, SendsTheSameBytesAsTheLinuxBuild)
{
    const test::TempDir folder;
    // The explicit length of 7 keeps the NUL in the bytes; the name and the contents test
    // byte-exact filename and body encoding.
    const std::string path = folder.write("Отчёт.bin", std::string("\0\r\n--x\xff", 7) + "данные");
    std::vector<std::string> requests;
    for (const Program& program : programs()) {
        LoopbackServer server(
            {{Step::readRequest(),
              Step::send(reply("HTTP/1.1 302 Found", "Location: /upload/x\r\n")), Step::close()}});
        const CommandRun run = runProgram(program, {"--url", server.url(), path}, 300s);
        EXPECT_EQ(run.status, 0) << program.name << ": " << run.err;
        EXPECT_EQ(run.out, "http://127.0.0.1:" + std::to_string(server.port()) + "/x\n");
        ASSERT_TRUE(server.waitFinished(1));
        std::string request = server.records()[0].received;
        // The port differs in the Host line, the clock in the boundary.
        for (const std::string& port : {":" + std::to_string(server.port()) + "\r\n"}) {
            // Replaces the port in the Host line with ":PORT" so both requests compare equal.
            request.replace(request.find(port), port.size(), ":PORT\r\n");
        }
        // "boundary=--------" is 17 characters, so digits points just past it. The next 15
        // characters, the time digits, become 15 Ds in every place they occur.
        const std::size_t digits = request.find("boundary=--------") + 17;
        const std::string boundary = request.substr(digits, 15);
        for (std::size_t at = 0; (at = request.find(boundary, at)) != std::string::npos;) {
            request.replace(at, boundary.size(), std::string(15, 'D'));
        }
        requests.push_back(request);
    }
    ASSERT_EQ(requests.size(), 2U);
    // Index 1 is the Windows build's request, compared with the Linux one's.
    EXPECT_EQ(requests[1], requests[0]);
    // The Cyrillic file name must appear quoted in UTF-8 in the part's header.
    EXPECT_NE(requests[0].find("; filename=\"Отчёт.bin\"\r\n"), std::string::npos) << requests[0];
}
#endif

} // namespace
} // namespace tovelin
