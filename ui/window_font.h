#pragma once

#include <QFont>

namespace tovelin {

// "MS Sans Serif" asked for by name at a pixel height. Where the face is missing, the
// sans-serif face the font configuration prefers for the text's script (one with Cyrillic
// letters for Russian) stands in at the same height.
QFont windowFont(int pixelHeight, bool bold = false);

} // namespace tovelin
