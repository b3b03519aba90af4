#pragma once

#include "platform/virtual_device_identity.h"
#include "routing/endpoint_switch.h"

#include <QString>

namespace tarnwick {

class AudioEndpoints;
class SoundMapper;
class WaveDevices;

inline const QString VirtualPlaybackName = QString::fromLatin1(kVirtualPlaybackMarker);
inline constexpr int kOutputPatternChars = 30;

// What RestorePlayback did.
struct RestoreResult {
    enum class Outcome {
        Restored,     // the saved device is the default again
        OtherDevice,  // the saved device is gone (or none was saved): deviceName plays instead
        NotRestored,  // no real device could be made the default
    };
    Outcome outcome = Outcome::NotRestored;
    QString savedName;  // what PlayDev.ini named; empty when it named nothing or was unreadable
    QString deviceName; // the device that is the default now (Restored, OtherDevice)
};

// Switches the default playback device to the virtual device at start-up and back at exit,
// keeping the user's device in PlayDev.ini across the run. Each branch acts on the sound
// system given here: the endpoint branch on `endpoints`, the legacy branch on the wave-out
// devices and the sound mapper (none on this system: its operations then fail softly).
// Main thread only; the parts must outlive the switch.
class PlaybackSwitch {
public:
    // `systemMajorVersion` picks the branch: 6 and up the endpoint branch. This system
    // counts as 6.
    PlaybackSwitch(WaveDevices* waveDevices, AudioEndpoints* endpoints, SoundMapper* legacyMapper = nullptr,
                   int systemMajorVersion = 6);

    // Makes the virtual device the default playback device, after saving the user's default
    // in PlayDev.ini. Once at start-up.
    void SwitchToVirtualPlayback();
    // Makes the device saved in PlayDev.ini the default again. Once at exit. When that
    // device is gone, or the file names none or cannot be read, and the virtual device is
    // still the default, the first real device the system lists becomes the default: the
    // user must never be left on the silent virtual device.
    RestoreResult RestorePlayback();
    // The user made another real device the default while the program runs: it is the one
    // to give back at exit (PlayDev.ini), and the virtual device becomes the default again
    // so that applications go on being recorded. `userDevice` receives its name. False when
    // the default is the virtual device (or cannot be read): nothing to do.
    bool KeepUsersChoice(QString* userDevice);

    bool IsEndpointSystem() const { return systemMajorVersion_ >= 6; }
    CEndpointSwitch& EndpointSwitch() { return endpointSwitch_; }
    int RefreshEndpoints();
    bool GetDefaultPlaybackName(QString* savedName);
    bool SetDefaultPlaybackByName(const QString& text);
    // Legacy branch. False when the sound mapper key does not open (savedName stays empty);
    // otherwise savedName receives the "Playback" value (empty when missing), cut to 199.
    bool GetPreferredWaveOutName(QString* savedName);
    // Legacy branch: the first wave-out device whose name contains `text` and that accepts
    // the preferred-device message becomes the preferred one.
    bool SetPreferredWaveOutByName(const QString& text);

private:
    RestoreResult RestoreEndpoint(const QString& savedName);
    RestoreResult RestoreWaveOut(const QString& savedName);

    WaveDevices* waveDevices_;
    SoundMapper* legacyMapper_;
    int systemMajorVersion_;
    CEndpointSwitch endpointSwitch_;
};

// Where PlayDev.ini is written: <local data>/Temp/PlayDev.ini, creating Temp, or the bare
// "PlayDev.ini" in the current folder when that folder is unknown or cannot be created.
QString PlayDevWriterPath();
// Where PlayDev.ini is read: <local data>/Temp/PlayDev.ini when that file exists,
// otherwise the bare "PlayDev.ini".
QString PlayDevReaderPath();

// The whole device name saved in PlayDev.ini (without a line end); empty when the file
// cannot be read. Main thread.
QString ReadSavedPlaybackName();
// Saves `name` in PlayDev.ini as the device to give back at exit: one the user chose by
// moving the pass-through's playback in the desktop's mixer. Main thread.
void SavePlaybackName(const QString& name);
// Whether an endpoint is the virtual device (by its names), never a device to give back.
bool IsVirtualEndpoint(const EndpointEntry& entry);

// The output pattern from PlayDev.ini: at most 30 characters; the last character read is
// always dropped. Empty when the file cannot be read. Main thread.
QString ReadOutputPattern();

} // namespace tarnwick
