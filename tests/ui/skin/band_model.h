#pragma once

#include "ui/skin/skin_section.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QRgb>

namespace tovelin::skin::test {

// An independent model of the colours the painter must produce, for the skin's tests.

inline int channelLerp(int a, int b, double f)
{
    return static_cast<int>(std::lround(a + (b - a) * f));
}

// `a` moved a share `f` of the way to `b`, channel by channel.
inline QRgb lerp(QRgb a, QRgb b, double f)
{
    return qRgb(channelLerp(qRed(a), qRed(b), f), channelLerp(qGreen(a), qGreen(b), f),
                channelLerp(qBlue(a), qBlue(b), f));
}

// The colour the bands give at `t` (0..1 along their direction), worked out band by band.
inline QRgb bandColour(const std::vector<GradientBand>& bands, double t)
{
    double start = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const bool last = i + 1 == bands.size();
        const double end = last ? 1.0 : std::min(1.0, start + bands[i].percent / 100.0);
        if (t < end || last) {
            return lerp(bands[i].from, bands[i].to, (t - start) / (end - start));
        }
        start = end;
    }
    return 0;
}

} // namespace tovelin::skin::test
