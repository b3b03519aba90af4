#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace tarnwick::test {

// One song of a test playlist: its sound as a player plays it (16-bit interleaved stereo).
struct MaterialSong {
    QString title;
    QString start; // how it begins, for the tables the tests print
    std::vector<int16_t> pcm;
    int64_t frames() const { return static_cast<int64_t>(pcm.size() / 2); }
};

// Songs made like real ones, to be played gaplessly in this order, so that each kind of song
// boundary comes once: a loud start, a fade-in from digital zero after a song cut off loud, a
// click and 0.5 s of near-silence before the music, 280 ms of digital zero before the music,
// a 2 s crossfade (the end of a song holds the next one's opening, fading in), and a fade-out
// into the next song's loud start.
std::vector<MaterialSong> SongMaterial(int sampleRate, double songSeconds = 6.0);

// The songs back to back, and where each begins in that sound.
std::vector<int16_t> JoinSongs(const std::vector<MaterialSong>& songs);
std::vector<int64_t> SongStarts(const std::vector<MaterialSong>& songs);

} // namespace tarnwick::test
