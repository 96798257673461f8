#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin {

// The few fields the host reads from the store's XML answers (UploadId, ETag, Key, Code):
// the text of elements by name, with the five predefined entities undone. No nesting,
// attributes or namespaces are interpreted; answers are read only up to a fixed size, so
// the work is bounded by that.
std::vector<std::string> s3XmlValues(std::string_view document, std::string_view element,
                                     std::size_t limit = 10000);
std::optional<std::string> s3XmlValue(std::string_view document, std::string_view element);

// Text with "&", "<", ">", quotes and apostrophes escaped for an XML element.
std::string s3XmlEscape(std::string_view text);

} // namespace tovelin
