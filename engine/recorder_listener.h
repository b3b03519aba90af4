#pragma once

#include "engine/song.h"
#include "settings/settings.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick {

// One poll's audio, handed to the window by value (the PCM is a copy of at most 1 MiB).
struct AudioBlockNotice {
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
    int32_t sampleRate = 0;
    int32_t streamId = 0;
    int32_t byteCount = 0; // bytes the poll returned (pcm may hold fewer: it is capped)
    QByteArray pcm;
};

// A track that has just been closed.
struct ClosedTrack {
    QString path;
    double seconds = 0;  // length of the sound encoded into it
    int64_t fileBytes = 0;
    bool kept = false;   // false: deleted as too short (or empty) or as part of a song, or failed
    // The song the player announced for this track (named and tagged after it when kept);
    // none without a player's song.
    std::optional<Song> song;
    bool wholeSong = false; // the track holds the whole song, not a part of it
    // Why a track that would have been kept was deleted, as a sentence for the user ("Deleted
    // X: already in the folder", an advertisement); empty when it was not refused.
    QString refusal;
    // Why the track is not whole: a write or the close failed, or the file is gone (its
    // folder was deleted). Empty when nothing went wrong. A failed track is never kept.
    QString failure;
};

// Where a recording stands. The RecordingController owns it; the window and the headless
// recorder show what its news says.
enum class RecordingState {
    Idle,      // no recording
    Recording, // sound goes into tracks
    Paused,    // a recording runs, but nothing is taken from the capture library
    Failed,    // the recording ended on an error; its last track is not yet closed
};

// What a recording writes: the encoder's own answer for the settings it was started with
// (MP3 has no 96000 Hz, and no 320 kbit/s at 22050 Hz).
struct RecordingFormat {
    TrackFormat trackFormat = TrackFormat::Mp3;
    QString type;            // "MP3", "FLAC", "Opus"
    int32_t bitRateKbps = 0; // as written; 0 for FLAC, which takes what the sound needs
    int32_t sampleRateHz = 0;
    QString channelMode;     // "Stereo"
    int32_t askedBitRateKbps = 0;   // what the settings asked for
    int32_t askedSampleRateHz = 0;
};

// How a recording ended.
struct StoppedRecording {
    // Why sound held back until the stop could not all be written (a sentence for the
    // user); empty when it was.
    QString lostAtStop;
};

// What the recording engine tells its owner (the main window, or the headless recorder).
// Every call comes from the capture worker thread, except where noted; an implementation
// queues the news to its own thread and never blocks.
class RecorderListener {
public:
    virtual ~RecorderListener() = default;
    virtual void OnAudioBlock(const AudioBlockNotice& notice) = 0;
    // The output folder was replaced by the default (it was empty or unusable).
    virtual void OnFolderChanged(const QString& folder) = 0;
    // The recording could not go on (encoder missing, track file not writable, ...). The
    // worker has ended; the owner should run StopRecording on its own thread and show it.
    virtual void OnRecordingError(const QString& message) = 0;
    // A new track file was opened at `path`. Worker thread, or the owner's thread when sound
    // held back is written at stop.
    virtual void OnTrackOpened(const QString& path) {}
    // Worker thread, or the owner's thread when the last track closes at stop.
    virtual void OnTrackClosed(const ClosedTrack& track) {}

    // The controller's news of its state, on the owner's thread, after the worker's news
    // that came before it.
    // A recording began; it writes `format`.
    virtual void OnRecordingStarted(const RecordingFormat& format) {}
    // The running recording was paused (true) or goes on (false).
    virtual void OnRecordingPaused(bool paused) {}
    // The recording ended and its last track is closed (a stop, a failure's clean-up or a
    // restart's first half).
    virtual void OnRecordingStopped(const StoppedRecording& stopped) {}
};

} // namespace tarnwick
