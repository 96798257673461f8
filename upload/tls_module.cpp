// TLS loaded on demand: the OpenSSL back end lives in a module of its own, opened on the
// first https connection, so a plain-http upload never maps the TLS libraries nor pays for
// their start-up. The module is looked up by name along the program's run path, which the
// build points at the module's folder (lib/tovelin beside the program's bin when
// installed, the build tree's own folder before that).
#include "upload/tls_back_end.h"

#include <dlfcn.h>
#include <utility>

namespace tovelin {

namespace {

struct CloseModule
{
    void operator()(void* module) const { dlclose(module); }
};

} // namespace

struct TlsLayer::Context
{
    // Before the back end, whose code it holds.
    std::unique_ptr<void, CloseModule> module;
    std::unique_ptr<TlsBackEnd> backEnd;
    std::string failure; // why the module could not be opened; empty when it could
};

TlsLayer::TlsLayer(TlsTrust trust) : m_trust(std::move(trust)) {}

TlsLayer::~TlsLayer() = default;

namespace {

// The reason the loader gives for its last failure, or a stand-in.
std::string loaderReason()
{
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown error";
}

std::string openModule(TlsLayer::Context& opened, const TlsTrust& trust)
{
    opened.module.reset(dlopen(TOVELIN_TLS_MODULE_FILE, RTLD_NOW | RTLD_LOCAL));
    if (!opened.module) {
        return "SSL: cannot load the TLS module (" + loaderReason() + ")";
    }
    void* entry = dlsym(opened.module.get(), kTlsBackEndEntry);
    if (entry == nullptr) {
        return "SSL: cannot load the TLS module (" + loaderReason() + ")";
    }
    opened.backEnd.reset(reinterpret_cast<TlsBackEndEntry>(entry)(&trust));
    return {};
}

} // namespace

std::unique_ptr<Transport> TlsLayer::secure(TcpConnection tcp, const std::string& host,
                                            TcpConnection::Clock::time_point deadline,
                                            const Cancellation& cancel, SocketOutcome& outcome)
{
    if (!m_context) {
        m_context = std::make_unique<Context>();
        m_context->failure = openModule(*m_context, m_trust);
    }
    if (!m_context->failure.empty()) {
        outcome = SocketOutcome{SocketOutcome::Status::Failed, 0, m_context->failure};
        return nullptr;
    }
    return m_context->backEnd->secure(std::move(tcp), host, deadline, cancel, outcome);
}

} // namespace tovelin
