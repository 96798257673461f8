/*
 * Plays a scripted server over ConnectionServer. Connection n runs script n, or the last script
 * again when repeatLastScript is set; with no script it does nothing. Each step gets its own 30 s
 * deadline, and the script also ends once the server is stopping or the socket is closed. The
 * record is published after every step. A Connection object carries body bookkeeping from step to
 * step, so a ReadHead can be followed by ReadBody steps that read that request's body in slices
 * with pauses. reply, headLines and bodyOf build and take apart HTTP messages for the tests.
 */
#include "tests/support/loopback_server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <poll.h>
#include <string_view>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

namespace tovelin::test {

namespace {

using Clock = std::chrono::steady_clock;
// Polls and sleeps last at most this long, so a stop is seen within about one slice.
constexpr std::chrono::milliseconds kSlice{10};
// No step may outlast this, whatever the client does.
constexpr std::chrono::seconds kStepLimit{30};
constexpr std::string_view kHeadEnd = "\r\n\r\n";
// Unread bytes that stay the same this long mean the client can send no more.
constexpr std::chrono::milliseconds kSendBlockedAfter{300};

// Wraps one served connection for the script. Byte counts, the kept prefix of received bytes and
// the peer-close state go into the record. The announced and already-read body sizes of the latest
// request stay here between steps.
class Connection
{
public:
    Connection(ServedConnection& served, std::size_t keepReceived)
        : m_served(served), m_record(served.record()), m_keep(keepReceived)
    {
    }

    bool open() const { return m_served.open(); }
    int fd() const { return m_served.fd(); }
    bool stopping() const { return m_served.stopping(); }
    void publish() { m_served.publish(); }
    void release() { m_served.close(); }

    // Waits for the events; false when stopped, timed out or the socket is gone.
    bool waitFor(short events, short& revents, Clock::time_point deadline)
    {
        // A poll that times out or is interrupted by EINTR is retried. The returned revents may
        // carry POLLHUP or POLLERR besides the events asked for.
        while (!stopping() && Clock::now() < deadline) {
            pollfd entry{fd(), events, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(kSlice.count()));
            if (ready > 0) {
                revents = entry.revents;
                return true;
            }
            if (ready < 0 && errno != EINTR) {
                return false;
            }
        }
        return false;
    }

    // Reads what is there, at most `limit` bytes; empty at the end of the stream or on any
    // trouble.
    std::string_view readSome(Clock::time_point deadline, std::size_t limit = 0)
    {
        short revents = 0;
        if (!waitFor(POLLIN, revents, deadline)) {
            return {};
        }
        // A limit of 0 means the whole buffer; otherwise it is capped by the buffer, so 100 reads
        // at most 100 bytes and 100000 at most 65536.
        const std::size_t want = limit == 0 ? sizeof m_buffer : std::min(limit, sizeof m_buffer);
        const ssize_t got = ::recv(fd(), m_buffer, want, 0);
        // Both the end of the stream and a receive error count as the peer closing.
        if (got <= 0) {
            m_record.sawPeerClose();
            return {};
        }
        const auto n = static_cast<std::size_t>(got);
        m_record.bytesReceived += n;
        // Only the first m_keep bytes are kept. With keep 10, 8 bytes already kept and 5 new ones,
        // just 2 more are appended.
        if (m_record.received.size() < m_keep) {
            m_record.received.append(m_buffer, std::min(n, m_keep - m_record.received.size()));
        }
        // The view points into m_buffer and is valid only until the next read.
        return {m_buffer, n};
    }

    bool sendAll(std::string_view bytes, Clock::time_point deadline)
    {
        while (!bytes.empty()) {
            short revents = 0;
            if (!waitFor(POLLOUT, revents, deadline)) {
                return false;
            }
            // MSG_DONTWAIT keeps a send from blocking past the deadline even when POLLOUT was
            // reported. EAGAIN goes back to waitFor.
            const ssize_t sent =
                ::send(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    continue;
                }
                // Any other error, such as EPIPE or ECONNRESET, is recorded as the peer closing.
                m_record.sawPeerClose();
                return false;
            }
            m_record.bytesSent += static_cast<std::uint64_t>(sent);
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Sleeps in slices of at most 10 ms so a stop cuts it short; a zero time returns at once.
    void sleepFor(std::chrono::milliseconds time)
    {
        const auto end = Clock::now() + time;
        while (!stopping() && Clock::now() < end) {
            std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, end - Clock::now()));
        }
    }

