#pragma once

#include <QRect>

namespace tarnwick {

// Dialog units of the 8-point dialog font to pixels: 6 px per 4 horizontal units and 13 px
// per 8 vertical units, rounded half away from zero, so the window keeps the proportions its
// skin pictures were drawn for.
constexpr int DluToPxX(int dlu) { return (dlu * 6 + (dlu >= 0 ? 2 : -2)) / 4; }
constexpr int DluToPxY(int dlu) { return (dlu * 13 + (dlu >= 0 ? 4 : -4)) / 8; }

inline QRect DluRect(int x, int y, int width, int height)
{
    return QRect(DluToPxX(x), DluToPxY(y), DluToPxX(width), DluToPxY(height));
}

} // namespace tarnwick
