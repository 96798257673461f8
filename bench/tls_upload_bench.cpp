// A 50 MiB upload over TLS to a loopback sink: wall time and peak memory of
// tovelin-upload beside curl -F and beside the floor (tls_floor.cpp: the same bytes through
// OpenSSL with no HTTP and no form-data) on the same sink, in the same run. "50 MiB" is the
// largest file the size check takes, 51199 KiB. It prints the path each of tovelin-upload
// and the floor took: the kernel's TLS sending the file straight from it (SSL_sendfile), or
// OpenSSL encrypting in the process (SSL_write); the kernel's own TLS statistics tell it
// for tovelin-upload.
//
// The sink runs in a process of its own, and the tools are measured through a small
// launcher: a spawned program's peak RSS starts at its parent's.
#include "tests/support/child_process.h"
#include "tests/support/kernel_tls.h"
#include "tests/support/test_certificates.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <new>
#include <openssl/ssl.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Times a TLS upload of a 51199 KiB file to a loopback sink and measures its peak memory, for
// tovelin-upload, curl -F and the tls_floor program, each started through the peak-RSS launcher.
// The sink runs in a forked child and counts each request's body bytes. It stores that count in a
// shared anonymous mapping, so the parent can check that every run delivered the whole file. The
// tools take turns for seven rounds, and each keeps its smallest wall time and largest peak RSS.
// The table then prints tovelin-upload's ratios to the other two, and which TLS path each of
// tovelin-upload and the floor took.
struct FreeContext
{
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct FreeSsl
{
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Takes each request whole over TLS and answers with a redirect, in a child process
// that lives as long as this object.
class TlsSink
{
public:
    explicit TlsSink(const tovelin::test::TestCertificates::Pair& pair)
    {
        // The count must live in memory shared across the fork, since the child writes it and the
        // parent reads it; the placement new below builds the atomic inside this mapping.
        void* shared = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            std::perror("sink");
            std::exit(1);
        }
        m_lastBody = new (shared) std::atomic<std::uint64_t>(0);
        // The port is left zero, so bind takes any free loopback port and getsockname reads back
        // the one chosen.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("sink");
            std::exit(1);
        }
        m_port = ntohs(address.sin_port);
        // The child inherits unwritten stdout buffers, so flushing first keeps earlier output from
        // being printed twice.
        std::fflush(stdout);
        m_child = ::fork();
        // serve loops until the destructor's SIGTERM and returns only when the certificate fails
        // to load; _Exit then skips the parent's destructors and stdio flushing in the child.
        if (m_child == 0) {
            serve(pair);
            std::_Exit(0);
        }
    }
    // SIGTERM ends the child's endless accept loop, and waitpid reaps it before the listening
    // socket closes.
    ~TlsSink()
    {
        ::kill(m_child, SIGTERM);
        ::waitpid(m_child, nullptr, 0);
        ::close(m_fd);
    }
    TlsSink(const TlsSink&) = delete;
    TlsSink& operator=(const TlsSink&) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/upload/"; }
    std::uint16_t port() const { return m_port; }
    // Holds the body count of the most recently finished connection, as written by the child.
    std::uint64_t lastBody() const { return *m_lastBody; }

private:
    void serve(const tovelin::test::TestCertificates::Pair& pair)
    {
        const std::unique_ptr<SSL_CTX, FreeContext> context(SSL_CTX_new(TLS_server_method()));
        if (SSL_CTX_use_certificate_chain_file(context.get(), pair.certificate.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context.get(), pair.key.c_str(), SSL_FILETYPE_PEM) != 1) {
            std::fputs("sink: cannot load the certificate\n", stderr);
            return;
        }
        // One 64 KiB buffer is reused for every connection.
        std::vector<char> buffer(1 << 16);
        while (true) {
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            // A client that stalls makes SSL_read fail after 30 seconds, which ends that request
            // instead of blocking the sink forever.
            const timeval limit{30, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            const std::unique_ptr<SSL, FreeSsl> ssl(SSL_new(context.get()));
            SSL_set_fd(ssl.get(), client);
            std::uint64_t body = 0;
            if (SSL_accept(ssl.get()) == 1) {
                std::string head;
                // Stays npos until the blank line ending the head has arrived, so the loop keeps
                // reading the head until then.
                std::size_t wanted = std::string::npos;
                while (body < wanted) {
                    const int got =
                        SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
                    if (got <= 0) {
                        break;
                    }
                    if (wanted != std::string::npos) {
                        body += static_cast<std::uint64_t>(got);
                        continue;
                    }
                    head.append(buffer.data(), static_cast<std::size_t>(got));
                    if (const std::size_t end = head.find("\r\n\r\n"); end != std::string::npos) {
                        // Passing the head through end + 2 keeps the CRLF after the last header
                        // line, which ends the number for strtoull. Bytes past the blank line in
                        // the same read already count as body: with 40 bytes read and the blank
                        // line at 30, body is 40 - 30 - 4 = 6. A head without Content-Length gives
                        // wanted 0, ending the loop at once.
                        wanted = contentLength(head.substr(0, end + 2));
                        body = head.size() - end - 4;
                    }
                }
                *m_lastBody = body; // before the reply, which ends the client
                // sizeof minus one leaves out the array's terminating NUL.
                static constexpr char kReply[] =
                    "HTTP/1.1 302 Found\r\nLocation: /upload/bench\r\nContent-Length: 0\r\n\r\n";
                SSL_write(ssl.get(), kReply, sizeof kReply - 1);
                SSL_shutdown(ssl.get());
            }
            ::close(client);
        }
    }

    // Header names are matched in lower case, so any capitalisation is found. The 17 skips
    // "\r\ncontent-length:" itself, and strtoull skips the spaces after the colon.
    static std::size_t contentLength(std::string head)
    {
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::size_t at = head.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 17, nullptr, 10);
    }

