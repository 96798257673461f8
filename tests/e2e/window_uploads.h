#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tovelin::test {

// The window program as a person runs it against `uploadUrl`, one file after another in one
// run: the choose button, the open-file dialog (answered by the test), the link box. Returns
// what the link box showed after each upload. A message box, an upload without an outcome
// or a run that does not end cleanly fails the test. The program reads this process's
// environment (proxy, trusted CAs), as it would a user's.
std::vector<std::string> uploadThroughWindow(const std::string& uploadUrl,
                                             const std::vector<std::filesystem::path>& paths);

} // namespace tovelin::test
