#pragma once

#include "host/host_reply.h"
#include "host/request_head.h"

#include <cstdint>
#include <string>

namespace tovelin {

class UploadStore;

// What the host does with a request once its head has arrived, decided before any body
// byte is read: an oversized or unwanted body is refused without being received.
struct Route
{
    enum class Kind
    {
        Reply,  // send `reply` (a download streams its file slice)
        Upload, // read `bodyLength` bytes through an UploadIntake, then send its reply
    };
    Kind kind = Kind::Reply;
    HostReply reply;
    bool headOnly = false; // HEAD: the reply's head alone
    std::uint64_t bodyLength = 0;
    std::string boundary;
    bool expectContinue = false; // the client waits for "100 Continue" before the body
};

// The host's routes: uploads to POST /upload/, downloads at /<id> and /upload/<id>, the
// landing page at /. Throws Failure when a stored upload is damaged.
Route routeRequest(const RequestHead& head, const UploadStore& store);

} // namespace tovelin
