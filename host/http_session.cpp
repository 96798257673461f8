#include "host/http_session.h"

#include "base/file_handle.h"
#include "host/access_log.h"
#include "host/address_key.h"
#include "host/blocking_calls.h"
#include "host/host_routes.h"
#include "host/tcp_progress.h"
#include "host/transfer_rate.h"
#include "host/upload_budget.h"
#include "host/upload_intake.h"
#include "host/upload_limits.h"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovelin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBlock = std::size_t{64} * 1024;
// After the reply, at most this much of an unread request is drained before the close.
constexpr std::uint64_t kLingerBytes = std::uint64_t{1} << 20;
// A connection refused for a cap: when to come back, and how much of what it already sent
// is read away before the close.
constexpr int kRefusalRetrySeconds = 10;
constexpr std::size_t kRefusalDrain = std::size_t{64} * 1024;

std::string keyOf(const asio::ip::address& address)
{
    if (address.is_v4()) {
        return addressKey(address.to_v4().to_bytes());
    }
    return addressKey(address.to_v6().to_bytes());
}

void logLine(const std::string& line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
}

void logProblem(const std::string& address, const std::string& what)
{
    std::fprintf(stderr, "tovelin-host: %s: %s\n", address.c_str(), what.c_str());
}

// Where a coroutine of a connection ends: whatever it threw ends the connection, never the
// host.
void logEscaped(const std::exception_ptr& error)
{
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovelin-host: a connection failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tovelin-host: a connection failed\n");
    }
}

// Exceptions stay out of the coroutines: this compiler unwinds a coroutine frame that an
// exception leaves by destroying some of its locals twice. These run the throwing parts,
// the store's calls among them, on the blocking threads.
Route routeSafely(const RequestHead& head, const UploadStore& store, const std::string& address)
{
    try {
        return routeRequest(head, store);
    } catch (const std::exception& e) {
        logProblem(address, std::string("failed: ") + e.what());
        Route failed;
        failed.reply = textReply(500, "The host failed to handle this request");
        return failed;
    }
}

// The budget's verdict on an upload: a refusal, or the ticket that holds its room.
struct Admission
{
    std::optional<HostReply> refusal;
    UploadBudget::Ticket ticket;
};

Admission admitSafely(UploadBudget& budget, const std::string& key, std::uint64_t length,
                      const std::string& address)
{
    Admission admission;
    try {
        admission.refusal = budget.admit(key, length, Clock::now(), admission.ticket);
    } catch (const std::exception& e) {
        logProblem(address, std::string("failed: ") + e.what());
        admission.refusal = textReply(500, "The host could not store the upload");
    }
    return admission;
}

std::shared_ptr<UploadIntake> openIntake(UploadStore& store, const std::string& boundary,
                                         const std::string& address)
{
    try {
        return std::make_shared<UploadIntake>(store, boundary);
    } catch (const std::exception& e) {
        logProblem(address, std::string("failed: ") + e.what());
        return nullptr;
    }
}

HostReply finishSafely(UploadIntake& intake, bool whole, const std::string& address)
{
    try {
        return intake.finish(whole);
    } catch (const std::exception& e) {
        logProblem(address, std::string("failed: ") + e.what());
        return textReply(500, "The host could not store the upload");
    }
}

std::unique_ptr<ByteStream> openSafely(const UploadSlice& slice, const std::string& address)
{
    try {
        return slice.content->range(slice.first, slice.length);
    } catch (const std::exception& e) {
        logProblem(address, std::string("failed: ") + e.what());
        return nullptr;
    }
}

// Bytes read from a stored upload; 0 at its end or when it failed.
std::size_t readSafely(ByteStream& stream, std::vector<char>& block, const std::string& address)
{
    try {
        return stream.read(block.data(), block.size());
    } catch (const std::exception& e) {
        logProblem(address, std::string("failed: ") + e.what());
        return 0;
    }
}

// Feeds what arrived of a body, up to the `left` bytes still declared; false when reading on
// is pointless.
bool feedBody(UploadIntake& intake, const char* data, std::size_t size, std::uint64_t& left,
              const std::string& address)
{
    const auto used = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    left -= used;
    try {
        return intake.feed(std::string_view(data, used));
    } catch (const std::exception& e) {
        logProblem(address, std::string("failed: ") + e.what());
        return false;
    }
}