    // The head, and with ReadRequest the body its Content-Length announces.
    void readRequest(const Step& step, Clock::time_point deadline)
    {
        // Reads go on until the blank line arrives. Bytes after it in the same read already count
        // as this request's body.
        std::string head;
        std::size_t headEnd = head.find(kHeadEnd);
        while (headEnd == std::string::npos) {
            const std::string_view got = readSome(deadline);
            if (got.empty()) {
                // On end of stream or the deadline before a full head, the body state from the
                // previous request is left untouched.
                return;
            }
            head.append(got);
            headEnd = head.find(kHeadEnd);
        }
        // For example, if 120 bytes were read and the blank line starts at 100, then 120 - 100 - 4
        // = 16 body bytes came with the head.
        m_bodyRead = head.size() - headEnd - kHeadEnd.size();
        head.resize(headEnd);
        m_record.bodyBytes += m_bodyRead;
        m_lastBody.reset();
        if (m_bodyRead > 0) {
            m_lastBody = Clock::now();
        }
        m_bodyWanted = contentLength(head);
        // The interim 100 response is sent before any body read, so a client waiting for it goes
        // on to send the body. It is sent for ReadHead as well.
        if (asksToContinue(head)) {
            sendAll("HTTP/1.1 100 Continue\r\n\r\n", deadline);
        }
        if (step.kind == Step::Kind::ReadRequest) {
            readBody(step, deadline);
        }
    }

    // The body bytes the last head announced and no read has taken yet, up to the step's
    // limit.
    void readBody(const Step& step, Clock::time_point deadline)
    {
        // bodyLimit caps how much is read. If the head already brought more than the cap, the loop
        // does not run.
        const std::uint64_t wanted = std::min(m_bodyWanted, step.bodyLimit);
        while (m_bodyRead < wanted) {
            // Bytes per read: with 1000 wanted, 16 read and slice 100, each read takes at most
            // 100. Slice 0 takes all that remains, still capped at the buffer size.
            const std::size_t limit = std::min<std::uint64_t>(
                step.slice == 0 ? wanted - m_bodyRead : step.slice, wanted - m_bodyRead);
            const std::string_view got = readSome(deadline, static_cast<std::size_t>(limit));
            if (got.empty()) {
                return;
            }
            const auto now = Clock::now();
            // Gaps are measured only between body reads, starting at the head read when body bytes
            // came with it.
            if (m_lastBody) {
                m_record.longestBodyGapMs =
                    std::max(m_record.longestBodyGapMs,
                             std::chrono::duration<double, std::milli>(now - *m_lastBody).count());
            }
            m_lastBody = now;
            m_bodyRead += got.size();
            m_record.bodyBytes += got.size();
            // Pausing after each read slows the client down through TCP flow control.
            sleepFor(step.pause);
        }
        // This compares against the full Content-Length and not the capped amount, so a bodyLimit
        // below it leaves requestComplete false. An early return above leaves the flag as it was.
        m_record.requestComplete = m_bodyRead >= m_bodyWanted;
    }

private:
    // Returns the value of the first line that starts with "content-length:" in any letter case,
    // or 0 when there is none. stoull skips the spaces after the colon.
    static std::uint64_t contentLength(const std::string& head)
    {
        std::size_t start = 0;
        while (start < head.size()) {
            std::size_t end = head.find("\r\n", start);
            if (end == std::string::npos) {
                end = head.size();
            }
            const std::string line = head.substr(start, end - start);
            constexpr std::string_view kName = "content-length:";
            if (line.size() > kName.size() &&
                ::strncasecmp(line.c_str(), kName.data(), kName.size()) == 0) {
                return std::stoull(line.substr(kName.size()));
            }
            // Skips the CRLF. On the last line end is the head size, so start goes past it and the
            // loop ends.
            start = end + 2;
        }
        return 0;
    }

