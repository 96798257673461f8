#include "ui/platform/tray_clicks.h"

#include <QAbstractNativeEventFilter>

namespace tovelin {

// The shell sends the icon's messages to a hidden window that no modal dialog blocks.
std::unique_ptr<QAbstractNativeEventFilter> makeModalTrayClickFilter(std::function<void()>)
{
    return nullptr;
}

} // namespace tovelin
