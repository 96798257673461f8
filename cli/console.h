#pragma once

#include "base/cancellation.h"

#include <string>
#include <vector>

namespace tovelin {

// What the command-line tool needs from the system it runs on, for the length of main():
// its arguments as UTF-8, an interrupt that cancels, and whether the progress bar has a
// terminal to draw on. posix_console.cpp and windows_console.cpp give the two systems.
class Console
{
public:
    Console(int argc, char** argv);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    const std::vector<std::string>& arguments() const { return m_arguments; }

    // Ctrl+C (and, on POSIX, SIGTERM) cancels from now on, instead of killing the program.
    void cancelOnInterrupt(Cancellation& cancel);

    // Standard error is a terminal that takes the progress bar's redraw sequences.
    bool progressTerminal() const { return m_progressTerminal; }

private:
    std::vector<std::string> m_arguments;
    bool m_progressTerminal = false;
    // Windows: the console's code page before ours; the POSIX twin has none to restore.
    [[maybe_unused]] unsigned m_restoreOutputPage = 0;
};

} // namespace tovelin
