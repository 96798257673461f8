#pragma once

#include <QIcon>

namespace tovelin {

// The program's pictures, one upload glyph at three sizes: the tray icon (48 × 48),
// the windows' icon (128 × 128) and the program file's icon (256 × 256).
QIcon trayIconImage();
QIcon windowIconImage();
QIcon programIconImage();

// The windows' icon as the title bar draws it, at 16 and 32 pixels (for screens at twice the
// density): the same pixels the 128-pixel picture gives scaled down, scaled ahead of time so
// the first picture of a window waits for no large image to be decoded.
QIcon titleIconImage();

} // namespace tovelin
