#include "host/store/s3_store.h"
#include "tests/host/upload_store_contract.h"
#include "tests/support/ceph_gateway.h"

#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace tovelin {
namespace {

using test::UploadStoreContract;

// One gateway for every store the suite makes, started with the first and stopped when the
// program ends; each store gets a prefix of its own, so each starts empty.
const test::CephGateway& gateway()
{
    static const test::CephGateway kShared;
    return kShared;
}

std::unique_ptr<UploadStore> makeS3Store(const std::filesystem::path& scratch)
{
    const test::CephGateway& ceph = gateway();
    std::random_device random;
    S3StoreSettings settings;
    settings.location = "s3://" + ceph.bucket() + "/contract-" + std::to_string(random());
    settings.endpoint = ceph.endpoint();
    settings.credentialsFile = scratch / "credentials";
    std::ofstream(settings.credentialsFile)
        << "aws_access_key_id = " << ceph.accessKey()
        << "\naws_secret_access_key = " << ceph.secretKey() << "\n";
    return std::make_unique<S3Store>(settings);
}

// The object store keeps every promise any store makes.
INSTANTIATE_TEST_SUITE_P(ObjectStore, UploadStoreContract,
                         testing::Values(test::StoreKind{"s3", makeS3Store}),
                         [](const testing::TestParamInfo<test::StoreKind>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace tovelin
