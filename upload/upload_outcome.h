#pragma once

#include "upload/http/post_result.h"

#include <string>
#include <string_view>

namespace tovelin {

// What one upload leaves for the user to see.
struct UploadOutcome
{
    enum class Kind
    {
        Link,       // the download link, taken from the host's 302
        Failure,    // the exchange failed: its message goes where the link would
        Nothing,    // the host took the file without a link: nothing changes
        Refused,    // the file's size is not accepted: the refusal text
        OpenFailed, // the file could not be opened: the open-failure message
        Cancelled   // the upload was cancelled: nothing to show
    };

    Kind kind = Kind::Nothing;
    std::string text;

    friend bool operator==(const UploadOutcome&, const UploadOutcome&) = default;
};

// The outcome of a post: a 302 with a Location gives the link (the Location without its
// first "/upload/", the link prefix in front), a plain success nothing, anything else the
// failure's message.
UploadOutcome postOutcome(const PostResult& result, std::string_view linkPrefix);

} // namespace tovelin
