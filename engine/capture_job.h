#pragma once

#include "engine/boundary_finder.h"
#include "engine/capture_library.h"
#include "engine/mp3_encoder.h"
#include "engine/player_offsets.h"
#include "engine/recorder_listener.h"
#include "engine/song_feed.h"
#include "engine/track_files.h"
#include "engine/track_finisher.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tarnwick {

class Settings;

// One recording: a worker thread polls the capture library, splits the sound into tracks
// (a new stream, or a silence longer than AutoSplitTime) and writes each track as an MP3
// file. Made, started, paused and stopped by the RecordingController on its owner thread.
class CaptureJob {
public:
    static constexpr size_t kDisplayCopyBytes = 1'048'576; // PCM handed to the window per poll
    static constexpr size_t kEncodePieceFrames = 16'384;   // a block is encoded in pieces of this many frames

    // `settings` and `capture` must outlive the job; the job reads the split and short-track
    // settings and the output folder as it goes, so a change takes effect on the next block.
    CaptureJob(Settings& settings, CaptureLibrary& capture, int32_t bitRateKbps, int32_t outputSampleRate,
               RecorderListener* listener, int pollIntervalMs);
    ~CaptureJob(); // Stop()
    CaptureJob(const CaptureJob&) = delete;
    CaptureJob& operator=(const CaptureJob&) = delete;

    // Owner thread: clears a pause left from an earlier job and starts the worker. false
    // when the thread cannot be created.
    bool Start();
    // Owner thread: ends the worker and waits for it, flushes the encoder into the last
    // track, closes that track under the short-track rule and releases the encoder.
    // Safe to call twice.
    void Stop();
    // After Stop: why sound held back until the stop could not be written (a sentence for
    // the user); empty when everything was written.
    const QString& LostAtStop() const { return lostAtStop; }
    // Owner thread: no library calls are made while paused.
    void SetPaused(bool value) { paused = value; }
    // Owner thread, before Start: where the player's song changes come from, and who names
    // and tags a kept track with a song. Either may be null; both must outlive the job.
    // With both and IsPlayerTracks set, a song change of the player whose stream is being
    // recorded ends the track where the songs meet: the sound is held back kHoldBackMs
    // before it is encoded, and the cut is searched for around the announced time.
    void SetSongs(SongFeed* feed, TrackFinisher* finisher)
    {
        songFeed = feed;
        trackFinisher = finisher;
    }
    // Owner thread, before Start: where the players' offsets of earlier recordings are kept
    // and this one's go; must outlive the job. Without it the job keeps its own.
    void SetPlayerOffsets(PlayerOffsets* offsets) { playerOffsets = offsets ? offsets : &ownOffsets; }

    // A track holds its whole song when its sound is as long as the song (2 s short at most);
    // for a song of unknown length, when it began and ended at song changes.
    static bool IsWholeSong(int64_t soundMicros, int64_t songLengthMicros, bool startedAtChange, bool endedAtChange);
    static constexpr int64_t kWholeSongToleranceUs = 2'000'000;

    // The search for a song's end: this far either side of the announced time, moved by the
    // median of the player's last offsets (see PlayerOffsets), which counts at most
    // kMaxShiftMs. The sound held back covers the window at the largest shift.
    static constexpr int64_t kSearchMs = 3'000;
    static constexpr int64_t kMaxShiftMs = 2'500;
    static constexpr int64_t kHoldBackMs = kSearchMs + kMaxShiftMs + 500;
    // A stream's first song placed this close after its first sound began with it.
    static constexpr int64_t kLeadInMs = 250;
    // How long the worker waits for the players' positions before it places the kept sound.
    static constexpr int kSongStartWaitMs = 1'000;

private:
    struct PcmFormat {
        int channels = 2;
        int bitsPerSample = 16;
        int frameBytes = 4;
        int32_t byteRatePerMs = 0; // the byte rate the silence threshold is counted in
    };
    class Failure; // an error that ends the job, carrying the text for the user

    static PcmFormat FormatOf(const DriverAudioBlock& block);

    // The rest runs on the worker thread (and, after it has ended, in Stop()).
    void WorkerLoop();
    void TakeBlock();
    bool TrimKeptSound();
    void HoldBlock();
    void DecideChanges(bool force);
    void Release(int64_t untilFrame);
    void ReleaseAll();
    void ProcessBlock(int64_t startFrame);
    void EncodeAll(const PcmFormat& format);
    void FilterSilence(const PcmFormat& format, size_t begin, size_t end);
    static int32_t SilenceLimit(int32_t levelDb);
    void ProcessSegment(size_t begin, size_t end, bool wholeSegment, const PcmFormat& format);
    void CutForSong(uint64_t songId);
    void EncodeBytes(size_t begin, size_t end, const PcmFormat& format);
    void OpenTrack();
    void WriteToTrack(const uint8_t* data, size_t size);
    void FlushEncoderIntoTrack();
    void SplitAtSilence(int64_t thresholdBytes, const PcmFormat& format);
    void CloseTrack();
    void WriteInfoFrame();
    void Fail(const QString& message);

