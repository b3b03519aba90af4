#pragma once

#include "engine/capture_error.h"
#include "engine/held_sound_journal.h"
#include "engine/loudness_meter.h"
#include "engine/pcm_block.h"
#include "engine/recorder_listener.h"
#include "engine/silence_splitter.h"
#include "engine/song_feed.h"
#include "engine/track_encoder.h"
#include "engine/track_files.h"
#include "engine/track_finisher.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick {

class Settings;

// A track file could not be made or written; the recording stops.
class TrackWriteError : public CaptureError {
public:
    using CaptureError::CaptureError;
};

// The last stage of the capture job: encodes the sound into track files. Opens a track when
// sound comes after a split, ends tracks at new streams, silences and song cuts, writes the
// header patch (MP3's Info frame) of a song's track, and at each close applies the keep rules
// and has a song's track named and tagged. Capture worker only (and the owner thread after
// the worker has ended).
class TrackWriter : public SilenceSplitter::Target {
public:
    static constexpr size_t kEncodePieceFrames = 16'384; // sound is encoded in pieces of this many frames

    // `settings`, `listener` and the songs' `feed` and `finisher` (either may be null) must
    // outlive the writer.
    TrackWriter(Settings& settings, RecorderListener& listener, TrackEncoderFactory makeEncoder, SongFeed* feed,
                TrackFinisher* finisher);
    ~TrackWriter() override;

    // Where the open track is noted for the held sound's journal, or null; must outlive the writer.
    void SetJournal(HeldSoundJournal* journal) { journal_ = journal; }
    // Before each block: a new rate needs a new encoder, a new stream a new track. true when
    // the block begins a new stream.
    bool BeginBlock(const PcmBlock& block);
    // SilenceSplitter::Target: encodes whole frames of `sound` into the track, opening one
    // when none is open. Throws TrackWriteError or EncoderError.
    void WriteSound(const PcmBlock& sound) override;
    // SilenceSplitter::Target: ends the track at a silence, unless a song is known: then the
    // song cuts decide the files, and the silence is only dropped.
    void EndTrackAtSilence(int64_t silenceFrames, int32_t sampleRate) override;
    // Ends the track where the song `songId` begins, at `frame`; the next sound opens its track.
    void CutForSong(uint64_t songId, int64_t frame);
    // The song heard now in the stream became known: the next track is its, and so is the
    // open track when it has no song yet.
    void SongHeard(uint64_t songId, bool late);
    // Sound was lost just before `frame` (counted like the blocks' frames): the tracks on
    // either side of that place do not hold their songs whole.
    void SoundLostBefore(int64_t frame);

    // Writes what the encoder still holds into the open track. Throws like WriteSound.
    void Flush();
    // Closes the open track under the keep rules. With `afterFailure` nothing more is
    // encoded into it. Then the encoder is let go.
    void Finish(bool afterFailure);

    // A track holds its whole song when the stretch of the stream it covers is as long as the
    // song (2 s short at most; silence the silence rule dropped counts); for a song of
    // unknown length, when it began and ended at song changes.
    static bool IsWholeSong(int64_t soundMicros, int64_t songLengthMicros, bool startedAtChange, bool endedAtChange);
    static constexpr int64_t kWholeSongToleranceUs = 2'000'000;

private:
    bool SongsFollowed() const;
    bool HasSound(const PcmBlock& sound, const PcmFormat& format) const;
    int64_t TrackSpanMicros() const;
    void OpenTrack();
    void WriteToTrack(const std::vector<uint8_t>& bytes);
    void FlushIntoTrack();
    void WriteHeaderPatch();
    void CloseTrack();
    int64_t TrackSoundMicros() const;

    Settings& settings_;
    RecorderListener& listener_;
    TrackEncoderFactory makeEncoder_;
    SongFeed* feed_;
    TrackFinisher* finisher_;
    HeldSoundJournal* journal_ = nullptr;

    std::unique_ptr<TrackEncoder> encoder_; // null until the first block with data
    int32_t inputSampleRate_ = 44'100;      // rate the encoder was made for
    int32_t streamId_ = -1;                 // -1: the first block always starts a track
    std::vector<int16_t> stereo_;           // a piece of sound in the encoder's form
    std::vector<uint8_t> encoded_;          // what the encoder handed out
    QString extension_ = QStringLiteral("mp3"); // the format's, from its encoder
    // The open track's loudness, measured as it is written (IsLoudnessTags); off for a track
    // whose sound changes rate, which one meter cannot follow.
    LoudnessMeter meter_{0};
    bool measuring_ = false;

    std::optional<TrackFile> trackFile_;    // the open track; empty between tracks
    bool trackWanted_ = false;              // a track ended; the next sound opens a new one
    QString trackFailure_;                  // why the open track is not whole; empty when it is
    bool trackHeader_ = false;              // the open track's encoder patches its header at the close
    QDateTime trackOpenedAt_;
    // Length of the sound encoded into the open track: whole microseconds of the stretches at
    // earlier rates, plus the frames at the current rate (counted exactly, not per block).
    int64_t trackMicrosBefore_ = 0;
    int64_t trackFramesAtRate_ = 0;
    int32_t trackRate_ = 0;
    bool trackHasSound_ = false;            // a sample of it reaches the silence level
    // The stretch of the stream the open track covers: from its first frame (or the song cut
    // it began at) to the end of its last (or the cut that ended it).
    int64_t trackFirstFrame_ = -1;
    int64_t trackEndFrame_ = 0;
    int64_t trackCutFrame_ = 0;             // the cut the open track began at
    std::deque<int64_t> lostBefore_;        // frames that sound was lost before, oldest first
    int64_t nextCutFrame_ = 0;              // the cut the next track begins at

    uint64_t playingSongId_ = 0;            // the song heard now in the stream; 0: none
    uint64_t trackSongId_ = 0;              // the song of the open track; 0: none
    bool trackStartedAtChange_ = false;
    bool trackEndsAtChange_ = false;
    bool nextTrackAtChange_ = false;        // the next track begins at a song change
};

} // namespace tarnwick
