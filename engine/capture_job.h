#pragma once

#include "engine/capture_library.h"
#include "engine/mp3_encoder.h"
#include "engine/recorder_listener.h"
#include "engine/track_files.h"

#include <QString>

#include <atomic>
#include <cstdint>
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
    // Owner thread: no library calls are made while paused.
    void SetPaused(bool value) { paused = value; }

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
    void ProcessBlock();
    void EncodeAll(const PcmFormat& format);
    void FilterSilence(const PcmFormat& format);
    void EncodeBytes(size_t begin, size_t end, const PcmFormat& format);
    void OpenTrack();
    void WriteToTrack(const uint8_t* data, size_t size);
    void FlushEncoderIntoTrack();
    void SplitAtSilence(int64_t thresholdBytes, const PcmFormat& format);
    void CloseTrack();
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
    int64_t silenceRun = 0;               // zero bytes in a row, across polls
    bool silenceSplit = false;            // the current run of zero bytes has ended a track
    bool trackWanted = false;             // a track ended; the next sound opens a new one
    bool trackWriteFailed = false;
    QString trackFailure;                 // why the open track is not whole; empty when it is
    bool failed = false;                  // the worker ended on an error
    // Length of the PCM encoded into the open track: whole microseconds of the stretches at
    // earlier rates, plus the frames at the current rate (counted exactly, not per block).
    int64_t trackMicrosBefore = 0;
    int64_t trackFramesAtRate = 0;
    int32_t trackRate = 0;
    int64_t TrackSoundMicros() const;
    bool stopped = false;
    std::vector<int16_t> convertBuffer;   // PCM in the encoder's form, when the block's differs
    std::vector<uint8_t> mp3Buffer;       // one piece's MP3 output
};

} // namespace tarnwick
