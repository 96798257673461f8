// TLS loaded on demand: the OpenSSL back end lives in a module of its own, opened on the
// first https connection, so a plain-http upload never maps the TLS libraries nor pays for
// their start-up. The module is looked for along the program's own library search path,
// whose run path the build points at the module's folder (lib/tovelin beside the
// program's bin when installed, the build tree's own folder before that).
#include "upload/net/tls_back_end.h"

#include <dlfcn.h>
#include <memory>
#include <unistd.h>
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

// The first folder of the program's library search path (its run path, $ORIGIN
// expanded, among them) that holds the module. Searched here rather than left to dlopen,
// whose search follows the run path of its caller, which need not be the program (a
// sanitizer's interceptor calls it). The bare name when no folder holds it: dlopen then
// says why it cannot be found.
std::string modulePath()
{
    constexpr char kName[] = TOVELIN_TLS_MODULE_FILE;
    const std::unique_ptr<void, CloseModule> program(dlopen(nullptr, RTLD_NOW));
    Dl_serinfo size{};
    if (!program || dlinfo(program.get(), RTLD_DI_SERINFOSIZE, &size) != 0) {
        return kName;
    }
    const std::unique_ptr<char[]> buffer(new char[size.dls_size]);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.get());
    *info = size;
    if (dlinfo(program.get(), RTLD_DI_SERINFO, info) != 0) {
        return kName;
    }
    for (unsigned int i = 0; i < info->dls_cnt; ++i) {
        std::string path = std::string(info->dls_serpath[i].dls_name) + "/" + kName;
        if (::access(path.c_str(), R_OK) == 0) {
            return path;
        }
    }
    return kName;
}

std::string openModule(TlsLayer::Context& opened, const TlsTrust& trust)
{
    opened.module.reset(dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL));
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
