/*
 * Describes an errno with std::generic_category's message text.
 */
#include "upload/body/system_error_text.h"

#include <system_error>

namespace tovelin {

std::string systemErrorText(int error)
{
    return std::generic_category().message(error);
}

} // namespace tovelin