    int m_fd = -1;
    std::uint16_t m_port = 0;
    pid_t m_child = -1;
    std::atomic<std::uint64_t>* m_lastBody = nullptr;
};

// status is the measured program's exit status as the launcher printed it, -1 when it did not exit
// normally.
struct Measure
{
    bool ok = false;
    double wallMs = 0;
    long peakRssKb = 0;
    int status = -1;
};

// Through the launcher, whose own small peak is the floor of what it reports.
Measure runTool(const std::vector<std::string>& command)
{
    // The launcher comes first, so the tool runs as its child and the reported peak is the tool's
    // own.
    std::vector<std::string> line{TOVELIN_PEAK_RSS_LAUNCHER};
    line.insert(line.end(), command.begin(), command.end());
    const tovelin::test::CommandResult ran = tovelin::test::runCommand(
        line, tovelin::test::environmentWith({}), std::chrono::minutes(2));
    Measure measure;
    // A run counts only if the launcher exited 0 within the two-minute limit and printed all three
    // numbers.
    measure.ok = ran.exitCode == 0 && std::sscanf(ran.out.c_str(), "%lf %ld %d", &measure.wallMs,
                                                  &measure.peakRssKb, &measure.status) == 3;
    return measure;
}

// How many of `runs` took the kernel's path.
std::string pathOf(int kernelRuns, int runs, const char* kernelPath)
{
    // For example, kernelRuns 3 of 7 gives "kernel TLS (SSL_sendfile) in 3 of 7 runs, user space
    // in the others"; 7 of 7 gives the kernel path alone.
    if (kernelRuns == 0) {
        return "user space (SSL_write)";
    }
    std::string path = kernelPath;
    if (kernelRuns < runs) {
        path += " in " + std::to_string(kernelRuns) + " of " + std::to_string(runs) +
                " runs, user space in the others";
    }
    return path;
}

} // namespace

