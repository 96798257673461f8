#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tovelin::fuzz {

// A broken invariant is a finding like a crash: the fuzzer keeps the input that caused it.
[[noreturn]] inline void invariantBroken(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

// True when no byte of the text is a control character (C0, DEL); the tab only when allowed.
inline bool freeOfControls(std::string_view text, bool tabAllowed = false)
{
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && !(tabAllowed && c == '\t')) || c == 0x7f) {
            return false;
        }
    }
    return true;
}

} // namespace tovelin::fuzz

// A macro so the report names the condition and its line.
#define FUZZ_CHECK(condition)                                                                      \
    ((condition) ? void() : ::tovelin::fuzz::invariantBroken(#condition, __FILE__, __LINE__))
