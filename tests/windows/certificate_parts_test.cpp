// The anchor file read into a store, and an address matched against a certificate's IP
// entries: the Windows build's own parts of the certificate check.
#include "tests/support/temp_dir.h"
#include "upload/platform/windows/anchor_store.h"
#include "upload/platform/windows/certificate_address.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tovelin {
namespace {

// Two self-signed certificates, valid for a century: the first for localhost, 127.0.0.1
// and ::1, the second without alternative names.
constexpr char kLoopbackCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBtDCCAVqgAwIBAgIUDy6lJDAHv018cfh14y3TWUIflGcwCgYIKoZIzj0EAwIw\n"
    "FzEVMBMGA1UEAwwMdG92ZWxpbi10ZXN0MCAXDTI2MTIxMzA0NTgwNFoYDzIxMjYx\n"
    "MTE5MDQ1ODA0WjAXMRUwEwYDVQQDDAx0b3ZlbGluLXRlc3QwWTATBgcqhkjOPQIB\n"
    "BggqhkjOPQMBBwNCAARfjYy6kLjdRAb5dyZnYE+4LW0kke9erAmi2f5YtzGm+Uil\n"
    "hrquGbcEFsGHLUFU/AO3+sxlGeKCfyLnWXwsgRMno4GBMH8wHQYDVR0OBBYEFGyW\n"
    "dcGfEtu9H4KZBelcFdQRUn+qMB8GA1UdIwQYMBaAFGyWdcGfEtu9H4KZBelcFdQR\n"
    "Un+qMA8GA1UdEwEB/wQFMAMBAf8wLAYDVR0RBCUwI4IJbG9jYWxob3N0hwR/AAAB\n"
    "hxAAAAAAAAAAAAAAAAAAAAABMAoGCCqGSM49BAMCA0gAMEUCIEuBR9ap6Nxo6CO3\n"
    "d71s2BAUibrUp07Wckb/Yqj0MsqPAiEA6OTYjwTrRIfrjSa/wjV3QUGAtTaZuYRZ\n"
    "0F9EZS8NcbE=\n"
    "-----END CERTIFICATE-----\n";
constexpr char kSecondCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBijCCAS+gAwIBAgIUIavmNvD8pLPW13TZT0izhqYbTbwwCgYIKoZIzj0EAwIw\n"
    "GTEXMBUGA1UEAwwOdG92ZWxpbi1zZWNvbmQwIBcNMjYxMjEzMDQ1ODA1WhgPMjEy\n"
    "NjExMTkwNDU4MDVaMBkxFzAVBgNVBAMMDnRvdmVsaW4tc2Vjb25kMFkwEwYHKoZI\n"
    "zj0CAQYIKoZIzj0DAQcDQgAE7JPVBdf548XSSzPKbDR7D6kmf9H1lyjaQKLiDQ2E\n"
    "IZcPe6+JIYA11uWKf1Q0y2xyD/TuX0g0jYJ5LfP49+QVDKNTMFEwHQYDVR0OBBYE\n"
    "FKhppDkgm5nIhgaOg3rtvOiB2IyMMB8GA1UdIwQYMBaAFKhppDkgm5nIhgaOg3rt\n"
    "vOiB2IyMMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSQAwRgIhAOsWMuc3\n"
    "D/kvnGszkz5VcxOU3EAj700uadhhJqr1JMguAiEAw/R677Haepj0qY7TfqsuekMn\n"
    "etwbaDb+rYUlryS50zM=\n"
    "-----END CERTIFICATE-----\n";

// The subject names of the store's certificates, sorted: a store keeps no order.
std::vector<std::string> subjects(void* store)
{
    std::vector<std::string> names;
    const CERT_CONTEXT* certificate = nullptr;
    while ((certificate = ::CertEnumCertificatesInStore(store, certificate)) != nullptr) {
        char name[128] = {};
        ::CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name,
                             sizeof name);
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AnchorStore, HoldsEveryCertificateOfTheFileOrIsNull)
{
    const std::string loopback = kLoopbackCertificate;
    const std::string second = kSecondCertificate;
    const struct
    {
        const char* name;
        std::string text;
        std::vector<std::string> subjects; // none: no store
    } cases[] = {
        {"one", loopback, {"tovelin-test"}},
        {"two_with_text_around",
         "a bundle\n" + loopback + "between\n" + second + "end\n",
         {"tovelin-second", "tovelin-test"}},
        {"crlf",
         [&] {
             std::string crlf;
             for (const char c : loopback) {
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             }
             return crlf;
         }(),
         {"tovelin-test"}},
        {"empty", "", {}},
        {"no_certificate", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", {}},
        {"unterminated", loopback.substr(0, loopback.size() / 2), {}},
        {"second_unterminated", loopback + second.substr(0, 40), {}},
        {"not_base64", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", {}},
        {"not_a_certificate",
         "-----BEGIN CERTIFICATE-----\nAAAAAAAA\n-----END CERTIFICATE-----\n",
         {}},
    };
    const test::TempDir folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CertStore store = readAnchorStore(folder.write(std::string(c.name) + ".pem", c.text));
        if (c.subjects.empty()) {
            EXPECT_EQ(store, nullptr);
        } else {
            ASSERT_NE(store, nullptr);
            EXPECT_EQ(subjects(store.get()), c.subjects);
        }
    }
    EXPECT_EQ(readAnchorStore((folder.path() / "missing.pem").string()), nullptr);
    EXPECT_EQ(readAnchorStore(folder.path().string()), nullptr);
}

TEST(CertificateAddress, MatchesTheIpEntriesByteForByte)
{
    const test::TempDir folder;
    const CertStore loopback = readAnchorStore(folder.write("loopback.pem", kLoopbackCertificate));
    const CertStore second = readAnchorStore(folder.write("second.pem", kSecondCertificate));
    ASSERT_NE(loopback, nullptr);
    ASSERT_NE(second, nullptr);
    const CERT_CONTEXT* withAddresses = ::CertEnumCertificatesInStore(loopback.get(), nullptr);
    const CERT_CONTEXT* withoutNames = ::CertEnumCertificatesInStore(second.get(), nullptr);
    ASSERT_NE(withAddresses, nullptr);
    ASSERT_NE(withoutNames, nullptr);
    const CertContext ownedWith(withAddresses);
    const CertContext ownedWithout(withoutNames);
    const struct
    {
        const char* host;
        bool literal;
        bool named;
    } cases[] = {
        {"127.0.0.1", true, true},
        {"::1", true, true},
        {"[::1]", true, true},
        {"0:0:0:0:0:0:0:1", true, true},
        {"127.0.0.2", true, false},
        {"::2", true, false},
        {"::ffff:127.0.0.1", true, false},
        {"localhost", false, false},
        {"127.0.0.1.example", false, false},
        {"", false, false},
        {"[]", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(isAddressLiteral(c.host), c.literal);
        EXPECT_EQ(certificateNamesAddress(*withAddresses, c.host), c.named);
        EXPECT_FALSE(certificateNamesAddress(*withoutNames, c.host));
    }
}

} // namespace
} // namespace tovelin
