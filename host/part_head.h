#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovelin {

// What the head of one form-data part says about it.
struct PartHead
{
    std::string name;                    // the "name" parameter; empty when absent
    std::optional<std::string> filename; // raw bytes of "filename", or "filename*" as UTF-8
};

// Reads a part's header lines (CR LF separated, without the empty line that ends them).
// Parameters of Content-Disposition may come in any order, quoted or as bare tokens, with
// names in any case; an RFC 5987 "filename*" (UTF-8 or ISO-8859-1) wins over "filename".
// Never fails: what it cannot read it leaves out.
PartHead parsePartHead(std::string_view lines);

// The boundary of a "multipart/form-data; boundary=..." Content-Type; nothing when the type
// is another or the boundary is missing or unusable.
std::optional<std::string> formDataBoundary(std::string_view contentType);

} // namespace tovelin
