#pragma once

#include "engine/capture_library.h"
#include "engine/capture_poller.h"
#include "engine/cut_offsets.h"
#include "engine/held_sound_journal.h"
#include "engine/kept_sound_trimmer.h"
#include "engine/recorder_listener.h"
#include "engine/silence_splitter.h"
#include "engine/song_cut_planner.h"
#include "engine/song_feed.h"
#include "engine/track_finisher.h"
#include "engine/track_writer.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tarnwick {

class Settings;

// One recording: a worker thread polls the capture library and passes each block through the
// stages: the kept-sound trimmer, the song-cut planner (which holds the sound back while a
// player's songs are followed), the silence splitter and the track writer, which encodes the
// tracks into files. Made, started, paused and stopped by the RecordingController on its
// owner thread.
class CaptureJob : private SongCutPlanner::Output {
public:
    static constexpr size_t kDisplayCopyBytes = 1'048'576; // PCM handed to the window per poll
    static constexpr size_t kEncodePieceFrames = TrackWriter::kEncodePieceFrames;
    // How long the worker waits for the players' positions before it places the kept sound.
    static constexpr int kSongStartWaitMs = 1'000;
    // At the stop, at most this many polls take what the library still holds.
    static constexpr int kDrainPieces = 64;

    // `settings` and `capture` must outlive the job; the job reads the split and short-track
    // settings and the output folder as it goes, so a change takes effect on the next block.
    CaptureJob(Settings& settings, CaptureLibrary& capture, int32_t bitRateKbps, int32_t outputSampleRate,
               RecorderListener* listener, int pollIntervalMs);
    ~CaptureJob() override; // Stop()
    CaptureJob(const CaptureJob&) = delete;
    CaptureJob& operator=(const CaptureJob&) = delete;

    // Owner thread: clears a pause left from an earlier job and starts the worker. false
    // when the thread cannot be created.
    bool Start();
    // Owner thread: ends the worker and waits for it, writes the sound held back and what
    // the encoder still holds into the last track, closes that track under the short-track
    // rule and releases the encoder. Safe to call twice.
    void Stop();
    // After Stop: why sound held back until the stop could not be written (a sentence for
    // the user); empty when everything was written.
    QString LostAtStop() const { return failure_ && failure_->atStop ? failure_->message : QString(); }
    // Owner thread: no library calls are made while paused.
    void SetPaused(bool value) { paused = value; }
    // Owner thread, before Start: where the player's song changes come from, and who names
    // and tags a kept track with a song. Either may be null; both must outlive the job.
    // With both and IsPlayerTracks set, a song change of the player whose stream is being
    // recorded ends the track where the songs meet (see SongCutPlanner).
    void SetSongs(SongFeed* feed, TrackFinisher* finisher);
    // Owner thread, before Start: where the cut offsets of earlier recordings are kept and
    // this one's go; must outlive the job. Without it the job keeps its own.
    void SetCutOffsets(CutOffsets* offsets) { cutOffsets_ = offsets; }

private:
    // What ended the job: the worker's error, or one met while writing the rest at the stop.
    struct Failure {
        QString message;
        bool atStop = false;
    };

    bool SongsFollowed() const;
    // The rest runs on the worker thread (and, after it has ended, in Stop()).
    void WorkerLoop();
    void TakeBlock(PcmBlock block);
    void Fail(const QString& message);
    // SongCutPlanner::Output: the stages after the planner.
    void ReleaseSound(const PcmBlock& sound, const std::vector<SongCut>& cuts) override;
    void SongHeard(uint64_t songId, bool late) override;

    Settings& settings;
    CaptureLibrary& capture;
    RecorderListener* listener;
    int32_t bitRateKbps;
    int32_t outputSampleRate;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> paused{false};
    std::thread workerThread;
    bool stopped = false;
    std::optional<Failure> failure_;

    SongFeed* songFeed = nullptr;
    TrackFinisher* trackFinisher = nullptr;
    CutOffsets* cutOffsets_ = nullptr;

    // The stages, in the order a block passes them.
    CapturePoller poller_;
    std::optional<uint64_t> lostFrames_; // as the library counted them at the last block
    // The others are made at the start, once the songs' feed is known.
    std::unique_ptr<KeptSoundTrimmer> trimmer_;
    std::unique_ptr<SongCutPlanner> planner_;
    std::unique_ptr<TrackWriter> writer_;
    std::unique_ptr<SilenceSplitter> splitter_;
    HeldSoundJournal journal_;                  // the held sound on disk, while songs are followed
};

} // namespace tarnwick
