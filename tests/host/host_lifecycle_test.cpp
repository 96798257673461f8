/*
 * Runs the host binary as a child process and checks its behaviour from outside. The tests cover
 * SIGTERM shutdown with idle clients, recovery after SIGKILL in mid-upload, refusal of a folder of
 * foreign files, uploads on a filesystem out of inodes, and serving over TLS. Each test waits
 * until the host listens before connecting. It then speaks raw HTTP through exchange or
 * LoopbackConnection, or drives curl through run. TinyTmpfs and TestCertificates prepare the
 * filesystem and the certificates that the last tests need.
 */
#include "base/file_handle.h"
#include "host/store/folder_store.h"
#include "tests/host/host_process.h"
#include "tests/host/raw_http.h"
#include "tests/host/running_host.h"
#include "tests/support/child_process.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::exchange;
using test::HostProcess;
using test::LoopbackConnection;
using test::programUpload;
using test::RawReply;
using test::TempDir;

TEST(HostLifecycle, SigtermCutsWaitingClientsAtOnceAndExitsCleanly)
{
    TempDir dir;
    HostProcess host({"--listen", "127.0.0.1:0", "--data", dir.path().string()});
    ASSERT_TRUE(host.waitUntilListening()) << host.output();
    // One client sends nothing and the other stops partway through a header line. The sleep gives
    // the host time to accept both before the signal.
    LoopbackConnection idle("127.0.0.1", portOf(host));
    LoopbackConnection trickler("127.0.0.1", portOf(host));
    ASSERT_TRUE(trickler.send("GET / HTTP/1.1\r\nHo"));
    std::this_thread::sleep_for(200ms);
    const auto asked = std::chrono::steady_clock::now();
    // Neither client has a request under way: the host does not wait for them.
    EXPECT_EQ(host.terminate(8s), 0) << host.output();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
}

