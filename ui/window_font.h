#pragma once

#include <QFont>

namespace tovelin {

// "MS Sans Serif" asked for by name at a pixel height. Where the face is missing, DejaVu Sans
// or else Liberation Sans stands in under its name at the same height; without either, the
// sans-serif face the font configuration prefers for the text's script.
QFont windowFont(int pixelHeight, bool bold = false);

} // namespace tovelin
