#pragma once

#include <windows.h>

namespace tovelin::test {

// Wine's ntdll exports its version; Windows' does not. For the few checks of behaviour
// that Wine does not reproduce, which are skipped there and run on Windows.
inline bool underWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace tovelin::test
