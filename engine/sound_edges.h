#pragma once

#include <cstdint>
#include <optional>

namespace tarnwick {

// Where sound is exact to the sample: the first frame of sound after digital zero or a clear
// quiet (an onset), and the first frame of a silence after sound (sound cut off, or dropping
// into digital zero). Loudness changes within music are no edge: the quiet side must lie
// 20 dB below the loud side.
class SoundEdges {
public:
    // The edge nearest `centre` within `radius` frames of it, in interleaved 16-bit stereo of
    // `frames` frames at `sampleRate`; nullopt when there is none. With `onsetFirst` an onset
    // wins over a nearer end of sound: a gap between songs belongs to the song before it.
    static std::optional<int64_t> Nearest(const int16_t* stereo, int64_t frames, int sampleRate, int64_t centre,
                                          int64_t radius, bool onsetFirst = false);
};

} // namespace tarnwick