    // The job's state, as the recording goes.
    std::unique_ptr<Mp3Encoder> encoder;   // null until the first block with data
    std::optional<TrackFile> trackFile;   // the open track; empty between tracks
    int32_t streamId = -1;                // -1: the first block always starts a track
    int32_t bitRateKbps;
    int32_t outputSampleRate;
    int32_t inputSampleRate = 44'100;     // rate the current encoder was made for
    std::atomic<bool> stopRequested{false};
    std::thread workerThread;
    std::atomic<bool> paused{false};
    DriverAudioBlock block{};             // the latest poll's block

    Settings& settings;
    CaptureLibrary& capture;
    RecorderListener* listener;
    int pollIntervalMs;
    int64_t silenceRun = 0;               // bytes of silence in a row, across polls
    bool silenceSplit = false;            // the current run of silence has ended a track
    bool pauseGap = false;                // blocks of a paused player were left out
    bool heldForLeadIn = false;           // what is held, is held only for a stream's lead-in
    bool trackWanted = false;             // a track ended; the next sound opens a new one
    bool trackWriteFailed = false;
    QString trackFailure;                 // why the open track is not whole; empty when it is
    bool failed = false;                  // the worker ended on an error
    QString lostAtStop;                   // see LostAtStop()
    // Length of the PCM encoded into the open track: whole microseconds of the stretches at
    // earlier rates, plus the frames at the current rate (counted exactly, not per block).
    int64_t trackMicrosBefore = 0;
    int64_t trackFramesAtRate = 0;
    int32_t trackRate = 0;
    int64_t TrackSoundMicros() const;
    bool stopped = false;
    std::vector<int16_t> convertBuffer;   // PCM in the encoder's form, when the block's differs
    std::vector<uint8_t> mp3Buffer;       // one piece's MP3 output

    // Songs from the player (worker thread).
    SongFeed* songFeed = nullptr;
    TrackFinisher* trackFinisher = nullptr;
    uint64_t lastChangeId = 0;            // changes up to this id have been taken from the feed

    // Sound held back before encoding while songs are followed, in the blocks it came in.
    // Frames are counted from the job's start across the blocks held.
    struct HeldBlock {
        std::vector<uint8_t> bytes;
        int64_t startFrame = 0;
        int64_t frames = 0;
        int32_t channels = 2;
        int32_t bitsPerSample = 16;
        int32_t sampleRate = 44'100;
        int32_t streamId = -1;
        bool afterPause = false;          // the first sound after a pause of the song's player
    };
    struct AnnouncedChange {
        uint64_t songId = 0;
        int64_t frame = 0;                // where the announcement puts it
    };
    struct SongCut {
        uint64_t songId = 0;
        int64_t frame = 0;                // the new song's first frame
    };
    struct SearchWindow {
        int64_t centre = 0;
        int64_t begin = 0;
        int64_t end = 0;
    };
    SearchWindow WindowOf(size_t pendingIndex) const;
    BoundaryFinder::Cut SearchCut(const SearchWindow& window, int64_t announcedFrame);
    int64_t MedianOffsetUs() const;
    std::deque<HeldBlock> held;
    std::vector<std::vector<uint8_t>> spareBuffers;
    int64_t heldEndFrame = 0;             // the frame after the last one polled
    int64_t releasedFrame = 0;            // the first frame not yet handed to the encoder
    int32_t pollStreamId = -1;            // the stream of the last block polled
    int64_t streamBeginFrame = 0;         // that stream's first frame
    std::deque<AnnouncedChange> pendingChanges; // taken, not yet placed
    std::deque<SongCut> songCuts;         // placed, their sound not yet encoded
    int64_t lastCutFrame = INT64_MIN;
    int64_t lastCentreFrame = INT64_MIN;
    PlayerOffsets ownOffsets;
    PlayerOffsets* playerOffsets = &ownOffsets;
    BoundaryFinder boundaryFinder;
    std::vector<int16_t> searchPcm;       // the window's sound as 16-bit stereo
    uint64_t playingSongId = 0;           // the song heard now in the stream; 0: none
    uint64_t trackSongId = 0;             // the song of the open track; 0: none
    bool trackStartedAtChange = false;
    bool trackEndsAtChange = false;
    bool nextTrackAtChange = false;       // the next track begins at a song change
    bool trackInfoFrame = false;          // the open track began with an Info frame's placeholder
    QDateTime trackOpenedAt;

    // Sound kept from before Record was pressed (PreRecordSeconds): it is dropped up to the
    // press, or up to the start of the song that plays at the press when that lies within it.
    bool keptSound = false;               // blocks from before the press may still come
    int64_t pressAtUs = 0;                // monotonic clock
    int64_t keptFromUs = 0;               // the earliest sound the setting lets the track begin with
    std::optional<int64_t> firstKeptAtUs; // the first block's time: the kept sound begins there
    struct KeptStream {
        int64_t beginUs = 0;              // sound of the stream before this is dropped
        uint64_t songId = 0;              // the song it begins with; 0: it begins at the press
        bool begun = false;
    };
    std::map<int32_t, KeptStream> keptStreams;
    std::optional<SongCut> startCut;      // the song the first track begins with, from its start
};

} // namespace tarnwick
