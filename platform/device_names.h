#pragma once

#include <QString>

namespace tarnwick {

// A wave device's name as the wave classes see it: the server's description (or, without
// one, its name) cut to kMaxWaveDeviceNameChars UTF-16 units, never through a surrogate pair.
QString CutDeviceName(const QString& description, const QString& fallbackName = {});

} // namespace tarnwick
