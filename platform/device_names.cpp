#include "platform/device_names.h"

#include "platform/wave_devices.h"

namespace tarnwick {

QString CutDeviceName(const QString& description, const QString& fallbackName)
{
    const QString& text = description.isEmpty() ? fallbackName : description;
    if (text.size() <= kMaxWaveDeviceNameChars)
        return text;
    qsizetype length = kMaxWaveDeviceNameChars;
    // Half a character would make the name invalid text; drop the whole character instead.
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

} // namespace tarnwick
