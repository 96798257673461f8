#pragma once

#include "host/store/upload_store.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace tovelin::test {

// A kind of store under test: makes a fresh, empty one whose own files, if any, go in the
// scratch folder it is given.
struct StoreKind
{
    std::string name;
    std::function<std::unique_ptr<UploadStore>(const std::filesystem::path& scratch)> make;
};

// What every UploadStore promises the request code, whatever keeps the uploads. A store
// runs these by instantiating the suite with its kind in a source of host_tests:
//   INSTANTIATE_TEST_SUITE_P(Folder, UploadStoreContract, testing::Values(StoreKind{...}),
//                            [](const auto& info) { return info.param.name; });
class UploadStoreContract : public testing::TestWithParam<StoreKind>
{
};

} // namespace tovelin::test
