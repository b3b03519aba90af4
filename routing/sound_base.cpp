/*
 * Keeps the wave format consistent: each setter stores one field, then derives block align and
 * byte rate anew.
 */
#include "routing/sound_base.h"

namespace tarnwick {

CSoundBase::CSoundBase()
{
    format.formatTag = 1;
    SetBitsPerSample(16);
    SetSampleRate(44100);
    SetChannels(2);
}

CSoundBase::~CSoundBase() = default;

void CSoundBase::SetSampleRate(uint32_t samplesPerSecond)
{
    format.samplesPerSec = samplesPerSecond;
    RecalcFormat();
}

void CSoundBase::SetBitsPerSample(uint16_t bits)
{
    format.bitsPerSample = bits;
    RecalcFormat();
}

void CSoundBase::SetChannels(uint16_t channels)
{
    format.channels = channels;
    RecalcFormat();
}

void CSoundBase::RecalcFormat()
{
    // Must precede the byte rate, which uses it: 16 bits and 2 channels give 4, times 44100 gives
    // 176400.
    format.blockAlign = static_cast<uint16_t>((format.bitsPerSample / 8) * format.channels);
    format.avgBytesPerSec = static_cast<uint32_t>(format.blockAlign) * format.samplesPerSec;
}

} // namespace tarnwick
