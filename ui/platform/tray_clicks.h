#pragma once

#include <functional>
#include <memory>

class QAbstractNativeEventFilter;

namespace tovelin {

// While a modal box or dialog is open the toolkit drops mouse input to every other window
// of the program, the embedded tray icon's included; the icon must stay usable for the
// whole run. Where the desktop draws the icon in a window of the program (X11), this
// filter takes the icon's button events first, while a modal window is open, and calls
// `onRightRelease` when the right button is released over it. Nothing where the desktop
// reports tray clicks outside the toolkit's modality (Windows): then it is null.
std::unique_ptr<QAbstractNativeEventFilter>
makeModalTrayClickFilter(std::function<void()> onRightRelease);

} // namespace tovelin
