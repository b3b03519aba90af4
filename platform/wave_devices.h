#pragma once

#include "platform/thread_message_queue.h"

#include <QString>

#include <cstdint>

namespace tarnwick {

// Result codes of the wave device calls (0 is success), as the wave classes report them.
using MMRESULT = uint32_t;
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

// Messages a device posts to its receiver queue for each finished buffer.
inline constexpr uint32_t MM_WOM_DONE = 0x3BD; // a buffer has been played out
inline constexpr uint32_t MM_WIM_DATA = 0x3C0; // a buffer has been recorded full

inline constexpr int WAVE_MAPPER = -1;
inline constexpr int kMaxWaveDeviceNameChars = 31;

// PCM wave format, in the order the device expects it.
struct WaveFormat {
    uint16_t formatTag = 1; // PCM
    uint16_t channels = 2;
    uint32_t samplesPerSec = 44100;
    uint32_t avgBytesPerSec = 176400;
    uint16_t blockAlign = 4;
    uint16_t bitsPerSample = 16;
    uint16_t extraSize = 0;
};

// Header flags.
inline constexpr uint32_t WHDR_DONE = 0x01;
inline constexpr uint32_t WHDR_PREPARED = 0x02;
inline constexpr uint32_t WHDR_INQUEUE = 0x10;

// One device buffer: the caller owns the memory; the device fills or plays it and hands the
// header back through the receiver queue.
struct WaveHeader {
    uint8_t* data = nullptr;
    uint32_t bufferLength = 0;  // bytes at data
    uint32_t bytesRecorded = 0; // input: bytes the device wrote
    uintptr_t user = 0;
    uint32_t flags = 0;
    uint32_t loops = 0;
    WaveHeader* next = nullptr;
    uintptr_t reserved = 0;
};

// An open device, opaque to its users.
struct WaveDeviceHandle;
using HWAVE = WaveDeviceHandle*;

// The wave-in and wave-out devices of the sound system: the sinks are the wave-out devices,
// the sources (monitors included) the wave-in devices, each in index order. Every finished
// buffer is posted as {MM_WIM_DATA or MM_WOM_DONE, handle, header} to the receiver queue given
// at open. All calls are made from the owner's thread; the receiver may be another thread.
class WaveDevices {
public:
    virtual ~WaveDevices() = default;

    virtual unsigned WaveInGetNumDevs() = 0;
    // Name of device `index`, cut to 31 characters.
    virtual MMRESULT WaveInGetDevCaps(unsigned index, QString* name) = 0;
    virtual MMRESULT WaveInOpen(HWAVE* handle, int deviceIndex, const WaveFormat& format, ThreadMessageQueue* receiver) = 0;
    virtual MMRESULT WaveInPrepareHeader(HWAVE handle, WaveHeader* header) = 0;
    virtual MMRESULT WaveInUnprepareHeader(HWAVE handle, WaveHeader* header) = 0;
    virtual MMRESULT WaveInAddBuffer(HWAVE handle, WaveHeader* header) = 0;
    virtual MMRESULT WaveInStart(HWAVE handle) = 0;
    // Stops recording and returns every pending buffer to the receiver queue.
    virtual MMRESULT WaveInReset(HWAVE handle) = 0;
    virtual MMRESULT WaveInClose(HWAVE handle) = 0;
    virtual QString WaveInGetErrorText(MMRESULT error) = 0;

    virtual unsigned WaveOutGetNumDevs() = 0;
    virtual MMRESULT WaveOutGetDevCaps(unsigned index, QString* name) = 0;
    // The device's whole name, not cut to 31 characters: two devices whose names share
    // their beginning are told apart by it. The cut name where the system has no other.
    virtual MMRESULT WaveOutGetFullName(unsigned index, QString* name) { return WaveOutGetDevCaps(index, name); }
    virtual MMRESULT WaveOutOpen(HWAVE* handle, int deviceIndex, const WaveFormat& format, ThreadMessageQueue* receiver) = 0;
    virtual MMRESULT WaveOutPrepareHeader(HWAVE handle, WaveHeader* header) = 0;
    virtual MMRESULT WaveOutUnprepareHeader(HWAVE handle, WaveHeader* header) = 0;
    virtual MMRESULT WaveOutWrite(HWAVE handle, WaveHeader* header) = 0;
    virtual MMRESULT WaveOutReset(HWAVE handle) = 0;
    virtual MMRESULT WaveOutClose(HWAVE handle) = 0;
    virtual QString WaveOutGetErrorText(MMRESULT error) = 0;
    // How long sound handed to the device now waits before it is heard: what it still holds
    // and the output's own delay. From the owner's worker.
    virtual MMRESULT WaveOutGetLatency(HWAVE, uint32_t* /*microseconds*/) { return MMSYSERR_NOTSUPPORTED; }
    // Plays on at `samplesPerSec` instead of the rate opened with (the system resamples), so
    // that an owner can follow the device's clock. From the owner's worker.
    virtual MMRESULT WaveOutSetPlaybackRate(HWAVE, uint32_t /*samplesPerSec*/) { return MMSYSERR_NOTSUPPORTED; }
    // Holds playback where it is (the device may then sleep) and goes on from there. The
    // buffers stay with the device meanwhile. From the owner's worker.
    virtual MMRESULT WaveOutPause(HWAVE) { return MMSYSERR_NOTSUPPORTED; }
    // The whole name of the device an open output plays on now: another one than it was
    // opened on when the user moved it in the desktop's mixer, or the system moved it when
    // its device went away. Owner's thread.
    virtual MMRESULT WaveOutGetPlayingName(HWAVE, QString* /*name*/) { return MMSYSERR_NOTSUPPORTED; }
    virtual MMRESULT WaveOutRestart(HWAVE) { return MMSYSERR_NOTSUPPORTED; }
    // Whether a wave-in device's receiver may handle its buffers on the thread that posts
    // them (ThreadMessageQueue::HandleWherePosted): that thread posts with none of the
    // device's locks held, and the handler may give the buffer back and pause or resume an
    // output from there. A buffer returned by a reset is posted from within the call.
    virtual bool InputMayBeHandledWherePosted() const { return false; }
    // The same for a wave-out device's played buffers: the thread that posts them may also
    // write a buffer given back to the device, with no wait for the server.
    virtual bool OutputMayBeHandledWherePosted() const { return false; }
};

} // namespace tarnwick
