#pragma once

class QWindow;

namespace tovelin {

// Hands the window to the window manager to move it with the pointer, as a drag of its
// title bar would (call on the left button's press). False where the window system cannot
// move windows for the program.
bool startSystemMove(QWindow* window);

} // namespace tovelin
