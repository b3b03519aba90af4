#include "tests/support/song_material.h"

#include "tests/support/pcm_generators.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::test {

namespace {

void Scale(std::vector<int16_t>& pcm, int64_t from, int64_t to, double gainFrom, double gainTo)
{
    for (int64_t f = from; f < to; ++f) {
        const double gain = gainFrom + (gainTo - gainFrom) * static_cast<double>(f - from) / static_cast<double>(to - from);
        for (int c = 0; c < 2; ++c) {
            auto& sample = pcm[static_cast<size_t>(f * 2 + c)];
            sample = static_cast<int16_t>(std::lround(sample * gain));
        }
    }
}

} // namespace

std::vector<MaterialSong> SongMaterial(int sampleRate, double songSeconds)
{
    const int64_t frames = FramesFor(songSeconds, sampleRate);
    const int64_t fade = FramesFor(2.0, sampleRate);
    std::vector<MaterialSong> songs;

    // Loud from its first sample; cut off loud.
    songs.push_back({"Loud Start", "loud start", MusicLikePcm(frames, sampleRate, 11)});

    // Rises from digital zero over 2 s.
    MaterialSong fadeIn{"Fade In", "fade-in", MusicLikePcm(frames, sampleRate, 12)};
    Scale(fadeIn.pcm, 0, fade, 0.0, 1.0);
    songs.push_back(std::move(fadeIn));

    // A 3 ms click, then 0.5 s of near-silence (-66 dBFS), then the music.
    const int64_t click = FramesFor(0.003, sampleRate);
    const int64_t hush = FramesFor(0.5, sampleRate);
    MaterialSong clicked{"Click Then Quiet", "click, 0.5 s near-silence",
                         Concat({TonePcm(click, sampleRate, 1500.0, 0.8), NoisePcm(hush, 13, 0.0005),
                                 MusicLikePcm(frames - click - hush, sampleRate, 13)})};
    songs.push_back(std::move(clicked));

    // 280 ms of digital zero, then the music; its last 2 s cross-fade into the next song.
    const int64_t zeros = FramesFor(0.28, sampleRate);
    MaterialSong zeroLead{"Digital Zero Lead", "280 ms digital zero",
                          Concat({SilencePcm(zeros), MusicLikePcm(frames - zeros, sampleRate, 14)})};
    std::vector<int16_t> next = MusicLikePcm(frames + fade, sampleRate, 15);
    Scale(zeroLead.pcm, frames - fade, frames, 1.0, 0.0);
    std::vector<int16_t> opening(next.begin(), next.begin() + fade * 2);
    Scale(opening, 0, fade, 0.0, 1.0);
    for (int64_t i = 0; i < fade * 2; ++i) {
        auto& sample = zeroLead.pcm[static_cast<size_t>((frames - fade) * 2 + i)];
        sample = static_cast<int16_t>(std::clamp(sample + opening[static_cast<size_t>(i)], -32768, 32767));
    }
    songs.push_back(std::move(zeroLead));

    // Begins in the middle of the crossfade, at full level; fades out over 2 s to near-silence.
    MaterialSong crossed{"After The Crossfade", "2 s crossfade",
                         std::vector<int16_t>(next.begin() + fade * 2, next.end())};
    Scale(crossed.pcm, frames - fade, frames, 1.0, 0.002);
    songs.push_back(std::move(crossed));

    // Loud from its first sample, after the fade-out.
    songs.push_back({"Loud After Fade", "fade-out, loud start", MusicLikePcm(frames, sampleRate, 16)});
    return songs;
}

std::vector<int16_t> JoinSongs(const std::vector<MaterialSong>& songs)
{
    std::vector<int16_t> all;
    for (const MaterialSong& song : songs)
        all.insert(all.end(), song.pcm.begin(), song.pcm.end());
    return all;
}

std::vector<int64_t> SongStarts(const std::vector<MaterialSong>& songs)
{
    std::vector<int64_t> starts;
    int64_t at = 0;
    for (const MaterialSong& song : songs) {
        starts.push_back(at);
        at += song.frames();
    }
    return starts;
}

} // namespace tarnwick::test
