// The reference host under a slow-client attack on loopback: 500 connections trickling a
// request head one byte every 5 s, 500 idle connections, 50 downloads that are never read
// and 50 uploads at 500 KB/s, all at once (each reconnecting when the host cuts it). A
// normal 100 KB upload and a normal download are timed throughout, and the host's memory
// sampled. Then what making an upload durable (fsync of file and folder) costs per upload.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kTricklers = 500;
constexpr int kIdle = 500;
constexpr int kStuckDownloads = 50;
constexpr int kSlowUploads = 50;
constexpr std::size_t kSlowRate = 500 * 1024; // bytes per second, each
constexpr auto kAttackTime = 45s;             // long enough for the 20 s rules to act twice

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int connectTo(std::uint16_t port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

std::string readAll(int fd, std::chrono::milliseconds wait)
{
    std::string out;
    const auto deadline = Clock::now() + wait;
    char buffer[65536];
    while (Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) {
            continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

std::string uploadRequest(const std::string& content)
{
    const std::string boundary = "benchboundary0123";
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; "
                             "filename=\"bench.bin\"\r\n\r\n" +
                             content + "\r\n--" + boundary + "--\r\n";
    return "POST /upload/ HTTP/1.1\r\nHost: bench\r\nContent-Type: multipart/form-data; "
           "boundary=" +
           boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One exchange on a fresh connection: the reply, or "" on failure.
std::string exchange(std::uint16_t port, const std::string& request)
{
    const int fd = connectTo(port);
    if (fd < 0) {
        return "";
    }
    std::string reply;
    if (sendAll(fd, request)) {
        reply = readAll(fd, 30s);
    }
    ::close(fd);
    return reply;
}

std::string locationOf(const std::string& reply)
{
    const std::size_t at = reply.find("Location: ");
    return at == std::string::npos ? "" : reply.substr(at + 10, reply.find("\r\n", at) - at - 10);
}

long rssKb(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) {
            return std::atol(line.c_str() + std::strlen(field));
        }
    }
    return -1;
}

class Host
{
public:
    explicit Host(const std::filesystem::path& dir)
    {
        const std::string out = (dir / "host.log").string();
        const std::string data = (dir / "data").string();
        std::vector<std::string> args = {
            TOVELIN_HOST_BINARY, "--listen", "127.0.0.1:0", "--data", data,
            "--max-per-address", "0"};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            std::perror("spawn tovelin-host");
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline && m_port == 0) {
            std::ifstream in(out);
            std::stringstream text;
            text << in.rdbuf();
            const std::size_t at = text.str().find("127.0.0.1:");
            if (at != std::string::npos && text.str().find("files in") != std::string::npos) {
                m_port = static_cast<std::uint16_t>(std::atoi(text.str().c_str() + at + 10));
            }
            std::this_thread::sleep_for(20ms);
        }
        if (m_port == 0) {
            std::fprintf(stderr, "tovelin-host did not start\n");
            std::exit(1);
        }
    }
    ~Host()
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    std::uint16_t port() const { return m_port; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

struct Timings
{
    std::vector<double> upload;
    std::vector<double> download;
    int failures = 0;
};

// A normal client: a 100 KB upload, then the download of a 100 KB file.
void timeNormalClient(const Host& host, const std::string& smallLink, Timings& timings)
{
    static const std::string kContent(100 * 1024, 'n');
    static const std::string kRequest = uploadRequest(kContent);
    auto start = Clock::now();
    const std::string reply = exchange(host.port(), kRequest);
    timings.upload.push_back(msSince(start));
    timings.failures += reply.starts_with("HTTP/1.1 302") ? 0 : 1;
    start = Clock::now();
    const std::string download =
        exchange(host.port(), "GET " + smallLink + " HTTP/1.1\r\nHost: bench\r\n\r\n");
    timings.download.push_back(msSince(start));
    timings.failures += download.starts_with("HTTP/1.1 200") ? 0 : 1;
}

void report(const char* label, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty()) {
        return;
    }
    std::printf("  %-18s median %7.1f ms   max %7.1f ms   (%zu runs)\n", label,
                values[values.size() / 2], values.back(), values.size());
}

// The attackers: one thread tends every trickling, idle and stuck connection, reconnecting
// whatever the host cuts; one thread per slow upload.
class Attack
{
public:
    Attack(std::uint16_t port, std::string bigLink) : m_port(port), m_bigLink(std::move(bigLink))
    {
        m_threads.emplace_back([this] { tendConnections(); });
        for (int i = 0; i < kSlowUploads; ++i) {
            m_threads.emplace_back([this] { slowUpload(); });
        }
    }
    ~Attack()
    {
        m_stop = true;
        for (auto& thread : m_threads) {
            thread.join();
        }
    }
    Attack(const Attack&) = delete;
    Attack& operator=(const Attack&) = delete;

    long cuts() const { return m_cuts; }

private:
    enum class Kind
    {
        Trickle,
        Idle,
        Stuck,
    };
    struct Connection
    {
        Kind kind;
        int fd = -1;
        Clock::time_point next;
    };

    int open(Kind kind)
    {
        const int fd = connectTo(m_port, kind == Kind::Stuck ? 4096 : 0);
        if (fd >= 0 && kind == Kind::Stuck) {
            sendAll(fd, "GET " + m_bigLink + " HTTP/1.1\r\nHost: bench\r\n\r\n");
        }
        return fd;
    }

    void tendConnections()
    {
        std::vector<Connection> connections;
        const auto now = Clock::now();
        for (int i = 0; i < kTricklers; ++i) {
            // Staggered: 100 bytes a second in all.
            connections.push_back({Kind::Trickle, -1, now + i * 10ms});
        }
        for (int i = 0; i < kIdle; ++i) {
            connections.push_back({Kind::Idle, -1, now});
        }
        for (int i = 0; i < kStuckDownloads; ++i) {
            connections.push_back({Kind::Stuck, -1, now});
        }
        for (Connection& c : connections) {
            c.fd = open(c.kind);
        }
        const std::string head = "GET / HTTP/1.1\r\nHost: bench\r\nX-Slow: ";
        std::vector<std::size_t> sent(connections.size(), 0);
        while (!m_stop) {
            std::vector<pollfd> entries;
            for (const Connection& c : connections) {
                entries.push_back(
                    {c.fd, static_cast<short>(c.kind == Kind::Stuck ? 0 : POLLIN), 0});
            }
            ::poll(entries.data(), entries.size(), 100);
            for (std::size_t i = 0; i < connections.size(); ++i) {
                Connection& c = connections[i];
                const bool cut =
                    c.fd < 0 || (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
                if (cut) {
                    // The host gave up on it: the attacker comes straight back.
                    if (c.fd >= 0) {
                        ::close(c.fd);
                        ++m_cuts;
                    }
                    c.fd = open(c.kind);
                    sent[i] = 0;
                    continue;
                }
                if (c.kind == Kind::Trickle && Clock::now() >= c.next) {
                    const char byte = sent[i] < head.size() ? head[sent[i]] : 'x';
                    ::send(c.fd, &byte, 1, MSG_NOSIGNAL);
                    ++sent[i];
                    c.next += 5s;
                }
            }
        }
        for (const Connection& c : connections) {
            if (c.fd >= 0) {
                ::close(c.fd);
            }
        }
    }

    void slowUpload()
    {
        const std::string request = uploadRequest(std::string(50 << 20, 'u'));
        const std::size_t step = kSlowRate / 10;
        while (!m_stop) {
            const int fd = connectTo(m_port);
            if (fd < 0) {
                std::this_thread::sleep_for(100ms);
                continue;
            }
            auto next = Clock::now();
            for (std::size_t at = 0; at < request.size() && !m_stop; at += step) {
                if (!sendAll(fd, request.substr(at, step))) {
                    break;
                }
                next += 100ms;
                std::this_thread::sleep_until(next);
            }
            ::close(fd);
        }
    }

    std::uint16_t m_port;
    std::string m_bigLink;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_cuts{0};
    std::vector<std::thread> m_threads;
};

// The durable commit's extra work, measured apart on the same file system: write 100 KB,
// then fsync the file, link it, fsync the folder; against the same without the two fsyncs.
void fsyncCost(const std::filesystem::path& dir)
{
    const std::filesystem::path folder = dir / "fsync";
    std::filesystem::create_directories(folder);
    const std::string content(100 * 1024, 'f');
    const auto once = [&](int i, bool durable) {
        const std::string part = (folder / ("part" + std::to_string(i))).string();
        const std::string kept = (folder / ("kept" + std::to_string(i))).string();
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        static_cast<void>(::write(fd, content.data(), content.size()));
        if (durable) {
            ::fsync(fd);
        }
        ::close(fd);
        ::link(part.c_str(), kept.c_str());
        if (durable) {
            const int d = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            ::fsync(d);
            ::close(d);
        }
        ::unlink(part.c_str());
    };
    constexpr int kRounds = 50;
    double plain = 0;
    double durable = 0;
    for (int i = 0; i < kRounds; ++i) {
        auto start = Clock::now();
        once(2 * i, false);
        plain += msSince(start);
        start = Clock::now();
        once(2 * i + 1, true);
        durable += msSince(start);
    }
    std::printf("fsync cost per 100 KB upload on %s: %.2f ms durable vs %.2f ms not "
                "(%.2f ms for the fsyncs)\n",
                dir.c_str(), durable / kRounds, plain / kRounds, (durable - plain) / kRounds);
}

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    char pattern[] = "/var/tmp/tovelin-host-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    {
        Host host(dir);
        const std::string big =
            locationOf(exchange(host.port(), uploadRequest(std::string(5 << 20, 'b'))));
        const std::string small =
            locationOf(exchange(host.port(), uploadRequest(std::string(100 * 1024, 's'))));
        if (big.empty() || small.empty()) {
            std::fprintf(stderr, "the host refused the bench's files\n");
            return 1;
        }

        Timings quiet;
        for (int i = 0; i < 20; ++i) {
            timeNormalClient(host, small, quiet);
        }
        std::printf("tovelin-host, normal client alone (RSS %ld KB):\n",
                    rssKb(host.pid(), "VmRSS:"));
        report("100 KB upload", quiet.upload);
        report("100 KB download", quiet.download);

        Timings attacked;
        long peakRss = 0;
        long cuts = 0;
        {
            Attack attack(host.port(), big);
            std::this_thread::sleep_for(3s); // let the crowd connect
            const auto end = Clock::now() + kAttackTime;
            while (Clock::now() < end) {
                timeNormalClient(host, small, attacked);
                peakRss = std::max(peakRss, rssKb(host.pid(), "VmRSS:"));
                std::this_thread::sleep_for(500ms);
            }
            cuts = attack.cuts();
        }
        std::printf("under %d head tricklers, %d idle, %d never-reading downloads and %d "
                    "uploads at %zu KB/s (%ld connections cut by the host and reopened):\n",
                    kTricklers, kIdle, kStuckDownloads, kSlowUploads, kSlowRate / 1024, cuts);
        report("100 KB upload", attacked.upload);
        report("100 KB download", attacked.download);
        std::printf("  failed exchanges  %d\n", attacked.failures);
        std::printf("  host RSS          peak sampled %ld KB, high-water mark %ld KB "
                    "(goal: under 65536 KB)\n",
                    peakRss, rssKb(host.pid(), "VmHWM:"));
    }
    fsyncCost(dir);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
