#pragma once

#include "engine/song.h"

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
};

} // namespace tarnwick
