/*
 * Gives the POSIX console: the arguments as passed, without the program name; a progress terminal
 * when standard error is a tty; and SIGINT and SIGTERM routed through a global to one
 * Cancellation.
 */
#include "cli/console.h"

#include <csignal>
#include <unistd.h>

namespace tovelin {
namespace {

Cancellation* gInterrupt = nullptr;

extern "C" void onInterrupt(int)
{
    if (gInterrupt) {
        gInterrupt->cancel();
    }
}

} // namespace

Console::Console(int argc, char** argv)
    : m_arguments(argv + 1, argv + argc), m_progressTerminal(::isatty(STDERR_FILENO) != 0)
{
}

Console::~Console() = default;

void Console::cancelOnInterrupt(Cancellation& cancel)
{
    // Set before the handlers go in, so a signal that arrives never finds it unset.
    gInterrupt = &cancel;
    struct sigaction action
    {
    };
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace tovelin
