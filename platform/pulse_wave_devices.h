#pragma once

#include "platform/pulse_connection.h"
#include "platform/pulse_monitor_stream.h"
#include "platform/pulse_server_mirror.h"
#include "platform/wave_devices.h"

#include <mutex>
#include <optional>
#include <utility>
#include <unordered_set>
#include <vector>

namespace tarnwick::pulse {

// Fragment used for a recording started before any buffer was queued.
inline constexpr int kDefaultWaveFragmentMs = 20;
// Buffers of the caller's size a recording delivers at once.
inline constexpr uint32_t kFragmentBuffers = 1;
// Playback: buffers the server holds at most, and how many must have played before it asks
// for more.
inline constexpr uint32_t kServerBuffers = 2;
inline constexpr uint32_t kRequestDivisor = 2; // a request asks for half a buffer
// Recording: sound kept for an owner that has no buffer queued, at most.
inline constexpr int kHeldInputMs = 300;

// Wave devices on the sound server: sinks are the wave-out devices, sources the wave-in
// devices. Each open device is one pulse stream on a named device; a recording never moves,
// a playback goes where the user moves it in the desktop's mixer. It is
// connected when audio first flows (the buffer size then sets the latency: a few buffers per
// fragment) and dropped again by a reset. Calls come from the owner's and the worker's
// threads under the main loop lock (buffers given back to a running stream, and the output's
// latency reading, take only the queue lock);
// buffers are handed back from the main loop thread.
class PulseWaveDevices : public WaveDevices {
public:
    // The devices are read from `mirror` (one of its own when none is given). With
    // `sharedMonitor`, a recording of the source that recording reads shares it rather than
    // opening a stream of its own.
    explicit PulseWaveDevices(PulseConnection& connection, PulseServerMirror* mirror = nullptr,
        PulseMonitorStream* sharedMonitor = nullptr);
    ~PulseWaveDevices() override;

    unsigned WaveInGetNumDevs() override;
    MMRESULT WaveInGetDevCaps(unsigned index, QString* name) override;
    MMRESULT WaveInOpen(HWAVE* handle, int deviceIndex, const WaveFormat& format, ThreadMessageQueue* receiver) override;
    MMRESULT WaveInPrepareHeader(HWAVE handle, WaveHeader* header) override;
    MMRESULT WaveInUnprepareHeader(HWAVE handle, WaveHeader* header) override;
    MMRESULT WaveInAddBuffer(HWAVE handle, WaveHeader* header) override;
    MMRESULT WaveInStart(HWAVE handle) override;
    MMRESULT WaveInReset(HWAVE handle) override;
    MMRESULT WaveInClose(HWAVE handle) override;
    QString WaveInGetErrorText(MMRESULT error) override;

    unsigned WaveOutGetNumDevs() override;
    MMRESULT WaveOutGetDevCaps(unsigned index, QString* name) override;
    MMRESULT WaveOutGetFullName(unsigned index, QString* name) override;
    MMRESULT WaveOutOpen(HWAVE* handle, int deviceIndex, const WaveFormat& format, ThreadMessageQueue* receiver) override;
    MMRESULT WaveOutPrepareHeader(HWAVE handle, WaveHeader* header) override;
    MMRESULT WaveOutUnprepareHeader(HWAVE handle, WaveHeader* header) override;
    MMRESULT WaveOutWrite(HWAVE handle, WaveHeader* header) override;
    MMRESULT WaveOutReset(HWAVE handle) override;
    MMRESULT WaveOutClose(HWAVE handle) override;
    QString WaveOutGetErrorText(MMRESULT error) override;
    MMRESULT WaveOutGetLatency(HWAVE handle, uint32_t* microseconds) override;
    MMRESULT WaveOutSetPlaybackRate(HWAVE handle, uint32_t samplesPerSec) override;
    MMRESULT WaveOutPause(HWAVE handle) override;
    MMRESULT WaveOutRestart(HWAVE handle) override;
    MMRESULT WaveOutGetPlayingName(HWAVE handle, QString* name) override;

