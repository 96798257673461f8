#pragma once

#include "upload/net/tls_layer.h"
#include "upload/platform/windows/certificate_handles.h"

#include <string>

namespace tovelin {

// The verdict on a server's certificate: its chain built and checked with the system's
// chain engine against the system's roots, plus the anchors of the file the user named.
class CertificateTrust
{
public:
    explicit CertificateTrust(const TlsTrust& trust);

    // Why the trust could not be set up (the anchor file unreadable); empty when it could.
    const std::string& failure() const { return m_failure; }

    // Empty when `certificate` (with the certificates the server sent in its store) is
    // trusted and names `host` (a name or an address literal); else the link box's text.
    std::string check(const CERT_CONTEXT& certificate, const std::string& host) const;

private:
    // Both before the engine, which refers to them.
    CertStore m_anchors;
    CertStore m_roots;
    ChainEngine m_engine; // null: the system's own
    std::string m_failure;
};

} // namespace tovelin
