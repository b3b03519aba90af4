#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick {

// Finds where one song gives way to the next in a stretch of sound around the time a player
// announced the change: the end of a clear silence, else the one clearly strongest change of
// the spectrum, else the announced time itself. Used by the capture worker only.
class BoundaryFinder {
public:
    enum class Method { Quiet, SpectralChange, Announced };
    struct Cut {
        int64_t frame = 0; // the first frame of the next song, within [0, frames]
        Method method = Method::Announced;
    };

    // `stereo`: interleaved 16-bit stereo, `frames` frames at `sampleRate`. `announcedFrame`
    // is where the player's announcement puts the change; `expectedFrame` the centre the
    // search was placed on (the announcement moved by this player's usual offset).
    Cut Find(const int16_t* stereo, int64_t frames, int sampleRate, int64_t announcedFrame, int64_t expectedFrame);

private:
    bool FindQuiet(const int16_t* stereo, int64_t frames, int windowFrames, int64_t expectedFrame, int64_t* cut);
    bool FindSpectralChange(const int16_t* stereo, int64_t frames, int windowFrames, int64_t* cut);
    // How much of the spectrum differs between mono_[at - length, at) and mono_[at, at + length),
    // 0 to 1 whatever the loudness; 0 when either is too faint to tell.
    float ChangeAt(int64_t at, int length);
    bool Audible(int64_t from, int length) const;
    bool SameSoundAround(int64_t quietFrom, int64_t quietTo, int windowFrames);
    static float Difference(const std::vector<float>& a, const std::vector<float>& b);
    void Spectrum(int64_t from, int length, std::vector<float>* magnitudes);
    void PrepareFft(int length);

    std::vector<float> mono_;                   // the sound in mono at a quarter of the rate
    // One analysis frame, its real and imaginary parts apart; the order the radix-2 FFT
    // reads its input in; the twiddle factors of each stage after another.
    std::vector<float> re_, im_;
    std::vector<uint32_t> bitReversed_;
    std::vector<float> stageCos_, stageSin_;
    std::vector<float> hann_;
    std::vector<float> before_, after_;         // two spectra being compared
};

} // namespace tarnwick