    // Lowercases the whole head and looks for the exact text "expect: 100-continue" anywhere in
    // it, with exactly one space after the colon.
    static bool asksToContinue(const std::string& head)
    {
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower.find("expect: 100-continue") != std::string::npos;
    }

    ServedConnection& m_served;
    ConnectionRecord& m_record;
    std::size_t m_keep;
    // The body of the request whose head was read last.
    std::uint64_t m_bodyWanted = 0;
    // Counts the body bytes of the current request, including any that came with the head.
    std::uint64_t m_bodyRead = 0;
    // Empty until the current request has delivered a body byte.
    std::optional<Clock::time_point> m_lastBody;
    char m_buffer[65536];
};

} // namespace

// The part given to the server calls run, which reads m_scripts and m_options on each connection's
// thread.
LoopbackServer::LoopbackServer(std::vector<Script> scripts, ServerOptions options)
    : m_scripts(std::move(scripts)), m_options(options),
      m_core({options.receiveBuffer, options.ipv6, options.neverAccept},
             [this](ServedConnection& connection) { return run(connection); })
{
}

std::string LoopbackServer::url(const std::string& path) const
{
    // An IPv6 literal needs brackets in a URL so that its colons are not read as the port
    // separator.
    return std::string("http://") + (m_options.ipv6 ? "[::1]" : "127.0.0.1") + ":" +
           std::to_string(port()) + path;
}

// An index past the scripts gets the last one when repeatLastScript is set. With 2 scripts, index
// 5 gets the second; without the option it gets nullptr.
const Script* LoopbackServer::scriptFor(std::size_t index) const
{
    if (index < m_scripts.size()) {
        return &m_scripts[index];
    }
    if (m_options.repeatLastScript && !m_scripts.empty()) {
        return &m_scripts.back();
    }
    return nullptr;
}

