/*
 * Runs tovelin-upload as a separate process against ScriptedServer scripts and checks its exit
 * status, standard output and standard error. startUploader spawns the program with standard input
 * from /dev/null and both outputs sent to files in the fixture's temporary folder; finishUploader
 * polls for its end within a time limit, kills it past the deadline, and then reads both files
 * back; runUploader chains the two. The n-th script answers the n-th connection, so each test's
 * scripts line up with the uploads the program is expected to make, in order.
 */
#include "cli/upload_run.h"
#include "tests/exchange/scripted_server.h"
#include "tests/exchange/test_files.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared so the child can be spawned with the test process's own environment.
extern char** environ;

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::ScriptedServer;
using test::Step;

// status holds the exit code, or -1 when the program was never started or did not exit normally,
// for example when it was killed.
struct CommandRun
{
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file as binary; a file that cannot be opened gives an empty string.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// tovelin-upload started with its output caught in files.
struct StartedUploader
{
    // A pid of -1 marks a failed spawn, and finishUploader then returns a default CommandRun
    // without waiting.
    pid_t pid = -1;
    std::string outPath;
    std::string errPath;
};

StartedUploader startUploader(const test::TempDir& folder,
                              const std::vector<std::string>& arguments)
{
    // Both output files sit in the fixture folder under fixed names and are truncated on open, so
    // each run replaces what the previous run in the same test wrote.
    StartedUploader started{-1, (folder.path() / "stdout").string(),
                            (folder.path() / "stderr").string()};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With standard input on /dev/null and the outputs on plain files, the program sees no
    // terminal; PrintsTheLinkOnly relies on that to expect an empty standard error with no
    // progress bar.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, started.outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, started.errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The strings stay alive in `all` until posix_spawn returns, because argv holds pointers into
    // them; data() gives the non-const char* that argv needs.
    std::vector<std::string> all = {TOVELIN_UPLOAD_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    // The argument vector must end with a null pointer.
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&started.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno, so any nonzero result means
    // the child never started.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        started.pid = -1;
    }
    return started;
}

// Waits (bounded) for the uploader's end and collects what it wrote.
CommandRun finishUploader(const StartedUploader& started,
                          std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    CommandRun run;
    if (started.pid <= 0) {
        return run;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // WNOHANG makes each poll return at once, with 10 ms sleeps in between, so the wait stays
    // bounded; past the deadline the child is killed and reaped with a blocking waitpid so no
    // zombie is left.
    while (::waitpid(started.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(started.pid, SIGKILL);
            ::waitpid(started.pid, &status, 0);
            ADD_FAILURE() << "tovelin-upload did not end";
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // A child ended by a signal, including the SIGKILL above, reports -1 here, which matches no
    // expected exit code.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(started.outPath);
    run.err = slurp(started.errPath);
    return run;
}

// Runs tovelin-upload with the arguments, its output caught in files; bounded in time.
CommandRun runUploader(const test::TempDir& folder, const std::vector<std::string>& arguments)
{
    return finishUploader(startUploader(folder, arguments));
}

// Builds a whole response with an empty body; each header passed in must end in CR LF. For
// example, reply("HTTP/1.1 404 Not Found") gives "HTTP/1.1 404 Not Found\r\nContent-Length:
// 0\r\n\r\n".
std::string reply(const std::string& statusLine, const std::string& headers = "")
{
    return statusLine + "\r\n" + headers + "Content-Length: 0\r\n\r\n";
}

class UploadCommand : public testing::Test
{
protected:
    test::TempDir m_folder;
};

// The redirect points to /upload/x1, and the expected output line is that host and port followed
// by /x1, with a trailing newline and nothing else.
TEST_F(UploadCommand, PrintsTheLinkOnly)
{
    ScriptedServer server(
        {{Step::readRequest(), Step::send(reply("HTTP/1.1 302 Found", "Location: /upload/x1\r\n")),
          Step::close()}});
    const CommandRun run =
        runUploader(m_folder, {"--url", server.url(), m_folder.write("a.txt", "abc")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "http://127.0.0.1:" + std::to_string(server.port()) + "/x1\n");
    // Not a terminal: no progress bar either.
    EXPECT_EQ(run.err, "");
}

// A hostile host's bytes reach the output shown, never obeyed: no raw control byte is
// written, whether the text is the link or a failure's status line.
TEST_F(UploadCommand, ControlBytesFromTheHostAreNeverPrinted)
{
    // Flags any byte below 0x20 other than newline, plus DEL; newline is allowed because each
    // output line ends with one.
    const auto hasRawControl = [](const std::string& text) {
        for (const char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            if ((c < 0x20 && c != '\n') || c == 0x7f) {
                return true;
            }
        }
        return false;
    };
    // The same file is given twice, so there are two uploads: the first gets a redirect whose
    // Location holds escape bytes, a BEL and a space, the second a 500 whose status line holds
    // escape bytes and a CR. The link is expected with those bytes percent-encoded (%1B, %07,
    // %20), the status line with them written as \xHH, and exit status 1 because one upload
    // failed.
    ScriptedServer server(
        {{Step::readRequest(),
          Step::send(
              reply("HTTP/1.1 302 Found", "Location: /upload/x\x1b[2J\x1b]0;owned\x07 y\r\n")),
          Step::close()},
         {Step::readRequest(), Step::send(reply("HTTP/1.1 500 \x1b[31mBroken\rAgain")),
          Step::close()}});
    const std::string file = m_folder.write("a.txt", "abc");
    const CommandRun run = runUploader(m_folder, {"--url", server.url(), file, file});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "http://127.0.0.1:" + std::to_string(server.port()) + "/x%1B[2J%1B]0;owned%07%20y\n");
    EXPECT_EQ(run.err, "HTTP/1.1 500 \\x1B[31mBroken\\x0DAgain\n");
    EXPECT_FALSE(hasRawControl(run.out));
    EXPECT_FALSE(hasRawControl(run.err));
}

// Interrupted while its send is blocked (the host took the head and reads nothing more),
// the uploader stops at once, with the interrupted status, and drops the connection.
TEST_F(UploadCommand, SignalsEndABlockedSendAtOnce)
{
    // Each signal gets a fresh server whose 4096-byte receive buffer and read-head-then-hold
    // script make the 40 MiB body fill the buffers, so the uploader's send blocks; waitSendBlocked
    // confirms this before the signal is sent.
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ScriptedServer server({{Step::readHead(), Step::hold()}}, false, 4096);
        const StartedUploader started = startUploader(
            m_folder, {"--url", server.url(), m_folder.sized("big.bin", 40 * 1024 * 1024)});
        ASSERT_TRUE(server.waitSendBlocked(0, 10s)) << "the send never blocked";
        // The clock starts before kill, so the one-second bound covers signal delivery, the
        // program's exit and the reaping in finishUploader.
        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(started.pid, signal), 0);
        const CommandRun run = finishUploader(started, 10s);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s);
        EXPECT_EQ(run.status, kExitInterrupted);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(server.waitPeerClosed(0, 5s));
    }
}

TEST_F(UploadCommand, OutcomesAndExitStatuses)
{
    // Status 1 covers answers from the host that are not a link, 3 a success with no link, and 2 a
    // local file problem for which no connection is made, which `sends` records; `err` is compared
    // as a prefix because the missing-file message goes on with the path.
    const struct
    {
        const char* name;
        std::string reply;
        std::string fileBytes;
        bool fileExists;
        int status;
        std::string err;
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
        ScriptedServer server({{Step::readRequest(), Step::send(c.reply), Step::close()}});
        // The missing case names a file in the folder that is never written.
        const std::string path = c.fileExists ? m_folder.write("f.bin", c.fileBytes)
                                              : (m_folder.path() / "missing.bin").string();
        const CommandRun run = runUploader(m_folder, {"--url=" + server.url(), path});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        if (c.status == 3) {
            EXPECT_NE(run.err.find("without giving a link"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        }
        // The pause gives the server's accepting thread time to count a connection before
        // accepted() is read, so a case that should not connect is really seen at zero.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(server.accepted(), c.sends ? 1u : 0u);
    }
}

// Four files, one of them empty: the empty one is refused locally without a connection, so the
// three scripts answer files one, two and three in order. Both links are printed, the messages
// appear in file order, and the exit status is 2, that of the first miss (the empty file), not the
// 1 of the later 500.
TEST_F(UploadCommand, FilesGoInOrderWithCookiesCarriedAndTheFirstMissStatus)
{
    ScriptedServer server(
        {{Step::readRequest(),
          Step::send(
              reply("HTTP/1.1 302 Found", "Set-Cookie: s=42; path=/\r\nLocation: /upload/one\r\n")),
          Step::close()},
         {Step::readRequest(), Step::send(reply("HTTP/1.1 500 Broken")), Step::close()},
         {Step::readRequest(),
          Step::send(reply("HTTP/1.1 302 Found", "Location: /upload/three\r\n")), Step::close()}});
    const CommandRun run =
        runUploader(m_folder, {"--url", server.url(), m_folder.write("1.txt", "one"),
                               m_folder.write("empty.txt", ""), m_folder.write("2.txt", "two"),
                               m_folder.write("3.txt", "three")});
    const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, prefix + "one\n" + prefix + "three\n");
    EXPECT_EQ(run.err, "Недопустимый размер файла\nHTTP/1.1 500 Broken\n");
    // Waiting for all three scripts to finish makes sure every connection's received bytes are
    // recorded before records() copies them.
    ASSERT_TRUE(server.waitFinished(3));
    const auto records = server.records();
    // The cookie set by the first response must reach the second request, as the last line of its
    // head.
    EXPECT_EQ(test::headLines(records[1].received).back(), "Cookie: s=42");
    EXPECT_NE(test::bodyOf(records[2].received).find("three"), std::string::npos);
}

// Each usage mistake exits with 64, prints nothing on standard output and ends its message with
// the same hint line.
TEST_F(UploadCommand, CommandLineMistakes)
{
    const struct
    {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"--bogus", "a"}, "tovelin-upload: unknown option --bogus\n"},
        {{}, "tovelin-upload: no file given\n"},
        {{"--url"}, "tovelin-upload: option --url needs a URL\n"},
        {{"--url", "https://h/upload/", "a"},
         "tovelin-upload: not an http URL with a host: https://h/upload/\n"},
    };
    for (const auto& c : cases) {
        const CommandRun run = runUploader(m_folder, c.arguments);
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err + "Try 'tovelin-upload --help' for more information.\n");
    }
}

