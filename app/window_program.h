#pragma once

#include "upload/http/endpoint.h"

#include <functional>
#include <optional>

#include <QString>
#include <QUrl>

namespace tovelin {

class InstanceChannel;
class TForm1;

// How the window program runs, as its start decided.
struct WindowOptions
{
    Endpoint endpoint;
    bool copyLink = true;
    // The About window's link, when it is not the one built in.
    std::optional<QUrl> website;
    // Where the recent links are kept; empty: only for the run.
    QString historyFile;
    // Uploaded as soon as the loop runs; empty for none.
    QString firstFile;
    // Where later starts hand their files over; none when not given.
    InstanceChannel* channel = nullptr;
};

// Brings up the window program on the running QApplication and runs its loop: the
// application title, the main window, then the loop, which ends when the main window is
// closed. The About window is made the first time it is asked for (TForm1::aboutWindow()).
// beforeLoop, when set, runs once the main window is shown; tests use it to drive the real
// program.
int runWindowProgram(const WindowOptions& options,
                     const std::function<void(TForm1&)>& beforeLoop = {});
int runWindowProgram(const Endpoint& endpoint, const std::function<void(TForm1&)>& beforeLoop = {});

} // namespace tovelin
