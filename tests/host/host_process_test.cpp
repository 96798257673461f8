/*
 * Starts the real host binary through HostProcess and checks its command-line behaviour end to
 * end. This covers exit codes for help, usage errors and runtime failures, the messages it prints,
 * and serving on port 0 and on every loopback address. It also checks that files persist across a
 * restart and how the data folder is chosen from XDG_DATA_HOME or HOME. Each test builds its own
 * TempDir, so runs never share a data folder.
 */
#include "host/listen_addresses.h"
#include "tests/host/host_process.h"
#include "tests/host/raw_http.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace tovelin {
namespace {

using test::HostProcess;
using test::TempDir;

TEST(HostProcess, HelpPrintsUsageAndExits)
{
    HostProcess host({"--help"});
    // --help counts as success and exits with 0.
    EXPECT_EQ(host.waitForExit(), 0);
    EXPECT_NE(host.output().find("Usage: tovelin-host"), std::string::npos) << host.output();
}

TEST(HostProcess, BadArgumentsExitWithUsageError)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"--listen", "nowhere"}}) {
        HostProcess host(args);
        // Argument errors exit with 2. Runtime failures in the tests below exit with 1.
        EXPECT_EQ(host.waitForExit(), 2) << args[0];
        EXPECT_NE(host.output().find("tovelin-host: "), std::string::npos) << host.output();
    }
}

TEST(HostProcess, UnusableDataFolderFails)
{
    TempDir dir;
    // A regular file passed as --data cannot serve as a folder, so startup fails with exit 1.
    const std::string file = dir.write("not-a-folder", "x");
    HostProcess host({"--listen", "127.0.0.1:0", "--data", file});
    EXPECT_EQ(host.waitForExit(), 1);
    EXPECT_NE(host.output().find("data folder"), std::string::npos) << host.output();
}

TEST(HostProcess, BusyPortFails)
{
    TempDir dir;
    // Port 0 lets the system choose a free port, and the test reads that port back from the
    // printed URL.
    HostProcess first({"--listen", "127.0.0.1:0", "--data", dir.path().string()});
    ASSERT_TRUE(first.waitUntilListening()) << first.output();
    const std::string busy = "127.0.0.1:" + std::to_string(test::portOf(first.urls().front()));
    // The second host asks for the exact port that the first one holds, so its bind must fail.
    HostProcess second({"--listen", busy, "--data", dir.path().string()});
    EXPECT_EQ(second.waitForExit(), 1);
    EXPECT_NE(second.output().find("cannot listen"), std::string::npos) << second.output();
}

TEST(HostProcess, ServesStopsOnSigtermAndKeepsFilesForTheNextRun)
{
    TempDir dir;
    const std::string data = (dir.path() / "files").string();
    std::string location;
    {
        HostProcess host({"--listen", "127.0.0.1:0", "--data", data});
        ASSERT_TRUE(host.waitUntilListening()) << host.output();
        ASSERT_EQ(host.urls().size(), 1u);
        const test::RawReply reply =
            test::exchange(static_cast<std::uint16_t>(test::portOf(host.urls().front())),
                           test::programUpload("C:\\\xCE\xF2\xF7\xB8\xF2.txt", "survives"));
        ASSERT_EQ(reply.status, 302);
        location = reply.header("location");
        // A SIGTERM must produce a clean exit with 0. A kill would give -1.
        EXPECT_EQ(host.terminate(), 0) << host.output();
    }
    HostProcess again({"--listen", "127.0.0.1:0", "--data", data});
    ASSERT_TRUE(again.waitUntilListening()) << again.output();
    const test::RawReply download = test::exchange(
        static_cast<std::uint16_t>(test::portOf(again.urls().front())),
        "GET /" + location.substr(std::string("/upload/").size()) + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, "survives");
    // Non-ASCII letters turn into underscores in the plain filename, and the UTF-8 form is carried
    // percent-encoded in filename*.
    EXPECT_EQ(download.header("content-disposition"),
              "attachment; filename=\"_____.txt\"; "
              "filename*=UTF-8''%D0%9E%D1%82%D1%87%D1%91%D1%82.txt");
}

TEST(HostProcess, LocalhostListensOnEveryLoopbackAddress)
{
    TempDir dir;
    HostProcess host({"--listen", "localhost:0", "--data", dir.path().string()});
    ASSERT_TRUE(host.waitUntilListening()) << host.output();
    // The printed URLs must match the resolver's addresses one to one and in the same order, and
    // each of them must answer.
    const std::vector<std::string> expected = resolveListenAddresses("localhost");
    ASSERT_EQ(host.urls().size(), expected.size()) << host.output();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(test::addressOf(host.urls()[i]), expected[i]);
        test::LoopbackConnection connection(
            expected[i], static_cast<std::uint16_t>(test::portOf(host.urls()[i])));
        ASSERT_TRUE(connection.send("GET / HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(test::parseReply(connection.receiveAll()).status, 200) << host.urls()[i];
    }
}

TEST(HostProcess, DataFolderDefaultsUnderXdgDataHome)
{
    TempDir dir;
    // With XDG_DATA_HOME set, the data folder becomes $XDG_DATA_HOME/tovelin-host. The uploaded
    // file is then looked for under uploads/ID inside it.
    HostProcess host({"--listen", "127.0.0.1:0"}, {"XDG_DATA_HOME=" + dir.path().string()});
    ASSERT_TRUE(host.waitUntilListening()) << host.output();
    const test::RawReply reply =
        test::exchange(static_cast<std::uint16_t>(test::portOf(host.urls().front())),
                       test::programUpload("/x.txt", "x"));
    ASSERT_EQ(reply.status, 302);
    const std::string id = reply.header("location").substr(std::string("/upload/").size());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "tovelin-host" / "uploads" / id));
}

TEST(HostProcess, DataFolderFallsBackToHome)
{
    TempDir dir;
    // XDG_DATA_HOME is unset so the test's own environment cannot override HOME. The folder is
    // then expected at $HOME/.local/share/tovelin-host.
    HostProcess host({"--listen", "127.0.0.1:0"}, {"HOME=" + dir.path().string()},
                     {"XDG_DATA_HOME"});
    ASSERT_TRUE(host.waitUntilListening()) << host.output();
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / ".local" / "share" / "tovelin-host"));
}

} // namespace
} // namespace tovelin
