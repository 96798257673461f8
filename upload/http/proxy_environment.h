#pragma once

#include <map>
#include <string>

namespace tovelin {

// The proxy variables of an environment by name (http_proxy, HTTPS_PROXY, no_proxy, ...),
// only those set to something: an empty value counts as unset.
using ProxyEnvironment = std::map<std::string, std::string>;

// The proxy variables of this process, read once when asked.
ProxyEnvironment proxyEnvironmentOfProcess();

} // namespace tovelin