TEST_F(UploadCommand, Help)
{
    const CommandRun run = runUploader(m_folder, {"--help"});
    EXPECT_EQ(run.status, 0);
    // rfind at position 0 checks that the help text begins with the usage line.
    EXPECT_EQ(run.out.rfind("Usage: tovelin-upload [--url URL] FILE...\n", 0), 0u);
    EXPECT_NE(run.out.find("default " TOVELIN_DEFAULT_URL), std::string::npos);
    EXPECT_EQ(run.err, "");
}

// The file name starts with a dash, so it is only a file after "--"; the working directory is
// switched to the folder so the relative name resolves in the spawned child, which inherits it,
// and is restored before the checks.
TEST_F(UploadCommand, FileNamedLikeAnOptionAfterTheEnd)
{
    ScriptedServer server(
        {{Step::readRequest(),
          Step::send(reply("HTTP/1.1 302 Found", "Location: /upload/dash\r\n")), Step::close()}});
    m_folder.write("-odd", "x");
    const std::string cwdBefore = std::filesystem::current_path();
    std::filesystem::current_path(m_folder.path());
    const CommandRun run = runUploader(m_folder, {"--url", server.url(), "--", "-odd"});
    std::filesystem::current_path(cwdBefore);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "http://127.0.0.1:" + std::to_string(server.port()) + "/dash\n");
}

} // namespace
} // namespace tovelin
