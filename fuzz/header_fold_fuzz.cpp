// Folding a long header line: nothing but blanks is lost or added, no piece is empty or
// blank, each continuation starts with exactly one space, and a line that offers a break
// often enough never leaves a piece longer than 1024 characters.
//
// Input: the value of a Cookie line, which the target completes as the request head does,
// "Cookie: " and the value (CR and LF are dropped: the head never folds a line holding
// them). A line of the head always starts with its name, so the folder may break at every
// space, tab or comma outside quotes; a line opening with blanks is no header line.
#include "fuzz/fuzz_check.h"
#include "upload/http/request_head.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin::fuzz {
namespace {

constexpr std::size_t kFoldLength = 1024;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string withoutBlanks(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (!isBlank(c)) {
            out += c;
        }
    }
    return out;
}

// No double quote and no run of more than 1000 characters without a space, tab or comma:
// a break always lies within reach.
bool breaksOften(std::string_view line)
{
    std::size_t run = 0;
    for (const char c : line) {
        if (c == '"') {
            return false;
        }
        run = isBlank(c) || c == ',' ? 0 : run + 1;
        if (run > 1000) {
            return false;
        }
    }
    return true;
}

} // namespace
} // namespace tovelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovelin;
    using namespace tovelin::fuzz;
    std::string line = "Cookie: ";
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<char>(data[i]);
        if (c != '\r' && c != '\n') {
            line += c;
        }
    }
    const std::string folded = foldHeaderLine(line);

    std::vector<std::string_view> pieces;
    std::string_view rest(folded);
    while (true) {
        const std::size_t end = rest.find("\r\n");
        pieces.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 2);
    }
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        FUZZ_CHECK(piece.find('\r') == std::string_view::npos);
        FUZZ_CHECK(piece.find('\n') == std::string_view::npos);
        FUZZ_CHECK(piece.empty() || !isBlank(piece.back()));
        if (i > 0) {
            FUZZ_CHECK(piece.size() >= 2 && piece[0] == ' ' && !isBlank(piece[1]));
        }
        if (breaksOften(line)) {
            FUZZ_CHECK(piece.size() <= kFoldLength);
        }
        joined += piece;
    }
    FUZZ_CHECK(withoutBlanks(joined) == withoutBlanks(line));
    if (line.size() <= kFoldLength) {
        FUZZ_CHECK(pieces.size() == 1);
    }
    return 0;
}
