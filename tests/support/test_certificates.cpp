#include "tests/support/test_certificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tovelin::test {

namespace {

constexpr char kLoopbackNames[] = "DNS:localhost,IP:127.0.0.1,IP:::1";

void run(const std::string& command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

std::string shellQuoted(const std::string& path)
{
    return "'" + path + "'";
}

class Maker
{
public:
    explicit Maker(const TempDir& folder) : m_folder(folder) {}

    std::string file(const std::string& name) const { return (m_folder.path() / name).string(); }

    // A self-signed CA, or a self-signed server certificate when `ca` is false.
    TestCertificates::Pair selfSigned(const std::string& name, const std::string& subject, bool ca)
    {
        TestCertificates::Pair pair{file(name + ".pem"), file(name + ".key")};
        std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                              "-nodes -days 2 -subj " +
                              shellQuoted(subject) + " -keyout " + shellQuoted(pair.key) +
                              " -out " + shellQuoted(pair.certificate);
        if (ca) {
            command += " -addext basicConstraints=critical,CA:TRUE"
                       " -addext keyUsage=critical,keyCertSign,cRLSign";
        } else {
            command += std::string(" -addext basicConstraints=critical,CA:FALSE") +
                       " -addext subjectAltName=" + kLoopbackNames;
        }
        run(command);
        return pair;
    }

    // A server certificate for `names`, signed by `issuer`, valid for `days` (negative:
    // it expired that many days ago).
    TestCertificates::Pair issued(const std::string& name, const TestCertificates::Pair& issuer,
                                  const std::string& names, int days)
    {
        TestCertificates::Pair pair{file(name + ".pem"), file(name + ".key")};
        const std::string request = file(name + ".csr");
        const std::string extensions = file(name + ".ext");
        std::ofstream(extensions) << "basicConstraints=critical,CA:FALSE\n"
                                  << "extendedKeyUsage=serverAuth\n"
                                  << "subjectAltName=" << names << "\n";
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "
            "'/CN=Tovelin test server' -keyout " +
            shellQuoted(pair.key) + " -out " + shellQuoted(request));
        run("openssl x509 -req -in " + shellQuoted(request) + " -CA " +
            shellQuoted(issuer.certificate) + " -CAkey " + shellQuoted(issuer.key) +
            " -set_serial " + std::to_string(++m_serial) + " -days " + std::to_string(days) +
            " -extfile " + shellQuoted(extensions) + " -out " + shellQuoted(pair.certificate));
        return pair;
    }

private:
    const TempDir& m_folder;
    int m_serial = 1000;
};

} // namespace

const TestCertificates& TestCertificates::shared()
{
    static const TestCertificates kCertificates;
    return kCertificates;
}

TestCertificates::TestCertificates()
{
    Maker maker(m_folder);
    const Pair ca = maker.selfSigned("ca", "/CN=Tovelin Test CA", true);
    const Pair stranger = maker.selfSigned("stranger-ca", "/CN=Unknown Test CA", true);
    caFile = ca.certificate;
    caFolder = maker.file("hashed");
    std::filesystem::create_directory(caFolder);
    std::filesystem::copy_file(caFile, caFolder + "/ca.pem");
    run("openssl rehash " + shellQuoted(caFolder));
    server = maker.issued("server", ca, kLoopbackNames, 2);
    wrongName = maker.issued("wrong-name", ca, "DNS:other.example", 2);
    expired = maker.issued("expired", ca, kLoopbackNames, -1);
    untrusted = maker.issued("untrusted", stranger, kLoopbackNames, 2);
    selfSigned = maker.selfSigned("self-signed", "/CN=localhost", false);
}

} // namespace tovelin::test
