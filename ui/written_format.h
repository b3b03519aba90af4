#pragma once

#include "settings/settings.h"

#include <cstdint>

namespace tarnwick {

// What an MP3 recording really writes for the bit rate and sample rate it was started with.
struct WrittenFormat {
    int32_t bitRateKbps = 0;
    int32_t sampleRateHz = 0;
};

// MP3 ties the bit rates to the MPEG version and the version to the output rate: a rate MP3
// cannot carry becomes the nearest one it can (96000 Hz gives 48000 Hz), and a bit rate the
// version cannot carry becomes the nearest valid one (320 kbit/s at 22050 Hz gives 160),
// as LAME does. Zero or negative values are passed through unchanged (LAME then chooses, or
// the recording fails).
WrittenFormat WrittenMp3Format(int32_t bitRateKbps, int32_t sampleRateHz);

// The same for any format: FLAC writes the rate asked for and has no bit rate (0); Opus writes
// 48000 Hz and at least 64 kbit/s.
WrittenFormat WrittenTrackFormat(TrackFormat format, int32_t bitRateKbps, int32_t sampleRateHz);

} // namespace tarnwick
