// The reference host on loopback, in sections (all of them when none is named):
//   attack    500 connections trickling a request head one byte every 5 s, 500 idle ones,
//             50 downloads that are never read and 50 uploads at 500 KB/s, all at once (each
//             reconnecting when the host cuts it), while a normal 100 KB upload and download
//             are timed and the host's memory sampled; then what making an upload durable
//             (fsync of file and folder) costs per upload.
//   idle      10,000 idle connections held: the host's memory, and a normal 100 KB upload
//             and download timed meanwhile.
//   inflight  500 uploads in flight at once, all completing: the wall time.
//   nginx     N concurrent 8 MB uploads into a data folder on tmpfs: wall time and CPU per
//             GB, beside nginx writing the same request bodies to files on the same tmpfs.
#include "base/file_handle.h"
#include "tests/support/child_process.h"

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
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kTricklers = 500;
constexpr int kIdle = 500;
constexpr int kStuckDownloads = 50;
constexpr int kSlowUploads = 50;
// Each slow upload sends kSlowRate/10 = 51,200 bytes every 100 ms, about 500 KB a second, so its
// 50 MiB request would need roughly 100 s and never ends within kAttackTime.
constexpr std::size_t kSlowRate = std::size_t{500} * 1024; // bytes per second, each
constexpr auto kAttackTime = 45s; // long enough for the 20 s rules to act twice

// Elapsed time in fractional milliseconds, used for every timing line.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A blocking TCP connection to loopback on `port`, or -1 when connect fails. A positive
// receiveBuffer is set before connecting; 0 keeps the system's default size.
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

// Loops because send may take only part of the bytes; false on an error or on zero sent.
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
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

// Gathers whatever arrives until the peer closes, an error occurs, or the deadline passes. It
// polls in 100 ms steps so the deadline is checked even while nothing comes; a peer that never
// closes makes it wait the whole `wait`.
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

// A multipart POST of `content` in the field "file". Connection: close lets the reply end with the
// host's close, and Content-Length counts only the body, its boundary lines included.
std::string uploadRequest(const std::string& content)
{
    const std::string boundary = "benchboundary0123";
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; "
                             "filename=\"bench.bin\"\r\n\r\n" +
                             content + "\r\n--" + boundary + "--\r\n";
    return "POST /upload/ HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n"
           "Content-Type: multipart/form-data; "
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
    // A failed send still closes the descriptor and gives an empty reply.
    if (sendAll(fd, request)) {
        reply = readAll(fd, 30s);
    }
    ::close(fd);
    return reply;
}

// The Location header's value up to its line end, or empty; 10 is the length of "Location: ". For
// example, "Location: /abc\r\n" gives "/abc".
std::string locationOf(const std::string& reply)
{
    const std::size_t at = reply.find("Location: ");
    return at == std::string::npos ? "" : reply.substr(at + 10, reply.find("\r\n", at) - at - 10);
}

// A kB figure from /proc/<pid>/status for a field such as "VmRSS:" or "VmHWM:". atol skips the
// blanks after the name and stops at " kB"; -1 when the file or field is missing.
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

