// The streaming form-data reader and the part heads it reads, fed in pieces of random sizes:
// the pieces never change what is read (the same heads, contents and verdict as the body fed
// whole), no content handed over holds the delimiter, no part head over its limit is ever
// handed over, and name, filename and filename* come out as sent, decoded at most once
// (filename* by exactly one pass of its percent escapes, name and filename not at all).
//
// Input (read through FuzzedDataProvider): a flag picks the mode. Built: a body the target
// writes from fuzzed parts (boundary, then per part its name, filename, filename* text, the
// padding of its head and its content), so what each part must read as is known; the bytes
// left choose the sizes of the pieces. Raw: a fuzzed boundary and piece sizes, then the
// body's bytes.
#include "base/text_pieces.h"
#include "fuzz/fuzz_check.h"
#include "host/form_data_reader.h"
#include "host/part_head.h"

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovelin::fuzz {
namespace {

// A part head as compared: its name and filename.
using ReadHead = std::pair<std::string, std::optional<std::string>>;

struct Reading
{
    std::vector<ReadHead> heads;
    std::vector<std::string> contents;
    bool ok = true;
    bool complete = false;
};

bool operator==(const Reading& a, const Reading& b)
{
    return a.heads == b.heads && a.contents == b.contents && a.ok == b.ok &&
           a.complete == b.complete;
}

// Reads the body in pieces of the given sizes (the last piece takes what is left).
Reading readInPieces(const std::string& boundary, std::string_view body,
                     const std::vector<std::size_t>& sizes)
{
    Reading reading;
    FormDataReader reader(
        boundary,
        [&reading](const PartHead& head) {
            reading.heads.emplace_back(head.name, head.filename);
            reading.contents.emplace_back();
            return true;
        },
        [&reading](const char* bytes, std::size_t length) {
            FUZZ_CHECK(!reading.contents.empty());
            reading.contents.back().append(bytes, length);
            return true;
        });
    for (const std::size_t size : sizes) {
        const std::string_view piece = body.substr(0, size);
        body.remove_prefix(piece.size());
        reading.ok = reader.feed(piece) && reading.ok;
    }
    reading.ok = reader.feed(body) && reading.ok;
    reading.complete = reader.complete();
    const std::string delimiter = "\r\n--" + boundary;
    for (const std::string& content : reading.contents) {
        FUZZ_CHECK(content.find(delimiter) == std::string::npos);
    }
    return reading;
}

// One pass over an ext-value (charset'language'escapes), UTF-8 or Latin-1 made UTF-8.
std::optional<std::string> decodedOnce(std::string_view text)
{
    const std::size_t first = text.find('\'');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t second = text.find('\'', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    std::string charset(text.substr(0, first));
    for (char& c : charset) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    if (charset != "utf-8" && charset != "iso-8859-1") {
        return std::nullopt;
    }
    std::string bytes;
    for (std::size_t i = second + 1; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    if (charset == "utf-8") {
        return bytes;
    }
    std::string utf8;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (b >> 6));
            utf8 += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return utf8;
}

bool holdsAnyOf(std::string_view text, std::string_view bytes)
{
    return text.find_first_of(bytes) != std::string_view::npos;
}

struct BuiltPart
{
    std::string head; // the header lines, without the empty line
    std::string content;
    ReadHead expected;
};

// A part as a client writes it, or nothing when the fuzzed texts cannot stand where they go.
std::optional<BuiltPart> buildPart(FuzzedDataProvider& input)
{
    const std::string name = input.ConsumeRandomLengthString(64);
    const std::optional<std::string> filename =
        input.ConsumeBool() ? std::optional(input.ConsumeRandomLengthString(64)) : std::nullopt;
    const std::optional<std::string> extended =
        input.ConsumeBool() ? std::optional(input.ConsumeRandomLengthString(64)) : std::nullopt;
    const std::size_t padding =
        input.ConsumeIntegralInRange<std::size_t>(0, FormDataReader::kMaxHeadBytes + 64);
    const bool filenameFirst = input.ConsumeBool();
    BuiltPart part;
    part.content = input.ConsumeRandomLengthString(256);
    // Quoted texts end at the next quote; an ext-value is a bare token.
    if (holdsAnyOf(name, "\"\r\n") || (filename && holdsAnyOf(*filename, "\"\r\n")) ||
        (extended && (holdsAnyOf(*extended, "\"; \t\r\n") || extended->empty()))) {
        return std::nullopt;
    }
    std::string parameters = "; name=\"" + name + "\"";
    if (filename) {
        parameters += "; filename=\"" + *filename + "\"";
    }
    if (extended) {
        const std::string parameter = "; filename*=" + *extended;
        parameters = filenameFirst ? parameter + parameters : parameters + parameter;
    }
    part.head = "Content-Disposition: form-data" + parameters;
    if (padding > 0) {
        part.head += "\r\nX-Padding: " + std::string(padding, 'p');
    }
    part.expected.first = name;
    part.expected.second = extended ? decodedOnce(*extended) : std::nullopt;
    if (!part.expected.second) {
        part.expected.second = filename;
    }
    return part;
}

void checkBuilt(FuzzedDataProvider& input)
{
    const std::string boundary = "b" + input.ConsumeRandomLengthString(69);
    if (holdsAnyOf(boundary, "\r\n")) {
        return;
    }
    const std::string delimiter = "\r\n--" + boundary;
    std::vector<BuiltPart> parts;
    const int count = input.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < count; ++i) {
        std::optional<BuiltPart> part = buildPart(input);
        // The content must not hold the delimiter, nor end in its start.
        if (!part || (part->content + delimiter).find(delimiter) != part->content.size()) {
            return;
        }
        parts.push_back(std::move(*part));
    }
    std::string body = "--" + boundary;
    for (const BuiltPart& part : parts) {
        body += "\r\n" + part.head + "\r\n\r\n" + part.content + delimiter;
    }
    body += "--\r\n";
    std::vector<std::size_t> sizes;
    while (input.remaining_bytes() > 0) {
        sizes.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 4096));
    }

    const Reading reading = readInPieces(boundary, body, sizes);
    std::size_t readable = 0;
    while (readable < parts.size() &&
           parts[readable].head.size() <= FormDataReader::kMaxHeadBytes) {
        ++readable;
    }
    // Every head up to the first over the limit, and that one never.
    FUZZ_CHECK(reading.heads.size() == readable);
    FUZZ_CHECK(reading.ok == (readable == parts.size()));
    FUZZ_CHECK(reading.complete == reading.ok);
    for (std::size_t i = 0; i < readable; ++i) {
        FUZZ_CHECK(reading.heads[i] == parts[i].expected);
        FUZZ_CHECK(reading.contents[i] == parts[i].content);
    }
}

void checkRaw(FuzzedDataProvider& input)
{
    const std::string boundary = "b" + input.ConsumeRandomLengthString(69);
    std::vector<std::size_t> sizes(input.ConsumeIntegralInRange<std::size_t>(0, 16));
    for (std::size_t& piece : sizes) {
        piece = input.ConsumeIntegralInRange<std::size_t>(0, 64);
    }
    const std::string body = input.ConsumeRemainingBytesAsString();
    const Reading whole = readInPieces(boundary, body, {});
    FUZZ_CHECK(readInPieces(boundary, body, sizes) == whole);
    // A head that is handed over fit its limit, so its name and filename fit it too.
    for (const auto& [name, filename] : whole.heads) {
        FUZZ_CHECK(name.size() <= FormDataReader::kMaxHeadBytes);
        FUZZ_CHECK(!filename || filename->size() <= 2 * FormDataReader::kMaxHeadBytes);
    }
}

} // namespace
} // namespace tovelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        tovelin::fuzz::checkBuilt(input);
    } else {
        tovelin::fuzz::checkRaw(input);
    }
    return 0;
}
