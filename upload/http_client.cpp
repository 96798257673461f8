#include "upload/http_client.h"

#include "upload/body/form_data_body.h"
#include "upload/http/cookie_store.h"
#include "upload/http/proxy_route.h"
#include "upload/http/reply_reader.h"
#include "upload/http/reply_state.h"
#include "upload/http/request_head.h"
#include "upload/net/tcp_connection.h"
#include "upload/net/transport.h"
#include "upload/proxy_tunnel.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovelin {

namespace {

using Status = SocketOutcome::Status;

PostResult failed(std::string message)
{
    PostResult result;
    result.kind = PostResult::Kind::Failed;
    result.message = std::move(message);
    return result;
}

PostResult cancelled()
{
    PostResult result;
    result.kind = PostResult::Kind::Cancelled;
    return result;
}

} // namespace

struct HttpClient::Impl
{
    explicit Impl(TlsTrust trust) : tls(std::move(trust)) {}

    Endpoint endpoint;
    ProxyRoute route;
    ExchangeLimits limits;
    TlsLayer tls;
    CookieStore cookies;
    std::unique_ptr<Transport> keptOpen; // left open by a keep-alive reply, closed by the next post

    PostResult exchange(FormDataBody& body, WorkObserver* observer, const Cancellation& cancel);
    // TCP, to the proxy when there is one, then its tunnel and TLS for https, all within
    // the connect time limit.
    std::unique_ptr<Transport> connect(const Cancellation& cancel, SocketOutcome& outcome);
    // Send calls until the block is out, one onWork after each (when counting); the
    // trouble when it did not all go.
    std::optional<SocketOutcome> sendAll(Transport& connection, const char* data, std::size_t size,
                                         std::int64_t& counted, WorkObserver* observer,
                                         const Cancellation& cancel);
    // Up to `size` bytes of the body as one TLS write would take them, the file's bytes sent
    // from the file; added to `counted` with one onWork once they are out. The trouble when
    // they did not all go.
    std::optional<SocketOutcome> sendFromFile(Transport& connection, FormDataBody& body,
                                              std::vector<char>& buffer, std::size_t size,
                                              std::int64_t& counted, WorkObserver* observer,
                                              const Cancellation& cancel);
    // A block made only of the file's bytes, handed to the system to send from the file: the
    // same send calls as sendAll, one onWork after each, without the copy through the
    // program. The trouble when it did not all go; a file that ended early ends the file's
    // bytes of the body, as a short read does.
    std::optional<SocketOutcome> sendFileBlock(Transport& connection, FormDataBody& body,
                                               const FormDataBody::FileRun& run,
                                               std::int64_t& counted, WorkObserver* observer,
                                               const Cancellation& cancel);
    PostResult readReply(std::unique_ptr<Transport> connection, WorkObserver* observer,
                         const Cancellation& cancel, std::optional<std::string> sendFailure);
};

HttpClient::HttpClient(Endpoint endpoint, ExchangeLimits limits, TlsTrust trust,
                       const ProxyEnvironment& proxies)
    : m_impl(std::make_unique<Impl>(std::move(trust)))
{
    m_impl->endpoint = std::move(endpoint);
    m_impl->route = chooseProxyRoute(m_impl->endpoint, proxies);
    m_impl->limits = limits.validated();
}

HttpClient::~HttpClient() = default;

const Endpoint& HttpClient::endpoint() const
{
    return m_impl->endpoint;
}

PostResult HttpClient::post(FormDataBody& body, WorkObserver* observer, const Cancellation& cancel)
{
    if (m_impl->keptOpen) {
        m_impl->keptOpen->close();
        m_impl->keptOpen.reset();
    }
    return m_impl->exchange(body, observer, cancel);
}

