#include "ui/written_format.h"

#include "engine/flac_track_encoder.h"
#include "engine/mp3_encoder.h"
#include "engine/opus_track_encoder.h"

#include <array>
#include <cstdlib>

namespace tarnwick {

namespace {

constexpr std::array<int32_t, 14> kMpeg1Kbps{32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::array<int32_t, 14> kMpeg2Kbps{8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// LAME's choice: the first of the nearest, scanning upwards.
int32_t Nearest(const std::array<int32_t, 14>& table, int32_t kbps)
{
    int32_t best = table.front();
    for (int32_t rate : table)
        if (std::abs(rate - kbps) < std::abs(best - kbps))
            best = rate;
    return best;
}

} // namespace

WrittenFormat WrittenMp3Format(int32_t bitRateKbps, int32_t sampleRateHz)
{
    WrittenFormat written{bitRateKbps, sampleRateHz};
    if (sampleRateHz <= 0 || bitRateKbps <= 0)
        return written;
    written.sampleRateHz = Mp3OutputSampleRate(sampleRateHz);
    // 32000 Hz and up is MPEG-1; below it MPEG-2 and 2.5 share one table.
    written.bitRateKbps = Nearest(written.sampleRateHz >= 32000 ? kMpeg1Kbps : kMpeg2Kbps, bitRateKbps);
    return written;
}

WrittenFormat WrittenTrackFormat(TrackFormat format, int32_t bitRateKbps, int32_t sampleRateHz)
{
    switch (format) {
    case TrackFormat::Flac:
        return {0, FlacTrackEncoder::OutputSampleRate(sampleRateHz)};
    case TrackFormat::Opus:
        return {OpusBitRateKbps(bitRateKbps), OpusTrackEncoder::kOutputSampleRate};
    case TrackFormat::Mp3:
        break;
    }
    return WrittenMp3Format(bitRateKbps, sampleRateHz);
}

} // namespace tarnwick
