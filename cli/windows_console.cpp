#include "base/windows_text.h"
#include "cli/console.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
// clang-format off
#include <windows.h>
#include <shellapi.h> // needs windows.h before it
// clang-format on

namespace tovelin {
namespace {

Cancellation* g_interrupt = nullptr;

// Runs on a thread of its own that the system starts; returning TRUE keeps the process
// alive so the upload ends as a cancel, with its connection reset.
BOOL WINAPI onInterrupt(DWORD event)
{
    if (g_interrupt && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)) {
        g_interrupt->cancel();
        return TRUE;
    }
    return FALSE;
}

// The narrow argv is in the ANSI code page, which cannot hold every file name: take the
// UTF-16 command line instead.
std::vector<std::string> utf8Arguments()
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide == nullptr) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(toUtf8(wide[i]));
    }
    ::LocalFree(wide);
    return arguments;
}

// The progress bar redraws with terminal sequences, which a console takes once asked to.
bool enableTerminalSequences()
{
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == INVALID_HANDLE_VALUE || !::GetConsoleMode(error, &mode)) {
        return false;
    }
    return ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

} // namespace

Console::Console(int, char**)
    : m_arguments(utf8Arguments()), m_progressTerminal(enableTerminalSequences())
{
    // The same bytes as on POSIX: a message's own CR LF must not become CR CR LF, and a
    // script reading the output gets one line end on every system.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // Links, paths and the Russian messages are written as UTF-8; a console shows them
    // right only in that code page.
    m_restoreOutputPage = ::GetConsoleOutputCP();
    if (m_restoreOutputPage != 0) {
        ::SetConsoleOutputCP(CP_UTF8);
    }
}

Console::~Console()
{
    if (m_restoreOutputPage != 0) {
        ::SetConsoleOutputCP(m_restoreOutputPage);
    }
}

void Console::cancelOnInterrupt(Cancellation& cancel)
{
    g_interrupt = &cancel;
    ::SetConsoleCtrlHandler(onInterrupt, TRUE);
}

} // namespace tovelin