PostResult HttpClient::Impl::exchange(FormDataBody& body, WorkObserver* observer,
                                      const Cancellation& cancel)
{
    const std::int64_t length = body.length();
    const std::string head =
        buildRequestHead(endpoint, body.contentType(), length,
                         cookies.cookieLine(endpoint.host, endpoint.path, CookieStore::Clock::now(),
                                            endpoint.secure ? CookieStore::Channel::Secure
                                                            : CookieStore::Channel::Plain),
                         route);
    if (cancel.cancelled()) {
        return cancelled();
    }
    if (!route.failure.empty()) {
        return failed(route.failure);
    }

    SocketOutcome connected;
    std::unique_ptr<Transport> connection = connect(cancel, connected);
    if (connected.status == Status::Cancelled) {
        return cancelled();
    }
    if (!connection) {
        return failed(connected.message);
    }

    std::int64_t headCount = 0;
    std::optional<SocketOutcome> sendTrouble =
        sendAll(*connection, head.data(), head.size(), headCount, nullptr, cancel);

    if (!sendTrouble) {
        body.rewind();
        if (observer) {
            observer->onWorkBegin(WorkMode::Write, length);
        }
        std::vector<char> block(limits.sendBlock);
        std::int64_t sent = 0;
        const bool fromFile = connection->sendsFromFiles();
        const bool fileCalls = connection->sendCallsFromFiles();
        while (sent < length && !sendTrouble) {
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(length - sent, static_cast<std::int64_t>(block.size())));
            if (fromFile) {
                // The block in the pieces one TLS write each would have taken of it, so the
                // counts are those of the path that reads the file.
                for (std::size_t done = 0; done < want && !sendTrouble;) {
                    const std::int64_t before = sent;
                    sendTrouble = sendFromFile(*connection, body, block,
                                               std::min(want - done, kMostPerTlsWrite), sent,
                                               observer, cancel);
                    if (!sendTrouble && sent == before) {
                        return failed("No data to read.");
                    }
                    done += static_cast<std::size_t>(sent - before);
                }
                continue;
            }
            if (fileCalls) {
                const FormDataBody::FileRun run = body.fileRun(want);
                if (run.ahead == 0 && run.size == want) {
                    sendTrouble = sendFileBlock(*connection, body, run, sent, observer, cancel);
                    continue;
                }
            }
            const std::size_t got = body.read(block.data(), want);
            if (got == 0) {
                return failed("No data to read.");
            }
            sendTrouble = sendAll(*connection, block.data(), got, sent, observer, cancel);
        }
    }

    std::optional<std::string> sendFailure;
    if (sendTrouble) {
        if (sendTrouble->status == Status::Cancelled) {
            connection->abort();
            return cancelled();
        }
        // The host may have answered and closed while the body was still going out (a
        // refusal of the size, say): its reply says more than the broken send.
        sendFailure = sendTrouble->message;
    }
    return readReply(std::move(connection), observer, cancel, std::move(sendFailure));
}

std::unique_ptr<Transport> HttpClient::Impl::connect(const Cancellation& cancel,
                                                     SocketOutcome& outcome)
{
    const auto deadline = TcpConnection::Clock::now() + limits.connectTimeout;
    const bool direct = route.kind == ProxyRoute::Kind::Direct;
    TcpConnection tcp = TcpConnection::connect(
        direct ? endpoint.resolvableHost() : route.resolvableHost(),
        direct ? endpoint.port : route.port, limits.connectTimeout, cancel, outcome);
    if (outcome.status == Status::Done && route.kind == ProxyRoute::Kind::Tunnel) {
        outcome = openTunnel(tcp, buildTunnelRequest(endpoint, route), limits, deadline, cancel);
    }
    if (outcome.status != Status::Done) {
        // What went wrong on the way to the proxy says so, naming it.
        if (!direct && outcome.status == Status::Failed) {
            outcome.message = "Proxy " + route.proxyName() + ": " + outcome.message;
        }
        return nullptr;
    }
    if (!endpoint.secure) {
        return std::make_unique<TcpConnection>(std::move(tcp));
    }
    return tls.secure(std::move(tcp), endpoint.resolvableHost(), deadline, cancel, outcome);
}

std::optional<SocketOutcome> HttpClient::Impl::sendAll(Transport& connection, const char* data,
                                                       std::size_t size, std::int64_t& counted,
                                                       WorkObserver* observer,
                                                       const Cancellation& cancel)
{
    std::size_t taken = 0;
    while (taken < size) {
        const SocketOutcome sent = connection.sendSome(data + taken, size - taken, cancel);
        if (sent.status != Status::Done) {
            return sent;
        }
        // Every send call moves the count, a partial one too, so the bar and the count
        // say exactly what left, also when a later call of the block fails.
        taken += sent.bytes;
        counted += static_cast<std::int64_t>(sent.bytes);
        if (observer) {
            observer->onWork(WorkMode::Write, counted);
        }
    }
    return std::nullopt;
}

