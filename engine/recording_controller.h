#pragma once

#include "engine/cut_offsets.h"
#include "engine/recorder_listener.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwick {

class CaptureJob;
class CaptureLibrary;
class Settings;
class SongFeed;
class TrackFinisher;

// Starts, pauses, stops and restarts recordings on behalf of the main window or the headless
// recorder, which owns one and calls it from its own thread (the "owner thread"). At most one
// capture job runs at a time; its worker reports through the listener given here. It is the
// one owner of the recording's state: the listener hears each change (started with the format
// written, paused, failed, stopped) and shows that, keeping no state of its own.
class RecordingController {
public:
    static constexpr int kPollIntervalMs = 80; // how often the worker asks the capture library

    // `settings`, `capture` and `listener` must outlive the controller. `pollIntervalMs` is
    // the worker's sleep between polls; tests and benchmarks pass 0 to run a scripted driver
    // at full speed.
    RecordingController(Settings& settings, CaptureLibrary& capture, RecorderListener* listener,
                        int pollIntervalMs = kPollIntervalMs);
    ~RecordingController(); // stops a running recording, as StopRecording does
    RecordingController(const RecordingController&) = delete;
    RecordingController& operator=(const RecordingController&) = delete;

    // The Record toggle: starts a recording when none runs, otherwise stops it (and returns
    // true). false means the recording could not start (capture read mode was not entered,
    // or the worker could not be created); the caller shows "Recording failed.".
    bool StartRecording();
    // Ends the running recording, if any: joins the worker, flushes the encoder into the last
    // track and closes it under the short-track rule. Does nothing while idle. Also the answer
    // to RecorderListener::OnRecordingError, which leaves the job ended but not yet cleaned up.
    // Returns why the sound held back until the stop could not all be written (a sentence for
    // the user, to be shown as a recording error); empty when it was, or while idle.
    QString StopRecording();
    // StopRecording followed by StartRecording: the running track ends and a new one begins.
    bool RestartRecording();
    // Pauses or resumes the running job; no library calls are made while paused. Does nothing
    // while idle, and a new job always starts unpaused.
    void SetPaused(bool paused);

    // The explicit commands beside the toggles. Start begins a recording unless one runs (a
    // failed one is cleaned up first) and says whether one runs now. Stop is StopRecording.
    // Pause and Resume do nothing while idle or failed.
    bool Start();
    QString Stop() { return StopRecording(); }
    void Pause() { SetPaused(true); }
    void Resume() { SetPaused(false); }

    // Owner thread. Failed from the moment the worker reports its error until the owner
    // stops the recording.
    RecordingState state() const;
    // A recording is held: running, paused, or failed and not yet stopped.
    bool recording() const { return job_ != nullptr; }
    // What the running recording writes (empty while idle).
    const RecordingFormat& format() const { return format_; }
    // What a recording started now with these settings would write. Asks the encoder.
    static RecordingFormat FormatFor(const Settings& settings);

    // How many seconds of sound the capture library should keep while idle: PreRecordSeconds
    // while songs start tracks, else none. Any thread.
    static int32_t KeptSeconds(const Settings& settings);
    // The rate tracks are written at with these settings (the format's: Opus is always
    // 48000 Hz): the rate to capture at, so that the encoder has nothing to convert.
    static int32_t WrittenSampleRate(const Settings& settings);

    // Where the player's songs come from and who names and tags their tracks, for the next
    // job started (see CaptureJob::SetSongs). Both must outlive the controller.
    void SetSongs(SongFeed* feed, TrackFinisher* finisher)
    {
        songFeed_ = feed;
        trackFinisher_ = finisher;
    }

    // The worker's sleep between polls, for the next job started.
    void SetPollIntervalMs(int pollIntervalMs) { pollIntervalMs_ = pollIntervalMs; }

private:
    // Between the worker and the listener: notes a failure before passing it on. Worker thread.
    // While a job starts, its news waits until the owner has been told the recording
    // started: a job that fails at once is never heard failing before it was heard starting.
    class JobNews : public RecorderListener {
    public:
        explicit JobNews(RecordingController& owner) : owner_(owner) {}
        void OnAudioBlock(const AudioBlockNotice& notice) override;
        void OnFolderChanged(const QString& folder) override;
        void OnRecordingError(const QString& message) override;
        void OnTrackOpened(const QString& path) override;
        void OnTrackClosed(const ClosedTrack& track) override;
        void Hold();    // owner thread, before a job starts
        void Release(); // owner thread, once the start is told: what waited goes, in order

    private:
        void Deliver(std::function<void(RecorderListener&)> news);

        RecordingController& owner_;
        std::mutex mutex_;
        bool held_ = false;
        std::vector<std::function<void(RecorderListener&)>> waiting_;
    };

    Settings& settings_;
    CaptureLibrary& capture_;
    RecorderListener* listener_;
    JobNews jobNews_{*this};
    std::atomic<bool> failed_{false}; // the running job has reported an error
    bool paused_ = false;
    RecordingFormat format_;
    int pollIntervalMs_;
    std::unique_ptr<CaptureJob> job_;
    SongFeed* songFeed_ = nullptr;
    TrackFinisher* trackFinisher_ = nullptr;
    CutOffsets cutOffsets_; // for the session: each job adds to them
};

} // namespace tarnwick
