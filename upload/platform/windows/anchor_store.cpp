// A PEM file of trust anchors read into an in-memory certificate store.
#include "upload/platform/windows/anchor_store.h"

#include "base/windows_text.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tovelin {

namespace {

// A bundle of anchors is small; a bigger file is no bundle and is not read whole.
constexpr std::uintmax_t kMostFileBytes = 16U << 20U;

constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr char kEnd[] = "-----END CERTIFICATE-----";

// Adds one PEM block (its header and footer included); false when it does not decode.
bool addBlock(HCERTSTORE store, const std::string& block)
{
    DWORD size = 0;
    if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                                CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        return false;
    }
    std::vector<BYTE> der(size);
    return ::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) &&
           ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                              CERT_STORE_ADD_USE_EXISTING, nullptr);
}

} // namespace

CertStore readAnchorStore(const std::string& path)
{
    const std::filesystem::path file(toUtf16(path));
    std::error_code error;
    const std::uintmax_t length = std::filesystem::file_size(file, error);
    if (error || length > kMostFileBytes) {
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in) {
        return {};
    }
    CertStore store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!store) {
        return {};
    }
    std::size_t added = 0;
    for (std::size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
        const std::size_t end = text.find(kEnd, at);
        if (end == std::string::npos) {
            return {};
        }
        const std::size_t after = end + sizeof kEnd - 1;
        if (!addBlock(store.get(), text.substr(at, after - at))) {
            return {};
        }
        ++added;
        at = after;
    }
    return added > 0 ? std::move(store) : CertStore{};
}

} // namespace tovelin
