/*
 * Builds the short plain-text replies the routes send: UTF-8 text with a line end appended.
 */
#include "host/host_reply.h"

namespace tovelin {

HostReply textReply(unsigned status, const std::string& message)
{
    HostReply reply;
    reply.status = status;
    reply.fields.emplace_back("Content-Type", "text/plain; charset=utf-8");
    reply.text = message + "\n";
    return reply;
}

} // namespace tovelin
