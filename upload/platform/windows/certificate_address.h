#pragma once

#include "upload/platform/windows/security_headers.h"

#include <string>

namespace tovelin {

// Whether `host` is an IPv4 or IPv6 literal (brackets or not) rather than a name.
bool isAddressLiteral(const std::string& host);

// Whether `address` (an IPv4 or IPv6 literal, brackets or not) is among the IP address
// entries of the certificate's subject alternative names. Not every system's chain policy
// matches addresses (Wine's takes every server name for a DNS name), so the check for an
// address is ours on all of them.
bool certificateNamesAddress(const CERT_CONTEXT& certificate, const std::string& address);

} // namespace tovelin
