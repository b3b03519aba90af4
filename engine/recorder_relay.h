#pragma once

#include "engine/recorder_listener.h"

#include <QPointer>

#include <functional>
#include <mutex>
#include <vector>

class QObject;

namespace tarnwick {

// Carries the capture worker's news to its owner's thread, by value and in order. Calls from
// another thread are queued to the thread of `context` and delivered to `owner` there; a call
// made on that thread (the last track closing at stop) is delivered at once, after whatever
// was still queued. Nothing is delivered once `context` is gone.
class RecorderRelay : public RecorderListener {
public:
    // `owner` must live as long as the relay; `context` is the owner's QObject.
    RecorderRelay(QObject* context, RecorderListener& owner);
    RecorderRelay(const RecorderRelay&) = delete;
    RecorderRelay& operator=(const RecorderRelay&) = delete;

    // Any thread.
    void OnAudioBlock(const AudioBlockNotice& notice) override;
    void OnFolderChanged(const QString& folder) override;
    void OnRecordingError(const QString& message) override;
    void OnTrackOpened(const QString& path) override;
    void OnTrackClosed(const ClosedTrack& track) override;
    void OnRecordingStarted(const RecordingFormat& format) override;
    void OnRecordingPaused(bool paused) override;
    void OnRecordingStopped(const StoppedRecording& stopped) override;

    // Owner thread: delivers what has been queued so far.
    void DeliverPending();

    // For an owner that looks at the sound only now and then (a status line): audio blocks
    // wait, up to `limit` of them, for its next DeliverPending or for other news, instead of
    // waking its thread for each block. Call before the recording starts.
    void CollectAudioBlocks(size_t limit) { collectAudioLimit_ = limit; }

private:
    void Relay(std::function<void()> call, bool wake = true);

    QPointer<QObject> context_;
    RecorderListener& owner_;
    std::mutex mutex_;
    std::vector<std::function<void()>> pending_; // guarded by mutex_
    bool deliveryPosted_ = false;                // guarded by mutex_
    size_t collectAudioLimit_ = 0;               // 0: every audio block wakes the owner
};

} // namespace tarnwick
