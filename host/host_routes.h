#pragma once

namespace httplib {
class Server;
struct Request;
} // namespace httplib

namespace tovelin {

class UploadStore;

// Puts the host's behaviour on an httplib server: uploads into the store, downloads from
// it, the landing page, and the screening of request bodies before any byte is read.
// The store must outlive the server.
void installHostRoutes(httplib::Server& server, UploadStore& store);

// Runs on every request once its head has arrived, before the library acts on it: takes
// the Range and the form-data body away from the library, whose own handling of both the
// host replaces.
void prepareHostRequest(httplib::Request& req);

} // namespace tovelin
