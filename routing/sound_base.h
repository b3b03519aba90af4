#pragma once

#include "platform/wave_devices.h"

#include <array>
#include <cstdint>
#include <memory>

namespace tarnwick {

inline constexpr int kWaveBufferCount = 6; // device buffers per direction

// The wave format and the device buffers shared by the wave input and output threads.
class CSoundBase {
public:
    CSoundBase();
    virtual ~CSoundBase();

    CSoundBase(const CSoundBase&) = delete;
    CSoundBase& operator=(const CSoundBase&) = delete;

    // Owner's thread, before Start. Each recomputes block align and the byte rate.
    void SetSampleRate(uint32_t samplesPerSecond);
    void SetBitsPerSample(uint16_t bits);
    void SetChannels(uint16_t channels);
    void SetBufferSamples(int32_t frames) { bufferSamples = frames; }

    // Block align from bits and channels (kept in 16 bits, as the device's record holds it),
    // then the average byte rate from block align and the sample rate.
    void RecalcFormat();

    WaveFormat format;
    int32_t bufferSamples = 1024; // frames per device buffer

    // One header and one block of sample memory per device buffer; null while stopped.
    std::array<std::unique_ptr<WaveHeader>, kWaveBufferCount> headers;
    std::array<std::unique_ptr<uint8_t[]>, kWaveBufferCount> data;
};

} // namespace tarnwick
