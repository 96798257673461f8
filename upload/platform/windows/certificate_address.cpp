// An address literal matched against a certificate's IP address entries, byte for byte.
#include "upload/platform/windows/certificate_address.h"

#include <cstring>
#include <memory>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace tovelin {

namespace {

// Releases the block CryptDecodeObjectEx allocated under CRYPT_DECODE_ALLOC_FLAG, which is freed
// with LocalFree.
struct FreeLocal
{
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// The address in network order: 4 or 16 bytes, or none when it is no literal.
std::string addressBytes(std::string address)
{
    // Strips the brackets of a URL host: "[::1]" becomes "::1"; "[]" is too short to strip and
    // fails both parses.
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    in_addr four{};
    // IPv4 is tried first; a match gives 4 bytes in network order, as a certificate's IP entry
    // holds them.
    if (::inet_pton(AF_INET, address.c_str(), &four) == 1) {
        return {reinterpret_cast<const char*>(&four), sizeof four};
    }
    in6_addr six{};
    if (::inet_pton(AF_INET6, address.c_str(), &six) == 1) {
        return {reinterpret_cast<const char*>(&six), sizeof six};
    }
    return {};
}

} // namespace

bool isAddressLiteral(const std::string& host)
{
    return !addressBytes(host).empty();
}

bool certificateNamesAddress(const CERT_CONTEXT& certificate, const std::string& address)
{
    const std::string wanted = addressBytes(address);
    const CERT_INFO& info = *certificate.pCertInfo;
    const CERT_EXTENSION* names =
        ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
    // A host that is no literal, or a certificate without subject alternative names, never
    // matches.
    if (wanted.empty() || names == nullptr) {
        return false;
    }
    CERT_ALT_NAME_INFO* decoded = nullptr;
    DWORD size = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, names->Value.pbData,
                               names->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded,
                               &size)) {
        return false;
    }
    const std::unique_ptr<CERT_ALT_NAME_INFO, FreeLocal> owner(decoded);
    for (DWORD i = 0; i < decoded->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = decoded->rgAltEntry[i];
        // The lengths must agree too, so an IPv4 literal never matches a 16-byte entry, even one
        // holding the same address mapped into IPv6.
        if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            entry.IPAddress.cbData == wanted.size() &&
            std::memcmp(entry.IPAddress.pbData, wanted.data(), wanted.size()) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace tovelin