TEST(HostLifecycle, SigkillMidUploadThenRestartServesEveryCompletedUploadAndNoPartialOne)
{
    TempDir dir;
    std::map<std::string, std::string> stored;
    {
        HostProcess host({"--listen", "127.0.0.1:0", "--data", dir.path().string()});
        ASSERT_TRUE(host.waitUntilListening()) << host.output();
        for (unsigned i = 0; i < 4; ++i) {
            // Sizes run from 100,000 to 400,000 bytes, each with its own pattern seed, so a
            // download mixed up with another upload would not match.
            const std::string bytes = test::patternedBytes(std::size_t{100'000} * (i + 1), i);
            const RawReply reply =
                exchange(portOf(host), programUpload("/f" + std::to_string(i), bytes));
            ASSERT_EQ(reply.status, 302);
            stored[test::uploadIdOf(reply)] = bytes;
        }
        const std::string request = programUpload("/cut.bin", test::patternedBytes(3'000'000, 9));
        LoopbackConnection cut("127.0.0.1", portOf(host));
        // Half of a 3,000,000-byte upload is sent and the connection is left open, so the host is
        // still writing a partial file when it is killed.
        ASSERT_TRUE(cut.send(request.substr(0, request.size() / 2)));
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // Polls for up to 5s until the partial file shows beside the four stored uploads, which
        // guarantees the kill lands in mid-upload.
        while (test::heldUploads(dir.path()).size() < stored.size() + 1 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(test::heldUploads(dir.path()).size(), stored.size() + 1)
            << "the partial file never showed";
        // The enclosing block ends here, so the killed host's object is gone before a new host
        // starts on the same folder.
        EXPECT_EQ(host.stopWith(SIGKILL), -1);
    }
    HostProcess restarted({"--listen", "127.0.0.1:0", "--data", dir.path().string()});
    ASSERT_TRUE(restarted.waitUntilListening()) << restarted.output();
    std::set<std::string> expected;
    for (const auto& [id, bytes] : stored) {
        expected.insert("uploads/" + id);
        // Every id returned before the kill must download byte for byte from the restarted host.
        const RawReply download = exchange(portOf(restarted), "GET /" + id + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(download.status, 200) << id;
        EXPECT_TRUE(download.body == bytes) << id;
    }
    // The killed host's partial file is gone, nothing else was added.
    EXPECT_EQ(test::heldUploads(dir.path()), expected);
}

TEST(HostLifecycle, FolderOfForeignFilesIsRefusedAndLeftUntouched)
{
    TempDir dir;
    // The first two names look like an upload and a partial file, while the third is foreign. The
    // host must exit 1 and leave all three files in place.
    dir.write("AAAAAAAAAAAAAAAA", "looks like an upload");
    dir.write(".part-BBBBBBBBBBBBBBBB", "looks like a partial file");
    dir.write("holiday.jpg", "a photo");
    HostProcess host({"--listen", "127.0.0.1:0", "--data", dir.path().string()});
    EXPECT_EQ(host.waitForExit(), 1);
    EXPECT_NE(host.output().find("holds files that are not a tovelin-host's"), std::string::npos)
        << host.output();
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"AAAAAAAAAAAAAAAA", ".part-BBBBBBBBBBBBBBBB", "holiday.jpg"}));
}

// A small tmpfs with few inodes, mounted for the test and unmounted after.
class TinyTmpfs
{
public:
    // Mounting needs privileges. If it fails, m_mounted stays false and errno is left for the
    // test's skip message. nr_inodes=12 caps how many files and folders the tmpfs can hold.
    explicit TinyTmpfs(const std::filesystem::path& where) : m_where(where)
    {
        std::filesystem::create_directories(where);
        m_mounted =
            ::mount("tmpfs", where.c_str(), "tmpfs", 0, "nr_inodes=12,size=8m,mode=0755") == 0;
    }
    ~TinyTmpfs()
    {
        // MNT_DETACH unmounts lazily, so teardown works even while files under the mount are still
        // open.
        if (m_mounted) {
            ::umount2(m_where.c_str(), MNT_DETACH);
        }
    }
    // Copies are refused, so exactly one object owns the mount and unmounts it.
    TinyTmpfs(const TinyTmpfs&) = delete;
    TinyTmpfs& operator=(const TinyTmpfs&) = delete;
    bool mounted() const { return m_mounted; }

private:
    std::filesystem::path m_where;
    bool m_mounted = false;
};

TEST(HostLifecycle, UploadOnAnInodeStarvedFolderFailsAndLeavesNothing)
{
    TempDir dir;
    TinyTmpfs tmpfs(dir.path() / "tiny");
    if (!tmpfs.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const std::filesystem::path data = dir.path() / "tiny" / "data";
    // The host starts before the fillers are made, so its data folder is created while inodes are
    // still free.
    test::RunningHost host(data);
    // Use up every inode left.
    std::vector<std::filesystem::path> fillers;
    // Creates empty files until the tmpfs refuses one, and that refusal must be ENOSPC. 64 is far
    // above the tmpfs's inode count, so the loop ends by running out.
    for (int i = 0; i < 64; ++i) {
        const auto path = dir.path() / "tiny" / ("filler-" + std::to_string(i));
        const FileHandle filler(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!filler.valid()) {
            ASSERT_EQ(errno, ENOSPC);
            break;
        }
        fillers.push_back(path);
    }
    // No inode for the file the upload streams into; then one for the file but none for
    // the link that publishes it (tmpfs counts links against its inodes): either way the
    // upload is refused and nothing of it stays.
    for (int round = 0; round < 2; ++round) {
        // Round 0 has no free inode; after one filler is removed, round 1 has exactly one. The
        // failure message dereferences the first leftover, and it is built only when the check
        // fails, that is, when the set is not empty.
        const RawReply refused = exchange(host.port(), programUpload("/a.txt", "abc"));
        EXPECT_EQ(refused.status, 500) << round;
        EXPECT_TRUE(test::heldUploads(data).empty())
            << round << ": " << *test::heldUploads(data).begin();
        std::filesystem::remove(fillers.back());
        fillers.pop_back();
    }
    // With a second filler removed there are two free inodes, enough for the file and its link.
    // The upload is stored and is the only entry held.
    const RawReply stored = exchange(host.port(), programUpload("/b.txt", "bcd"));
    ASSERT_EQ(stored.status, 302);
    EXPECT_EQ(test::heldUploads(data),
              (std::set<std::string>{"uploads/" + test::uploadIdOf(stored)}));
    const RawReply download =
        exchange(host.port(), "GET /" + test::uploadIdOf(stored) + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(download.body, "bcd");
}

// Runs a command through the shell; its standard output.
std::string run(const std::string& command)
{
    // Only standard output comes back, so callers learn of success by echoing into it. Each
    // command gets at most 120s.
    return test::runCommand({"sh", "-c", command}, test::environmentWith({}), 120s).out;
}

// A test CA and a certificate for 127.0.0.1 and localhost signed by it, made with openssl.
struct TestCertificates
{
    explicit TestCertificates(const std::filesystem::path& dir)
        : ca(dir / "ca.pem"), certificate(dir / "server.pem"), key(dir / "server.key")
    {
        const std::string d = dir.string();
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        std::ofstream(dir / "san.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        const std::string script =
            "cd '" + d + "' && openssl req -x509 " + ec +
            " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tovelin Test CA' 2>/dev/null && "
            "openssl req " +
            ec +
            " -keyout server.key -out server.csr -subj '/CN=localhost' 2>/dev/null && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
            "-out server.pem -days 2 -extfile san.cnf 2>/dev/null && echo made";
        // The steps are chained with &&, so "made" is echoed only if every openssl step succeeded.
        // The server certificate takes its subjectAltName from san.cnf, which lets curl accept it
        // when connecting to 127.0.0.1.
        made = run(script).find("made") != std::string::npos;
    }
    std::filesystem::path ca;
    std::filesystem::path certificate;
    std::filesystem::path key;
    bool made = false;
};

TEST(HostTls, CurlUploadsAndDownloadsOverHttpsWithTheSameRoutes)
{
    TempDir dir;
    const TestCertificates certs(dir.path());
    ASSERT_TRUE(certs.made) << "openssl could not make the test certificates";
    HostProcess host({"--listen", "127.0.0.1:0", "--data", (dir.path() / "data").string(),
                      "--tls-cert", certs.certificate.string(), "--tls-key", certs.key.string()});
    ASSERT_TRUE(host.waitUntilListening()) << host.output();
    const std::string url = host.urls().front();
    ASSERT_TRUE(url.starts_with("https://127.0.0.1:")) << url;

    const std::string bytes = test::patternedBytes(700'000, 3);
    const std::filesystem::path file = dir.path() / "payload.bin";
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string curl = "curl -s --max-time 20 --cacert '" + certs.ca.string() + "' ";
    // curl -F sends a multipart upload of the file. -w prints the status and the redirect target,
    // which must be a link under url + "upload/".
    const std::string reply =
        run(curl + "-o /dev/null -w '%{http_code} %{redirect_url}' -F 'file=@" + file.string() +
            "' " + url + "upload/");
    ASSERT_TRUE(reply.starts_with("302 " + url + "upload/")) << reply << host.output();
    // Drops the four-character "302 " prefix, leaving the download link.
    const std::string link = reply.substr(4);
    const std::filesystem::path back = dir.path() / "back.bin";
    EXPECT_EQ(run(curl + "-o '" + back.string() + "' -w '%{http_code}' " + link), "200");
    std::ifstream in(back, std::ios::binary);
    std::ostringstream fetched;
    fetched << in.rdbuf();
    EXPECT_TRUE(fetched.str() == bytes);
    // A range over TLS as over HTTP.
    EXPECT_EQ(run(curl + "-r 10-19 " + link), bytes.substr(10, 10));
    // Without the CA, curl refuses the host (exit 60: certificate problem).
    EXPECT_EQ(
        run("curl -s --max-time 20 -o /dev/null -w '%{http_code}' " + link + "; echo \" $?\""),
        "000 60\n");
}

TEST(HostTls, UnusableCertificateOrKeyFails)
{
    TempDir dir;
    const std::string junk = dir.write("junk.pem", "not a certificate");
    // A certificate file that is not a certificate and one that does not exist must both stop the
    // host with exit 1 and the same message.
    for (const std::vector<std::string>& tls :
         {std::vector<std::string>{"--tls-cert", junk, "--tls-key", junk},
          {"--tls-cert", (dir.path() / "missing.pem").string(), "--tls-key", junk}}) {
        std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--data",
                                         (dir.path() / "data").string()};
        args.insert(args.end(), tls.begin(), tls.end());
        HostProcess host(args);
        EXPECT_EQ(host.waitForExit(), 1);
        EXPECT_NE(host.output().find("cannot use the TLS certificate"), std::string::npos)
            << host.output();
    }
    // A certificate without a key is a usage error: the exit status is 2, not the 1 given when a
    // certificate cannot be used.
    HostProcess half({"--listen", "127.0.0.1:0", "--tls-cert", junk});
    EXPECT_EQ(half.waitForExit(), 2);
    EXPECT_NE(half.output().find("--tls-cert and --tls-key go together"), std::string::npos);
}

} // namespace
} // namespace tovelin
