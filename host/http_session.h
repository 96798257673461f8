#pragma once

#include "host/connection_registry.h"
#include "host/connection_rules.h"
#include "host/http_limits.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace tovelin {

class BlockingCalls;
class UploadBudget;
class UploadStore;

// What every connection of one server shares.
struct SessionContext
{
    UploadStore& store;
    ConnectionRegistry& registry;
    UploadBudget& budget;
    ConnectionRules rules;
    HttpLimits limits;
    // Where every store call runs, so that no slow store holds up the network threads.
    BlockingCalls& calls;
};

// Serves one accepted connection, one request on it, under the registry's limits and the
// rules' deadlines; the socket's executor must be a strand of its own. `tls`, when given,
// speaks TLS on it first. Returns at once; the connection lives on by itself.
void serveConnection(boost::asio::ip::tcp::socket socket, SessionContext& context,
                     boost::asio::ssl::context* tls);

} // namespace tovelin
