#pragma once

#include <cstdint>

namespace tovelin {

// What the taskbar rule (TaskbarGroup) asks of the desktop, given native window ids
// (QWidget::winId()). platform/linux/taskbar.cpp and platform/windows/taskbar.cpp answer for
// their systems.

// Gives the window a taskbar entry of its own (skip false) or takes it away (skip true).
// `mapped` tells whether the window is on screen already or only about to be shown.
void setSkipTaskbar(std::uintptr_t window, bool skip, bool mapped);

// Makes the window leave and return with `owner` when that is minimized.
void setTransientFor(std::uintptr_t window, std::uintptr_t owner);

} // namespace tovelin
