#pragma once

#include "engine/loudness_meter.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick {

// Writes into a kept track (MP3, FLAC or Ogg Opus, told by its suffix) what the recording
// itself knows, beside the song's tags: its loudness, and the length the player gave its song.
//  - MP3: TXXX REPLAYGAIN_TRACK_GAIN ("-6.48 dB", to -18 LUFS) and REPLAYGAIN_TRACK_PEAK
//    (true peak, linear); FLAC: the same as Vorbis comments; Opus: R128_TRACK_GAIN (Q7.8,
//    to -23 LUFS), as Opus players expect.
//  - MPRIS_LENGTH: the song's announced length in microseconds, so that a part of a song in
//    the folder can be told from a whole one later.
class RecordingTagger {
public:
    // Either may be missing (no loudness: left out; a length of 0: left out). false, with
    // `error` set, when the file could not be tagged; the file is then as it was.
    static bool Tag(const QString& path, const std::optional<Loudness>& loudness, int64_t songLengthUs,
                    QString* error = nullptr);

    static QString GainText(double gainDb);  // "-6.48 dB"
    static QString PeakText(double truePeak); // "0.988553"
};

} // namespace tarnwick