int main()
try {
    // Without curl there is nothing to compare, so the benchmark ends with success rather than
    // failure.
    if (std::system("curl --version > /dev/null 2>&1") != 0) {
        std::puts("curl is missing: nothing to compare with");
        return 0;
    }
    const tovelin::test::TestCertificates certificates;
    TlsSink sink(certificates.server);
    tovelin::test::TempDir folder;
    // 51199 × 1024 = 52,428,776 bytes, written below as 51199 copies of one 1 KiB block.
    constexpr std::int64_t kBytes = std::int64_t{51199} * 1024;
    const std::string file = (folder.path() / "50MiB.bin").string();
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 10, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>((i * 131 + 7) & 0xff);
        }
        for (std::int64_t i = 0; i < kBytes / 1024; ++i) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }

    const std::vector<std::string> ours = {
        TOVELIN_UPLOAD_BINARY, "--cacert", certificates.caFile, "--url", sink.url(), file};
    // An empty Expect header stops curl from waiting for a 100 Continue that the sink never sends.
    // With -F the body also carries form-data framing, so the sink sees more bytes than the file
    // holds.
    const std::vector<std::string> curl = {
        "curl",     "-sS",
        "-o",       "/dev/null",
        "--cacert", certificates.caFile,
        "-H",       "Expect:",
        "-F",       "file=@" + file + ";type=application/octet-stream",
        sink.url()};

    // The floor builds its own loopback address, so it takes the port rather than the URL.
    const std::vector<std::string> floor = {TOVELIN_TLS_FLOOR, std::to_string(sink.port()),
                                            certificates.caFile, file};
    const char* const names[] = {"tovelin-upload", "curl -F", "floor"};
    const std::vector<std::string>* commands[] = {&ours, &curl, &floor};
    constexpr int kTools = 3;

    // Turn about, so all meet the same conditions; the best wall time and the largest RSS.
    constexpr int kRuns = 7;
    // wallMs starts huge so the first run's time replaces it under min; peakRssKb starts at zero
    // for max.
    Measure best[kTools];
    for (Measure& measure : best) {
        measure.wallMs = 1e12;
    }
    int oursInKernel = 0;
    int floorInKernel = 0;
    for (int run = 0; run < kRuns; ++run) {
        for (int tool = 0; tool < kTools; ++tool) {
            // The session count is sampled around each run, but only tovelin-upload's rise is
            // counted as its kernel path.
            const std::int64_t kernelBefore = tovelin::test::kernelTlsSendSessions();
            const Measure one = runTool(*commands[tool]);
            // The floor ends with 2 after the kernel path, 0 after the user-space one.
            const bool done = one.ok && (one.status == 0 || (tool == 2 && one.status == 2));
            // The check is at least the file size, not equality, because curl's body includes the
            // form-data framing around the file.
            if (!done || sink.lastBody() < static_cast<std::uint64_t>(kBytes)) {
                std::printf("%s failed\n", names[tool]);
                return 1;
            }
            if (tool == 0 && tovelin::test::kernelTlsSendSessions() > kernelBefore) {
                ++oursInKernel;
            }
            if (tool == 2 && one.status == 2) {
                ++floorInKernel;
            }
            best[tool].ok = true;
            best[tool].wallMs = std::min(best[tool].wallMs, one.wallMs);
            best[tool].peakRssKb = std::max(best[tool].peakRssKb, one.peakRssKb);
        }
    }
    std::printf("50 MiB over TLS to a loopback sink; best wall time of %d runs, largest peak RSS\n",
                kRuns);
    std::printf("%-19s %10s %12s\n", "tool", "wall ms", "peak RSS KB");
    for (int tool = 0; tool < kTools; ++tool) {
        std::printf("%-19s %10.1f %12ld\n", names[tool], best[tool].wallMs, best[tool].peakRssKb);
    }
    // Ratios below 1 mean tovelin-upload used less time or memory than that tool, for comparison
    // with the aim printed at the end.
    for (int tool = 1; tool < kTools; ++tool) {
        const std::string label = std::string("ours / ") + names[tool];
        std::printf("%-19s %10.2f %12.2f\n", label.c_str(), best[0].wallMs / best[tool].wallMs,
                    static_cast<double>(best[0].peakRssKb) /
                        static_cast<double>(best[tool].peakRssKb));
    }
    // An empty refusal means the kernel offers TLS; otherwise the text gives the reason it does
    // not.
    const std::string refusal = tovelin::test::kernelTlsRefusal();
    std::printf("kernel: %s\n", refusal.empty() ? "offers TLS" : refusal.c_str());
    constexpr char kKernelPath[] = "kernel TLS (SSL_sendfile)";
    std::printf("path: tovelin-upload %s; floor %s\n",
                pathOf(oursInKernel, kRuns, kKernelPath).c_str(),
                pathOf(floorInKernel, kRuns, kKernelPath).c_str());
    std::puts("aim: <= 0.9 of curl's wall time and <= 0.5 of its peak RSS; <= 1.25 of the "
              "floor's wall time");
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "tls_upload_bench: %s\n", error.what());
    return 1;
}
