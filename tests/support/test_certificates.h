#pragma once

#include "tests/support/temp_dir.h"

#include <string>

namespace tovelin::test {

// A test CA and server certificates signed by it, made with the openssl command in a
// folder of their own. All keys are P-256; the server names are localhost, 127.0.0.1
// and ::1 unless said otherwise.
class TestCertificates
{
public:
    struct Pair
    {
        std::string certificate; // PEM file
        std::string key;         // PEM file
    };

    // Made once per test program, on first use; throws when openssl fails.
    static const TestCertificates& shared();

    TestCertificates();

    std::string caFile;   // the anchor a test trusts
    std::string caFolder; // the same anchor in a folder looked up by name hash
    Pair server;          // valid for the loopback names
    Pair wrongName;       // valid, but for other.example only
    Pair expired;         // for the loopback names, expired yesterday
    Pair untrusted;       // for the loopback names, from a CA nobody trusts
    Pair selfSigned;      // for the loopback names, its own issuer

private:
    TempDir m_folder;
};

} // namespace tovelin::test