    // Recordings post from the main loop thread, which may call every device function.
    bool InputMayBeHandledWherePosted() const override { return true; }
    bool OutputMayBeHandledWherePosted() const override { return true; }

    static QString ErrorText(MMRESULT error);

    // The level and mute every playback stream plays at, the open ones at once and those
    // opened later too. Under the main loop lock.
    void SetOutputVolume(pa_volume_t volume, bool muted);
    // The level and mute playback plays at now: an open stream's as the server has it (a
    // sound server may have brought back one it remembered), else the one last set.
    std::pair<pa_volume_t, bool> CurrentOutputVolume();

private:
    struct DeviceName {
        QString name;
        QString description;
    };
    // Sources for input, sinks for output, in the server's order, from the mirror; nothing
    // when the server cannot answer. `sync`: first bring the mirror up to date (one round
    // trip), as the count of devices does when an owner begins to look for one.
    std::optional<std::vector<DeviceName>> ListDevices(bool output, bool sync = false);
    unsigned NumDevs(bool output);
    MMRESULT DevCaps(unsigned index, QString* name, bool output);
    MMRESULT Open(HWAVE* handle, int deviceIndex, const WaveFormat& format, ThreadMessageQueue* receiver, bool output);
    MMRESULT Prepare(HWAVE handle, WaveHeader* header, bool output);
    MMRESULT Unprepare(HWAVE handle, WaveHeader* header, bool output);
    MMRESULT Queue(HWAVE handle, WaveHeader* header, bool output);
    MMRESULT Reset(HWAVE handle, bool output);
    MMRESULT Close(HWAVE handle, bool output);
    bool Valid(HWAVE handle, bool output) const;
    bool Connect(HWAVE handle, uint32_t bufferBytes);
    MMRESULT Cork(HWAVE handle, bool corked);
    // Under the main loop lock: the output's stream when it plays, else why not.
    MMRESULT ReadyOutputStream(HWAVE handle, pa_stream** stream) const;
    static MMRESULT Unwaited(pa_operation* op);

    static void StreamStateCallback(pa_stream* s, void* userdata);
    bool ConnectInput(HWAVE handle, uint32_t bufferBytes, uint32_t fragmentBytes);
    static void TakeRecorded(HWAVE handle, const void* data, size_t bytes); // under queueMutex_
    static size_t FillFrom(WaveHeader* header, const uint8_t* data, size_t bytes);
    bool ConnectShared(HWAVE handle, uint32_t fragmentBytes);
    static void WriteLocked(pa_stream* s, size_t bytes, HWAVE handle); // under queueMutex_
    static void WakeCallback(pa_mainloop_api* api, pa_io_event* e, int fd, pa_io_event_flags_t events, void* userdata);
    bool EnsureWakeEvent(); // under the main loop lock
    static void WriteCallback(pa_stream* s, size_t bytes, void* userdata);
    static void UnderflowCallback(pa_stream* s, void* userdata);
    static void MovedCallback(pa_stream* s, void* userdata);

    MMRESULT QueueInput(HWAVE handle, WaveHeader* header);

    PulseConnection& connection_;
    std::unique_ptr<PulseServerMirror> ownMirror_;
    PulseServerMirror& mirror_;
    PulseMonitorStream* sharedMonitor_;
    // The set of open handles, and each recording's queue and its headers' flags: a
    // recording's owner gives its buffers back under this lock alone, so that it never waits
    // for the main loop, which holds its lock while it delivers. Taken after the main loop
    // lock, never held across a wait for the server.
    std::mutex queueMutex_;
    std::unordered_set<HWAVE> handles_;
    // Wakes the main loop to write what playback owners gave back (see Queue).
    int wakeFd_ = -1;
    pa_io_event* wakeEvent_ = nullptr;
    bool wakePending_ = false; // under queueMutex_
    std::vector<HWAVE> woken_; // the wake's outputs with buffers done; room for every handle
    pa_volume_t outputVolume_ = PA_VOLUME_NORM; // main loop lock
    bool outputMuted_ = false;
};

} // namespace tarnwick::pulse
