// The server's certificate checked by the system's chain engine. Anchors from a file join
// the system's roots in a collection that the engine takes as its only roots (an exclusive
// root store), so a chain ending at either is trusted and the verdict stays the system's
// own: no untrusted-root result is overruled by hand.
#include "upload/platform/windows/certificate_trust.h"

#include "base/windows_text.h"
#include "upload/platform/windows/anchor_store.h"
#include "upload/platform/windows/certificate_address.h"

#include <cstddef>
#include <cstdio>

namespace tovelin {

namespace {

// The failure's words where the Linux build says the same.
std::string verifyFailure(const std::string& reason)
{
    return "SSL: certificate verify failed (" + reason + ")";
}

// The words for a chain that ends at no trusted root: whether the server's certificate is
// its own issuer, the chain reached a root nobody trusts, or an issuer is unknown.
std::string untrustedText(const CERT_SIMPLE_CHAIN& simple)
{
    const CERT_CHAIN_ELEMENT* last =
        simple.cElement > 0 ? simple.rgpElement[simple.cElement - 1] : nullptr;
    if (last == nullptr || (last->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) == 0) {
        return verifyFailure("unable to get local issuer certificate");
    }
    return verifyFailure(simple.cElement == 1 ? "self-signed certificate"
                                              : "self-signed certificate in certificate chain");
}

std::string hexText(unsigned long number)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", number);
    return code;
}

// The chain's own errors, read from its status rather than from the policy: Wine's SSL
// policy passes a chain that ends at an unknown issuer. The most telling error first, as
// the Linux build reports the first the chain meets.
std::string chainText(const CERT_CHAIN_CONTEXT& chain)
{
    const DWORD errors = chain.TrustStatus.dwErrorStatus;
    if ((errors & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT)) != 0) {
        if (chain.cChain == 0 || (errors & CERT_TRUST_IS_PARTIAL_CHAIN) != 0) {
            return verifyFailure("unable to get local issuer certificate");
        }
        return untrustedText(*chain.rgpChain[0]);
    }
    if ((errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0) {
        return verifyFailure("certificate signature failure");
    }
    if ((errors & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
        return verifyFailure("certificate has expired");
    }
    if ((errors & CERT_TRUST_IS_REVOKED) != 0) {
        return verifyFailure("certificate revoked");
    }
    if ((errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0) {
        return verifyFailure("unsupported certificate purpose");
    }
    return verifyFailure("chain status " + hexText(errors));
}

std::string policyText(DWORD error, const CERT_CHAIN_CONTEXT& chain)
{
    switch (error) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
        return "SSL: certificate name mismatch";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
        return chain.cChain > 0 ? untrustedText(*chain.rgpChain[0])
                                : verifyFailure("unable to get local issuer certificate");
    case static_cast<DWORD>(CERT_E_EXPIRED):
        return verifyFailure("certificate has expired");
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
        return verifyFailure("unsupported certificate purpose");
    case static_cast<DWORD>(CERT_E_REVOKED):
        return verifyFailure("certificate revoked");
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
        return verifyFailure("certificate signature failure");
    default:
        return verifyFailure(hexText(error));
    }
}

} // namespace

CertificateTrust::CertificateTrust(const TlsTrust& trust)
{
    if (trust.extraAnchorFile.empty()) {
        return;
    }
    m_anchors = readAnchorStore(trust.extraAnchorFile);
    if (!m_anchors) {
        m_failure = "SSL: cannot read CA file " + trust.extraAnchorFile;
        return;
    }
    m_roots.reset(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    CertStore systemRoots(::CertOpenSystemStoreW(0, L"ROOT"));
    CERT_CHAIN_ENGINE_CONFIG config{};
    // The size of the form that brought exclusive roots, which every system that has them
    // takes (Wine's chain engine refuses the later, longer form as an invalid argument).
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = m_roots.get();
    HCERTCHAINENGINE engine = nullptr;
    if (!m_roots || !systemRoots ||
        !::CertAddStoreToCollection(m_roots.get(), systemRoots.get(), 0, 0) ||
        !::CertAddStoreToCollection(m_roots.get(), m_anchors.get(), 0, 0) ||
        !::CertCreateCertificateChainEngine(&config, &engine)) {
        m_failure = "SSL: cannot set up TLS (certificate store " + hexText(::GetLastError()) + ")";
        return;
    }
    m_engine.reset(engine);
}

std::string CertificateTrust::check(const CERT_CONTEXT& certificate, const std::string& host) const
{
    static const char* const serverAuth[] = {szOID_PKIX_KP_SERVER_AUTH};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = const_cast<char**>(serverAuth);
    // The certificates the server sent are in the certificate's own store.
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!::CertGetCertificateChain(static_cast<HCERTCHAINENGINE>(m_engine.get()), &certificate,
                                   nullptr, certificate.hCertStore, &parameters, 0, nullptr,
                                   &built)) {
        return verifyFailure("cannot build the chain");
    }
    const ChainContext chain(built);
    if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) {
        return chainText(*chain);
    }

    // The policy checks a name (none given, it checks none); an address is checked
    // against the IP entries here.
    const bool address = isAddressLiteral(host);
    std::wstring name = address ? std::wstring() : toUtf16(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA server{};
    server.cbSize = sizeof server;
    server.dwAuthType = AUTHTYPE_SERVER;
    server.pwszServerName = address ? nullptr : name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &server;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
        return verifyFailure("cannot check the chain");
    }
    if (status.dwError != 0) {
        return policyText(status.dwError, *chain);
    }
    if (address && !certificateNamesAddress(certificate, host)) {
        return "SSL: certificate name mismatch";
    }
    return {};
}

} // namespace tovelin
