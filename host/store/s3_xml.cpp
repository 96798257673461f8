/*
 * Pulls element text out of the store's XML answers by plain substring search, and escapes text
 * for XML that is sent. A single entity table serves both directions.
 */
#include "host/store/s3_xml.h"

#include <array>
#include <utility>

namespace tovelin {

namespace {

constexpr std::array<std::pair<std::string_view, char>, 5> kEntities = {{
    {"&amp;", '&'},
    {"&lt;", '<'},
    {"&gt;", '>'},
    {"&quot;", '"'},
    {"&apos;", '\''},
}};

std::string unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        bool replaced = false;
        // Entities outside the five, such as numeric references, are copied as they stand.
        if (text[at] == '&') {
            for (const auto& [entity, character] : kEntities) {
                // A single pass decodes each entity once, so "&amp;lt;" becomes "&lt;" and not
                // "<".
                if (text.substr(at, entity.size()) == entity) {
                    out += character;
                    at += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            out += text[at++];
        }
    }
    return out;
}

} // namespace

std::vector<std::string> s3XmlValues(std::string_view document, std::string_view element,
                                     std::size_t limit)
{
    // Only the bare tag matches; a tag with attributes is not found.
    const std::string open = "<" + std::string(element) + ">";
    const std::string close = "</" + std::string(element) + ">";
    std::vector<std::string> values;
    std::size_t at = 0;
    while (values.size() < limit) {
        const std::size_t start = document.find(open, at);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t textStart = start + open.size();
        const std::size_t end = document.find(close, textStart);
        // An element that is never closed ends the search, keeping the values found before it.
        if (end == std::string_view::npos) {
            break;
        }
        values.push_back(unescape(document.substr(textStart, end - textStart)));
        // The search resumes after the closing tag, so repeated elements come out in document
        // order.
        at = end + close.size();
    }
    return values;
}

std::optional<std::string> s3XmlValue(std::string_view document, std::string_view element)
{
    // Only the first occurrence is wanted, so the search stops after one.
    std::vector<std::string> values = s3XmlValues(document, element, 1);
    if (values.empty()) {
        return std::nullopt;
    }
    return std::move(values.front());
}

std::string s3XmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        bool escaped = false;
        // Each character is checked against the five entities; for example, "a<b" becomes
        // "a&lt;b".
        for (const auto& [entity, character] : kEntities) {
            if (c == character) {
                out += entity;
                escaped = true;
                break;
            }
        }
        if (!escaped) {
            out += c;
        }
    }
    return out;
}

} // namespace tovelin