// A program of the bench in a process group of its own, its output in `out`, its errors
// dropped; the bench ends when it cannot start.
tovelin::test::ChildProcess start(const std::vector<std::string>& args, const std::string& out)
{
    // Both handles close when start returns; the child is given them as its standard output and
    // error.
    const tovelin::FileHandle log(
        ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const tovelin::FileHandle quiet(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    tovelin::test::ChildProcess child(args, tovelin::test::environmentWith({}),
                                      {{log.get(), STDOUT_FILENO}, {quiet.get(), STDERR_FILENO}});
    if (!child.started()) {
        std::fprintf(stderr, "%s did not start\n", args.front().c_str());
        std::exit(1);
    }
    return child;
}

// Sends SIGTERM and reaps; the CPU seconds the program used in all, the children it reaped
// included, or -1.
double stopProcess(tovelin::test::ChildProcess& child)
{
    // Far more than a clean stop takes: the figure is the program's own.
    child.terminate(30s);
    // A zero wait: after terminate the exit is only checked, not awaited, and -1 means it had not
    // happened.
    return child.waitForExit(0ms) ? child.cpuSeconds() : -1;
}

// Runs tovelin-host on a loopback port the system picks and learns that port from the host's log;
// stop() ends it and returns its CPU seconds.
class Host
{
public:
    // Its log in `dir`, its uploads in `data`.
    Host(const std::filesystem::path& dir, const std::filesystem::path& data)
    {
        const std::string out = (dir / "host.log").string();
        // Port 0 leaves the choice to the system; the chosen port is read back from the log below.
        m_process = start({TOVELIN_HOST_BINARY, "--listen", "127.0.0.1:0", "--data", data.string(),
                           "--max-per-address", "0"},
                          out);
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
    explicit Host(const std::filesystem::path& dir) : Host(dir, dir / "data") {}

    // Stops the host; the CPU seconds it used.
    double stop() { return stopProcess(m_process); }

    std::uint16_t port() const { return m_port; }
    pid_t pid() const { return m_process.pid(); }

private:
    tovelin::test::ChildProcess m_process;
    std::uint16_t m_port = 0;
};

// Milliseconds per exchange in run order; failures counts exchanges whose status line was not the
// expected one.
struct Timings
{
    std::vector<double> upload;
    std::vector<double> download;
    int failures = 0;
};

// A normal client: a 100 KB upload, then the download of a 100 KB file.
void timeNormalClient(const Host& host, const std::string& smallLink, Timings& timings)
{
    // Built once on the first call, then reused by every later call in every section.
    static const std::string kContent(std::size_t{100} * 1024, 'n');
    static const std::string kRequest = uploadRequest(kContent);
    auto start = Clock::now();
    const std::string reply = exchange(host.port(), kRequest);
    timings.upload.push_back(msSince(start));
    // The upload must answer 302, whose Location is the file's link as locationOf reads it; the
    // download must answer 200.
    timings.failures += reply.starts_with("HTTP/1.1 302") ? 0 : 1;
    start = Clock::now();
    const std::string download =
        exchange(host.port(), "GET " + smallLink + " HTTP/1.1\r\nHost: bench\r\n\r\n");
    timings.download.push_back(msSince(start));
    timings.failures += download.starts_with("HTTP/1.1 200") ? 0 : 1;
}

// Sorts its own copy, then prints the middle element as the median and the last as the maximum.
// With an even count the upper middle is used: 4 values give index 2.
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
    // The threads start here and run until the destructor sets m_stop and joins them, so the load
    // lasts as long as the object.
    Attack(std::uint16_t port, std::string bigLink) : m_port(port), m_bigLink(std::move(bigLink))
    {
        m_threads.emplace_back([this] { tendConnections(); });
        for (int i = 0; i < kSlowUploads; ++i) {
            m_threads.emplace_back([this] { slowUpload(); });
        }
    }
    // Each thread sees m_stop between polls or sends, closes its sockets and returns, and only
    // then is it joined.
    ~Attack()
    {
        m_stop = true;
        for (auto& thread : m_threads) {
            thread.join();
        }
    }
    Attack(const Attack&) = delete;
    Attack& operator=(const Attack&) = delete;

    // Connections the host closed or broke, each counted once before it was reopened.
    long cuts() const { return m_cuts; }

private:
    // Trickle sends a head that never ends, Idle sends nothing, and Stuck asks for the big file
    // and never reads it.
    enum class Kind
    {
        Trickle,
        Idle,
        Stuck,
    };
    // next is when a trickler's next byte is due; the other kinds do not use it.
    struct Connection
    {
        Kind kind;
        int fd = -1;
        Clock::time_point next;
    };

    // Opens a connection of the given kind. A stuck one gets a 4096-byte receive buffer and asks
    // for the big file at once, so the host's sending soon meets a full window. Returns -1 on
    // failure, which is retried in the next round.
    int open(Kind kind)
    {
        const int fd = connectTo(m_port, kind == Kind::Stuck ? 4096 : 0);
        if (fd >= 0 && kind == Kind::Stuck) {
            sendAll(fd, "GET " + m_bigLink + " HTTP/1.1\r\nHost: bench\r\n\r\n");
        }
        return fd;
    }

    // One thread polls every held connection each 100 ms at most. Any socket that is readable,
    // hung up or failed counts as cut by the host, and is closed and reopened. A trickler sends
    // one byte of its endless head each time its `next` moment passes.
    void tendConnections()
    {
        std::vector<Connection> connections;
        connections.reserve(kTricklers + kIdle + kStuckDownloads);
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
            // All are opened before the loop. Failures stay -1 and are reopened in the first round
            // without being counted as cuts.
            c.fd = open(c.kind);
        }
        const std::string head = "GET / HTTP/1.1\r\nHost: bench\r\nX-Slow: ";
        // Bytes each trickler has sent on its current connection, indexed like `connections`.
        std::vector<std::size_t> sent(connections.size(), 0);
        while (!m_stop) {
            std::vector<pollfd> entries;
            entries.reserve(connections.size());
            for (const Connection& c : connections) {
                // Stuck connections poll for no events: their waiting download would make them
                // readable, yet POLLHUP and POLLERR are still reported. A -1 descriptor is skipped
                // by poll and left with no events.
                entries.push_back(
                    {c.fd, static_cast<short>(c.kind == Kind::Stuck ? 0 : POLLIN), 0});
            }
            ::poll(entries.data(), entries.size(), 100);
            for (std::size_t i = 0; i < connections.size(); ++i) {
                Connection& c = connections[i];
                // For tricklers and idle connections, any readable byte means the host answered or
                // closed, and both count as a cut.
                const bool cut =
                    c.fd < 0 || (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
                if (cut) {
                    // The host gave up on it: the attacker comes straight back.
                    if (c.fd >= 0) {
                        ::close(c.fd);
                        ++m_cuts;
                    }
                    c.fd = open(c.kind);
                    // A fresh connection starts its head again from the first byte.
                    sent[i] = 0;
                    continue;
                }
                if (c.kind == Kind::Trickle && Clock::now() >= c.next) {
                    // The request line and headers come first, then 'x' forever, so the X-Slow
                    // header never ends. At one byte per 5 s, the 37-byte start alone takes 185 s.
                    const char byte = sent[i] < head.size() ? head[sent[i]] : 'x';
                    ::send(c.fd, &byte, 1, MSG_NOSIGNAL);
                    ++sent[i];
                    // Added to the planned time rather than to now, so the stagger between
                    // tricklers holds.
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

    // Reconnects after every cut, or after 100 ms when connect fails, and sends the upload in
    // steps. sleep_until against a running schedule keeps the rate even when a send itself takes
    // time.
    void slowUpload()
    {
        // 50 << 20 is 50 MiB of content.
        const std::string request = uploadRequest(std::string(50 << 20, 'u'));
        // 512,000 / 10 = 51,200 bytes per 100 ms step.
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
    // Incremented only by the tending thread and read by cuts() from the main thread, hence
    // atomic.
    std::atomic<long> m_cuts{0};
    std::vector<std::thread> m_threads;
};

// The durable commit's extra work, measured apart on the same file system: write 100 KB,
// then fsync the file, link it, fsync the folder; against the same without the two fsyncs.
void fsyncCost(const std::filesystem::path& dir)
{
    const std::filesystem::path folder = dir / "fsync";
    std::filesystem::create_directories(folder);
    const std::string content(std::size_t{100} * 1024, 'f');
    // One round: write 100 KB to partN, fsync it when durable, hard-link it as keptN, then fsync
    // the folder when durable so the new link is on disk too, and unlink part. Round i uses 2i for
    // plain and 2i+1 for durable, so O_EXCL never meets an old name.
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
    // Plain and durable rounds take turns, so a slowdown of the machine lands on both.
    for (int i = 0; i < kRounds; ++i) {
        auto start = Clock::now();
        once(2 * i, false);
        plain += msSince(start);
        start = Clock::now();
        once(2 * i + 1, true);
        durable += msSince(start);
    }
    // The difference of the two averages is given as the fsyncs' cost: 1.80 ms durable against
    // 0.30 ms plain gives 1.50 ms.
    std::printf("fsync cost per 100 KB upload on %s: %.2f ms durable vs %.2f ms not "
                "(%.2f ms for the fsyncs)\n",
                dir.c_str(), durable / kRounds, plain / kRounds, (durable - plain) / kRounds);
}

// Entries of a folder, or of /proc/<pid>/fd.
std::size_t entryCount(const std::filesystem::path& dir)
{
    // Stops quietly at the first error, so an unreadable folder counts as 0 or as what was read
    // before the error.
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return count;
}

// Waits (bounded) until `ready` holds.
template <class Ready> bool waitFor(Ready ready, std::chrono::milliseconds wait)
{
    // Checks first, so a condition already true returns at once. It then rechecks every 20 ms and
    // gives false once the deadline has passed with the condition still false.
    const auto deadline = Clock::now() + wait;
    while (!ready()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// main raises the descriptor limit and warns when it is below this plus 1000 spare.
constexpr int kIdleHeld = 10'000;

// Measures one host before and while it holds kIdleHeld idle connections. A single 100 KB file
// serves every download; five normal clients are timed alone, then the connections open as fast as
// connect returns, and five more clients are timed among them.
void idleSection(const std::filesystem::path& dir)
{
    Host host(dir, dir / "data-idle");
    const std::string small =
        locationOf(exchange(host.port(), uploadRequest(std::string(std::size_t{100} * 1024, 's'))));
    Timings alone;
    for (int i = 0; i < 5; ++i) {
        timeNormalClient(host, small, alone);
    }
    // The RSS and descriptor count taken before any idle connection opens are the baselines for
    // the figures below.
    const long rssBefore = rssKb(host.pid(), "VmRSS:");
    const std::size_t fdsBefore = entryCount("/proc/" + std::to_string(host.pid()) + "/fd");
    std::vector<int> idle;
    idle.reserve(kIdleHeld);
    const auto start = Clock::now();
    for (int i = 0; i < kIdleHeld; ++i) {
        const int fd = connectTo(host.port());
        if (fd < 0) {
            std::perror("connect");
            // A failed connect stops the opening early; every figure below uses how many were
            // actually opened.
            break;
        }
        idle.push_back(fd);
    }
    const double openMs = msSince(start);
    // Every one accepted: the host holds a descriptor for each. A normal client's connection
    // may still be winding down from before, so the count is what it reached.
    const std::string fds = "/proc/" + std::to_string(host.pid()) + "/fd";
    waitFor([&] { return entryCount(fds) >= fdsBefore + idle.size(); }, 3s);
    // min keeps the unsigned difference from wrapping below zero when the count fell under the
    // baseline.
    const std::size_t accepted = entryCount(fds) - std::min(entryCount(fds), fdsBefore);
    const long rssHeld = rssKb(host.pid(), "VmRSS:");
    Timings held;
    for (int i = 0; i < 5; ++i) {
        timeNormalClient(host, small, held);
    }
    // Idle connections are closed 20 s after they came; this all happened well within that.
    std::size_t stillOpen = 0;
    for (const int fd : idle) {
        pollfd entry{fd, POLLIN, 0};
        // A poll with no wait returns 0 when nothing, not even a close, has come, which means the
        // host still holds the connection.
        stillOpen += ::poll(&entry, 1, 0) == 0 ? 1 : 0;
    }
    const double heldFor = msSince(start) / 1000;
    // VmHWM is the peak resident size over the host's whole life, not only while the connections
    // were held.
    const long rssPeak = rssKb(host.pid(), "VmHWM:");
    for (const int fd : idle) {
        ::close(fd);
    }
    std::printf("tovelin-host holding %zu idle connections (opened in %.0f ms, %zu more "
                "descriptors in the host, %zu still open after %.1f s):\n",
                idle.size(), openMs, accepted, stillOpen, heldFor);
    std::printf("  host RSS          %ld KB before, %ld KB holding them, high-water mark %ld KB "
                "(goal: under 131072 KB)\n",
                rssBefore, rssHeld, rssPeak);
    // For example, 40,000 KB more for 10,000 connections gives 4.0 KB each.
    std::printf("  per connection    %.1f KB\n",
                static_cast<double>(rssHeld - rssBefore) / static_cast<double>(idle.size()));
    report("100 KB upload", held.upload);
    report("100 KB download", held.download);
    // Each of alone's two vectors holds five runs, so index 2 is the median.
    std::printf("  (alone: upload median %.1f ms, download median %.1f ms; goal under 1000 ms "
                "held; %d failed exchanges)\n",
                alone.upload[alone.upload.size() / 2], alone.download[alone.download.size() / 2],
                held.failures + alone.failures);
}

constexpr int kInFlight = 500;

// Sends the first half of the same 100 KB upload on up to 500 connections and waits until the host
// shows a partial file for each. It then sends every second half and reads every reply; the wall
// time covers all of it.
void inFlightSection(const std::filesystem::path& dir)
{
    const std::filesystem::path data = dir / "data-inflight";
    Host host(dir, data);
    const std::string request = uploadRequest(std::string(std::size_t{100} * 1024, 'i'));
    const std::size_t half = request.size() / 2;
    std::vector<int> fds;
    const auto start = Clock::now();
    for (int i = 0; i < kInFlight; ++i) {
        const int fd = connectTo(host.port());
        if (fd < 0 || !sendAll(fd, request.substr(0, half))) {
            std::perror("upload");
            break;
        }
        fds.push_back(fd);
    }
    // Each has its partial file (beside the instance's lock file): all are under way at once.
    std::size_t peak = 0;
    waitFor(
        [&] {
            peak = std::max(peak, entryCount(data / "partial") - 1);
            return peak >= fds.size();
        },
        20s);
    // Once 20 s have passed, the second halves go out anyway, and peak reports how many were seen
    // under way together.
    for (const int fd : fds) {
        sendAll(fd, request.substr(half));
    }
    int stored = 0;
    for (const int fd : fds) {
        // Replies are read in connection order, each given up to 60 s; a stored upload answers
        // 302.
        stored += readAll(fd, 60s).starts_with("HTTP/1.1 302") ? 1 : 0;
        ::close(fd);
    }
    const double wall = msSince(start);
    std::printf("tovelin-host with %zu uploads of 100 KB in flight at once (%zu under way "
                "together at the peak):\n",
                fds.size(), peak);
    std::printf("  stored            %d of %zu, wall time %.0f ms\n", stored, fds.size(), wall);
}

// nginx with a configuration of its own in `dir`, on loopback: POST /upload/ bodies are
// written to files in `bodies` (client_body_in_file_only), then answered 302 by a second
// server of the same nginx, which gets the head alone.
class Nginx
{
public:
    // Writes a configuration with two servers. One takes /upload/ bodies into files and passes
    // only the head, with Content-Length and Content-Type blanked, to the other, which answers
    // every request 302. The constructor returns once the upload port accepts a connection within
    // 10 s, and otherwise ends the bench.
    Nginx(const std::filesystem::path& dir, const std::filesystem::path& bodies, std::uint16_t port,
          std::uint16_t answerPort)
        : m_port(port)
    {
        const std::string d = dir.string();
        std::filesystem::create_directories(bodies);
        std::ofstream conf(dir / "nginx.conf");
        // client_max_body_size 51200k is 50 MiB, above the 8 MiB bodies sent.
        conf << "daemon off;\nworker_processes auto;\nuser root root;\n"
             << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
             << "events { worker_connections 1024; }\n"
             << "http {\n  access_log off;\n"
             << "  client_body_temp_path " << bodies.string() << ";\n  proxy_temp_path " << d
             << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d
             << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n"
             << "  server {\n    listen 127.0.0.1:" << answerPort << ";\n"
             << "    location / { return 302 /upload/0123456789abcdef; }\n  }\n"
             << "  server {\n    listen 127.0.0.1:" << port << ";\n"
             << "    client_max_body_size 51200k;\n"
             << "    location /upload/ {\n      client_body_in_file_only on;\n"
             << "      proxy_pass http://127.0.0.1:" << answerPort << ";\n"
             << "      proxy_pass_request_body off;\n"
             << "      proxy_set_header Content-Length \"\";\n"
             << "      proxy_set_header Content-Type \"\";\n    }\n  }\n}\n";
        conf.close();
        // The command names dir as the prefix and gives the error log and the configuration
        // written above.
        m_process =
            start({"/usr/sbin/nginx", "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
                  d + "/out.log");
        const bool up = waitFor(
            [&] {
                const int fd = connectTo(port);
                if (fd >= 0) {
                    ::close(fd);
                }
                return fd >= 0;
            },
            10s);
        if (!up) {
            std::fprintf(stderr, "nginx did not start; see %s/error.log\n", d.c_str());
            std::exit(1);
        }
    }

    double stop() { return stopProcess(m_process); }
    std::uint16_t port() const { return m_port; }

private:
    tovelin::test::ChildProcess m_process;
    std::uint16_t m_port;
};

// Binds port 0 on loopback so the system picks a free port, reads that port back, and closes the
// socket, leaving the port free for nginx to bind.
std::uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Files of at least `size` bytes anywhere under `dir`.
std::size_t filesUnder(const std::filesystem::path& dir, std::uintmax_t size)
{
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        // One error code serves both the walk and the checks, so a failing check also ends the
        // walk.
        count += it->is_regular_file(error) && it->file_size(error) >= size ? 1 : 0;
    }
    return count;
}

constexpr int kConcurrentUploads = 16;
// 8 << 20 is 8 MiB of content per upload.
constexpr std::size_t kBigUpload = std::size_t{8} << 20;
constexpr int kRounds = 3;

// Every client sends its whole upload at once and waits for the 302; the wall time, and
// how many got it.
std::pair<double, int> concurrentUploads(std::uint16_t port, const std::string& request)
{
    // Atomic because every client thread adds to it.
    std::atomic<int> stored{0};
    std::vector<std::thread> clients;
    clients.reserve(kConcurrentUploads);
    const auto start = Clock::now();
    for (int i = 0; i < kConcurrentUploads; ++i) {
        // Captures by reference: port, request and stored outlive the threads, which are all
        // joined before the return.
        clients.emplace_back([&] {
            const int fd = connectTo(port);
            if (fd >= 0 && sendAll(fd, request) && readAll(fd, 60s).starts_with("HTTP/1.1 302")) {
                ++stored;
            }
            if (fd >= 0) {
                ::close(fd);
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    return {msSince(start), stored.load()};
}

// Both servers write into one tmpfs folder under /dev/shm, so the figures compare request handling
// rather than disks. Each round starts a fresh host and a fresh nginx, runs the concurrent uploads
// on each, stops each to read its CPU time, and wipes both folders.
void nginxSection(const std::filesystem::path& dir)
{
    if (::access("/usr/sbin/nginx", X_OK) != 0) {
        std::printf("nginx comparison skipped: no /usr/sbin/nginx\n");
        return;
    }
    char pattern[] = "/dev/shm/tovelin-host-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp on /dev/shm");
        return;
    }
    const std::filesystem::path tmpfs = pattern;
    const std::string request = uploadRequest(std::string(kBigUpload, 'g'));
    // Bytes sent to one server over all rounds, in GiB: about 8 MiB × 16 × 3, that is 0.375 GiB;
    // the CPU seconds are divided by this.
    const double gigabytes =
        static_cast<double>(request.size()) * kConcurrentUploads * kRounds / (1 << 30);
    double hostWall = 0;
    double hostCpu = 0;
    double nginxWall = 0;
    double nginxCpu = 0;
    int hostStored = 0;
    int nginxStored = 0;
    std::size_t nginxFiles = 0;
    // Alternated, so that whatever else the machine does falls on both alike.
    for (int round = 0; round < kRounds; ++round) {
        {
            Host host(dir, tmpfs / "host");
            const auto [wall, stored] = concurrentUploads(host.port(), request);
            hostWall += wall;
            hostStored += stored;
            hostCpu += host.stop();
        }
        {
            const std::filesystem::path conf = dir / "nginx";
            std::filesystem::create_directories(conf);
            // Two ports are chosen now: the upload server's and that of its 302 answerer.
            Nginx nginx(conf, tmpfs / "nginx", freePort(), freePort());
            const auto [wall, stored] = concurrentUploads(nginx.port(), request);
            nginxWall += wall;
            nginxStored += stored;
            nginxCpu += nginx.stop();
        }
        // Body files of at least 8 MiB that nginx left behind are counted before the wipe.
        nginxFiles += filesUnder(tmpfs / "nginx", kBigUpload);
        std::error_code ignored;
        std::filesystem::remove_all(tmpfs / "host", ignored);
        std::filesystem::remove_all(tmpfs / "nginx", ignored);
    }
    std::filesystem::remove_all(tmpfs);
    std::printf("%d concurrent uploads of 8 MB into tmpfs, %d rounds (%.2f GB each server):\n",
                kConcurrentUploads, kRounds, gigabytes);
    std::printf("  tovelin-host      wall %7.0f ms a round   CPU %6.2f s per GB   (%d of %d "
                "stored)\n",
                hostWall / kRounds, hostCpu / gigabytes, hostStored, kConcurrentUploads * kRounds);
    std::printf("  nginx             wall %7.0f ms a round   CPU %6.2f s per GB   (%d of %d "
                "answered, %zu body files)\n",
                nginxWall / kRounds, nginxCpu / gigabytes, nginxStored,
                kConcurrentUploads * kRounds, nginxFiles);
    // Sums over all rounds, so their ratio is the same as the ratio of the averages.
    std::printf("  ratio host/nginx  wall %.2fx   CPU %.2fx   (goal: 1.3x at most)\n",
                hostWall / nginxWall, hostCpu / nginxCpu);
}

// Uploads a 5 MiB file for the stuck downloads and a 100 KB one for the timed client, then takes
// 20 quiet runs as the baseline. The Attack load then runs for kAttackTime while a timed client
// runs every half second and RSS is sampled, and fsyncCost ends the section.
void attackSection(const std::filesystem::path& dir)
{
    Host host(dir);
    const std::string big =
        locationOf(exchange(host.port(), uploadRequest(std::string(5 << 20, 'b'))));
    const std::string small =
        locationOf(exchange(host.port(), uploadRequest(std::string(std::size_t{100} * 1024, 's'))));
    if (big.empty() || small.empty()) {
        std::fprintf(stderr, "the host refused the bench's files\n");
        std::exit(1);
    }

    Timings quiet;
    for (int i = 0; i < 20; ++i) {
        timeNormalClient(host, small, quiet);
    }
    std::printf("tovelin-host, normal client alone (RSS %ld KB):\n", rssKb(host.pid(), "VmRSS:"));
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
        // Read before Attack's destructor stops and joins its threads.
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
    fsyncCost(dir);
}

} // namespace

int main(int argc, char** argv)
{
    // Ignored so that a write to a socket the host closed returns an error instead of ending the
    // bench.
    std::signal(SIGPIPE, SIG_IGN);
    // 10,000 connections need as many descriptors on each side; the host inherits the limit.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit is raised to the hard one.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < kIdleHeld + 1000) {
        std::printf("note: %llu descriptors at most; the idle section needs %d\n",
                    static_cast<unsigned long long>(limit.rlim_cur), kIdleHeld + 1000);
    }

    const std::vector<std::string> named(argv + 1, argv + argc);
    // Sections run in a fixed order (idle, inflight, nginx, attack), whatever order they are named
    // in; when none is named, all of them run.
    const auto wanted = [&](const std::string& section) {
        return named.empty() || std::find(named.begin(), named.end(), section) != named.end();
    };
    // Holds the logs and data of the idle, inflight and attack sections, the fsync measure, and
    // nginx's configuration.
    char pattern[] = "/var/tmp/tovelin-host-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    if (wanted("idle")) {
        idleSection(dir);
    }
    if (wanted("inflight")) {
        inFlightSection(dir);
    }
    if (wanted("nginx")) {
        nginxSection(dir);
    }
    if (wanted("attack")) {
        attackSection(dir);
    }
    std::error_code ignored;
    // Removed with errors ignored; the nginx section removes its own /dev/shm folder itself.
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
