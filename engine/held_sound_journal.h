#pragma once

#include "engine/pcm_block.h"
#include "engine/song.h"
#include "engine/track_encoder.h"
#include "engine/track_finisher.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace tarnwick {

// Keeps the sound the song-cut planner holds back from the encoder in a file in the output
// folder as it arrives, with what it belongs to (the open track, the songs and the cuts placed
// in it) in a small file beside it, so that a recording that is killed, crashes or loses power
// loses none of it. The next recording's start finishes what a killed one left: the sound is
// encoded into the track it belonged to (or tracks of its own, one per song) and the tracks
// are named and tagged as they would have been. Capture worker only, like the planner.
class HeldSoundJournal {
public:
    HeldSoundJournal() = default;
    ~HeldSoundJournal(); // Discard()
    HeldSoundJournal(const HeldSoundJournal&) = delete;
    HeldSoundJournal& operator=(const HeldSoundJournal&) = delete;

    // Creates the journal in `folder`; false (logged) when it cannot: the recording goes on
    // without.
    bool Open(const QString& folder, int32_t bitRateKbps);
    bool isOpen() const { return fd_ >= 0; }

    // The planner holds `block` (its startFrame counted from the job's start).
    void Append(const PcmBlock& block);
    // The planner handed on the held sound up to `frame`.
    void ReleasedUpTo(int64_t frame);
    // What the held sound belongs to: `song` until the first of `cuts` (the frame each later
    // song begins at), each song from its cut on.
    struct Cut {
        int64_t frame = 0;
        std::optional<Song> song;
    };
    void SetSongs(const std::optional<Song>& song, const std::vector<Cut>& cuts);
    // The track the released sound goes to; an empty path when none is open.
    void SetTrack(const QString& path, const QDateTime& openedAt);
    // The open track's first frame of sound. From then on its sound stays in the journal
    // (up to kTrackKeepBytes), so that the next start can write the track again whole, as
    // one stream with its header right, instead of adding a second stream to what the kill
    // left of it.
    void TrackBegins(int64_t frame);
    static constexpr int64_t kTrackKeepBytes = int64_t{160} * 1024 * 1024; // 15 min at 44.1 kHz
    // Everything was written: the journal goes.
    void Discard();
    // Not all could be written: the journal stays for the next start.
    void Close();

    // At a start: finishes the journals that killed recordings left in `folder` (a journal
    // of a recording that still runs is locked and left alone). Returns how many.
    static int Recover(const QString& folder, const TrackEncoderFactory& makeEncoder, TrackFinisher* finisher);

private:
    void WriteHeader();
    bool PrepareUpTo(off_t end);
    void WriteSidecar();
    void CloseSidecars();
    int64_t KeepFrom() const;

    int fd_ = -1;
    QString path_;         // the sound
    QString sidecarPath_;  // what it belongs to (and a second file beside it)
    int sidecarFds_[2] = {-1, -1};
    int64_t sidecarSeq_ = 0;
    int32_t bitRateKbps_ = 0;
    PcmFormat format_;
    int32_t channels_ = 2, bitsPerSample_ = 16, sampleRate_ = 0;
    int64_t baseFrame_ = 0;     // the job's frame of the file's first frame of sound
    int64_t fileFrames_ = 0;    // frames of sound in the file
    off_t preparedEnd_ = 0;     // the file's length: the sound, then zeros written ahead
    int64_t releasedFrame_ = 0; // the job's first frame not yet handed on
    QString trackPath_;
    QDateTime trackOpenedAt_;
    int64_t trackFirstFrame_ = -1; // the open track's first frame; -1: not known yet
    std::optional<Song> song_;
    std::vector<Cut> cuts_;
};

} // namespace tarnwick
