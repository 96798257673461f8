#include "upload/http/proxy_environment.h"

#include <cstdlib>
#include <string_view>

namespace tovelin {

namespace {

// Every name the route decision looks at. On Windows the system compares names without
// regard to letter case, so there both spellings find the same variable.
constexpr std::string_view kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

} // namespace

ProxyEnvironment proxyEnvironmentOfProcess()
{
    ProxyEnvironment found;
    for (const std::string_view name : kNames) {
        const std::string key(name);
        const char* value = std::getenv(key.c_str());
        if (value != nullptr && *value != '\0') {
            found.emplace(key, value);
        }
    }
    return found;
}

} // namespace tovelin
