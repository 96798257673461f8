#include "ui/platform/system_move.h"

#include <QWindow>

namespace tovelin {

// Windows moves a window for the program through the toolkit's own request.
bool startSystemMove(QWindow* window)
{
    return window != nullptr && window->startSystemMove();
}

} // namespace tovelin
