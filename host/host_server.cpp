/*
 * Runs the host's listening side on Boost.Asio. bind builds the TLS context when a certificate is
 * set and opens one acceptor per numeric address, all on one port; start spawns an accept
 * coroutine per acceptor and the threads that run the shared io_context; stop closes the
 * acceptors, lets the connection registry drain or cut the connections, then stops and joins the
 * threads. State holds everything the connections share: the settings, the registry, the upload
 * budget, the blocking-call pool and the SessionContext that bundles them. bind comes before
 * start, since start only spawns accept loops for the acceptors bind made.
 */
#include "host/host_server.h"

#include "base/failure.h"
#include "host/blocking_calls.h"
#include "host/http_session.h"
#include "host/upload_budget.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdio>
#include <future>
#include <optional>
#include <thread>

namespace tovelin {
namespace {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;
using boost::system::error_code;

// Completions yield their error_code in a tuple instead of throwing, so each await checks the
// error itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// How long the server waits for cut connections to wind down after the grace.
constexpr auto kCutWait = std::chrono::seconds(5);
// A full descriptor table clears as connections end; accepting pauses this long meanwhile.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// The errors that mean the system lacks the address's family; only these let bind skip an address.
bool missingFamily(const error_code& error)
{
    return error == boost::system::errc::address_not_available ||
           error == asio::error::address_family_not_supported;
}

std::unique_ptr<asio::ssl::context> tlsContext(const ServerSettings& settings)
{
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    // Compression and SSLv2 and SSLv3 are disabled, and below the minimum version is set to TLS
    // 1.2.
    context->set_options(asio::ssl::context::default_workarounds |
                         asio::ssl::context::no_compression | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3);
    SSL_CTX_set_options(context->native_handle(), SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    error_code failed;
    // A failed chain load skips the key; a key that does not match the certificate fails too, and
    // all three cases throw the same Failure naming both paths.
    context->use_certificate_chain_file(settings.tlsCertificate.string(), failed);
    if (!failed) {
        context->use_private_key_file(settings.tlsKey.string(), asio::ssl::context::pem, failed);
    }
    if (failed || SSL_CTX_check_private_key(context->native_handle()) != 1) {
        throw Failure("cannot use the TLS certificate " + settings.tlsCertificate.string() +
                      " with the key " + settings.tlsKey.string());
    }
    return context;
}

} // namespace

struct HostServer::State
{
    // Members initialise in declaration order: settings first, so the registry, budget and pool
    // read it already moved in; context last, as it keeps references to them. Reordering the
    // fields would break this.
    State(UploadStore& store, ServerSettings settingsIn)
        : settings(std::move(settingsIn)),
          registry(settings.maxPerAddress, settings.maxConnections),
          budget(store, settings.maxStore, settings.maxUploadPerHour),
          calls(std::max<std::size_t>(1, settings.storeThreads)),
          context{store, registry, budget, settings.rules, settings.limits, calls}
    {
    }

    // One loop per acceptor, running on that acceptor's strand.
    asio::awaitable<void> accept(Tcp::acceptor& acceptor)
    {
        asio::steady_timer pause(acceptor.get_executor());
        while (acceptor.is_open()) {
            // Each connection gets its own strand, so its coroutines never run at once.
            Tcp::socket socket(asio::make_strand(io));
            const auto [failed] = co_await acceptor.async_accept(socket, kTuple);
            // stop's close of the acceptor ends the loop this way.
            if (failed == asio::error::operation_aborted || !acceptor.is_open()) {
                co_return;
            }
            if (failed) {
                // Out of descriptors, say: the next connection waits in the backlog.
                std::fprintf(stderr, "tovelin-host: accept failed: %s\n", failed.message().c_str());
                pause.expires_after(kAcceptPause);
                // The failed accept is not retried at once; after the pause the loop accepts
                // again.
                co_await pause.async_wait(kTuple);
                continue;
            }
            // Not awaited: the session runs on its own strand and the loop goes straight back to
            // accepting.
            serveConnection(std::move(socket), context, tls.get());
        }
    }

