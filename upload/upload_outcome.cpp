#include "upload/upload_outcome.h"

#include "upload/http/link_escape.h"

namespace tovelin {

namespace {

constexpr std::string_view kUploadMarker = "/upload/";

} // namespace

UploadOutcome postOutcome(const PostResult& result, std::string_view linkPrefix)
{
    switch (result.kind) {
    case PostResult::Kind::Returned:
        return {UploadOutcome::Kind::Nothing, {}};
    case PostResult::Kind::Cancelled:
        return {UploadOutcome::Kind::Cancelled, {}};
    case PostResult::Kind::Redirected:
    case PostResult::Kind::Failed:
        break;
    }
    // A 302 whose body broke off still names the file. An empty Location names none: the
    // bare prefix would look like a link but is none.
    if (result.statusCode == 302 && !result.location.empty()) {
        std::string identifier = result.location;
        if (const std::size_t at = identifier.find(kUploadMarker); at != std::string::npos) {
            identifier.erase(at, kUploadMarker.size());
        }
        return {UploadOutcome::Kind::Link, std::string(linkPrefix) + escapedForLink(identifier)};
    }
    return {UploadOutcome::Kind::Failure, result.message};
}

} // namespace tovelin
