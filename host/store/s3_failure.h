#pragma once

#include "base/failure.h"

#include <string>

namespace tovelin {

// The object store could not be reached, or answered a request with a refusal: the status
// and the store's error code ("NoSuchKey", "AccessDenied", ...) ride along for callers that
// tell refusals apart. Zero and an empty code when no answer came.
class S3Failure : public Failure
{
public:
    S3Failure(const std::string& message, long status, std::string code)
        : Failure(message), m_status(status), m_code(std::move(code))
    {
    }

    long status() const { return m_status; }
    const std::string& code() const { return m_code; }

private:
    long m_status;
    std::string m_code;
};

} // namespace tovelin