    ServerSettings settings;
    // Declared before the I/O context: the connections it still holds release their place
    // here when it goes.
    ConnectionRegistry registry;
    UploadBudget budget;
    BlockingCalls calls;
    SessionContext context;
    // Null for plain HTTP; serveConnection takes the raw pointer and chooses TLS only when it is
    // set.
    std::unique_ptr<asio::ssl::context> tls;
    asio::io_context io;
    // Kept in step with addresses: entry i of each belongs to the same listener.
    std::vector<std::unique_ptr<Tcp::acceptor>> acceptors;
    std::vector<std::string> addresses;
    std::vector<std::thread> threads;
    // The asked-for port until bind; after it, the port every acceptor actually listens on.
    std::uint16_t port = 0;
};

HostServer::HostServer(UploadStore& store, ServerSettings settings)
    : m_state(std::make_unique<State>(store, std::move(settings)))
{
}

// A second stop, after an explicit one, returns at once because the threads are already cleared.
HostServer::~HostServer()
{
    try {
        stop();
    } catch (const std::exception& e) {
        // Only a thread that cannot be joined gets here; the process is on its way out.
        std::fprintf(stderr, "tovelin-host: stopping failed: %s\n", e.what());
    }
}

void HostServer::bind(const std::vector<std::string>& addresses, std::uint16_t port)
{
    State& state = *m_state;
    if (!state.settings.tlsCertificate.empty()) {
        // Built before any socket opens, so an unusable certificate throws before anything
        // listens.
        state.tls = tlsContext(state.settings);
    }
    state.port = port;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        error_code failed;
        // A malformed address carries its error straight past the steps below into the failure
        // path.
        const asio::ip::address address = asio::ip::make_address(addresses[i], failed);
        // A strand per acceptor, so stop's posted close is ordered with the accept running on it.
        auto acceptor = std::make_unique<Tcp::acceptor>(asio::make_strand(state.io));
        const Tcp::endpoint endpoint(address, state.port);
        if (!failed) {
            acceptor->open(endpoint.protocol(), failed);
        }
        if (!failed) {
            // SO_REUSEADDR only: SO_REUSEPORT would let a second host share the port and
            // silently take half of the uploads.
            acceptor->set_option(Tcp::acceptor::reuse_address(true), failed);
        }
        if (!failed) {
            acceptor->bind(endpoint, failed);
        }
        if (!failed) {
            acceptor->listen(asio::socket_base::max_listen_connections, failed);
        }
        if (!failed) {
            if (state.port == 0) {
                state.port = acceptor->local_endpoint().port();
            }
            state.addresses.push_back(addresses[i]);
            state.acceptors.push_back(std::move(acceptor));
            continue;
        }
        const std::string where = addresses[i] + " port " + std::to_string(state.port);
        // The first address never counts as skippable, and neither does any address while nothing
        // listens yet; there the error throws.
        if (i > 0 && !state.acceptors.empty() && missingFamily(failed)) {
            std::fprintf(stderr, "tovelin-host: skipping %s: %s\n", where.c_str(),
                         failed.message().c_str());
            continue;
        }
        throw Failure("cannot listen on " + where + ": " + failed.message());
    }
    // Reached with an empty address list, when every address was skipped or none was given.
    if (state.acceptors.empty()) {
        throw Failure("no address to listen on");
    }
}

void HostServer::start()
{
    State& state = *m_state;
    for (const auto& acceptor : state.acceptors) {
        asio::co_spawn(acceptor->get_executor(), state.accept(*acceptor), asio::detached);
    }
    // hardware_concurrency may report 0, hence the floor of one thread.
    const std::size_t count = state.settings.threads != 0
                                  ? state.settings.threads
                                  : std::max<std::size_t>(1, std::thread::hardware_concurrency());
    for (std::size_t i = 0; i < count; ++i) {
        // The threads capture State by reference; stop joins them before the State can go, and the
        // destructor calls stop.
        state.threads.emplace_back([&state] { state.io.run(); });
    }
}

// stop joins the io threads, so it must be called from a thread outside them; before start, or a
// second time, it returns at once.
void HostServer::stop(std::chrono::milliseconds grace)
{
    State& state = *m_state;
    if (state.threads.empty()) {
        return;
    }
    // Each acceptor closes on its own strand, and nothing is accepted once this returns.
    std::vector<std::future<void>> closed;
    for (const auto& acceptor : state.acceptors) {
        std::promise<void> done;
        closed.push_back(done.get_future());
        asio::post(acceptor->get_executor(),
                   [&acceptor = *acceptor, done = std::move(done)]() mutable {
                       error_code ignored;
                       acceptor.close(ignored);
                       done.set_value();
                   });
    }
    for (auto& future : closed) {
        future.wait();
    }
    // With the default grace of 10 seconds, requests under way get up to 10 seconds, then are cut
    // and get up to 5 seconds more to wind down.
    state.registry.stopAccepting();
    if (!state.registry.waitUntilEmpty(std::chrono::steady_clock::now() + grace)) {
        state.registry.cutAll();
        state.registry.waitUntilEmpty(std::chrono::steady_clock::now() + kCutWait);
    }
    // Ends run on every thread even when timers or reads are still pending.
    state.io.stop();
    for (auto& thread : state.threads) {
        thread.join();
    }
    state.threads.clear();
    // The pool is joined after the io threads, when no coroutine is left to hand it a store call.
    state.calls.join();
}

std::uint16_t HostServer::port() const
{
    return m_state->port;
}

std::vector<std::string> HostServer::urls() const
{
    const std::string scheme = m_state->settings.tlsCertificate.empty() ? "http://" : "https://";
    std::vector<std::string> urls;
    for (const std::string& address : m_state->addresses) {
        const bool v6 = address.find(':') != std::string::npos;
        std::string url = scheme;
        url += v6 ? "[" + address + "]" : address;
        url += ":" + std::to_string(m_state->port) + "/";
        urls.push_back(std::move(url));
    }
    return urls;
}

} // namespace tovelin