bool LoopbackServer::run(ServedConnection& served) const
{
    const Script* script = scriptFor(served.index());
    if (script == nullptr) {
        // Without a script the record stays unfinished, though ConnectionServer::run still closes
        // the socket.
        return false;
    }
    ConnectionRecord& record = served.record();
    Connection connection(served, m_options.keepReceived);
    for (const Step& step : *script) {
        // After a Close or Reset step the socket is no longer open, so any later steps are
        // skipped.
        if (connection.stopping() || !connection.open()) {
            break;
        }
        // The bound applies to each step, not to the whole script.
        const auto deadline = Clock::now() + kStepLimit;
        switch (step.kind) {
        case Step::Kind::ReadHead:
        case Step::Kind::ReadRequest:
            connection.readRequest(step, deadline);
            break;
        case Step::Kind::ReadBody:
            connection.readBody(step, deadline);
            break;
        case Step::Kind::Send:
            connection.sendAll(step.bytes, deadline);
            break;
        case Step::Kind::SendByteByByte:
            // Each byte goes out on its own with a pause after it; the first failed send ends the
            // step.
            for (char c : step.bytes) {
                if (!connection.sendAll(std::string_view(&c, 1), deadline)) {
                    break;
                }
                connection.sleepFor(step.pause);
            }
            break;
        case Step::Kind::Pause:
            connection.sleepFor(step.pause);
            break;
        // Reading until end of stream before closing avoids closing with unread data, which makes
        // the kernel send a reset instead of an orderly close.
        case Step::Kind::Close:
            // Orderly: our end first, then whatever the client still sends, then close.
            ::shutdown(connection.fd(), SHUT_WR);
            while (!connection.readSome(deadline).empty()) {
            }
            connection.release();
            break;
        case Step::Kind::Reset: {
            // A linger time of zero makes the close drop any unsent data and send a reset.
            const linger abort{1, 0};
            ::setsockopt(connection.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            connection.release();
            break;
        }
        case Step::Kind::Hold:
        case Step::Kind::HoldUntilSendBlocked: {
            // Hold runs until the peer closes, a stop or the step deadline. HoldUntilSendBlocked
            // also ends once sendBlocked is set.
            const bool untilBlocked = step.kind == Step::Kind::HoldUntilSendBlocked;
            int unread = -1;
            auto unchangedSince = Clock::now();
            while (!connection.stopping() && Clock::now() < deadline &&
                   !(untilBlocked && record.sendBlocked)) {
                short revents = 0;
                // POLLRDHUP reports the peer's shutdown without reading any data; each round waits
                // at most one slice.
                if (connection.waitFor(POLLRDHUP, revents, Clock::now() + kSlice) &&
                    (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                    record.sawPeerClose();
                    break;
                }
                int now = 0;
                ::ioctl(connection.fd(), FIONREAD, &now);
                if (now != unread) {
                    unread = now;
                    unchangedSince = Clock::now();
                } else if (unread > 0 && !record.sendBlocked &&
                           Clock::now() - unchangedSince >= kSendBlockedAfter) {
                    record.sendBlocked = true;
                    // Published right away so waitSendBlocked sees it while the hold goes on.
                    connection.publish();
                }
            }
            break;
        }
        case Step::Kind::Drain: {
            // Reads until end of stream or the deadline; readSome already keeps only keepReceived
            // bytes.
            const std::size_t keep = m_options.keepReceived;
            while (!connection.readSome(deadline).empty()) {
                // An endless sender must not fill the memory: only the last bytes stay.
                if (record.received.size() > (std::size_t{1} << 20) && keep == std::size_t(-1)) {
                    record.received.erase(0, record.received.size() - 4096);
                }
            }
            break;
        }
        case Step::Kind::StreamForever:
            // Sends the same bytes again and again until a send fails, a stop or the step
            // deadline.
            while (connection.sendAll(step.bytes, deadline)) {
            }
            break;
        }
        // Publishing after each step lets the waits see progress before the script ends.
        connection.publish();
    }
    // True even when the script was cut short, so the record is marked finished once the socket is
    // closed.
    return true;
}

bool LoopbackServer::waitFinished(std::size_t count, std::chrono::milliseconds limit)
{
    return m_core.waitFinished(count, limit);
}

// An index not yet accepted simply keeps the wait going until the limit.
bool LoopbackServer::waitSendBlocked(std::size_t index, std::chrono::milliseconds limit)
{
    return m_core.waitUntil(limit, [index](const std::vector<ConnectionRecord>& records) {
        return index < records.size() && records[index].sendBlocked;
    });
}

bool LoopbackServer::waitPeerClosed(std::size_t index, std::chrono::milliseconds limit)
{
    return m_core.waitUntil(limit, [index](const std::vector<ConnectionRecord>& records) {
        return index < records.size() && records[index].peerClosed;
    });
}

// Each header in headers must end with its own CRLF. reply("HTTP/1.1 200 OK", "", "hi") gives
// "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi".
std::string reply(const std::string& statusLine, const std::string& headers,
                  const std::string& body)
{
    return statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Splits the head on CRLF; without a blank line the whole request is taken as the head. "GET /
// HTTP/1.1\r\nHost: x\r\n\r\nbody" gives {"GET / HTTP/1.1", "Host: x"}. Because of the <= test, an
// empty head gives one empty line.
std::vector<std::string> headLines(const std::string& request)
{
    std::vector<std::string> lines;
    const std::size_t end = request.find(kHeadEnd);
    const std::string head = request.substr(0, end == std::string::npos ? request.size() : end);
    std::size_t start = 0;
    while (start <= head.size()) {
        std::size_t next = head.find("\r\n", start);
        if (next == std::string::npos) {
            next = head.size();
        }
        lines.push_back(head.substr(start, next - start));
        start = next + 2;
    }
    return lines;
}

// Everything after the first blank line, or empty when there is none.
std::string bodyOf(const std::string& request)
{
    const std::size_t end = request.find(kHeadEnd);
    return end == std::string::npos ? std::string() : request.substr(end + kHeadEnd.size());
}

} // namespace tovelin::test