std::optional<SocketOutcome>
HttpClient::Impl::sendFromFile(Transport& connection, FormDataBody& body, std::vector<char>& buffer,
                               std::size_t size, std::int64_t& counted, WorkObserver* observer,
                               const Cancellation& cancel)
{
    std::int64_t moved = 0;
    while (moved < static_cast<std::int64_t>(size)) {
        const auto rest = size - static_cast<std::size_t>(moved);
        const FormDataBody::FileRun run = body.fileRun(rest);
        // The body's own bytes: the head before the file, the tail after it.
        const std::size_t own = body.read(buffer.data(), run.size > 0 ? run.ahead : rest);
        if (std::optional<SocketOutcome> trouble =
                sendAll(connection, buffer.data(), own, moved, nullptr, cancel)) {
            return trouble;
        }
        if (run.size == 0) {
            if (own < rest) {
                break; // the body ended short of its length
            }
            continue;
        }
        const SocketOutcome sent = connection.sendFile(run.file, run.offset, run.size, cancel);
        if (sent.status != Status::Done) {
            return sent;
        }
        body.fileSent(run, sent.bytes);
        moved += static_cast<std::int64_t>(sent.bytes);
    }
    if (moved > 0) {
        counted += moved;
        if (observer) {
            observer->onWork(WorkMode::Write, counted);
        }
    }
    return std::nullopt;
}

std::optional<SocketOutcome>
HttpClient::Impl::sendFileBlock(Transport& connection, FormDataBody& body,
                                const FormDataBody::FileRun& run, std::int64_t& counted,
                                WorkObserver* observer, const Cancellation& cancel)
{
    std::size_t taken = 0;
    std::optional<SocketOutcome> trouble;
    while (taken < run.size) {
        const SocketOutcome sent = connection.sendSomeFromFile(
            run.file, run.offset + static_cast<std::int64_t>(taken), run.size - taken, cancel);
        if (sent.status != Status::Done) {
            trouble = sent;
            break;
        }
        if (sent.bytes == 0) {
            break; // the file ended early
        }
        taken += sent.bytes;
        counted += static_cast<std::int64_t>(sent.bytes);
        if (observer) {
            observer->onWork(WorkMode::Write, counted);
        }
    }
    body.fileSent(run, taken);
    return trouble;
}

PostResult HttpClient::Impl::readReply(std::unique_ptr<Transport> connection,
                                       WorkObserver* observer, const Cancellation& cancel,
                                       std::optional<std::string> sendFailure)
{
    const std::string host = endpoint.host;
    ReplyState reply;
    ReplyReader reader(
        reply, limits,
        [this, &host](const std::vector<std::string>& lines) {
            cookies.storeFromHeaderBlock(lines, host, CookieStore::Clock::now());
        },
        observer);
    std::vector<char> buffer(limits.receiveBlock);
    while (!reader.finished()) {
        std::optional<std::chrono::milliseconds> limit;
        if (reader.waitIsLimited()) {
            limit = limits.errorBodyWait;
        }
        const SocketOutcome waited = connection->waitReadable(limit, cancel);
        if (waited.status == Status::Cancelled) {
            connection->abort();
            return cancelled();
        }
        if (waited.status == Status::TimedOut) {
            reader.readTimedOut();
            break;
        }
        if (waited.status == Status::Failed) {
            reader.transportFailed(waited.message);
            break;
        }
        const SocketOutcome got =
            connection->receiveSome(buffer.data(), std::min(buffer.size(), reader.nextReadSize()));
        switch (got.status) {
        case Status::Done:
            reader.feed(std::string_view(buffer.data(), got.bytes));
            break;
        case Status::Closed:
            reader.peerClosed();
            break;
        case Status::Failed:
            reader.transportFailed(got.message);
            break;
        default:
            break;
        }
    }

    if (sendFailure && !reader.headJudged()) {
        return failed(std::move(*sendFailure));
    }
    if (reader.mayKeepConnection()) {
        keptOpen = std::move(connection);
    } else {
        connection->close();
    }
    return reader.result();
}

} // namespace tovelin
