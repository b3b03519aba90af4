#pragma once

#include "platform/virtual_device_identity.h"
#include "routing/endpoint_switch.h"

#include <QString>

namespace tarnwick {

class SoundMapper;
class WaveDevices;

inline const QString VirtualPlaybackName = QString::fromLatin1(kVirtualPlaybackMarker);
inline constexpr int kOutputPatternChars = 30;

// The legacy branch's sound mapper; none on this system (its operations then fail softly).
void UseLegacySoundMapper(SoundMapper* mapper);
// The system's major version, which picks the branch: 6 and up the endpoint branch. This
// system counts as 6.
void UseSystemMajorVersion(int majorVersion);

bool IsEndpointSystem();
// The program-wide endpoint switch over the installed endpoints.
CEndpointSwitch& EndpointSwitch();
int RefreshEndpoints();
bool GetDefaultPlaybackName(QString* savedName);
bool SetDefaultPlaybackByName(const QString& text);
// Legacy branch. False when the sound mapper key does not open (savedName stays empty);
// otherwise savedName receives the "Playback" value (empty when missing), cut to 199.
bool GetPreferredWaveOutName(QString* savedName);
// Legacy branch: the first wave-out device whose name contains `text` and that accepts the
// preferred-device message becomes the preferred one.
bool SetPreferredWaveOutByName(const QString& text);

// Where PlayDev.ini is written: <local data>/Temp/PlayDev.ini, creating Temp, or the bare
// "PlayDev.ini" in the current folder when that folder is unknown or cannot be created.
QString PlayDevWriterPath();
// Where PlayDev.ini is read: <local data>/Temp/PlayDev.ini when that file exists,
// otherwise the bare "PlayDev.ini".
QString PlayDevReaderPath();

// Fills the program-wide output pattern from PlayDev.ini (at most 30 characters; the last
// character read is always dropped). Main thread.
void ReadOutputPattern();
// The pattern the last ReadOutputPattern left.
QString OutputPattern();

} // namespace tarnwick
