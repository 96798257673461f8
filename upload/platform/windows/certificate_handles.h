/*
 * Deleters that pair each CryptoAPI handle type with its own release call, and unique_ptr aliases
 * built on them, so stores, certificates, chain engines and chains are released when their owner
 * goes out of scope.
 */
#pragma once

// Owners of the CryptoAPI objects the certificate check uses, each freed by its own call.
#include "upload/platform/windows/security_headers.h"

#include <memory>

namespace tovelin {

struct CloseCertStore
{
    // Flags zero: the store is released once no certificate taken from it still refers to it.
    void operator()(void* store) const { ::CertCloseStore(store, 0); }
};
struct FreeCertContext
{
    void operator()(const CERT_CONTEXT* certificate) const
    {
        ::CertFreeCertificateContext(certificate);
    }
};
struct FreeChainEngine
{
    void operator()(void* engine) const { ::CertFreeCertificateChainEngine(engine); }
};
struct FreeChainContext
{
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};

using CertStore = std::unique_ptr<void, CloseCertStore>;
using CertContext = std::unique_ptr<const CERT_CONTEXT, FreeCertContext>;
using ChainEngine = std::unique_ptr<void, FreeChainEngine>;
using ChainContext = std::unique_ptr<const CERT_CHAIN_CONTEXT, FreeChainContext>;

} // namespace tovelin