// The head and the first bytes of a body, refused or not, as the access log needs them.
struct Exchange
{
    std::string method = "-";
    std::string target;
    unsigned version = 11;
    unsigned status = 0;
    std::uint64_t bytes = 0;
};

template <class Stream> class Session : public std::enable_shared_from_this<Session<Stream>>
{
public:
    static constexpr bool kTls = !std::is_same_v<Stream, Tcp::socket>;

    Session(Stream stream, SessionContext& context, std::string address, std::string key)
        : m_stream(std::move(stream)), m_context(context), m_address(std::move(address)),
          m_key(std::move(key)), m_timer(socket().get_executor()),
          m_rate(context.rules.rateWindow, context.rules.minBytesPerWindow)
    {
    }

    ~Session()
    {
        if (m_admitted) {
            m_context.registry.release(m_id);
        }
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Admits the connection and starts its two coroutines on its strand: the exchange and
    // the watchdog that holds it to the rules.
    void start()
    {
        const auto executor = socket().get_executor();
        const std::weak_ptr<Session> weak = this->weak_from_this();
        const ConnectionRegistry::Verdict verdict = m_context.registry.admit(
            m_key,
            [weak, executor] {
                asio::post(executor, [weak] {
                    if (const auto self = weak.lock()) {
                        self->cut();
                    }
                });
            },
            m_id);
        if (verdict != ConnectionRegistry::Verdict::Admitted) {
            if (verdict != ConnectionRegistry::Verdict::Stopping) {
                refuse(verdict == ConnectionRegistry::Verdict::AddressFull ? 429 : 503);
            }
            error_code ignored;
            socket().close(ignored);
            return;
        }
        m_admitted = true;
        m_headDeadline = m_started + m_context.rules.headTime;
        asio::co_spawn(executor, run(this->shared_from_this()), logEscaped);
        asio::co_spawn(executor, watch(this->shared_from_this()), logEscaped);
    }

private:
    enum class Phase
    {
        Head,     // waiting for the whole head: the head deadline applies
        Transfer, // moving the body or the reply: the minimum rate applies
        OwnTurn,  // the host itself is busy (forcing an upload to disk): no rule applies
        Closing,  // sending a last word or lingering: the close deadline applies
    };

    // A connection past a cap hears why when that costs one write: a plain one gets the
    // refusal at once, its request unread. A TLS one is closed: a handshake would cost more
    // than the refusal is worth. Either way the access log has its line.
    void refuse(unsigned status)
    {
        Exchange exchange;
        if constexpr (kTls) {
            logProblem(m_address, status == 429
                                      ? "refused: its address holds its share of connections"
                                      : "refused: the host holds all the connections it takes");
            logRefusal(exchange);
        } else {
            exchange.status = status;
            const std::string body = status == 429
                                         ? "Too many connections from your address\n"
                                         : "The host is serving all the connections it can\n";
            const std::string bytes = refusalHead(status, body.size()) + body;
            error_code failed;
            socket().non_blocking(true, failed);
            const std::size_t sent = failed ? 0 : socket().write_some(asio::buffer(bytes), failed);
            exchange.bytes = sent == bytes.size() ? body.size() : 0;
            // Logged before the close the client waits for.
            logRefusal(exchange);
            socket().shutdown(Tcp::socket::shutdown_send, failed);
            // What the client already sent is read away, so that the close does not reset the
            // refusal away before the client has read it; nothing is waited for.
            std::array<char, 4096> sink{};
            for (std::size_t drained = 0; drained < kRefusalDrain;) {
                const std::size_t got = socket().read_some(asio::buffer(sink), failed);
                if (failed) {
                    break;
                }
                drained += got;
            }
        }
    }

    void logRefusal(const Exchange& exchange)
    {
        logLine(accessLogLine({std::chrono::system_clock::now(), m_address, exchange.method,
                               exchange.target, exchange.version, exchange.status, exchange.bytes,
                               Clock::now() - m_started}));
    }

    static std::string refusalHead(unsigned status, std::size_t bodyLength)
    {
        const auto code = static_cast<http::status>(status);
        return "HTTP/1.1 " + std::to_string(status) + " " +
               std::string(http::obsolete_reason(code)) +
               "\r\nContent-Type: text/plain; charset=utf-8\r\nRetry-After: " +
               std::to_string(kRefusalRetrySeconds) +
               "\r\nConnection: close\r\nContent-Length: " + std::to_string(bodyLength) +
               "\r\n\r\n";
    }

    Tcp::socket& socket()
    {
        if constexpr (kTls) {
            return m_stream.next_layer();
        } else {
            return m_stream;
        }
    }

    void cut()
    {
        m_cut = true;
        error_code ignored;
        socket().close(ignored);
    }

    std::uint64_t moved() { return tcpBytesMoved(socket().native_handle()).value_or(m_ownCount); }

    void startTransfer()
    {
        m_phase = Phase::Transfer;
        m_rate.start(Clock::now(), moved());
    }

    asio::awaitable<void> watch(std::shared_ptr<Session> self)
    {
        const auto tick =
            std::clamp<Clock::duration>(m_context.rules.rateWindow / 20,
                                        std::chrono::milliseconds(50), std::chrono::seconds(1));
        while (!m_done) {
            m_timer.expires_after(tick);
            co_await m_timer.async_wait(kTuple);
            if (m_done) {
                break;
            }
            const auto now = Clock::now();
            if (m_phase == Phase::Head && now >= m_headDeadline) {
                // The read fails; the exchange answers 408 under the close deadline.
                m_headTimedOut = true;
                m_phase = Phase::Closing;
                m_closeDeadline = now + m_context.rules.lingerTime;
                error_code ignored;
                socket().cancel(ignored);
            } else if (m_phase == Phase::Transfer && !m_rate.holds(now, moved())) {
                logProblem(m_address, "cut: it moved less than the minimum rate");
                cut();
            } else if (m_phase == Phase::Closing && now >= m_closeDeadline) {
                cut();
            }
        }
        (void)self;
    }

    asio::awaitable<void> run(std::shared_ptr<Session> self)
    {
        Exchange exchange;
        bool failed = false;
        try {
            co_await serve(exchange);
        } catch (const std::exception& e) {
            logProblem(m_address, std::string("failed: ") + e.what());
            failed = true;
        }
        if (failed && !m_replied && !m_cut) {
            co_await reply(textReply(500, "The host failed to handle this request"), false,
                           exchange);
        }
        if (exchange.method != "-" || exchange.status != 0) {
            logLine(accessLogLine({std::chrono::system_clock::now(), m_address, exchange.method,
                                   exchange.target, exchange.version, exchange.status,
                                   exchange.bytes, Clock::now() - m_started}));
        }
        co_await linger();
        m_done = true;
        m_timer.cancel();
        error_code ignored;
        socket().close(ignored);
        (void)self;
    }

    asio::awaitable<void> serve(Exchange& exchange)
    {
        if constexpr (kTls) {
            const auto [failed] =
                co_await m_stream.async_handshake(asio::ssl::stream_base::server, kTuple);
            if (failed) {
                co_return;
            }
        }
        const HttpLimits& limits = m_context.limits;
        beast::flat_buffer buffer(limits.headBytes + kBlock);
        http::request_parser<http::empty_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.headBytes));
        parser.body_limit(kMaxUploadBody);
        const auto [failed, ignored] =
            co_await http::async_read_header(m_stream, buffer, parser, kTuple);
        if (failed) {
            co_await refuseHead(failed, parser.got_some() || buffer.size() > 0, exchange);
            co_return;
        }
        if (!m_context.registry.beginRequest(m_id)) {
            co_return;
        }
        startTransfer();
        const auto& request = parser.get();
        RequestHead head;
        head.method = std::string(request.method_string());
        head.target = std::string(request.target());
        exchange.method = head.method;
        exchange.target = head.target;
        exchange.version = request.version();
        for (const auto& field : request) {
            head.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        if (const std::optional<HostReply> refusal = checkHead(head, limits)) {
            co_await reply(*refusal, false, exchange);
            co_return;
        }
        const UploadStore& store = m_context.store;
        const std::string& address = m_address;
        Route route = co_await m_context.calls.run(
            [&head, &store, &address]() noexcept { return routeSafely(head, store, address); });
        Admission admission;
        if (route.kind == Route::Kind::Upload) {
            UploadBudget& budget = m_context.budget;
            const std::string& key = m_key;
            const std::uint64_t length = route.bodyLength;
            admission = co_await m_context.calls.run([&budget, &key, length, &address]() noexcept {
                return admitSafely(budget, key, length, address);
            });
            if (admission.refusal) {
                co_await reply(*admission.refusal, false, exchange);
                co_return;
            }
            std::optional<HostReply> answer = co_await receive(route, buffer);
            if (!answer) {
                co_return;
            }
            route.reply = std::move(*answer);
        }
        co_await reply(route.reply, route.headOnly, exchange);
    }

    static std::optional<HostReply> checkHead(const RequestHead& head, const HttpLimits& limits)
    {
        if (head.fields.size() > limits.headLines) {
            return textReply(431, "Too many header lines");
        }
        for (const auto& [name, value] : head.fields) {
            if (name.size() + value.size() > limits.lineBytes) {
                return textReply(431, "A header line is too long");
            }
        }
        if (head.target.size() > limits.targetBytes) {
            return textReply(414, "The request target is too long");
        }
        return std::nullopt;
    }

    // A client that sent nothing at all hears nothing: it may be a browser's spare connection.
    asio::awaitable<void> refuseHead(const error_code& failed, bool gotSome, Exchange& exchange)
    {
        if (m_cut) {
            co_return;
        }
        if (m_headTimedOut) {
            logProblem(m_address, "cut: the request head did not arrive in time");
            if (gotSome) {
                co_await reply(textReply(408, "The request head took too long"), false, exchange);
            }
        } else if (failed == http::error::body_limit) {
            co_await reply(textReply(413, "An upload may not exceed 51200 KB"), false, exchange);
        } else if (failed == http::error::header_limit || failed == http::error::buffer_overflow) {
            co_await reply(textReply(431, "The request head is too large"), false, exchange);
        } else if (failed != http::error::end_of_stream &&
                   failed.category() == http::make_error_code(http::error::bad_target).category()) {
            co_await reply(textReply(400, "Malformed request"), false, exchange);
        }
        // Anything else is the connection's own end: nothing to answer.
    }

    // Streams the declared body through the form-data reader into the store; the reply, or
    // nothing when the connection ended first.
    asio::awaitable<std::optional<HostReply>> receive(const Route& route,
                                                      beast::flat_buffer& buffer)
    {
        if (route.expectContinue) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            const auto [failed, sent] =
                co_await asio::async_write(m_stream, asio::buffer(kContinue), kTuple);
            if (failed) {
                co_return std::nullopt;
            }
            m_ownCount += sent;
        }
        UploadStore& store = m_context.store;
        const std::string& boundary = route.boundary;
        const std::string& address = m_address;
        std::shared_ptr<UploadIntake> intake =
            co_await m_context.calls.run([&store, &boundary, &address]() noexcept {
                return openIntake(store, boundary, address);
            });
        if (!intake) {
            co_return textReply(500, "The host could not store the upload");
        }
        UploadIntake& into = *intake;
        std::uint64_t left = route.bodyLength;
        const auto buffered = buffer.data();
        const char* data = static_cast<const char*>(buffered.data());
        std::size_t size = buffered.size();
        std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock)));
        bool going = true;
        while (going) {
            // The lambda captures only references: nothing of it is left to destroy twice.
            going = co_await m_context.calls.run([&into, &data, &size, &left, &address]() noexcept {
                return feedBody(into, data, size, left, address);
            });
            // Empty after the first round: what the head's read took of the body is fed.
            buffer.consume(buffer.size());
            if (!going || left == 0) {
                break;
            }
            const auto [failed, got] =
                co_await m_stream.async_read_some(asio::buffer(block), kTuple);
            if (failed) {
                co_await dropOnStoreThread(intake);
                co_return std::nullopt;
            }
            m_ownCount += got;
            data = block.data();
            size = got;
        }
        const bool whole = left == 0;
        m_phase = Phase::OwnTurn;
        HostReply answer = co_await m_context.calls.run(
            [&into, whole, &address]() noexcept { return finishSafely(into, whole, address); });
        co_await dropOnStoreThread(intake);
        startTransfer();
        co_return answer;
    }

    asio::awaitable<void> reply(const HostReply& answer, bool headOnly, Exchange& exchange)
    {
        m_replied = true;
        exchange.status = answer.status;
        http::response<http::empty_body> response(static_cast<http::status>(answer.status), 11);
        for (const auto& [name, value] : answer.fields) {
            response.insert(name, value);
        }
        response.set(http::field::connection, "close");
        response.content_length(answer.bodyLength());
        http::response_serializer<http::empty_body> serializer(response);
        const auto [failed, sent] = co_await http::async_write_header(m_stream, serializer, kTuple);
        if (failed) {
            co_return;
        }
        m_ownCount += sent;
        if (headOnly) {
            co_return;
        }
        if (!answer.upload) {
            const auto [textFailed, textSent] =
                co_await asio::async_write(m_stream, asio::buffer(answer.text), kTuple);
            m_ownCount += textSent;
            exchange.bytes += textSent;
            co_return;
        }
        co_await sendUpload(*answer.upload, exchange);
    }

    // Streamed from the store block by block, never loaded whole. An upload that cannot be
    // read to the end ends the connection rather than the body.
    asio::awaitable<void> sendUpload(const UploadSlice& slice, Exchange& exchange)
    {
        const std::string& address = m_address;
        std::unique_ptr<ByteStream> stream = co_await m_context.calls.run(
            [&slice, &address]() noexcept { return openSafely(slice, address); });
        if (!stream) {
            co_return;
        }
        ByteStream& from = *stream;
        std::vector<char> block(
            static_cast<std::size_t>(std::min<std::uint64_t>(slice.length, kBlock)));
        std::uint64_t done = 0;
        while (done < slice.length) {
            const std::size_t got = co_await m_context.calls.run(
                [&from, &block, &address]() noexcept { return readSafely(from, block, address); });
            if (got == 0) {
                break;
            }
            const auto [failed, sent] =
                co_await asio::async_write(m_stream, asio::buffer(block.data(), got), kTuple);
            m_ownCount += sent;
            exchange.bytes += sent;
            if (failed) {
                break;
            }
            done += got;
        }
        co_await dropOnStoreThread(stream);
    }

    // What the store made goes where its calls are made: ending a read or abandoning an
    // upload may take a store across the network as long as any other call.
    template <class Held> asio::awaitable<void> dropOnStoreThread(Held& held)
    {
        co_await m_context.calls.run([&held]() noexcept {
            held.reset();
            return true;
        });
    }

    // An orderly end: the end of our side, then the client's unread bytes drained for a
    // moment, so that the close does not reset the reply away before the client read it.
    asio::awaitable<void> linger()
    {
        if (m_cut) {
            co_return;
        }
        m_phase = Phase::Closing;
        m_closeDeadline = Clock::now() + m_context.rules.lingerTime;
        if constexpr (kTls) {
            // One close_notify; the watchdog bounds the wait for the peer's.
            co_await m_stream.async_shutdown(kTuple);
        } else {
            error_code ignored;
            socket().shutdown(Tcp::socket::shutdown_send, ignored);
            std::array<char, 4096> sink{};
            std::uint64_t drained = 0;
            while (drained < kLingerBytes) {
                const auto [failed, got] =
                    co_await socket().async_read_some(asio::buffer(sink), kTuple);
                if (failed) {
                    break;
                }
                drained += got;
            }
        }
    }

    Stream m_stream;
    SessionContext& m_context;
    std::string m_address;
    std::string m_key;
    asio::steady_timer m_timer;
    TransferRate m_rate;
    std::uint64_t m_id = 0;
    bool m_admitted = false;
    Phase m_phase = Phase::Head;
    Clock::time_point m_started = Clock::now();
    Clock::time_point m_headDeadline;
    Clock::time_point m_closeDeadline;
    // Bytes this side read and wrote, for a socket whose kernel does not count them.
    std::uint64_t m_ownCount = 0;
    bool m_headTimedOut = false;
    bool m_replied = false;
    bool m_cut = false;
    bool m_done = false;
};

} // namespace

void serveConnection(Tcp::socket socket, SessionContext& context, asio::ssl::context* tls)
{
    error_code failed;
    const Tcp::endpoint peer = socket.remote_endpoint(failed);
    if (failed) {
        return;
    }
    const std::string address = peer.address().to_string();
    const std::string key = keyOf(peer.address());
    if (tls != nullptr) {
        auto session = std::make_shared<Session<asio::ssl::stream<Tcp::socket>>>(
            asio::ssl::stream<Tcp::socket>(std::move(socket), *tls), context, address, key);
        session->start();
    } else {
        auto session =
            std::make_shared<Session<Tcp::socket>>(std::move(socket), context, address, key);
        session->start();
    }
}

} // namespace tovelin
