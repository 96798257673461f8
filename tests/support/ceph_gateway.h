#pragma once

#include "tests/support/temp_dir.h"

#include <string>

namespace tovelin::test {

// A single-node Ceph object gateway on loopback (a monitor, one OSD on memstore and radosgw)
// with an S3 user and one bucket, all in a scratch folder: tools/ceph-gateway starts it and,
// when this object goes, stops the gateway first, then the OSD and the monitor. Every wait is
// bounded; when a daemon does not come up the constructor throws with the script's account
// of which one and where its log is.
class CephGateway
{
public:
    explicit CephGateway(const std::string& bucket = "tovelin");
    ~CephGateway();
    CephGateway(const CephGateway&) = delete;
    CephGateway& operator=(const CephGateway&) = delete;

    // "http://127.0.0.1:PORT"
    const std::string& endpoint() const { return m_endpoint; }
    const std::string& bucket() const { return m_bucket; }
    const std::string& accessKey() const { return m_accessKey; }
    const std::string& secretKey() const { return m_secretKey; }
    // How long the start took, in milliseconds.
    long startMilliseconds() const { return m_startMilliseconds; }

private:
    TempDir m_folder;
    std::string m_endpoint;
    std::string m_bucket;
    std::string m_accessKey;
    std::string m_secretKey;
    long m_startMilliseconds = 0;
};

} // namespace tovelin::test
