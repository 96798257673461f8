#pragma once

#include "base/cancellation.h"
#include "upload/http/endpoint.h"
#include "upload/http/exchange_limits.h"
#include "upload/http/post_result.h"
#include "upload/http/proxy_environment.h"
#include "upload/http/work_events.h"
#include "upload/net/tls_layer.h"

#include <memory>

namespace tovelin {

class FormDataBody;

// Posts form-data bodies to one endpoint, one exchange at a time, keeping the run's
// cookies; an https endpoint runs the same exchange over TLS. The proxy variables given
// decide whether it goes through an HTTP proxy (none given: straight to the host). post()
// runs on the calling thread; cancel it through the Cancellation from any other thread.
class HttpClient
{
public:
    explicit HttpClient(Endpoint endpoint, ExchangeLimits limits = {}, TlsTrust trust = {},
                        const ProxyEnvironment& proxies = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    PostResult post(FormDataBody& body, WorkObserver* observer, const Cancellation& cancel);

    const Endpoint& endpoint() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tovelin
