#pragma once

#include "upload/platform/windows/certificate_handles.h"

#include <string>

namespace tovelin {

// The certificates of a PEM file (UTF-8 path) in a store of their own, in memory. Null
// when the file cannot be read or holds no certificate.
CertStore readAnchorStore(const std::string& path);

} // namespace tovelin
