/*
 * Builds the test certificates by running the openssl command inside this object's own TempDir.
 * Maker names every file after a base name in that folder. It makes a self-signed certificate with
 * one req call, or an issued one with two steps: a key and signing request, then an x509 signing
 * with the issuer's key. The constructor makes both CAs first, because each issued certificate
 * needs its issuer's files on disk. It then makes a hashed copy of the trusted CA, and only then
 * the server certificates.
 */
#include "tests/support/test_certificates.h"

#include "tests/support/child_process.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tovelin::test {

namespace {

// One subjectAltName value for the loopback names, used both by the self-signed server extension
// and by the issued certificates' extension files.
constexpr char kLoopbackNames[] = "DNS:localhost,IP:127.0.0.1,IP:::1";

// Runs openssl with the arguments, its output dropped; throws when it fails.
void openssl(std::vector<std::string> arguments)
{
    // The program name goes first so runCommand gets a full argument list; the vector is taken by
    // value, so only this copy changes.
    arguments.insert(arguments.begin(), "openssl");
    // A nonzero exit code is the only sign of failure checked; each run gets a 60-second limit.
    if (runCommand(arguments, environmentWith({}), std::chrono::seconds(60)).exitCode != 0) {
        // The message carries the whole command, each argument followed by a space, so the failing
        // step shows in the test output.
        std::string command;
        for (const std::string& argument : arguments) {
            command += argument;
            command += ' ';
        }
        throw std::runtime_error("failed: " + command);
    }
}

class Maker
{
public:
    // Holds a reference only: the TempDir must outlive the Maker, as m_folder does for the
    // constructor's local maker.
    explicit Maker(const TempDir& folder) : m_folder(folder) {}

    // Full path of `name` inside the folder; the file need not exist yet.
    std::string file(const std::string& name) const { return (m_folder.path() / name).string(); }

    // A self-signed CA, or a self-signed server certificate when `ca` is false.
    TestCertificates::Pair selfSigned(const std::string& name, const std::string& subject, bool ca)
    {
        // "ca" gives ca.pem for the certificate and ca.key for the key.
        TestCertificates::Pair pair{file(name + ".pem"), file(name + ".key")};
        // One req -x509 call makes a fresh unencrypted P-256 key and a 2-day certificate signed
        // with that same key.
        std::vector<std::string> arguments{"req",    "-x509",    "-newkey",
                                           "ec",     "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                           "-nodes", "-days",    "2",
                                           "-subj",  subject,    "-keyout",
                                           pair.key, "-out",     pair.certificate};
        // CA:TRUE with keyCertSign lets this certificate sign others; the server variant is
        // CA:FALSE and names the loopback hosts instead.
        if (ca) {
            arguments.insert(arguments.end(), {"-addext", "basicConstraints=critical,CA:TRUE",
                                               "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        } else {
            arguments.insert(arguments.end(),
                             {"-addext", "basicConstraints=critical,CA:FALSE", "-addext",
                              std::string("subjectAltName=") + kLoopbackNames});
        }
        openssl(std::move(arguments));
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
        // x509 -req reads extensions only from -extfile; the temporary stream is closed at the end
        // of this statement, before openssl reads it.
        std::ofstream(extensions) << "basicConstraints=critical,CA:FALSE\n"
                                  << "extendedKeyUsage=serverAuth\n"
                                  << "subjectAltName=" << names << "\n";
        // Every issued certificate gets the same subject, so only subjectAltName tells them apart
        // by host.
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-subj", "/CN=Tovelin test server", "-keyout", pair.key, "-out", request});
        // ++m_serial gives 1001, 1002 and so on, so no two certificates from one Maker share a
        // serial.
        openssl({"x509", "-req", "-in", request, "-CA", issuer.certificate, "-CAkey", issuer.key,
                 "-set_serial", std::to_string(++m_serial), "-days", std::to_string(days),
                 "-extfile", extensions, "-out", pair.certificate});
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
    // m_folder is constructed before this body runs, so every file lands in a folder that exists
    // and goes away with this object.
    Maker maker(m_folder);
    const Pair ca = maker.selfSigned("ca", "/CN=Tovelin Test CA", true);
    // An unrelated CA that never enters caFolder, so what it signs cannot chain to the trusted
    // anchor.
    const Pair stranger = maker.selfSigned("stranger-ca", "/CN=Unknown Test CA", true);
    caFile = ca.certificate;
    // The subfolder holds only a copy of the trusted CA; openssl rehash then adds its subject-hash
    // links.
    caFolder = maker.file("hashed");
    std::filesystem::create_directory(caFolder);
    std::filesystem::copy_file(caFile, caFolder + "/ca.pem");
    openssl({"rehash", caFolder});
    server = maker.issued("server", ca, kLoopbackNames, 2);
    wrongName = maker.issued("wrong-name", ca, "DNS:other.example", 2);
    expired = maker.issued("expired", ca, kLoopbackNames, -1);
    untrusted = maker.issued("untrusted", stranger, kLoopbackNames, 2);
    selfSigned = maker.selfSigned("self-signed", "/CN=localhost", false);
}

} // namespace tovelin::test
